/*
 * Holds a person's input by an O_PATH descriptor and remembers its device and inode from fstat of
 * that very descriptor. Later checks read the file again, by its path or by its name in the held
 * folder. They refuse with changedMessage unless the file found is regular and has the same
 * identity. Every file opened in one Folder shares it, so the folder's descriptor stays open as
 * long as any of them does.
 */
#include "core/HeldFile.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/ArchiveModels.hpp"
#include "core/Platform.hpp"

namespace corvid {
namespace fs = std::filesystem;

namespace {

FileIdentity identityOf(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

} // namespace

std::shared_ptr<const HeldFile::Folder> HeldFile::openFolder(const fs::path& folder) {
    FileDescriptor descriptor(
        ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!descriptor) {
        platform::throwErrno("open " + folder.string());
    }
    return std::make_shared<const Folder>(Folder{folder, std::move(descriptor)});
}

std::optional<HeldFile> HeldFile::openIn(std::shared_ptr<const Folder> folder,
                                         const std::string& name) {
    HeldFile file;
    file.path_ = folder->path / name;
    file.name_ = name;
    file.descriptor_.reset(
        ::openat(folder->descriptor.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!file.descriptor_) {
        // A name that is not there yields nothing; any other failure throws. With O_PATH and
        // O_NOFOLLOW, a link opens as the link itself, so isRegular() reports false instead of
        // failing.
        if (errno == ENOENT) {
            return std::nullopt;
        }
        platform::throwErrno("open " + file.path_.string());
    }
    struct stat status {};
    if (::fstat(file.descriptor_.get(), &status) != 0) {
        platform::throwErrno("fstat " + file.path_.string());
    }
    file.identity_ = identityOf(status);
    file.regular_ = S_ISREG(status.st_mode);
    // Only a regular file gets a size; any other kind reports 0.
    file.size_ = file.regular_ ? static_cast<std::uint64_t>(status.st_size) : 0;
    file.folder_ = std::move(folder);
    return file;
}

FileDescriptor HeldFile::openForReading() const {
    // Non-blocking, so that a FIFO put in its place cannot stall the open.
    FileDescriptor file(::openat(folder_->descriptor.get(), name_.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    // A failed open, a non-regular file and a different device or inode all end in the same
    // refusal, without the system's reason.
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        identityOf(status) != identity_) {
        refuse(changedMessage);
    }
    return file;
}

void HeldFile::checkStillNamed() const {
    struct stat status {};
    // lstat reads the path itself, so a link now standing there fails S_ISREG even if it points at
    // this file.
    if (::lstat(path_.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        identityOf(status) != identity_) {
        refuse(changedMessage);
    }
}

} // namespace corvid
