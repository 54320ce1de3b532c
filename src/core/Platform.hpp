// The Linux calls the engine relies on, each in one place: where the program and its resources
// live, free space, exclusive rename, reflink copies, Landlock support and the processor count.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/FileDescriptor.hpp"

namespace corvid::platform {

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

} // namespace corvid::platform
