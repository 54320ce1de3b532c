#include "app/model/ArchiveFolderIndex.hpp"

#include "core/UnicodeText.hpp"

namespace corvid::app {

namespace {

// The folder holding `path`: everything before its last "/", or "" at the top level.
std::string_view parentOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

} // namespace

ArchiveFolderIndex::ArchiveFolderIndex() {
    addFolder(std::string(), none);
}

ArchiveFolderIndex::ArchiveFolderIndex(const std::vector<ArchiveEntry>& entries)
    : entryCount_(entries.size()) {
    folderOfItem_.assign(entries.size(), none);
    byPath_.reserve(entries.size() / 4 + 1);
    addFolder(std::string(), none);
    // The listed folders first, so that a folder listed after its own items is still the one
    // they are found in, never a second, implied one.
    for (std::uint32_t item = 0; item < entries.size(); ++item) {
        const ArchiveEntry& entry = entries[item];
        if (entry.isDirectory && !byPath_.contains(entry.path)) {
            folderOfItem_[item] = addFolder(entry.path, item);
        }
    }
    for (std::uint32_t item = 0; item < entries.size(); ++item) {
        const std::uint32_t parent = folderFor(parentOf(entries[item].path));
        folders_[parent].items.push_back(item);
        if (folderOfItem_[item] != none) {
            folders_[folderOfItem_[item]].parent = parent;
        }
    }
    impliedKeys_.reserve(implied_.size());
    for (const ArchiveEntry& folder : implied_) {
        impliedKeys_.push_back(UnicodeText::caseFoldedKey(folder.path));
    }
}

std::uint32_t ArchiveFolderIndex::addFolder(std::string path, std::uint32_t item) {
    const auto number = static_cast<std::uint32_t>(folders_.size());
    byPath_.emplace(path, number);
    folders_.push_back(Folder{std::move(path), item, none, {}});
    return number;
}

// The folder at `path`, made (with every folder above it that is missing) when the listing only
// implies it.
std::uint32_t ArchiveFolderIndex::folderFor(std::string_view path) {
    if (const auto found = byPath_.find(path); found != byPath_.end()) {
        return found->second;
    }
    // From the deepest missing folder up to the first known one, then made top-down, so that a
    // deep path costs its length once and no recursion.
    std::vector<std::string_view> missing{path};
    std::uint32_t parent = topFolder;
    for (std::string_view above = parentOf(path);; above = parentOf(above)) {
        if (const auto found = byPath_.find(above); found != byPath_.end()) {
            parent = found->second;
            break;
        }
        missing.push_back(above);
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        const auto item = static_cast<std::uint32_t>(entryCount_ + implied_.size());
        implied_.push_back(ArchiveEntry{std::string(*folder), 0, std::nullopt, true});
        folderOfItem_.push_back(none);
        const std::uint32_t made = addFolder(std::string(*folder), item);
        folderOfItem_[item] = made;
        folders_[made].parent = parent;
        folders_[parent].items.push_back(item);
        parent = made;
    }
    return parent;
}

std::optional<std::uint32_t> ArchiveFolderIndex::folderAt(std::string_view path) const {
    const auto found = byPath_.find(path);
    return found == byPath_.end() ? std::nullopt : std::optional(found->second);
}

std::uint32_t ArchiveFolderIndex::folderOfItem(std::uint32_t item) const {
    return item < folderOfItem_.size() ? folderOfItem_[item] : none;
}

} // namespace corvid::app
