// The file-system steps every operation shares: checking the locations it was given, private
// staging folders that are removed on every way out, the free-space check, the private copy of
// an input archive, and publication under a free name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ArchiveEngineExecutionPolicy.hpp"
#include "core/FileDescriptor.hpp"
#include "core/HeldFile.hpp"

namespace corvid {

struct ArchiveEntry;
class ArchiveVolumes;
class CancellationToken;

// A hidden folder ".corvid-<UUID>" owned by one operation. It holds an exclusive lock on itself
// for as long as it exists, so that another operation can tell it from one a crashed program left
// behind. Removed, with everything in it, when the object goes away; a removal error is ignored,
// as the folder may already be gone.
class StagingDirectory {
public:
    StagingDirectory(std::filesystem::path path, FileDescriptor lock)
        : path_(std::move(path)), lock_(std::move(lock)) {}
    StagingDirectory(StagingDirectory&& other) noexcept;
    StagingDirectory& operator=(StagingDirectory&& other) noexcept;
    StagingDirectory(const StagingDirectory&) = delete;
    StagingDirectory& operator=(const StagingDirectory&) = delete;
    ~StagingDirectory() { remove(); }

    const std::filesystem::path& path() const { return path_; }
    void remove() noexcept;
    // Removes `name` directly inside this folder, with everything in it, never following a link:
    // for what the operation no longer needs before the folder itself goes. Safe to call from
    // another thread while the owner goes on with other items; errors are ignored, as in remove().
    void removeItem(const std::string& name) const noexcept;

private:
    std::filesystem::path path_;
    FileDescriptor lock_;
};

// The item to work on, and the staging folder that exists only for it.
struct WorkingItem {
    std::filesystem::path path;
    std::optional<StagingDirectory> temporary;
    // What an engine run reads to work on `path`, when that is more than `path` itself: the
    // held archive or every held volume of a split one, or the private folder holding copies.
    std::vector<ReadablePlace> readable = {};
};

class ArchiveStaging {
public:
    static constexpr std::string_view stagingPrefix = ".corvid-";
    static constexpr std::string_view notRegularArchiveMessage = "일반 압축 파일을 선택해 주세요.";
    static constexpr std::string_view notDirectoryMessage = "저장할 폴더를 선택해 주세요.";
    static constexpr std::string_view tooManyNamesMessage =
        "같은 이름의 폴더가 너무 많습니다. 다른 위치를 선택해 주세요.";

    explicit ArchiveStaging(ArchiveEngineExecutionPolicy policy) : policy_(policy) {}

    // The resolved location of a regular file (links followed).
    static std::filesystem::path checkedArchive(const std::filesystem::path& path);
    // The resolved location of an existing folder (links followed).
    static std::filesystem::path checkedDirectory(const std::filesystem::path& path);

    // Where an operation whose result goes into `destinationFolder` stages its work: that folder
    // under `direct` (so that the result is published by a rename), the temporary folder under
    // `appSandbox`.
    std::filesystem::path stagingParent(const std::filesystem::path& destinationFolder) const;

    // A new staging folder, mode 0700, directly inside `parent`, locked for its owner's life.
    // Stale staging folders in `parent` are removed first.
    static StagingDirectory makeStagingDirectory(const std::filesystem::path& parent);

    // Removes the staging folders in `folder` that no operation holds any more (their lock is
    // free) and that are older than a minute, so that a folder is never taken between its
    // creation and its locking. Links are never followed; errors are ignored.
    static void removeStaleStagingFolders(const std::filesystem::path& folder) noexcept;

    // Refuses unless the file system holding `directory` can take every entry and still keep
    // the reserve free: each file and each folder (the folders the paths imply included) counts
    // as at least one block and one item, and there must be that many items left to create.
    static void checkCapacity(const std::vector<ArchiveEntry>& entries,
                              const std::filesystem::path& directory);
    // The same for one file of `bytes`.
    static void checkCapacity(std::uint64_t bytes, const std::filesystem::path& directory);

    // The file the engine reads for a chosen archive: the archive itself under `direct`, a
    // private copy in the temporary folder under `appSandbox`.
    WorkingItem prepareHelperInput(const std::filesystem::path& archive,
                                   const CancellationToken& cancellation) const;
    // The same for an archive that may be split, held since it was checked: under `direct` a run
    // reads the held files themselves; under `appSandbox` every volume is copied from the file
    // held, under its own name, into one private folder, which is then all a run reads. Refuses
    // (HeldFile::changedMessage) once a path no longer names the file held for it.
    WorkingItem prepareHelperInput(const ArchiveVolumes& volumes,
                                   const CancellationToken& cancellation) const;

    // A location of the finished `item` from which a rename can move it into `directory`: the
    // item itself under `direct` (it was made in a staging folder there), a verified copy in a
    // staging folder inside `directory` under `appSandbox`, made with the metadata of a
    // published item (PublishedMetadata) whatever the original carries.
    WorkingItem preparePublication(const std::filesystem::path& item,
                                   const std::filesystem::path& directory,
                                   const CancellationToken& cancellation) const;

    // Renames the item into `destination` under the first free name among "stem",
    // "stem (2)" ... "stem (10000)". The rename itself refuses a taken name, so there is no
    // window in which two operations could pick the same one.
    static std::filesystem::path publish(const WorkingItem& item,
                                         const std::filesystem::path& destination,
                                         std::string_view stem,
                                         const CancellationToken& cancellation);

private:
    ArchiveEngineExecutionPolicy policy_;
};

// Renames `source` to `destination`; fails with EEXIST (std::system_error) when anything is
// there. Nothing is ever replaced, and nothing is copied: a rename across file systems fails.
void exclusiveMove(const std::filesystem::path& source, const std::filesystem::path& destination);

} // namespace corvid
