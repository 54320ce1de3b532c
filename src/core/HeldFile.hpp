// A file a person named as an input (an archive, one volume of a split one), opened once without
// following a link and held by its descriptor from the check to the last engine run. Whatever
// later comes to stand at its path (a link to another person's file, a different archive), every
// run reads exactly the file that was checked: bubblewrap binds this descriptor, the launcher's
// rule is attached to this device and inode, and a private copy is taken from this file only.
// Holding the descriptor also keeps the inode alive, so its number cannot be reused meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/FileDescriptor.hpp"

namespace corvid {

// The device and inode a file is known by while it is held open.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

class HeldFile {
public:
    static constexpr std::string_view changedMessage =
        "작업하는 동안 압축 파일이 다른 파일로 바뀌었습니다. 압축 파일이 그대로인지 확인한 뒤 "
        "다시 시도해 주세요.";

    // A folder held open once, for the inputs inside it; `path` is its resolved location.
    struct Folder {
        std::filesystem::path path;
        FileDescriptor descriptor;
    };
    // Opens `folder` (a resolved path: no link in it) once, for opening the inputs it holds.
    static std::shared_ptr<const Folder> openFolder(const std::filesystem::path& folder);

    // Opens `name` in `folder` with O_PATH | O_NOFOLLOW, so that nothing is read and nothing
    // waits on opening (a FIFO, a device); nothing when no such name is there. What was opened
    // may be of any kind: isRegular() tells.
    static std::optional<HeldFile> openIn(std::shared_ptr<const Folder> folder,
                                          const std::string& name);

    HeldFile(HeldFile&&) noexcept = default;
    HeldFile& operator=(HeldFile&&) noexcept = default;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Where it was found: the folder's resolved path and its name.
    const std::filesystem::path& path() const { return path_; }
    const std::string& name() const { return name_; }
    // The O_PATH descriptor: what a run is given instead of the path.
    int descriptor() const { return descriptor_.get(); }
    FileIdentity identity() const { return identity_; }
    // A regular file (whoever owns it), not a link, FIFO, device, socket or folder.
    bool isRegular() const { return regular_; }
    std::uint64_t size() const { return size_; }

    // Refuses (changedMessage) unless its path still names this very file: the engine opens the
    // path, so a file put in its place after the check must stop the operation.
    void checkStillNamed() const;

    // The folder it was found in, for opening it again by its name there and proving it is the
    // same file (ArchiveSourceCopier).
    int folderDescriptor() const { return folder_->descriptor.get(); }

    // The file opened again for reading, the same way; refuses (changedMessage) unless it is
    // still this very file.
    FileDescriptor openForReading() const;

private:
    HeldFile() = default;

    std::shared_ptr<const Folder> folder_;
    std::filesystem::path path_;
    std::string name_;
    FileDescriptor descriptor_;
    FileIdentity identity_;
    bool regular_ = false;
    std::uint64_t size_ = 0;
};

// What one run may read: a place of the operation's own, named by its path (a staging folder, a
// list of names, a private copy), or a person's file held since it was checked, which the run is
// given by its descriptor and identity, never by its path alone.
struct ReadablePlace {
    ReadablePlace(std::filesystem::path place) : path(std::move(place)) {}
    ReadablePlace(const HeldFile& file) : path(file.path()), held(&file) {}

    std::filesystem::path path;
    const HeldFile* held = nullptr;
};

} // namespace corvid
