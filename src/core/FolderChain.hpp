// The folders from a root down to the one being read, held open so that a walk reaches every item
// relative to its folder and never follows a link. On deep trees the descriptors of shallow
// levels are given up and re-opened on demand, each re-open proved to reach the very folder that
// was entered.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "core/FileDescriptor.hpp"

namespace corvid {

class FolderChain {
public:
    // `root` is an open folder; `shownRoot` names it in error messages.
    FolderChain(FileDescriptor root, std::string shownRoot);

    // Opens the folder at `location` the way every walk opens its root: never through a link in
    // its last component. Throws std::system_error (ELOOP, ENOTDIR, ...).
    static FileDescriptor openFolder(const std::filesystem::path& location);

    // The descriptor of the deepest folder, re-opened when it was given up.
    int deepest();

    // Opens `name` inside the deepest folder without following a link and makes it the deepest,
    // once it is proved to be the folder a status read found there (`device`, `inode`). Throws
    // std::system_error: ELOOP or ENOTDIR when something else stands there now, ESTALE when
    // another folder was put in its place.
    void enter(std::string_view name, dev_t device, ino_t inode);

    // Returns to the parent of the deepest folder; the root is never left.
    void leave();

    // The deepest folder's location, for messages.
    const std::string& shown() const { return path_; }
    // `name` inside the deepest folder, for messages.
    std::string shown(std::string_view name) const;

private:
    struct Level {
        FileDescriptor descriptor; // may be given up for a shallow level
        std::string name;          // within its parent; empty for the root
        dev_t device = 0;
        ino_t inode = 0;
        std::size_t pathLength = 0; // the level's location is the first bytes of path_
    };

    // 0 while the root is the deepest folder.
    std::size_t depth() const { return levels_.size() - 1; }
    FileDescriptor open(int parent, const Level& level, const std::string& location) const;

    std::vector<Level> levels_;
    std::string path_;
};

} // namespace corvid
