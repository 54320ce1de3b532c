#include "core/ExtractedChecksums.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ArchiveModels.hpp"
#include "core/CancellationToken.hpp"
#include "core/Crc32.hpp"
#include "core/FileDescriptor.hpp"
#include "core/FolderChain.hpp"
#include "core/Platform.hpp"

namespace corvid {
namespace fs = std::filesystem;

namespace {

using Proof = ExtractedChecksums::Proof;

constexpr std::size_t chunkSize = std::size_t{1} << 20;
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Never a terminal of ours, never a wait on a pipe: only a regular file is read.
constexpr int fileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// What the system says when the item asked for is not the kind looked for, or not there: the
// tree check reports those.
bool isAbsentOrOther(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENXIO;
}

// The folder that holds the files of one listed folder, kept open while the files of the
// listing come from it, so that a folder of many files is entered once.
class ParentFolder {
public:
    explicit ParentFolder(const fs::path& root) : root_(FolderChain::openFolder(root)) {}

    // The open folder `path` ("/" between components, "" for the root), entered one component
    // at a time without following a link; -1 when one of them is missing or no folder.
    int at(std::string_view path) {
        if (opened_ && path == openedPath_) {
            return current();
        }
        opened_ = true;
        openedPath_ = path;
        folder_.reset();
        reachable_ = true;
        std::size_t start = 0;
        while (start < path.size()) {
            const std::size_t end = std::min(path.find('/', start), path.size());
            const std::string name(path.substr(start, end - start));
            start = end + 1;
            FileDescriptor next(::openat(current(), name.c_str(), folderFlags));
            if (!next) {
                if (isAbsentOrOther(errno) || errno == EACCES) {
                    reachable_ = false;
                    return -1;
                }
                platform::throwErrno("open " + std::string(path));
            }
            folder_ = std::move(next);
        }
        return current();
    }

private:
    int current() const {
        if (!reachable_) {
            return -1;
        }
        return folder_ ? folder_.get() : root_.get();
    }

    FileDescriptor root_;
    FileDescriptor folder_;
    std::string openedPath_;
    bool opened_ = false;
    bool reachable_ = true;
};

// The regular file `name` in `folder`, open for reading; nothing when no regular file stands
// there. A file whose mode denies its owner reading (the engine gives it the mode the archive
// stores) is given owner read and write first, never through a link.
std::optional<FileDescriptor> openRegularFile(int folder, const std::string& name) {
    struct stat before {};
    if (::fstatat(folder, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        if (isAbsentOrOther(errno)) {
            return std::nullopt;
        }
        platform::throwErrno("stat " + name);
    }
    // A device, pipe or socket is never opened: opening one can act.
    if (!S_ISREG(before.st_mode)) {
        return std::nullopt;
    }
    FileDescriptor file(::openat(folder, name.c_str(), fileFlags));
    if (!file && errno == EACCES &&
        ::fchmodat(folder, name.c_str(), S_IRUSR | S_IWUSR, AT_SYMLINK_NOFOLLOW) == 0) {
        file.reset(::openat(folder, name.c_str(), fileFlags));
    }
    if (!file) {
        if (isAbsentOrOther(errno)) {
            return std::nullopt;
        }
        platform::throwErrno("open " + name);
    }
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) {
        platform::throwErrno("stat " + name);
    }
    if (!S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev ||
        opened.st_ino != before.st_ino) {
        return std::nullopt;
    }
    return file;
}

std::uint32_t crcOf(int file, const std::string& name, std::string& buffer,
                    const CancellationToken* cancellation) {
    Crc32 crc;
    while (true) {
        if (cancellation != nullptr) {
            cancellation->throwIfCancelled();
        }
        const ssize_t count = ::read(file, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            platform::throwErrno("read " + name);
        }
        if (count == 0) {
            return crc.value();
        }
        crc.update(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    }
}

} // namespace

std::vector<Proof> ExtractedChecksums::check(const fs::path& root,
                                             const std::vector<ArchiveEntry>& entries,
                                             const CancellationToken* cancellation) {
    std::vector<Proof> proofs(entries.size(), Proof::none);
    ParentFolder parents(root);
    std::string buffer(chunkSize, '\0');
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const ArchiveEntry& entry = entries[index];
        if (entry.isDirectory || !entry.crc) {
            continue;
        }
        if (cancellation != nullptr) {
            cancellation->throwIfCancelled();
        }
        const std::size_t slash = entry.path.rfind('/');
        const std::string_view parent = slash == std::string::npos
                                            ? std::string_view()
                                            : std::string_view(entry.path).substr(0, slash);
        const std::string name =
            slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
        const int folder = parents.at(parent);
        if (folder < 0) {
            continue;
        }
        const std::optional<FileDescriptor> file = openRegularFile(folder, name);
        if (!file) {
            continue;
        }
        proofs[index] = crcOf(file->get(), entry.path, buffer, cancellation) == *entry.crc
                            ? Proof::intact
                            : Proof::damaged;
    }
    return proofs;
}

} // namespace corvid
