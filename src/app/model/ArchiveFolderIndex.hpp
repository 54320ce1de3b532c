// The folders of a listing, for browsing an archive one folder at a time: every folder the
// listing names or only implies by its files' paths, each with the items directly in it. Built
// once per listing (off the main thread: it is linear in the listing, with one hash lookup per
// entry); entering a folder then costs only that folder's items.
//
// Items are numbered: the listing's entries keep their own numbers (0 to the entry count − 1),
// and each folder the listing only implies gets the next number after them, with an entry of
// its own (a folder of size 0) so that a table can show it like any other.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/ArchiveModels.hpp"
#include "core/KeyedHash.hpp"

namespace corvid::app {

class ArchiveFolderIndex {
public:
    // The archive's top level, which no entry names.
    static constexpr std::uint32_t topFolder = 0;
    static constexpr std::uint32_t none = UINT32_MAX;

    struct Folder {
        std::string path;              // "" for the top level
        std::uint32_t item = none;     // the folder's own item (none for the top level)
        std::uint32_t parent = none;   // none for the top level
        std::vector<std::uint32_t> items; // what it holds directly, in listing order
    };

    // Only the top level, holding nothing.
    ArchiveFolderIndex();
    // The folders of `entries`. Paths are taken as the listing gives them (checked: "/" between
    // non-empty components), compared exactly: "Docs" and "docs" are two folders, as they
    // are on the disk they are extracted to.
    explicit ArchiveFolderIndex(const std::vector<ArchiveEntry>& entries);

    std::size_t folderCount() const { return folders_.size(); }
    const Folder& folder(std::uint32_t number) const { return folders_.at(number); }
    // The folder at `path` ("" for the top level), if the listing has it.
    std::optional<std::uint32_t> folderAt(std::string_view path) const;
    // The folder an item is (none when the item is a file).
    std::uint32_t folderOfItem(std::uint32_t item) const;

    // The folders the listing only implies, numbered from the entry count on.
    std::size_t entryCount() const { return entryCount_; }
    const std::deque<ArchiveEntry>& impliedFolders() const { return implied_; }
    // The case-folded path of the implied folder `index` (0 for the first one).
    const std::string& impliedKey(std::size_t index) const { return impliedKeys_.at(index); }

private:
    std::uint32_t folderFor(std::string_view path);
    std::uint32_t addFolder(std::string path, std::uint32_t item);

    std::size_t entryCount_ = 0;
    std::vector<Folder> folders_;
    // A deque, so that the entries made for implied folders never move.
    std::deque<ArchiveEntry> implied_;
    std::vector<std::string> impliedKeys_;
    std::unordered_map<std::string, std::uint32_t, KeyedHash, std::equal_to<>> byPath_;
    // For each item, the folder it is; none for files.
    std::vector<std::uint32_t> folderOfItem_;
};

} // namespace corvid::app
