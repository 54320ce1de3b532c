#include "core/ExtractedNameRestoration.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/ArchiveListingParser.hpp"
#include "core/ArchiveModels.hpp"
#include "core/ArchivePathSafety.hpp"
#include "core/CancellationToken.hpp"
#include "core/ChildNameTable.hpp"
#include "core/FolderChain.hpp"
#include "core/Platform.hpp"

namespace corvid {
namespace {

using platform::throwError;

constexpr std::uint32_t none = UINT32_MAX;

// One name on the way to a decoded entry, as the engine wrote it and as it was decoded; the
// views point into the entries.
struct Item {
    std::string_view stored;
    std::string_view shown;
    std::uint32_t firstChild = none;
    std::uint32_t nextSibling = none;
};

// The items of every decoded entry and of the folders it implies, found by their parent's number
// and their stored name.
class ItemTree {
public:
    explicit ItemTree(const std::vector<ArchiveEntry>& entries) {
        // The root, numbered 0 in both.
        items_.emplace_back();
        index_.insert(ChildNameTable::absent, {});
        for (const ArchiveEntry& entry : entries) {
            if (entry.storedPath) {
                // Listings arrive checked; checking again costs little and keeps every rename
                // between two names of one folder, never "." or "..".
                ArchivePathSafety::validateStored(*entry.storedPath);
                add(*entry.storedPath, entry.path);
            }
        }
    }

    const Item& operator[](std::uint32_t item) const { return items_[item]; }
    static constexpr std::uint32_t root = 0;

private:
    // Decoding keeps every "/", and a checked path has no empty component, so the stored and the
    // decoded path split into the same number of components, pairwise.
    void add(std::string_view stored, std::string_view shown) {
        std::uint32_t parent = root;
        std::size_t storedStart = 0;
        std::size_t shownStart = 0;
        while (true) {
            const std::size_t storedEnd = std::min(stored.find('/', storedStart), stored.size());
            const std::size_t shownEnd = std::min(shown.find('/', shownStart), shown.size());
            if ((storedEnd == stored.size()) != (shownEnd == shown.size())) {
                throw std::logic_error("decoding changed the number of path components");
            }
            parent = child(parent, stored.substr(storedStart, storedEnd - storedStart),
                           shown.substr(shownStart, shownEnd - shownStart));
            if (storedEnd == stored.size()) {
                return;
            }
            storedStart = storedEnd + 1;
            shownStart = shownEnd + 1;
        }
    }

    std::uint32_t child(std::uint32_t parent, std::string_view stored, std::string_view shown) {
        const auto [number, added] = index_.insert(parent, stored);
        if (added) {
            items_.push_back(Item{stored, shown, none, items_[parent].firstChild});
            items_[parent].firstChild = number;
        }
        return number;
    }

    std::vector<Item> items_;
    ChildNameTable index_; // numbers as items_
};

class Restoration {
public:
    Restoration(const std::filesystem::path& root, const CancellationToken* cancellation)
        : folders_(FolderChain::openFolder(root), root.string()), cancellation_(cancellation) {}

    // Depth-first, so that at most one folder per level is open (and FolderChain bounds even
    // those): `pending` holds, per level, the next item of that folder still to be handled.
    void run(const ItemTree& tree) {
        std::vector<std::uint32_t> pending{tree[ItemTree::root].firstChild};
        while (!pending.empty()) {
            const std::uint32_t next = pending.back();
            if (next == none) {
                pending.pop_back();
                if (!pending.empty()) {
                    folders_.leave();
                }
                continue;
            }
            const Item& item = tree[next];
            pending.back() = item.nextSibling;
            if (cancellation_ != nullptr) {
                cancellation_->throwIfCancelled();
            }
            const std::optional<std::string> name = restored(item);
            if (name && item.firstChild != none && entered(*name)) {
                pending.push_back(item.firstChild);
            }
        }
    }

private:
    // The item's name on disk now: its decoded name, after renaming it when it was written
    // under another; nothing when it is missing.
    std::optional<std::string> restored(const Item& item) {
        std::string shown(item.shown);
        if (item.stored == item.shown) {
            return shown;
        }
        try {
            platform::renameExclusive(folders_.deepest(), std::string(item.stored), shown,
                                      folders_.shown());
        } catch (const std::system_error& error) {
            if (error.code() == std::errc::file_exists) {
                refuse(ArchiveListingParser::duplicateNameMessage);
            }
            if (error.code() == std::errc::no_such_file_or_directory) {
                return std::nullopt;
            }
            throw;
        }
        return shown;
    }

    // Enters the folder `name` when a folder stands there; anything else is left for the tree
    // walk to refuse.
    bool entered(const std::string& name) {
        struct stat status {};
        if (::fstatat(folders_.deepest(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                return false;
            }
            throwError(errno, "fstatat " + folders_.shown(name));
        }
        if (!S_ISDIR(status.st_mode)) {
            return false;
        }
        folders_.enter(name, status.st_dev, status.st_ino);
        return true;
    }

    FolderChain folders_;
    const CancellationToken* cancellation_;
};

} // namespace

void ExtractedNameRestoration::restore(const std::filesystem::path& root,
                                       const std::vector<ArchiveEntry>& entries,
                                       const CancellationToken* cancellation) {
    const ItemTree tree(entries);
    if (tree[ItemTree::root].firstChild == none) {
        return;
    }
    Restoration(root, cancellation).run(tree);
}

} // namespace corvid
