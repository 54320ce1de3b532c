#include "core/ArchiveStaging.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ArchiveLimits.hpp"
#include "core/ArchiveModels.hpp"
#include "core/ArchiveSourceCopier.hpp"
#include "core/ArchiveVolumes.hpp"
#include "core/CancellationToken.hpp"
#include "core/FileLocation.hpp"
#include "core/FolderChain.hpp"
#include "core/KeyedHash.hpp"
#include "core/NumberedName.hpp"
#include "core/Platform.hpp"
#include "core/PublishedMetadata.hpp"
#include "core/StorageCapacity.hpp"

namespace corvid {
namespace fs = std::filesystem;

namespace {

using platform::throwErrno;

constexpr int folderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Longer than any gap between making a staging folder and locking it.
constexpr auto staleAge = std::chrono::minutes(1);

std::string newUuid() {
    std::array<unsigned char, 16> bytes{};
    platform::randomBytes(bytes.data(), bytes.size());
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// Empties the chain's deepest folder, never following a link. The engine may have made folders
// without write or search permission (as an archive asked); they are given back to their owner
// first so that removal can go through them.
void removeContents(FolderChain& folders) {
    const int folder = folders.deepest();
    std::vector<std::string> names;
    {
        platform::DirectoryStream stream(folder, folders.shown());
        while (const std::optional<std::string_view> name = stream.next()) {
            names.emplace_back(*name);
        }
    }
    for (const std::string& name : names) {
        struct stat info {};
        if (::fstatat(folders.deepest(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            if ((info.st_mode & S_IRWXU) != S_IRWXU) {
                ::fchmodat(folders.deepest(), name.c_str(), S_IRWXU, 0);
            }
            folders.enter(name, info.st_dev, info.st_ino);
            removeContents(folders);
            folders.leave();
            ::unlinkat(folders.deepest(), name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(folders.deepest(), name.c_str(), 0);
        }
    }
}

// Removes `name` in the open folder `parent` and everything in it.
void removeTree(int parent, const std::string& name, const std::string& shown) noexcept {
    try {
        struct stat info {};
        if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return;
        }
        if (S_ISDIR(info.st_mode)) {
            if ((info.st_mode & S_IRWXU) != S_IRWXU) {
                ::fchmodat(parent, name.c_str(), S_IRWXU, 0);
            }
            FileDescriptor folder(::openat(parent, name.c_str(), folderOpenFlags));
            if (!folder) {
                return;
            }
            FolderChain folders(std::move(folder), shown);
            removeContents(folders);
        }
        ::unlinkat(parent, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0);
    } catch (const std::exception&) {
        // Removal is best effort: what could not be removed stays, and is removed as stale by a
        // later operation once its lock is free.
    }
}

bool isStagingName(std::string_view name) {
    return name.starts_with(ArchiveStaging::stagingPrefix) &&
           name.size() == ArchiveStaging::stagingPrefix.size() + 36;
}

// A staging folder in `parent` that nobody holds: its lock can be taken, it belongs to this user,
// and it is older than any gap between its creation and its locking.
bool isStale(int parent, const std::string& name) {
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return false;
    }
    const auto modified =
        std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec));
    if (std::chrono::system_clock::now() - modified < staleAge) {
        return false;
    }
    FileDescriptor folder(::openat(parent, name.c_str(), folderOpenFlags));
    return folder && ::flock(folder.get(), LOCK_EX | LOCK_NB) == 0;
}

} // namespace

StagingDirectory::StagingDirectory(StagingDirectory&& other) noexcept
    : path_(std::move(other.path_)), lock_(std::move(other.lock_)) {
    other.path_.clear();
}

StagingDirectory& StagingDirectory::operator=(StagingDirectory&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        lock_ = std::move(other.lock_);
        other.path_.clear();
    }
    return *this;
}

void StagingDirectory::remove() noexcept {
    if (path_.empty()) {
        return;
    }
    const FileDescriptor parent(::open(path_.parent_path().c_str(), folderOpenFlags & ~O_NOFOLLOW));
    if (parent) {
        removeTree(parent.get(), path_.filename().string(), path_.string());
    }
    // Released only now, so that nobody takes the folder for stale while it is being removed.
    lock_.reset();
    path_.clear();
}

void StagingDirectory::removeItem(const std::string& name) const noexcept {
    const FileDescriptor folder(::open(path_.c_str(), folderOpenFlags));
    if (folder) {
        removeTree(folder.get(), name, (path_ / name).string());
    }
}

namespace {

// The resolved location of `path`, refused with `refusal` unless it is of the `type` wanted.
fs::path checkedItem(const fs::path& path, mode_t type, std::string_view refusal) {
    const fs::path resolved = FileLocation::resolved(path);
    struct stat info {};
    if (::lstat(resolved.c_str(), &info) != 0) {
        throwErrno("lstat " + resolved.string());
    }
    if ((info.st_mode & S_IFMT) != type) {
        refuse(refusal);
    }
    return resolved;
}

} // namespace

fs::path ArchiveStaging::checkedArchive(const fs::path& path) {
    return checkedItem(path, S_IFREG, notRegularArchiveMessage);
}

fs::path ArchiveStaging::checkedDirectory(const fs::path& path) {
    return checkedItem(path, S_IFDIR, notDirectoryMessage);
}

fs::path ArchiveStaging::stagingParent(const fs::path& destinationFolder) const {
    return policy_ == ArchiveEngineExecutionPolicy::direct ? destinationFolder
                                                           : platform::temporaryDirectory();
}

StagingDirectory ArchiveStaging::makeStagingDirectory(const fs::path& parent) {
    removeStaleStagingFolders(parent);
    const fs::path folder = parent / (std::string(stagingPrefix) + newUuid());
    // No intermediate folders: a missing parent is an error, never something to create.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        throwErrno("mkdir " + folder.string());
    }
    FileDescriptor lock(::open(folder.c_str(), folderOpenFlags));
    if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::rmdir(folder.c_str());
        platform::throwError(error, "lock " + folder.string());
    }
    StagingDirectory staging(folder, std::move(lock));
    // The umask may have taken bits away; the folder must be exactly owner-only.
    if (::chmod(folder.c_str(), 0700) != 0) {
        throwErrno("chmod " + folder.string());
    }
    return staging;
}

void ArchiveStaging::removeStaleStagingFolders(const fs::path& folder) noexcept {
    try {
        const FileDescriptor parent(::open(folder.c_str(), folderOpenFlags & ~O_NOFOLLOW));
        if (!parent) {
            return;
        }
        std::vector<std::string> stale;
        {
            platform::DirectoryStream stream(parent.get(), folder.string());
            while (const std::optional<std::string_view> name = stream.next()) {
                if (isStagingName(*name) && isStale(parent.get(), std::string(*name))) {
                    stale.emplace_back(*name);
                }
            }
        }
        for (const std::string& name : stale) {
            removeTree(parent.get(), name, (folder / name).string());
        }
    } catch (const std::exception&) {
        // Clearing up after a crash never stands in the way of the operation at hand.
    }
}

void ArchiveStaging::checkCapacity(const std::vector<ArchiveEntry>& entries,
                                   const fs::path& directory) {
    const platform::FileSystemSpace space = StorageCapacity::available(directory);
    const std::uint64_t block = space.blockSize;
    // Every size is at most 100 GiB and there are at most 100,000 entries: no sum can wrap.
    std::uint64_t blocks = 0;
    std::uint64_t files = 0;
    std::unordered_set<std::string_view, KeyedHash, std::equal_to<>> folders;
    for (const ArchiveEntry& entry : entries) {
        const std::string_view path = entry.path;
        if (entry.isDirectory) {
            folders.insert(path);
        } else {
            ++files;
            blocks += std::max<std::uint64_t>(1, (entry.size + block - 1) / block);
        }
        // Parents from the deepest up, until one is known: its own parents are known with it.
        for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
             slash = path.rfind('/', slash - 1)) {
            if (!folders.insert(path.substr(0, slash)).second) {
                break;
            }
        }
    }
    const std::uint64_t items = files + folders.size();
    blocks += folders.size();
    const std::uint64_t needed = blocks * block + ArchiveLimits::freeSpaceReserve;
    if (space.bytes < needed) {
        StorageCapacity::refuseShortOfSpace(directory, needed, space.bytes);
    }
    if (space.filesCounted && space.files < items) {
        StorageCapacity::refuseNoItemsLeft(directory);
    }
}

void ArchiveStaging::checkCapacity(std::uint64_t bytes, const fs::path& directory) {
    checkCapacity({ArchiveEntry{"file", bytes, std::nullopt, false}}, directory);
}

WorkingItem ArchiveStaging::preparePublication(const fs::path& item, const fs::path& directory,
                                               const CancellationToken& cancellation) const {
    if (policy_ == ArchiveEngineExecutionPolicy::direct) {
        return {item, std::nullopt};
    }
    StagingDirectory staging = makeStagingDirectory(directory);
    const fs::path copy = staging.path() / item.filename();
    ArchiveSourceCopier::copyVerifiedItem(item, copy, PublishedMetadata(), cancellation);
    cancellation.throwIfCancelled();
    return {copy, std::move(staging)};
}

fs::path ArchiveStaging::publish(const WorkingItem& item, const fs::path& destination,
                                 std::string_view stem, const CancellationToken& cancellation) {
    const std::optional<std::string> name =
        NumberedName::firstTaken(stem, "", [&](const std::string& candidate) {
            cancellation.throwIfCancelled();
            try {
                exclusiveMove(item.path, destination / candidate);
                return true;
            } catch (const std::system_error& error) {
                if (error.code() != std::errc::file_exists) {
                    throw;
                }
                return false;
            }
        });
    if (!name) {
        refuse(tooManyNamesMessage);
    }
    return destination / *name;
}

WorkingItem ArchiveStaging::prepareHelperInput(const fs::path& archive,
                                               const CancellationToken& cancellation) const {
    if (policy_ == ArchiveEngineExecutionPolicy::direct) {
        return {archive, std::nullopt};
    }
    StagingDirectory staging = makeStagingDirectory(platform::temporaryDirectory());
    std::error_code error;
    const std::uintmax_t size = fs::file_size(archive, error);
    checkCapacity(error ? 0 : static_cast<std::uint64_t>(size), staging.path());
    const fs::path copy = staging.path() / archive.filename();
    ArchiveSourceCopier::copyRegularFile(archive, copy, cancellation);
    return {copy, std::move(staging)};
}

WorkingItem ArchiveStaging::prepareHelperInput(const ArchiveVolumes& volumes,
                                               const CancellationToken& cancellation) const {
    const std::vector<HeldFile>& held = volumes.held();
    if (policy_ == ArchiveEngineExecutionPolicy::direct) {
        WorkingItem item{volumes.opened(), std::nullopt};
        for (const HeldFile& file : held) {
            item.readable.emplace_back(file);
        }
        return item;
    }
    StagingDirectory staging = makeStagingDirectory(platform::temporaryDirectory());
    std::uint64_t total = 0;
    for (const HeldFile& file : held) {
        total += file.size();
    }
    checkCapacity(total, staging.path());
    for (const HeldFile& file : held) {
        ArchiveSourceCopier::copyHeldFile(file, staging.path() / file.name(), cancellation);
    }
    // The copies are what every run reads; a file put in an input's place meanwhile still means
    // the person's archive is not what was checked.
    for (const HeldFile& file : held) {
        file.checkStillNamed();
    }
    const fs::path opened = staging.path() / volumes.heldOpened().name();
    if (!volumes.isSplit()) {
        return {opened, std::move(staging)};
    }
    const fs::path folder = staging.path();
    return {opened, std::move(staging), {folder}};
}

void exclusiveMove(const fs::path& source, const fs::path& destination) {
    platform::renameExclusive(source, destination);
}

} // namespace corvid
