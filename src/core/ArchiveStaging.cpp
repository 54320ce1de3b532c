#include "core/ArchiveStaging.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ArchiveModels.hpp"
#include "core/ArchiveProcessRunner.hpp"
#include "core/ArchiveSourceCopier.hpp"
#include "core/Platform.hpp"

namespace corvid {
namespace fs = std::filesystem;

namespace {

using platform::throwErrno;

// Standardize, then resolve every symbolic link. A location that cannot be resolved stays as
// standardized; the status query that follows reports why.
fs::path resolvedLocation(const fs::path& url) {
    const fs::path standardized = ArchiveStaging::standardized(url);
    return platform::realPath(standardized).value_or(standardized);
}

std::string newUuid() {
    std::array<unsigned char, 16> bytes{};
    FileDescriptor random(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!random) {
        throwErrno("open /dev/urandom");
    }
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = ::read(random.get(), bytes.data() + filled, bytes.size() - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            throwErrno("read /dev/urandom");
        }
        filled += static_cast<std::size_t>(count);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

} // namespace

StagingDirectory& StagingDirectory::operator=(StagingDirectory&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

namespace {

// The engine may have made folders without write or search permission (as an archive asked);
// give them back to their owner so that removal can go through them. Links are never followed.
void makeRemovable(const fs::path& folder) noexcept {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error)) {
            ::chmod(it->path().c_str(), 0700);
        }
    }
}

} // namespace

void StagingDirectory::remove() noexcept {
    if (path_.empty()) {
        return;
    }
    std::error_code error;
    fs::remove_all(path_, error);
    if (error) {
        ::chmod(path_.c_str(), 0700);
        makeRemovable(path_);
        fs::remove_all(path_, error);
    }
    path_.clear();
}

fs::path ArchiveStaging::standardized(const fs::path& url) {
    std::error_code error;
    const fs::path absolute = url.is_absolute() ? url : fs::absolute(url, error);
    fs::path normal = (error ? url : absolute).lexically_normal();
    if (normal.has_relative_path() && normal.filename().empty()) {
        normal = normal.parent_path();
    }
    return normal;
}

fs::path ArchiveStaging::checkedArchive(const fs::path& url) {
    const fs::path resolved = resolvedLocation(url);
    struct stat info {};
    if (::lstat(resolved.c_str(), &info) != 0) {
        throwErrno("lstat " + resolved.string());
    }
    if (!S_ISREG(info.st_mode)) {
        throw ArchiveEngineError(std::string(notRegularArchiveMessage));
    }
    return resolved;
}

fs::path ArchiveStaging::checkedDirectory(const fs::path& url) {
    const fs::path resolved = resolvedLocation(url);
    struct stat info {};
    if (::lstat(resolved.c_str(), &info) != 0) {
        throwErrno("lstat " + resolved.string());
    }
    if (!S_ISDIR(info.st_mode)) {
        throw ArchiveEngineError(std::string(notDirectoryMessage));
    }
    return resolved;
}

StagingDirectory ArchiveStaging::makeStagingDirectory(const fs::path& parent) {
    const fs::path folder = parent / (std::string(stagingPrefix) + newUuid());
    // No intermediate folders: a missing parent is an error, never something to create.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        throwErrno("mkdir " + folder.string());
    }
    StagingDirectory staging(folder);
    // The umask may have taken bits away; the folder must be exactly owner-only.
    if (::chmod(folder.c_str(), 0700) != 0) {
        throwErrno("chmod " + folder.string());
    }
    return staging;
}

void ArchiveStaging::checkCapacity(std::uint64_t bytes, const fs::path& directory) {
    if (platform::availableBytes(directory) < bytes) {
        throw ArchiveEngineError(std::string(insufficientSpaceMessage));
    }
}

WorkingItem ArchiveStaging::preparePublication(const fs::path& item, const fs::path& directory,
                                               ArchiveProcessRunner& runner) const {
    if (policy_ == ArchiveEngineExecutionPolicy::direct) {
        return {item, std::nullopt};
    }
    StagingDirectory staging = makeStagingDirectory(directory);
    const fs::path copy = staging.path() / item.filename();
    ArchiveSourceCopier::copyVerifiedItem(item, copy, runner);
    runner.throwIfCancelled();
    return {copy, std::move(staging)};
}

fs::path ArchiveStaging::publish(const WorkingItem& item, const fs::path& destination,
                                 std::string_view stem, ArchiveProcessRunner& runner) {
    for (int attempt = 0; attempt < maximumNameAttempts; ++attempt) {
        runner.throwIfCancelled();
        std::string name(stem);
        if (attempt > 0) {
            name += " (" + std::to_string(attempt + 1) + ")";
        }
        const fs::path target = destination / name;
        try {
            exclusiveMove(item.url, target);
            return target;
        } catch (const std::system_error& error) {
            if (error.code() != std::errc::file_exists) {
                throw;
            }
        }
    }
    throw ArchiveEngineError(std::string(tooManyNamesMessage));
}

fs::path ArchiveStaging::temporaryDirectory() {
    return platform::temporaryDirectory();
}

WorkingItem ArchiveStaging::prepareHelperInput(const fs::path& archive,
                                               ArchiveProcessRunner& runner) const {
    if (policy_ == ArchiveEngineExecutionPolicy::direct) {
        return {archive, std::nullopt};
    }
    StagingDirectory staging = makeStagingDirectory(temporaryDirectory());
    std::error_code error;
    const std::uintmax_t size = fs::file_size(archive, error);
    checkCapacity(error ? 0 : static_cast<std::uint64_t>(size), staging.path());
    const fs::path copy = staging.path() / archive.filename();
    ArchiveSourceCopier::copyRegularFile(archive, copy, runner);
    return {copy, std::move(staging)};
}

void exclusiveMove(const fs::path& source, const fs::path& destination) {
    platform::renameExclusive(source, destination);
}

} // namespace corvid
