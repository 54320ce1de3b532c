#include "core/ArchiveSourceCopier.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ArchiveModels.hpp"
#include "core/ArchiveProcessRunner.hpp"
#include "core/Platform.hpp"

namespace corvid {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

[[noreturn]] void refuse(std::string_view message) {
    throw ArchiveEngineError(std::string(message));
}

struct OpenedCopy {
    FileDescriptor source;
    FileDescriptor destination;
    struct stat first {};
};

OpenedCopy openCopy(const fs::path& source, const fs::path& destination) {
    OpenedCopy copy;
    // Non-blocking, so that a FIFO put in the file's place cannot stall the open; the status
    // check right after refuses it.
    copy.source.reset(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!copy.source) {
        throwErrno("open " + source.string());
    }
    if (::fstat(copy.source.get(), &copy.first) != 0 || !S_ISREG(copy.first.st_mode)) {
        refuse(ArchiveSourceCopier::typeChangedMessage);
    }
    copy.destination.reset(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy.destination) {
        throwErrno("open " + destination.string());
    }
    return copy;
}

bool sameModificationTime(const struct stat& a, const struct stat& b) {
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The source must still be what was first seen: same size, same modification time, and exactly
// `copied` bytes long.
void checkUnchanged(const OpenedCopy& copy, std::uint64_t copied) {
    struct stat now {};
    if (::fstat(copy.source.get(), &now) != 0 ||
        copied != static_cast<std::uint64_t>(copy.first.st_size) ||
        !sameModificationTime(copy.first, now) ||
        copied != static_cast<std::uint64_t>(now.st_size)) {
        refuse(ArchiveSourceCopier::sourceChangedMessage);
    }
}

void finishAttributes(const OpenedCopy& copy, const fs::path& destination) {
    if (::fchmod(copy.destination.get(), copy.first.st_mode & 0777) != 0) {
        throwErrno("chmod " + destination.string());
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, {copy.first.st_mtim.tv_sec, 0}};
    if (::futimens(copy.destination.get(), times) != 0) {
        throwErrno("utimens " + destination.string());
    }
}

void copyBytes(OpenedCopy& copy, const fs::path& destination, ArchiveProcessRunner& runner) {
    const auto expected = static_cast<std::uint64_t>(copy.first.st_size);
    const std::unique_ptr<char[]> buffer(new char[ArchiveSourceCopier::bufferSize]());
    std::uint64_t copied = 0;
    while (true) {
        runner.throwIfCancelled();
        const ssize_t count =
            ::read(copy.source.get(), buffer.get(), ArchiveSourceCopier::bufferSize);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno("read");
        }
        if (count == 0) {
            checkUnchanged(copy, copied);
            finishAttributes(copy, destination);
            return;
        }
        if (copied + static_cast<std::uint64_t>(count) > expected) {
            refuse(ArchiveSourceCopier::sourceChangedMessage);
        }
        copied += static_cast<std::uint64_t>(count);
        const char* data = buffer.get();
        auto remaining = static_cast<std::size_t>(count);
        while (remaining > 0) {
            runner.throwIfCancelled();
            const ssize_t written = ::write(copy.destination.get(), data, remaining);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throwErrno("write " + destination.string());
            }
            data += written;
            remaining -= static_cast<std::size_t>(written);
        }
    }
}

} // namespace

void ArchiveSourceCopier::copyRegularFile(const fs::path& source, const fs::path& destination,
                                          ArchiveProcessRunner& runner) {
    runner.throwIfCancelled();
    {
        OpenedCopy copy = openCopy(source, destination);
        if (platform::cloneFile(copy.source.get(), copy.destination.get())) {
            // The clone shares the source's extents as they were at this moment; the source
            // must not have moved since it was first seen.
            checkUnchanged(copy, static_cast<std::uint64_t>(copy.first.st_size));
            finishAttributes(copy, destination);
        } else {
            copyBytes(copy, destination, runner);
        }
    }
    struct stat info {};
    if (::lstat(destination.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        refuse(typeChangedMessage);
    }
    runner.throwIfCancelled();
}

void ArchiveSourceCopier::streamCopy(const fs::path& source, const fs::path& destination,
                                     ArchiveProcessRunner& runner) {
    OpenedCopy copy = openCopy(source, destination);
    copyBytes(copy, destination, runner);
}

namespace {

// Owns one open directory stream.
class DirectoryStream {
public:
    explicit DirectoryStream(const fs::path& folder) : stream_(::opendir(folder.c_str())) {
        if (stream_ == nullptr) {
            throwErrno("opendir " + folder.string());
        }
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    ~DirectoryStream() { ::closedir(stream_); }

    // The next name other than "." and "..", or nothing at the end.
    std::optional<std::string> next(const fs::path& folder) {
        while (true) {
            errno = 0;
            const dirent* entry = ::readdir(stream_);
            if (entry == nullptr) {
                if (errno != 0) {
                    throwErrno("readdir " + folder.string());
                }
                return std::nullopt;
            }
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                return std::string(entry->d_name);
            }
        }
    }

private:
    DIR* stream_;
};

} // namespace

void ArchiveSourceCopier::copyVerifiedItem(const fs::path& source, const fs::path& destination,
                                           ArchiveProcessRunner& runner) {
    runner.throwIfCancelled();
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0) {
        throwErrno("lstat " + source.string());
    }
    if (S_ISREG(info.st_mode)) {
        copyRegularFile(source, destination, runner);
        return;
    }
    if (!S_ISDIR(info.st_mode)) {
        refuse(specialInResultMessage);
    }
    if (::mkdir(destination.c_str(), 0700) != 0) {
        throwErrno("mkdir " + destination.string());
    }
    {
        DirectoryStream children(source);
        while (const std::optional<std::string> name = children.next(source)) {
            copyVerifiedItem(source / *name, destination / *name, runner);
        }
    }
    if (::chmod(destination.c_str(), info.st_mode & 0777) != 0) {
        throwErrno("chmod " + destination.string());
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, {info.st_mtim.tv_sec, 0}};
    if (::utimensat(AT_FDCWD, destination.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throwErrno("utimensat " + destination.string());
    }
}

} // namespace corvid
