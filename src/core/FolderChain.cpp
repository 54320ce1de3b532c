#include "core/FolderChain.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/Platform.hpp"

namespace corvid {
namespace {

using platform::throwError;

// O_NOFOLLOW: a link put in place of a folder fails the open instead of redirecting the walk.
constexpr int folderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The most recent levels keep their descriptors, and so does every checkpointLevels-th one. A
// tree nested two thousand folders deep then holds about a hundred descriptors, and returning to a
// folder whose descriptor was given up re-opens fewer than checkpointLevels components.
constexpr std::size_t recentLevels = 32;
constexpr std::size_t checkpointLevels = 32;
static_assert(checkpointLevels <= recentLevels,
              "a re-opened run of folders must fit among the recent levels");

} // namespace

FolderChain::FolderChain(FileDescriptor root, std::string shownRoot) : path_(std::move(shownRoot)) {
    levels_.reserve(64);
    Level& level = levels_.emplace_back();
    level.descriptor = std::move(root);
    level.pathLength = path_.size();
}

FileDescriptor FolderChain::openFolder(const std::filesystem::path& location) {
    FileDescriptor folder(::open(location.c_str(), folderOpenFlags));
    if (!folder) {
        throwError(errno, "open " + location.string());
    }
    return folder;
}

std::string FolderChain::shown(std::string_view name) const {
    std::string text = path_;
    text += '/';
    text += name;
    return text;
}

FileDescriptor FolderChain::open(int parent, const Level& level,
                                 const std::string& location) const {
    FileDescriptor folder(::openat(parent, level.name.c_str(), folderOpenFlags));
    if (!folder) {
        throwError(errno, "openat " + location);
    }
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0) {
        throwError(errno, "fstat " + location);
    }
    if (status.st_dev != level.device || status.st_ino != level.inode) {
        throwError(ESTALE, "folder replaced while it was read: " + location);
    }
    return folder;
}

int FolderChain::deepest() {
    std::size_t nearest = depth();
    while (!levels_[nearest].descriptor) {
        --nearest; // the root's descriptor is never given up
    }
    for (std::size_t index = nearest + 1; index < levels_.size(); ++index) {
        Level& level = levels_[index];
        level.descriptor =
            open(levels_[index - 1].descriptor.get(), level, path_.substr(0, level.pathLength));
    }
    return levels_.back().descriptor.get();
}

void FolderChain::enter(std::string_view name, dev_t device, ino_t inode) {
    const int parent = deepest();
    Level level;
    level.name = std::string(name);
    level.device = device;
    level.inode = inode;
    std::string location = shown(name);
    level.descriptor = open(parent, level, location);
    path_ = std::move(location);
    level.pathLength = path_.size();
    levels_.push_back(std::move(level));

    const std::size_t newDepth = depth();
    if (newDepth >= recentLevels && (newDepth - recentLevels) % checkpointLevels != 0) {
        levels_[newDepth - recentLevels].descriptor.reset();
    }
}

void FolderChain::leave() {
    if (levels_.size() > 1) {
        levels_.pop_back();
        path_.resize(levels_.back().pathLength);
    }
}

} // namespace corvid
