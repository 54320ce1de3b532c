#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "core/ArchiveEngine.hpp"
#include "core/ArchivePathSafety.hpp"
#include "core/Platform.hpp"

namespace corvid {

namespace fs = std::filesystem;

// Reaches the engine's private frame, as the operations built on it do.
class ArchiveEngineTestAccess {
public:
    template <typename Body>
    static auto withOperation(ArchiveEngine& engine, Body&& body) {
        return engine.withOperation(std::forward<Body>(body));
    }
    static fs::path engineURL(const ArchiveEngine& engine) { return engine.engineURL(); }
    static std::string runEngine(ArchiveEngine& engine, ArchiveProcessRunner& runner,
                                 const std::vector<std::string>& arguments,
                                 const std::optional<fs::path>& writable = std::nullopt) {
        return engine.runEngine(runner, arguments, writable);
    }
};

namespace {

using Access = ArchiveEngineTestAccess;
using Policy = ArchiveEngineExecutionPolicy;

const fs::path probe = CORVID_TEST_CHILD_PROBE;
const fs::path launcher = CORVID_TEST_SANDBOX_EXEC;
const fs::path systemEngine = CORVID_TEST_SYSTEM_7ZZ;

std::string engineFailure(const std::function<void()>& body) {
    try {
        body();
    } catch (const ArchiveEngineError& error) {
        return error.message();
    }
    return "<succeeded>";
}

TEST(ArchiveEngineTest, CommandsCarryTheDummyPasswordAndEndSwitchesBeforeThePath) {
    const std::string password = "-pJbjme-Hivfjlmfekm-Fftekyvk";
    ASSERT_EQ(password.size(), 28U); // "-p" and 26 characters
    EXPECT_EQ(ArchiveEngineCommand::list("-a.zip"),
              (std::vector<std::string>{"l", "-slt", "-sccUTF-8", password, "--", "-a.zip"}));
    EXPECT_EQ(ArchiveEngineCommand::decode("a.gz"),
              (std::vector<std::string>{"x", "-so", "-y", "-bd", "-bb0", password, "--", "a.gz"}));
    EXPECT_EQ(ArchiveEngineCommand::extract("a.zip", "/s/Contents"),
              (std::vector<std::string>{"x", "-y", "-aos", password, "-sccUTF-8", "-bsp1", "-bb0",
                                        "-o/s/Contents", "--", "a.zip"}));
    EXPECT_EQ(ArchiveEngineCommand::test("a.zip"),
              (std::vector<std::string>{"t", "-y", "-sccUTF-8", password, "-bsp1", "-bb0", "--",
                                        "a.zip"}));
    EXPECT_EQ(
        ArchiveEngineCommand::createZip(CompressionLevel::store, 3, "/s/Inputs.txt", "o.zip"),
        (std::vector<std::string>{"a", "-tzip", "-mx0", "-mmt=3", "-y", "-sse", "-spd", "-sccUTF-8",
                                  "-bsp1", "-bb0", "-mm=Copy", "-mcu=on", "-mtc=off", "-mta=off",
                                  "-scsUTF-8", "-r-", "-i@/s/Inputs.txt", "--", "o.zip"}));
    EXPECT_EQ(ArchiveEngineCommand::createZip(CompressionLevel::normal, 1, "l", "o")[10],
              "-mm=Deflate");
    EXPECT_EQ(ArchiveEngineCommand::create7z(CompressionLevel::maximum, 2, "o.7z"),
              (std::vector<std::string>{"a", "-t7z", "-mx9", "-mmt=2", "-y", "-sse", "-spd",
                                        "-sccUTF-8", "-bsp1", "-bb0", "--", "o.7z", "."}));
    EXPECT_EQ(ArchiveEngineCommand::verify("o.zip"),
              (std::vector<std::string>{"t", "-y", "-bd", "-sccUTF-8", "--", "o.zip"}));
}

TEST(ArchiveEngineTest, ThreadCountIsClamped) {
    EXPECT_EQ(ArchiveEngine::clampedThreadCount(0, 10), 1);
    EXPECT_EQ(ArchiveEngine::clampedThreadCount(-5, 10), 1);
    EXPECT_EQ(ArchiveEngine::clampedThreadCount(200, 10), 10);
    EXPECT_EQ(ArchiveEngine::clampedThreadCount(4, 10), 4);
    EXPECT_EQ(ArchiveEngine::clampedThreadCount(200, 128), 64);
    EXPECT_EQ(ArchiveEngine::clampedThreadCount(3, 0), 1);
    EXPECT_LE(ArchiveEngine::clampedThreadCount(1000),
              static_cast<int>(platform::activeProcessorCount()));
}

TEST(ArchiveEngineTest, LookupFindsTheInstalledEngineWithLinksResolved) {
    ArchiveEngine engine(std::nullopt, Policy::appSandbox);
    EXPECT_EQ(Access::engineURL(engine), fs::canonical(systemEngine));
}

TEST(ArchiveEngineTest, ExplicitEngineThatIsNotExecutableIsNotFound) {
    testing::TemporaryFolder folder;
    testing::writeFile(folder / "7zz", "#!/bin/sh\n");
    fs::permissions(folder / "7zz", fs::perms::owner_read | fs::perms::owner_write);
    for (const fs::path& explicitEngine : {folder / "7zz", folder / "missing", folder.path()}) {
        ArchiveEngine engine(explicitEngine, Policy::appSandbox);
        EXPECT_EQ(engineFailure([&] { Access::engineURL(engine); }),
                  ArchiveEngine::engineNotFoundMessage)
            << explicitEngine;
    }
}

TEST(ArchiveEngineTest, InvocationWrapsTheEngineOnlyUnderDirect) {
    const std::vector<std::string> arguments{"l", "--", "a.zip"};
    ArchiveEngine sandboxed(probe, Policy::appSandbox);
    EXPECT_EQ(sandboxed.invocation(arguments, std::nullopt),
              (ArchiveEngineInvocation{probe, arguments}));

    testing::TemporaryFolder folder;
    ArchiveEngine direct(probe, Policy::direct, launcher);
    const ArchiveEngineInvocation wrapped = direct.invocation(arguments, folder.path());
    EXPECT_EQ(wrapped.executable, launcher);
    EXPECT_EQ(wrapped.arguments,
              (std::vector<std::string>{"-p", ArchivePathSafety::sandboxProfile(folder.path()),
                                        probe.string(), "l", "--", "a.zip"}));
}

TEST(ArchiveEngineTest, DirectPolicyWithoutTheLauncherRefusesToRun) {
    testing::TemporaryFolder folder;
    testing::writeFile(folder / "not-executable", "");
    for (const fs::path& missing : {folder / "absent", folder / "not-executable"}) {
        ArchiveEngine engine(probe, Policy::direct, missing);
        EXPECT_EQ(engineFailure([&] { engine.invocation({"l"}, std::nullopt); }),
                  ArchiveEngine::isolationUnavailableMessage);
    }
}

TEST(ArchiveEngineTest, SecondOperationIsRefusedUntilTheFirstEnds) {
    ArchiveEngine engine(probe, Policy::appSandbox);
    Access::withOperation(engine, [&](ArchiveProcessRunner&) {
        EXPECT_EQ(engineFailure([&] { Access::withOperation(engine, [](auto&) {}); }),
                  ArchiveEngine::busyMessage);
    });
    // A failed operation frees the engine as well.
    EXPECT_THROW(
        Access::withOperation(engine, [](auto&) -> int { throw ArchiveEngineError("failed"); }),
        ArchiveEngineError);
    EXPECT_EQ(engineFailure([&] { Access::withOperation(engine, [](auto&) {}); }), "<succeeded>");
}

TEST(ArchiveEngineTest, CancelReachesTheRunningOperationFromAnotherThread) {
    ArchiveEngine engine(probe, Policy::appSandbox);
    engine.cancel(); // idle: no effect
    std::atomic<bool> running = false;
    std::thread canceller([&] {
        while (!running) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        engine.cancel();
    });
    EXPECT_THROW(
        Access::withOperation(engine,
                              [&](ArchiveProcessRunner& runner) {
                                  running = true;
                                  return Access::runEngine(engine, runner, {"sleep", "60000"});
                              }),
        OperationCancelled);
    canceller.join();
    // The next operation starts with a fresh runner.
    EXPECT_EQ(Access::withOperation(engine,
                                    [&](ArchiveProcessRunner& runner) {
                                        return Access::runEngine(engine, runner, {"print", "ok"});
                                    }),
              "ok");
    EXPECT_TRUE(testing::hasNoChildren());
}

class RealEngineTest : public ::testing::TestWithParam<Policy::Value> {
protected:
    ArchiveEngine engine{std::nullopt, GetParam(), launcher};

    std::string run(const std::vector<std::string>& arguments,
                    const std::optional<fs::path>& writable = std::nullopt) {
        return Access::withOperation(engine, [&](ArchiveProcessRunner& runner) {
            return Access::runEngine(engine, runner, arguments, writable);
        });
    }
};

TEST_P(RealEngineTest, ListsAndExtractsWithTheDummyPassword) {
    testing::TemporaryFolder folder;
    testing::writeFile(folder / "a.txt", "hello");
    ASSERT_EQ(testing::shell("cd " + testing::quoted(folder.path()) +
                             " && 7zz a -tzip -bd plain.zip a.txt >/dev/null"),
              0);
    const std::string listing = run(ArchiveEngineCommand::list(folder / "plain.zip"));
    EXPECT_NE(listing.find("Path = a.txt"), std::string::npos);

    fs::create_directory(folder / "out");
    run(ArchiveEngineCommand::extract(folder / "plain.zip", folder / "out"), folder / "out");
    EXPECT_EQ(testing::readFile(folder / "out" / "a.txt"), "hello");
}

TEST_P(RealEngineTest, PasswordMessageOnlyForAWrongPassword) {
    testing::TemporaryFolder folder;
    testing::writeFile(folder / "secret.txt", std::string(1000, 's'));
    ASSERT_EQ(testing::shell("cd " + testing::quoted(folder.path()) +
                             " && zip -q -P hunter2 locked.zip secret.txt"),
              0);
    EXPECT_EQ(engineFailure([&] { run(ArchiveEngineCommand::test(folder / "locked.zip")); }),
              ArchiveProcessRunner::passwordMessage);

    // A damaged archive whose name speaks of encryption is just a failure.
    testing::writeFile(folder / "encrypted-password.zip", "PK\x03\x04 definitely not a zip");
    const std::string message =
        engineFailure([&] { run(ArchiveEngineCommand::test(folder / "encrypted-password.zip")); });
    EXPECT_TRUE(message.starts_with("압축 엔진이 작업을 완료하지 못했습니다 (코드 2).")) << message;
}

INSTANTIATE_TEST_SUITE_P(BothPolicies, RealEngineTest,
                         ::testing::Values(Policy::direct, Policy::appSandbox),
                         [](const auto& info) { return std::string(Policy(info.param).name()); });

} // namespace
} // namespace corvid
