#include "core/PublishedMetadata.hpp"

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "core/ArchiveModels.hpp"
#include "core/FileDescriptor.hpp"
#include "core/Platform.hpp"

namespace corvid {
namespace {

using platform::throwError;

constexpr mode_t executeBits = S_IXUSR | S_IXGRP | S_IXOTH;

// Labels a security module gives every file. The system may refuse their removal; they are its
// own, not something the engine chose.
bool isSystemLabel(std::string_view attribute) {
    return attribute == "security.selinux" || attribute == "security.SMACK64";
}

[[noreturn]] void refuseItem(std::string_view message, std::string_view shown) {
    if (shown.empty()) {
        // The top folder of a result has no name of its own yet: the sentence stands alone.
        refuse(message.substr(0, message.rfind(':')), ".");
    }
    refuse(message, shown);
}

// Removes every extended attribute that `list` reports through `remove`. Without any, as on
// almost every item, this is the one call of `list` that returns 0.
template <typename List, typename Remove>
void clearEvery(List list, Remove remove, std::string_view shown) {
    std::array<char, 1024> small{};
    std::vector<char> large;
    char* names = small.data();
    ssize_t length = list(names, small.size());
    // The list grew between asking for its size and reading it: ask again.
    while (length < 0 && errno == ERANGE) {
        const ssize_t needed = list(nullptr, 0);
        if (needed < 0) {
            length = needed;
            break;
        }
        large.resize(static_cast<std::size_t>(needed) + 1);
        names = large.data();
        length = list(names, large.size());
    }
    if (length < 0) {
        if (errno == ENOTSUP) {
            return; // a file system that keeps no extended attributes at all
        }
        throwError(errno, "listxattr " + std::string(shown));
    }
    std::string_view rest(names, static_cast<std::size_t>(length));
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        const std::string attribute(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (attribute.empty() || remove(attribute.c_str()) == 0 || errno == ENODATA ||
            isSystemLabel(attribute)) {
            continue;
        }
        refuseItem(PublishedMetadata::attributesMessage, shown);
    }
}

} // namespace

PublishedMetadata::PublishedMetadata()
    : PublishedMetadata(platform::fileCreationMask(), ::geteuid()) {}

PublishedMetadata::PublishedMetadata(mode_t fileCreationMask, uid_t owner)
    : mask_(fileCreationMask & 0777), owner_(owner) {}

mode_t PublishedMetadata::folderMode() const {
    return (0777 & ~mask_) | S_IRWXU;
}

mode_t PublishedMetadata::fileMode(mode_t found) const {
    mode_t mode = (0666 & ~mask_) | S_IRUSR | S_IWUSR;
    if ((found & executeBits) != 0) {
        mode |= executeBits & ~mask_;
    }
    return mode;
}

mode_t PublishedMetadata::modeFor(const struct stat& found) const {
    return S_ISDIR(found.st_mode) ? folderMode() : fileMode(found.st_mode);
}

void PublishedMetadata::takeOver(int folder, const char* name, const struct stat& found,
                                 mode_t mode, std::string_view shown) const {
    // As root the engine could have given an item to someone else, who could then change it.
    if (found.st_uid != owner_) {
        refuseItem(foreignOwnerMessage, shown);
    }
    // Reached through the folder's descriptor, so that the name is not looked up from the root
    // again and a deep item costs no more than a shallow one; the last name is not followed.
    // (listxattrat() does this in one step, but only from Linux 6.13 on.)
    const std::string item = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
    clearEvery(
        [&](char* names, std::size_t size) { return ::llistxattr(item.c_str(), names, size); },
        [&](const char* attribute) { return ::lremovexattr(item.c_str(), attribute); }, shown);
    // Removing an ACL leaves the mode as it was, so the mode is set after. Without
    // AT_SYMLINK_NOFOLLOW, which the C library either refuses or emulates with several more
    // calls: the item was just found not to be a link, and nothing changes the tree any more.
    if ((found.st_mode & 07777) != mode && ::fchmodat(folder, name, mode, 0) != 0) {
        throwError(errno, "chmod " + std::string(shown));
    }
}

void PublishedMetadata::takeOverResultFile(const std::filesystem::path& file,
                                           std::string_view shown) const {
    const FileDescriptor folder(
        ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        throwError(errno, "open " + std::string(shown));
    }
    const std::string name = file.filename().string();
    struct stat found {};
    if (::fstatat(folder.get(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
        throwError(errno, "fstatat " + std::string(shown));
    }
    // A link would publish whatever it points to; a second name, a file someone else can change.
    if (!S_ISREG(found.st_mode) || found.st_nlink != 1) {
        refuseItem(notRegularResultMessage, shown);
    }
    takeOver(folder.get(), name.c_str(), found, fileMode(0), shown);
}

void PublishedMetadata::clearAttributes(int file, std::string_view shown) const {
    clearEvery([&](char* names, std::size_t size) { return ::flistxattr(file, names, size); },
               [&](const char* attribute) { return ::fremovexattr(file, attribute); }, shown);
}

void PublishedMetadata::clearAttributes(const std::filesystem::path& item,
                                        std::string_view shown) const {
    clearEvery(
        [&](char* names, std::size_t size) { return ::llistxattr(item.c_str(), names, size); },
        [&](const char* attribute) { return ::lremovexattr(item.c_str(), attribute); }, shown);
}

} // namespace corvid
