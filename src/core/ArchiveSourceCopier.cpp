#include "core/ArchiveSourceCopier.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ArchiveModels.hpp"
#include "core/ArchivePathSafety.hpp"
#include "core/ArchiveProcessRunner.hpp"
#include "core/ArchiveStaging.hpp"
#include "core/Platform.hpp"
#include "core/UnicodeText.hpp"

namespace corvid {
namespace fs = std::filesystem;

namespace {

using platform::throwErrno;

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

namespace {

// Left out of every archive when found inside a folder, refused when selected themselves.
bool isMetadataName(std::string_view name) {
    return name == ".DS_Store" || name == "__MACOSX" || name.starts_with("._");
}

fs::path resolvedParent(const fs::path& location) {
    const fs::path parent = location.parent_path();
    const std::optional<fs::path> resolved = platform::realPath(parent);
    if (!resolved) {
        throwErrno("realpath " + parent.string());
    }
    return *resolved / location.filename();
}

class SourceCopy {
public:
    SourceCopy(const fs::path& into, ArchiveProcessRunner& runner) : into_(into), runner_(runner) {}

    void copyNode(const fs::path& item, const std::string& relative) {
        runner_.throwIfCancelled();
        const std::string name = item.filename().string();
        if (isMetadataName(name)) {
            return;
        }
        // Linux names are bytes; an archive entry must be text.
        if (!UnicodeText::isValidUtf8(relative)) {
            refuse(ArchiveSourceCopier::invalidUtf8NameMessage);
        }
        const std::string entry = UnicodeText::nfc(relative);
        ArchivePathSafety::validate(entry);
        if (result_.paths.size() >= ArchiveSourceCopier::maximumEntries ||
            !keys_.insert(UnicodeText::caseFoldedKey(entry)).second) {
            refuse(ArchiveSourceCopier::tooManyOrDuplicateMessage);
        }
        struct stat info {};
        if (::lstat(item.c_str(), &info) != 0) {
            throwErrno("lstat " + item.string());
        }
        const fs::path destination = into_ / entry;
        if (S_ISDIR(info.st_mode)) {
            if (::mkdir(destination.c_str(), 0755) != 0) {
                throwErrno("mkdir " + destination.string());
            }
            result_.paths.push_back(entry);
            const std::size_t recorded = result_.paths.size();
            for (const std::string& child : sortedChildren(item)) {
                copyNode(item / child, relative + "/" + child);
            }
            if (result_.paths.size() == recorded) {
                result_.filesAndEmptyDirectories.push_back(entry);
            }
        } else if (S_ISREG(info.st_mode)) {
            const auto size = static_cast<std::uint64_t>(info.st_size);
            if (size > ArchiveSourceCopier::maximumTotalSize - total_) {
                refuse(ArchiveSourceCopier::totalSizeMessage);
            }
            total_ += size;
            ArchiveSourceCopier::copyRegularFile(item, destination, runner_);
            result_.paths.push_back(entry);
            result_.filesAndEmptyDirectories.push_back(entry);
        } else {
            throw ArchiveEngineError(std::string(ArchiveSourceCopier::nestedSpecialMessage) +
                                     entry);
        }
    }

    ArchiveSourceCopier::PreparedSources take() { return std::move(result_); }

private:
    // Children in plain code-point order of their composed names: byte order of NFC UTF-8.
    static std::vector<std::string> sortedChildren(const fs::path& folder) {
        std::vector<std::pair<std::string, std::string>> children;
        DirectoryStream stream(folder);
        while (std::optional<std::string> name = stream.next(folder)) {
            std::string key = UnicodeText::nfc(UnicodeText::decodeLossy(*name));
            children.emplace_back(std::move(key), std::move(*name));
        }
        std::sort(children.begin(), children.end());
        std::vector<std::string> names;
        names.reserve(children.size());
        for (auto& child : children) {
            names.push_back(std::move(child.second));
        }
        return names;
    }

    const fs::path& into_;
    ArchiveProcessRunner& runner_;
    ArchiveSourceCopier::PreparedSources result_;
    std::unordered_set<std::string> keys_;
    std::uint64_t total_ = 0;
};

} // namespace

std::vector<fs::path> ArchiveSourceCopier::admit(const std::vector<fs::path>& sources,
                                                 const fs::path& archive) {
    std::vector<fs::path> admitted;
    admitted.reserve(sources.size());
    for (const fs::path& source : sources) {
        const fs::path location = ArchiveStaging::standardized(source);
        struct stat info {};
        if (::lstat(location.c_str(), &info) != 0) {
            throwErrno("lstat " + location.string());
        }
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
            throw ArchiveEngineError(std::string(selectedSpecialMessage) +
                                     location.filename().string());
        }
        fs::path resolved = resolvedParent(location);
        if (S_ISDIR(info.st_mode) && ArchivePathSafety::isWithin(archive, resolved)) {
            refuse(archiveInsideSourceMessage);
        }
        admitted.push_back(std::move(resolved));
    }
    std::unordered_set<std::string> names;
    for (const fs::path& item : admitted) {
        const std::string name = item.filename().string();
        if (!names.insert(UnicodeText::caseFoldedKey(name)).second) {
            throw ArchiveEngineError(std::string(duplicateSelectionMessage) + name);
        }
        if (isMetadataName(name)) {
            refuse(metadataSelectionMessage);
        }
    }
    return admitted;
}

ArchiveSourceCopier::PreparedSources ArchiveSourceCopier::copy(const std::vector<fs::path>& roots,
                                                               const fs::path& into,
                                                               ArchiveProcessRunner& runner) {
    SourceCopy copy(into, runner);
    for (const fs::path& root : roots) {
        copy.copyNode(root, root.filename().string());
    }
    return copy.take();
}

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
