#include "app/model/OpenedEntryCopies.hpp"

#include <vector>

#include "core/Platform.hpp"

namespace corvid::app {
namespace fs = std::filesystem;

const fs::path& OpenedEntryCopies::folder() {
    if (!folder_) {
        folder_.emplace(ArchiveStaging::makeStagingDirectory(platform::temporaryDirectory()));
    }
    return folder_->path();
}

void OpenedEntryCopies::makeReadOnly(const fs::path& root) {
    constexpr fs::perms writable =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    // The tree was proven to hold no link; the walk enters none, and none is changed.
    std::vector<fs::path> items{root};
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        items.push_back(it->path());
    }
    // What a folder holds first, then the folder.
    for (auto item = items.rbegin(); item != items.rend(); ++item) {
        if (!fs::is_symlink(fs::symlink_status(*item))) {
            fs::permissions(*item, writable, fs::perm_options::remove);
        }
    }
}

} // namespace corvid::app
