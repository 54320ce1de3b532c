// The file-system steps every operation shares: checking the locations it was given, private
// staging folders that are removed on every way out, the free-space check, and the private copy
// of an input archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/ArchiveEngineExecutionPolicy.hpp"
#include "core/ArchiveProcessRunner.hpp"

namespace corvid {

// A hidden folder ".corvid-<UUID>" owned by one operation. Removed, with everything in it, when
// the object goes away; a removal error is ignored, as the folder may already be gone.
class StagingDirectory {
public:
    explicit StagingDirectory(std::filesystem::path path) : path_(std::move(path)) {}
    StagingDirectory(StagingDirectory&& other) noexcept : path_(std::move(other.path_)) {
        other.path_.clear();
    }
    StagingDirectory& operator=(StagingDirectory&& other) noexcept;
    StagingDirectory(const StagingDirectory&) = delete;
    StagingDirectory& operator=(const StagingDirectory&) = delete;
    ~StagingDirectory() { remove(); }

    const std::filesystem::path& path() const { return path_; }
    void remove() noexcept;

private:
    std::filesystem::path path_;
};

// The item to work on, and the staging folder that exists only for it.
struct WorkingItem {
    std::filesystem::path url;
    std::optional<StagingDirectory> temporary;
};

class ArchiveStaging {
public:
    static constexpr std::string_view stagingPrefix = ".corvid-";
    static constexpr std::string_view notRegularArchiveMessage = "일반 압축 파일을 선택해 주세요.";
    static constexpr std::string_view notDirectoryMessage = "저장할 폴더를 선택해 주세요.";
    // The same message whichever step finds the room missing.
    static constexpr std::string_view insufficientSpaceMessage =
        ArchiveProcessRunner::insufficientSpaceMessage;
    static constexpr std::string_view tooManyNamesMessage =
        "같은 이름의 폴더가 너무 많습니다. 다른 위치를 선택해 주세요.";
    static constexpr int maximumNameAttempts = 10'000;

    explicit ArchiveStaging(ArchiveEngineExecutionPolicy policy) : policy_(policy) {}

    // A location as the user named it, standardized: absolute, "." and ".." removed, no trailing
    // separator. Links are not resolved.
    static std::filesystem::path standardized(const std::filesystem::path& url);

    // The resolved location of a regular file (links followed).
    static std::filesystem::path checkedArchive(const std::filesystem::path& url);
    // The resolved location of an existing folder (links followed).
    static std::filesystem::path checkedDirectory(const std::filesystem::path& url);
    // A new staging folder, mode 0700, directly inside `parent`.
    static StagingDirectory makeStagingDirectory(const std::filesystem::path& parent);
    // Refuses when the file system holding `directory` has less than `bytes` free.
    static void checkCapacity(std::uint64_t bytes, const std::filesystem::path& directory);

    // The file the engine reads for a chosen archive: the archive itself under `direct`, a
    // private copy in the temporary folder under `appSandbox`.
    WorkingItem prepareHelperInput(const std::filesystem::path& archive,
                                   ArchiveProcessRunner& runner) const;

    // A location of the finished `item` from which a rename can move it into `directory`: the
    // item itself under `direct` (it was made in a staging folder there), a verified copy in a
    // staging folder inside `directory` under `appSandbox`.
    WorkingItem preparePublication(const std::filesystem::path& item,
                                   const std::filesystem::path& directory,
                                   ArchiveProcessRunner& runner) const;

    // Renames the item into `destination` under the first free name among "stem",
    // "stem (2)" ... "stem (10000)". The rename itself refuses a taken name, so there is no
    // window in which two operations could pick the same one.
    static std::filesystem::path publish(const WorkingItem& item,
                                         const std::filesystem::path& destination,
                                         std::string_view stem, ArchiveProcessRunner& runner);

    // Where operations stage work that the engine must not write beside the user's files.
    static std::filesystem::path temporaryDirectory();

private:
    ArchiveEngineExecutionPolicy policy_;
};

// Renames `source` to `destination`; fails with EEXIST (std::system_error) when anything is
// there. Nothing is ever replaced, and nothing is copied: a rename across file systems fails.
void exclusiveMove(const std::filesystem::path& source, const std::filesystem::path& destination);

} // namespace corvid
