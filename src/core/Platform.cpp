/*
 * Wraps the Linux calls the engine needs so that a failure becomes a std::system_error carrying
 * errno and a description of what was attempted, while probes answer with false or nothing
 * instead. The functions share no state. DirectoryStream is the one stateful type: it owns a
 * duplicated descriptor inside a DIR stream from construction until destruction. Reflinks are
 * handled in two ways: canShareExtents asks ahead with an unnamed file, and cloneFile returns
 * false for the errno values that mean the pair cannot share extents.
 */
#include "core/Platform.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef CORVID_RESOURCE_SUBDIR
// Taken relative to the prefix one level above the executable's folder; defining the macro at
// build time replaces it.
#define CORVID_RESOURCE_SUBDIR "share/marlet"
#endif

namespace corvid::platform {
namespace fs = std::filesystem;

// Reads errno at the moment of the call, so nothing that can change errno may run between the
// failing call and this one.
void throwErrno(const std::string& what) {
    throwError(errno, what);
}

void throwError(int error, const std::string& what) {
    // The generic category lets callers compare the error against std::errc values.
    throw std::system_error(error, std::generic_category(), what);
}

std::optional<fs::path> realPath(const fs::path& path) {
    // realpath with a null buffer allocates the result with malloc, so it is released with
    // std::free; on failure it returns null and leaves errno set.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    return fs::path(resolved.get());
}

std::optional<fs::path> executablePath() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) {
        return std::nullopt;
    }
    return path;
}

std::optional<fs::path> resourceDirectory() {
    const std::optional<fs::path> executable = executablePath();
    if (!executable) {
        return std::nullopt;
    }
    // For /usr/bin/marlet and the default subfolder this gives /usr/share/marlet: the two
    // parent_path steps drop the file name and the bin folder.
    fs::path candidate =
        (executable->parent_path().parent_path() / CORVID_RESOURCE_SUBDIR).lexically_normal();
    std::error_code error;
    if (!fs::is_directory(candidate, error)) {
        return std::nullopt;
    }
    return candidate;
}

fs::path temporaryDirectory() {
    const fs::path folder = fs::temp_directory_path();
    // When the folder cannot be resolved, the unresolved path is returned as it is.
    return realPath(folder).value_or(folder);
}

FileSystemSpace fileSystemSpace(const fs::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) {
        throwErrno("statvfs " + path.string());
    }
    FileSystemSpace space;
    // Clamped to 1 so that blockSize is never zero: f_bavail 1000 with f_frsize 4096 gives
    // 4,096,000 bytes.
    space.blockSize = std::max<std::uint64_t>(1, info.f_frsize);
    space.bytes = static_cast<std::uint64_t>(info.f_bavail) * space.blockSize;
    space.files = static_cast<std::uint64_t>(info.f_favail);
    // Some file systems (btrfs among them) have no fixed number of items and report zero.
    space.filesCounted = info.f_files != 0;
    struct stat status {};
    // statvfs reports no device number, so stat, which follows links, supplies it.
    if (::stat(path.c_str(), &status) != 0) {
        throwErrno("stat " + path.string());
    }
    space.device = static_cast<std::uint64_t>(status.st_dev);
    return space;
}

void renameExclusive(const fs::path& from, const fs::path& to) {
    // RENAME_NOREPLACE has the kernel fail with EEXIST when the target exists, in the same step as
    // the rename, so no check-then-rename gap exists.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        throwErrno("renameat2 " + from.string() + " -> " + to.string());
    }
}

void renameExclusive(int folder, const std::string& from, const std::string& to,
                     const std::string& shownAs) {
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) != 0) {
        throwErrno("renameat2 " + shownAs + "/" + to);
    }
}

bool cloneFile(int sourceFd, int destinationFd) {
    if (::ioctl(destinationFd, FICLONE, sourceFd) == 0) {
        return true;
    }
    // These values mean this kernel or file system cannot reflink this pair (another mount, no
    // support) and yield false; anything else, ENOSPC or EIO for instance, throws.
    switch (errno) {
    case EOPNOTSUPP:
    case ENOTTY:
    case EXDEV:
    case EINVAL:
    case ENOSYS:
        return false;
    default:
        throwErrno("ioctl FICLONE");
    }
}

bool canShareExtents(int sourceFd, int folderFd) {
    struct stat source {};
    // Only regular files are probed; another type or a failed fstat answers false at once.
    if (::fstat(sourceFd, &source) != 0 || !S_ISREG(source.st_mode)) {
        return false;
    }
    // The unnamed file disappears when probe closes it. A file system without O_TMPFILE fails the
    // open, and the answer is false.
    const FileDescriptor probe(::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!probe) {
        return false;
    }
    // A range that starts at the source's end and runs to its end: the kernel checks that both
    // files may share extents (one mount, a file system that can), then has nothing to do.
    struct file_clone_range range {};
    range.src_fd = sourceFd;
    range.src_offset = static_cast<std::uint64_t>(source.st_size);
    range.src_length = 0;
    range.dest_offset = 0;
    return ::ioctl(probe.get(), FICLONERANGE, &range) == 0;
}

void writeAll(int fd, std::string_view data, const std::string& what) {
    while (!data.empty()) {
        // write may take fewer bytes than offered: for 10 bytes and a first write of 6, the next
        // write is offered the last 4.
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno("write " + what);
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

void randomBytes(void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        // getrandom may return fewer bytes than asked, or be interrupted by a signal; the loop
        // continues until size reaches zero.
        const ssize_t count = ::getrandom(bytes, size, 0);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno("getrandom");
        }
        bytes += count;
        size -= static_cast<std::size_t>(count);
    }
}

mode_t fileCreationMask() {
    constexpr mode_t unreported = 077;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:")) {
            // The line reads like "Umask:\t0022". strtoul in base 8 skips the whitespace after the
            // six-character prefix, so 0022 becomes 18, and the mask keeps only permission bits.
            const unsigned long mask = std::strtoul(line.c_str() + 6, nullptr, 8);
            return static_cast<mode_t>(mask & 0777);
        }
    }
    return unreported;
}

DirectoryStream::DirectoryStream(int folder, const std::string& shownAs) : shownAs_(shownAs) {
    // A separate descriptor, so closedir in the destructor closes only the duplicate; should
    // fdopendir fail, FileDescriptor closes it.
    FileDescriptor own(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!own) {
        throwErrno("fcntl " + shownAs_);
    }
    stream_ = ::fdopendir(own.get());
    if (stream_ == nullptr) {
        throwErrno("fdopendir " + shownAs_);
    }
    // From here the DIR stream owns the descriptor and closedir closes it.
    own.release();
    // The duplicate shares its reading position with `folder`: start from the beginning.
    ::rewinddir(stream_);
}

DirectoryStream::~DirectoryStream() {
    ::closedir(stream_);
}

std::optional<std::string_view> DirectoryStream::next() {
    while (true) {
        // readdir returns null both at the end and on error; clearing errno first is what tells
        // the two apart.
        errno = 0;
        const dirent* entry = ::readdir(stream_);
        if (entry == nullptr) {
            if (errno != 0) {
                throwErrno("readdir " + shownAs_);
            }
            return std::nullopt;
        }
        // Points into the stream's own buffer, which the next readdir may overwrite.
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") {
            return name;
        }
    }
}

int landlockABIVersion() {
#ifdef SYS_landlock_create_ruleset
    constexpr unsigned int createRulesetVersion = 1U << 0;
    // With no attribute and this flag the call creates no ruleset and returns the highest
    // supported ABI version, or a negative value when Landlock is absent or disabled.
    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, createRulesetVersion);
    return version > 0 ? static_cast<int>(version) : 0;
#else
    return 0;
#endif
}

unsigned activeProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts only processors this process may use, which can be fewer than the
    // online count used as the fallback.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<unsigned>(count);
        }
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1U;
}

bool isExecutableFile(const fs::path& path) {
    struct stat info {};
    // stat follows links, so a link to an executable regular file counts. access checks X_OK
    // against the real user and group, not the effective ones.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    return ::access(path.c_str(), X_OK) == 0;
}

} // namespace corvid::platform
