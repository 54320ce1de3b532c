// The Linux calls the engine relies on, each in one place: where the program and its resources
// live, free space, exclusive rename, reflink copies, folder streams, whole writes, random bytes,
// the file-creation mask, Landlock support and the processor count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <dirent.h>
#include <sys/types.h>

#include "core/FileDescriptor.hpp"

namespace corvid::platform {

// Throws the current errno as a std::system_error naming what failed.
[[noreturn]] void throwErrno(const std::string& what);
// Throws `error` (an errno value) as a std::system_error naming what failed.
[[noreturn]] void throwError(int error, const std::string& what);

// The canonical location (every link and "."/".." resolved), or nothing with errno set.
std::optional<std::filesystem::path> realPath(const std::filesystem::path& path);

// The running executable, from /proc/self/exe.
std::optional<std::filesystem::path> executablePath();

// The resource folder: <prefix>/share/marlet beside the <prefix>/bin that holds the running
// executable. The build tree mirrors that layout. Absent when there is no such folder.
std::optional<std::filesystem::path> resourceDirectory();

// The temporary folder (TMPDIR, else /tmp), resolved: an engine run sees only the resolved places
// it was given, so a path it is handed must not pass through a link.
std::filesystem::path temporaryDirectory();

// What an unprivileged writer may still use on the file system holding `path`.
struct FileSystemSpace {
    std::uint64_t bytes = 0;     // f_bavail * f_frsize
    std::uint64_t files = 0;     // f_favail: items that can still be created
    bool filesCounted = true;    // false where the file system reports no item count at all
    std::uint64_t blockSize = 0; // f_frsize, at least 1
    std::uint64_t device = 0;    // st_dev of the folder asked about: which file system it is
};
// Throws std::system_error.
FileSystemSpace fileSystemSpace(const std::filesystem::path& path);

// Rename that fails with EEXIST instead of replacing anything; there is no fallback to a
// replacing rename. Throws std::system_error.
void renameExclusive(const std::filesystem::path& from, const std::filesystem::path& to);
// The same between two names inside the open folder `folder`, neither of them re-resolved
// through a path: `from` and `to` are single names. `shownAs` names the folder in errors.
void renameExclusive(int folder, const std::string& from, const std::string& to,
                     const std::string& shownAs);

// Reflink `source` into `destination` (both open descriptors). False when the file system
// cannot share extents between them; other failures throw std::system_error.
bool cloneFile(int sourceFd, int destinationFd);

// Whether a reflink of the file `sourceFd` into a new file made in the open folder `folderFd`
// would share its extents: an unnamed file (O_TMPFILE) is made there and a clone of no bytes
// tried, so nothing is copied and no name appears. False wherever either step is refused.
bool canShareExtents(int sourceFd, int folderFd);

// Writes all of `data`, retrying after interruptions and short writes. Throws
// std::system_error naming `what`.
void writeAll(int fd, std::string_view data, const std::string& what);

// Fills `buffer` from the kernel's random source. Throws std::system_error.
void randomBytes(void* buffer, std::size_t size);

// This process's file-creation mask (umask), read without changing it: setting and restoring it
// would race with any other thread that creates a file or reads the mask meanwhile. Where the
// kernel does not report it (before Linux 4.7), 077, the choice that never shares more than the
// person meant to.
mode_t fileCreationMask();

// Reads the names in one open folder. Owns its own duplicate of the descriptor it was given, so
// the caller's descriptor stays usable for openat() and fstatat() after the stream is gone.
class DirectoryStream {
public:
    // `shownAs` names the folder in error messages. Throws std::system_error.
    DirectoryStream(int folder, const std::string& shownAs);
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    ~DirectoryStream();

    // The next name other than "." and "..", valid until the next call; nothing at the end.
    std::optional<std::string_view> next();

private:
    DIR* stream_ = nullptr;
    std::string shownAs_;
};

// The Landlock ABI version the kernel reports, 0 when it has none.
int landlockABIVersion();

// Processors this process may run on, at least 1.
unsigned activeProcessorCount();

// A regular file (after following links) that this process may execute.
bool isExecutableFile(const std::filesystem::path& path);

} // namespace corvid::platform
