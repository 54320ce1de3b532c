#include "core/ArchiveSourceCopier.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ArchiveLimits.hpp"
#include "core/ArchiveModels.hpp"
#include "core/ArchivePathSafety.hpp"
#include "core/CancellationToken.hpp"
#include "core/FileLocation.hpp"
#include "core/FolderChain.hpp"
#include "core/KeyedHash.hpp"
#include "core/Platform.hpp"
#include "core/PublishedMetadata.hpp"
#include "core/UnicodeText.hpp"
#include "core/WorkerPool.hpp"

namespace corvid {
namespace fs = std::filesystem;

namespace {

using platform::throwErrno;

// The least a byte copy reads at once, however small the file.
constexpr std::size_t smallestBuffer = 4096;

// One side of a copy: a name inside an open folder (AT_FDCWD and a path for plain locations), and
// how messages name it.
struct Place {
    int folder;
    const char* name;
    std::string shown;
};

struct OpenedCopy {
    FileDescriptor source;
    FileDescriptor destination;
    struct stat first {};
    std::string shownDestination;
};

// Opens both sides of a file copy. Non-blocking, so that a FIFO put in the file's place cannot
// stall the open; the status check right after refuses it, and so does a different file than
// `expected` names (device and inode) when one was seen before.
OpenedCopy openCopy(const Place& source, const Place& destination,
                    const struct stat* expected = nullptr) {
    OpenedCopy copy;
    copy.source.reset(::openat(source.folder, source.name,
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!copy.source) {
        throwErrno("open " + source.shown);
    }
    if (::fstat(copy.source.get(), &copy.first) != 0 || !S_ISREG(copy.first.st_mode) ||
        (expected != nullptr &&
         (copy.first.st_dev != expected->st_dev || copy.first.st_ino != expected->st_ino))) {
        refuse(ArchiveSourceCopier::typeChangedMessage);
    }
    copy.destination.reset(::openat(destination.folder, destination.name,
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy.destination) {
        throwErrno("open " + destination.shown);
    }
    copy.shownDestination = destination.shown;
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

// The source's permissions, or those of a published item; a published copy keeps no extended
// attribute either, and the mode is set last, as removing an ACL leaves it as it was.
void finishAttributes(const OpenedCopy& copy, const PublishedMetadata* published) {
    mode_t mode = copy.first.st_mode & 0777;
    if (published != nullptr) {
        // A refusal names the item, never the staging folder it is made in.
        published->clearAttributes(copy.destination.get(),
                                   fs::path(copy.shownDestination).filename().string());
        mode = published->fileMode(copy.first.st_mode);
    }
    if (::fchmod(copy.destination.get(), mode) != 0) {
        throwErrno("chmod " + copy.shownDestination);
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, {copy.first.st_mtim.tv_sec, 0}};
    if (::futimens(copy.destination.get(), times) != 0) {
        throwErrno("utimens " + copy.shownDestination);
    }
}

void copyBytes(OpenedCopy& copy, const CancellationToken& cancellation) {
    const auto expected = static_cast<std::uint64_t>(copy.first.st_size);
    // Sized to the file, so that a small file costs one read, and never filled before use: a
    // whole buffer cleared for every small file was most of a copy's time.
    const std::size_t size = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(expected, smallestBuffer, ArchiveSourceCopier::bufferSize));
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(size);
    std::uint64_t copied = 0;
    while (true) {
        cancellation.throwIfCancelled();
        const ssize_t count = ::read(copy.source.get(), buffer.get(), size);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno("read");
        }
        if (count == 0) {
            checkUnchanged(copy, copied);
            return;
        }
        if (copied + static_cast<std::uint64_t>(count) > expected) {
            refuse(ArchiveSourceCopier::sourceChangedMessage);
        }
        copied += static_cast<std::uint64_t>(count);
        cancellation.throwIfCancelled();
        platform::writeAll(copy.destination.get(),
                           std::string_view(buffer.get(), static_cast<std::size_t>(count)),
                           copy.shownDestination);
    }
}

// Clones or copies the bytes of one regular file, then gives the copy the source's attributes,
// or those `published` gives. Small files are copied: sharing extents costs more than their few
// bytes, both now and when the copy is removed.
void copyFile(const Place& source, const Place& destination, const CancellationToken& cancellation,
              const struct stat* expected = nullptr, const PublishedMetadata* published = nullptr) {
    cancellation.throwIfCancelled();
    OpenedCopy copy = openCopy(source, destination, expected);
    if (static_cast<std::uint64_t>(copy.first.st_size) >= ArchiveSourceCopier::smallestClonedFile &&
        platform::cloneFile(copy.source.get(), copy.destination.get())) {
        // The clone shares the source's extents as they were at this moment; the source must not
        // have moved since it was first seen.
        checkUnchanged(copy, static_cast<std::uint64_t>(copy.first.st_size));
    } else {
        copyBytes(copy, cancellation);
    }
    finishAttributes(copy, published);
}

// The names in the chain's deepest folder, in plain code-point order of their composed forms
// (byte order of NFC UTF-8).
std::vector<std::string> sortedChildren(FolderChain& folders) {
    std::vector<std::pair<std::string, std::string>> children;
    platform::DirectoryStream stream(folders.deepest(), folders.shown());
    while (const std::optional<std::string_view> name = stream.next()) {
        std::string key = UnicodeText::nfc(UnicodeText::decodeLossy(*name));
        children.emplace_back(std::move(key), std::string(*name));
    }
    std::sort(children.begin(), children.end());
    std::vector<std::string> names;
    names.reserve(children.size());
    for (auto& child : children) {
        names.push_back(std::move(child.second));
    }
    return names;
}

// An open folder that queued copies read from or write into, for as long as one of them needs it,
// with the location messages name it by.
struct OpenFolder {
    FileDescriptor descriptor;
    std::string shown;
};
using SharedFolder = std::shared_ptr<const OpenFolder>;

SharedFolder duplicate(int folder, std::string shown) {
    FileDescriptor copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!copy) {
        throwErrno("dup " + shown);
    }
    return std::make_shared<const OpenFolder>(OpenFolder{std::move(copy), std::move(shown)});
}

SharedFolder openDestinationFolder(const fs::path& folder) {
    return std::make_shared<const OpenFolder>(
        OpenFolder{FolderChain::openFolder(folder), folder.string()});
}

// The walk over the selected items: each item is read relative to its open parent folder, and
// every entry is checked and counted before it is copied. The walk itself stays on the calling
// thread, in visiting order; only the copies of the files it admitted go to the pool, each
// carrying the open folders it reads from and writes into.
class SourceCopy {
public:
    SourceCopy(const fs::path& into, const CancellationToken& cancellation, WorkerPool& copies)
        : into_(into), cancellation_(cancellation), copies_(copies) {}

    void copyRoot(const fs::path& item) {
        const fs::path parent = item.parent_path();
        FolderChain folders(FolderChain::openFolder(parent), parent.string());
        leaveFolder();
        const std::string name = item.filename().string();
        copyNode(folders, name, name);
    }

    ArchiveSourceCopier::PreparedSources take() { return std::move(result_); }

private:
    // Copies `name`, found in the chain's deepest folder, whose path below the selection's
    // folder is `relative`.
    void copyNode(FolderChain& folders, const std::string& name, const std::string& relative) {
        cancellation_.throwIfCancelled();
        if (ArchiveSourceCopier::isForeignMetadataName(name)) {
            LeftOutItems& leftOut = result_.leftOut;
            ++leftOut.count;
            if (leftOut.paths.size() < ArchiveSourceCopier::keptLeftOutNames) {
                // Never checked as an entry name: shown, so no control character stays raw.
                leftOut.paths.push_back(UnicodeText::nfc(UnicodeText::escapedControls(relative)));
            }
            return;
        }
        // Linux names are bytes; an archive entry must be text.
        ArchivePathSafety::requireUtf8Name(relative);
        const std::string entry = UnicodeText::nfc(relative);
        ArchivePathSafety::validate(entry);
        if (result_.paths.size() >= ArchiveLimits::maximumEntries ||
            !keys_.insert(UnicodeText::caseFoldedKey(entry)).second) {
            refuse(ArchiveSourceCopier::tooManyOrDuplicateMessage);
        }
        struct stat info {};
        if (::fstatat(folders.deepest(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            throwErrno("fstatat " + folders.shown(name));
        }
        if (S_ISDIR(info.st_mode)) {
            copyFolder(folders, name, relative, entry, info);
        } else if (S_ISREG(info.st_mode)) {
            const auto size = static_cast<std::uint64_t>(info.st_size);
            if (size > ArchiveLimits::maximumTotalSize - total_) {
                refuse(ArchiveSourceCopier::totalSizeMessage);
            }
            total_ += size;
            queueFile(folders, name, entry, info);
            result_.paths.push_back(entry);
            result_.filesAndEmptyDirectories.push_back(entry);
        } else {
            refuse(ArchiveSourceCopier::nestedSpecialMessage, entry);
        }
    }

    void copyFolder(FolderChain& folders, const std::string& name, const std::string& relative,
                    const std::string& entry, const struct stat& info) {
        const fs::path destination = into_ / entry;
        if (::mkdir(destination.c_str(), 0755) != 0) {
            throwErrno("mkdir " + destination.string());
        }
        result_.paths.push_back(entry);
        const std::size_t recorded = result_.paths.size();
        folders.enter(name, info.st_dev, info.st_ino);
        leaveFolder();
        for (const std::string& child : sortedChildren(folders)) {
            copyNode(folders, child, relative + "/" + child);
        }
        folders.leave();
        leaveFolder();
        if (result_.paths.size() == recorded) {
            result_.filesAndEmptyDirectories.push_back(entry);
        }
    }

    // Hands the copy of one admitted file to the pool. The copy is made under the last name of
    // `entry` (its composed form) inside the folder the walk made for the entry's folder. What
    // only messages need is worked out by the copy, off the walk's thread.
    void queueFile(FolderChain& folders, const std::string& name, const std::string& entry,
                   const struct stat& info) {
        if (!source_) {
            source_ = duplicate(folders.deepest(), folders.shown());
        }
        if (!destination_) {
            destination_ = openDestinationFolder((into_ / entry).parent_path());
        }
        copies_.add([source = source_, target = destination_, name, entry, info,
                     &cancellation = cancellation_] {
            const std::string leaf = entry.substr(entry.rfind('/') + 1);
            copyFile({source->descriptor.get(), name.c_str(), source->shown + "/" + name},
                     {target->descriptor.get(), leaf.c_str(), target->shown + "/" + leaf},
                     cancellation, &info);
        });
    }

    // The walk moved to another folder: the open folders of the last one are kept only by the
    // copies still waiting for them.
    void leaveFolder() {
        source_.reset();
        destination_.reset();
    }

    const fs::path& into_;
    const CancellationToken& cancellation_;
    WorkerPool& copies_;
    SharedFolder source_;
    SharedFolder destination_;
    ArchiveSourceCopier::PreparedSources result_;
    std::unordered_set<std::string, KeyedHash, std::equal_to<>> keys_;
    std::uint64_t total_ = 0;
};

} // namespace

namespace {

// A copy that must be a regular file of our own making when it is done.
void copyIntoRegularFile(const fs::path& source, const fs::path& destination,
                         const CancellationToken& cancellation,
                         const PublishedMetadata* published) {
    copyFile({AT_FDCWD, source.c_str(), source.string()},
             {AT_FDCWD, destination.c_str(), destination.string()}, cancellation, nullptr,
             published);
    struct stat info {};
    if (::lstat(destination.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        refuse(ArchiveSourceCopier::typeChangedMessage);
    }
    cancellation.throwIfCancelled();
}

} // namespace

bool ArchiveSourceCopier::isForeignMetadataName(std::string_view name) {
    return name == ".DS_Store" || name == "__MACOSX" || name.starts_with("._");
}

std::string ArchiveSourceCopier::leftOutNote(const LeftOutItems& leftOut) {
    if (leftOut.count == 0) {
        return {};
    }
    std::string examples;
    for (std::size_t index = 0; index < std::min<std::size_t>(2, leftOut.paths.size()); ++index) {
        const std::string& path = leftOut.paths[index];
        examples += (index == 0 ? "" : ", ") + path.substr(path.rfind('/') + 1);
    }
    if (leftOut.count > 2) {
        examples += " 등";
    }
    return filledMessage(leftOutMessage, {groupedDigits(leftOut.count), examples});
}

void ArchiveSourceCopier::copyRegularFile(const fs::path& source, const fs::path& destination,
                                          const CancellationToken& cancellation) {
    copyIntoRegularFile(source, destination, cancellation, nullptr);
}

void ArchiveSourceCopier::copyHeldFile(const HeldFile& source, const fs::path& destination,
                                       const CancellationToken& cancellation) {
    source.checkStillNamed();
    struct stat expected {};
    expected.st_dev = static_cast<dev_t>(source.identity().device);
    expected.st_ino = static_cast<ino_t>(source.identity().inode);
    copyFile({source.folderDescriptor(), source.name().c_str(), source.path().string()},
             {AT_FDCWD, destination.c_str(), destination.string()}, cancellation, &expected);
    struct stat info {};
    if (::lstat(destination.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        refuse(ArchiveSourceCopier::typeChangedMessage);
    }
    cancellation.throwIfCancelled();
}

std::vector<fs::path> ArchiveSourceCopier::admit(const std::vector<fs::path>& sources,
                                                 const fs::path& archive) {
    std::vector<fs::path> admitted;
    admitted.reserve(sources.size());
    for (const fs::path& source : sources) {
        FileLocation::Selection item = FileLocation::selected(source, selectedSpecialMessage);
        if (item.isDirectory && ArchivePathSafety::isWithin(archive, item.path)) {
            refuse(archiveInsideSourceMessage);
        }
        admitted.push_back(std::move(item.path));
    }
    std::unordered_set<std::string, KeyedHash, std::equal_to<>> names;
    for (const fs::path& item : admitted) {
        const std::string name = item.filename().string();
        if (!names.insert(UnicodeText::caseFoldedKey(name)).second) {
            refuse(duplicateSelectionMessage, name);
        }
        if (isForeignMetadataName(name)) {
            throw ArchiveEngineError(filledMessage(metadataSelectionMessage, {name}));
        }
    }
    return admitted;
}

ArchiveSourceCopier::PreparedSources
ArchiveSourceCopier::copy(const std::vector<fs::path>& roots, const fs::path& into,
                          const CancellationToken& cancellation) {
    // Each copy owns what it uses (its open folders, its names); leaving this function by any way
    // drops the copies not yet started and joins the running ones.
    WorkerPool copies(copyThreads());
    SourceCopy copy(into, cancellation, copies);
    try {
        for (const fs::path& root : roots) {
            copy.copyRoot(root);
        }
    } catch (const OperationCancelled&) {
        throw;
    } catch (const std::exception&) {
        // A file handed out before the walk stopped may have failed as well; a copy made in
        // visiting order would have met that failure first.
        copies.finish();
        throw;
    }
    copies.finish();
    return copy.take();
}

unsigned ArchiveSourceCopier::copyThreads() {
    return std::clamp(platform::activeProcessorCount(), 1U, maximumCopyThreads);
}

void ArchiveSourceCopier::copyVerifiedItem(const fs::path& source, const fs::path& destination,
                                           const PublishedMetadata& published,
                                           const CancellationToken& cancellation) {
    cancellation.throwIfCancelled();
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0) {
        throwErrno("lstat " + source.string());
    }
    if (S_ISREG(info.st_mode)) {
        copyIntoRegularFile(source, destination, cancellation, &published);
        return;
    }
    if (!S_ISDIR(info.st_mode)) {
        refuse(specialInResultMessage);
    }
    // Made with its published mode at once, inside a staging folder only its owner may enter;
    // its attributes go before it is filled, so that nothing inherits a default ACL from it.
    const mode_t mode = published.folderMode();
    if (::mkdir(destination.c_str(), mode) != 0) {
        throwErrno("mkdir " + destination.string());
    }
    published.clearAttributes(destination, destination.filename().string());
    // The umask, or an ACL inherited on creation, may have taken bits away.
    if (::chmod(destination.c_str(), mode) != 0) {
        throwErrno("chmod " + destination.string());
    }
    {
        const FileDescriptor folder = FolderChain::openFolder(source);
        platform::DirectoryStream children(folder.get(), source.string());
        while (const std::optional<std::string_view> name = children.next()) {
            copyVerifiedItem(source / *name, destination / *name, published, cancellation);
        }
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, {info.st_mtim.tv_sec, 0}};
    if (::utimensat(AT_FDCWD, destination.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throwErrno("utimensat " + destination.string());
    }
}

} // namespace corvid
