// The Linux calls the engine relies on, each in one place: where the program and its resources
// live, free space, exclusive rename, reflink copies, Landlock support and the processor count.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace corvid {

// Owns one file descriptor; closes it on every way out.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

namespace platform {

// Throws the current errno as a std::system_error naming what failed.
[[noreturn]] void throwErrno(const std::string& what);

// The canonical location (every link and "."/".." resolved), or nothing with errno set.
std::optional<std::filesystem::path> realPath(const std::filesystem::path& path);

// The running executable, from /proc/self/exe.
std::optional<std::filesystem::path> executablePath();

// The resource folder: <prefix>/share/marlet beside the <prefix>/bin that holds the running
// executable. The build tree mirrors that layout. Absent when there is no such folder.
std::optional<std::filesystem::path> resourceDirectory();

// Running from an installed layout means the resource folder exists.
bool isInstalledLayout();

std::filesystem::path temporaryDirectory();

// Bytes an unprivileged writer may still use on the file system holding `path`
// (f_bavail * f_frsize). Throws std::system_error.
std::uint64_t availableBytes(const std::filesystem::path& path);

// Rename that fails with EEXIST instead of replacing anything; there is no fallback to a
// replacing rename. Throws std::system_error.
void renameExclusive(const std::filesystem::path& from, const std::filesystem::path& to);

// Reflink `source` into `destination` (both open descriptors). False when the file system
// cannot share extents between them; other failures throw std::system_error.
bool cloneFile(int sourceFd, int destinationFd);

// The Landlock ABI version the kernel reports, 0 when it has none.
int landlockABIVersion();

// Processors this process may run on, at least 1.
unsigned activeProcessorCount();

// A regular file (after following links) that this process may execute.
bool isExecutableFile(const std::filesystem::path& path);

} // namespace platform
} // namespace corvid
