// Helpers for tests that drive the engine: the message of a refusal, a fixture that runs a test
// under both execution policies and checks that nothing was left behind, and a stand-in for a
// nearly full disk.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "core/ArchiveEngine.hpp"
#include "core/ArchiveModels.hpp"
#include "core/StorageCapacity.hpp"

namespace corvid {

// Reaches the engine's private frame, as the operations built on it do.
class ArchiveEngineTestAccess {
public:
    template <typename Body>
    static auto withOperation(ArchiveEngine& engine, Body&& body, std::stop_token stop = {}) {
        return engine.withOperation(FailureSubject{}, std::move(stop), std::forward<Body>(body));
    }
    static std::filesystem::path enginePath(const ArchiveEngine& engine) {
        return engine.enginePath();
    }
    static std::string
    runEngine(ArchiveEngine& engine, ArchiveProcessRunner& runner,
              const std::vector<std::string>& arguments,
              const std::vector<ReadablePlace>& readable = {},
              const std::optional<std::filesystem::path>& writable = std::nullopt) {
        return engine.runEngine(runner, arguments, readable, writable);
    }
    // Has `step` run each time an operation of `engine` has its inputs checked and held, before
    // anything reads them.
    static void afterInputsHeld(ArchiveEngine& engine, std::function<void()> step) {
        engine.afterInputsHeld_ = std::move(step);
    }
};

} // namespace corvid

namespace corvid::testing {

// What `body` ends with: the engine's sentence when it refuses (and on the next line its detail,
// if it has one), "errno N" for a system error,
// otherwise what it returns as text (a path, an output), or "<succeeded>".
template <typename Body>
std::string messageOf(Body&& body) {
    using Result = std::invoke_result_t<Body&>;
    try {
        if constexpr (std::is_void_v<Result>) {
            body();
            return "<succeeded>";
        } else if constexpr (std::is_convertible_v<Result, std::filesystem::path>) {
            return std::filesystem::path(body()).string();
        } else {
            body();
            return "<succeeded>";
        }
    } catch (const ArchiveEngineError& error) {
        return error.detail().empty() ? std::string(error.what())
                                      : std::string(error.what()) + "\n" + error.detail();
    } catch (const std::system_error& error) {
        return "errno " + std::to_string(error.code().value());
    }
}

// The entries' paths in sorted order, folders ending in "/".
inline std::vector<std::string> sortedPaths(const ArchiveSummary& summary) {
    std::vector<std::string> result;
    for (const ArchiveEntry& entry : summary.entries) {
        result.push_back(entry.path + (entry.isDirectory ? "/" : ""));
    }
    std::sort(result.begin(), result.end());
    return result;
}

using Policy = ArchiveEngineExecutionPolicy;

inline const std::filesystem::path launcher = CORVID_TEST_SANDBOX_EXEC;

inline std::string policyName(const ::testing::TestParamInfo<Policy::Value>& info) {
    return std::string(Policy(info.param).name());
}

// Runs each test under both execution policies, with a private temporary folder. Afterwards the
// temporary folder must be empty and no staging folder may be left in the watched folders.
class BothPoliciesTest : public ::testing::TestWithParam<Policy::Value> {
protected:
    void TearDown() override {
        EXPECT_TRUE(temporary.isEmpty()) << "temporary folder left behind";
        for (const std::filesystem::path& folder : watched) {
            for (const std::string& name : folderNames(folder)) {
                EXPECT_FALSE(name.starts_with(".corvid-")) << folder / name;
            }
        }
    }

    void watch(const std::filesystem::path& folder) { watched.push_back(folder); }

    PrivateTemporaryDirectory temporary;
    std::vector<std::filesystem::path> watched;
    ArchiveEngine engine{std::nullopt, GetParam(), launcher};
};

#define CORVID_BOTH_POLICIES(Suite)                                                                \
    INSTANTIATE_TEST_SUITE_P(BothPolicies, Suite,                                                  \
                             ::testing::Values(::corvid::testing::Policy::direct,                  \
                                               ::corvid::testing::Policy::appSandbox),             \
                             ::corvid::testing::policyName)

// Makes every file system report `bytes` free in blocks of 4096 bytes, and `files` items left
// to create, for as long as it lives: a full disk is not something a test machine can produce
// on demand. `set` gives the folders under one location their own free space, as a file system
// of its own (a device number of its own), so that a test can have a roomy temporary folder and
// a nearly full destination, or the other way round.
class FreeSpace {
public:
    explicit FreeSpace(std::uint64_t bytes, std::uint64_t files = 1'000'000) {
        state() = {};
        state().fallback = {bytes, files, true, 4096, 1000};
        previous_ = StorageCapacity::replaceQuery(&reported);
    }
    FreeSpace(const FreeSpace&) = delete;
    FreeSpace& operator=(const FreeSpace&) = delete;
    ~FreeSpace() { StorageCapacity::replaceQuery(previous_); }

    void set(const std::filesystem::path& folder, std::uint64_t bytes,
             std::uint64_t files = 1'000'000) {
        State& current = state();
        const std::uint64_t device = 1001 + current.places.size();
        current.places.push_back({folder.lexically_normal(), {bytes, files, true, 4096, device}});
    }

private:
    struct State {
        platform::FileSystemSpace fallback;
        std::vector<std::pair<std::filesystem::path, platform::FileSystemSpace>> places;
    };
    static State& state() {
        static State current;
        return current;
    }
    // The most specific location that holds `folder`.
    static platform::FileSystemSpace reported(const std::filesystem::path& folder) {
        const State& current = state();
        const std::string asked = folder.lexically_normal().string() + "/";
        std::size_t longest = 0;
        platform::FileSystemSpace found = current.fallback;
        for (const auto& [place, space] : current.places) {
            const std::string prefix = place.string() + "/";
            if (asked.starts_with(prefix) && prefix.size() > longest) {
                longest = prefix.size();
                found = space;
            }
        }
        return found;
    }

    StorageCapacity::Query previous_ = nullptr;
};

} // namespace corvid::testing
