/*
 * Tests for ArchiveFolderIndex, which numbers each folder in an entry list, whether listed or only
 * implied by deeper paths. It maps a path to its number with folderAt and gives each folder its
 * parent, its own item and its items in order. Item numbers below entries.size() are entries, and
 * larger ones index impliedFolders after subtracting entries.size().
 */
#include <gtest/gtest.h>

#include "app/model/ArchiveFolderIndex.hpp"

namespace corvid::app {
namespace {

ArchiveEntry file(std::string path) {
    return ArchiveEntry{std::move(path), 1, std::nullopt, false};
}

ArchiveEntry folder(std::string path) {
    return ArchiveEntry{std::move(path), 0, std::nullopt, true};
}

// The paths of what the folder at `path` holds, in the index's order.
std::vector<std::string> itemsOf(const ArchiveFolderIndex& index,
                                 const std::vector<ArchiveEntry>& entries, std::string_view path) {
    std::vector<std::string> paths;
    // folderAt gives nothing for files and unknown paths, which shows here as a single marker
    // string.
    const std::optional<std::uint32_t> number = index.folderAt(path);
    if (!number) {
        return {"<no such folder>"};
    }
    for (const std::uint32_t item : index.folder(*number).items) {
        paths.push_back(item < entries.size()
                            ? entries[item].path
                            : index.impliedFolders()[item - entries.size()].path + " (implied)");
    }
    return paths;
}

// The six folders are the top level, "a", "a/b", "c", "c/d" and "a/empty", of which three are
// implied. "a" is listed, so its own entry serves as its item even though files inside it come
// first. It therefore sits after the implied "c".
TEST(ArchiveFolderIndexTest, FindsEveryFolderListedOrOnlyImpliedOnce) {
    // "a" is listed after its own items, "a/b" and "c/d" only implied by file paths.
    const std::vector<ArchiveEntry> entries{file("a/b/one.txt"), file("top.txt"),
                                            file("c/d/e.txt"),  folder("a"),
                                            file("a/b/two.txt"), folder("a/empty")};
    const ArchiveFolderIndex index(entries);
    const std::pair<std::string_view, std::vector<std::string>> folders[] = {
        {"", {"top.txt", "c (implied)", "a"}},
        {"a", {"a/b (implied)", "a/empty"}},
        {"a/b", {"a/b/one.txt", "a/b/two.txt"}},
        {"c", {"c/d (implied)"}},
        {"c/d", {"c/d/e.txt"}},
        {"a/empty", {}},
        {"a/b/one.txt", {"<no such folder>"}},
        {"b", {"<no such folder>"}},
    };
    for (const auto& [path, expected] : folders) {
        EXPECT_EQ(itemsOf(index, entries, path), expected) << path;
    }
    EXPECT_EQ(index.folderCount(), 6U);
    EXPECT_EQ(index.impliedFolders().size(), 3U);
    // Every folder knows the one above it, and its own item.
    const std::uint32_t b = *index.folderAt("a/b");
    EXPECT_EQ(index.folder(b).parent, *index.folderAt("a"));
    EXPECT_EQ(index.folder(*index.folderAt("a")).parent, ArchiveFolderIndex::topFolder);
    // 3 is the position of folder("a") in entries.
    EXPECT_EQ(index.folder(*index.folderAt("a")).item, 3U);
    EXPECT_EQ(index.folderOfItem(3), *index.folderAt("a"));
    // An item that is a file belongs to no folder of its own.
    EXPECT_EQ(index.folderOfItem(0), ArchiveFolderIndex::none);
}

// "a b", "a", "a.txt" and "ab" are separate names despite shared beginnings. "Docs" and "docs" are
// two folders.
TEST(ArchiveFolderIndexTest, NamesSharingABeginningOrDifferingInCaseStayApart) {
    const std::vector<ArchiveEntry> entries{file("a b/x"),    file("a/y"),    file("a.txt"),
                                            file("ab/z"),     file("Docs/1"), file("docs/2"),
                                            file("a/a b/c"),  file("한글/파일")};
    const ArchiveFolderIndex index(entries);
    EXPECT_EQ(itemsOf(index, entries, ""),
              (std::vector<std::string>{"a b (implied)", "a (implied)", "a.txt", "ab (implied)",
                                        "Docs (implied)", "docs (implied)", "한글 (implied)"}));
    EXPECT_EQ(itemsOf(index, entries, "a"),
              (std::vector<std::string>{"a/y", "a/a b (implied)"}));
    EXPECT_EQ(itemsOf(index, entries, "Docs"), (std::vector<std::string>{"Docs/1"}));
    EXPECT_EQ(itemsOf(index, entries, "a b"), (std::vector<std::string>{"a b/x"}));
}

TEST(ArchiveFolderIndexTest, ADeepPathCostsItsLengthOnce) {
    std::string path = "d";
    for (int level = 1; level < 2000; ++level) {
        path += "/d";
    }
    const std::vector<ArchiveEntry> entries{file(path + "/f"), file(path + "/g")};
    const ArchiveFolderIndex index(entries);
    // 2000 nested "d" levels plus the top level make 2001 folders.
    EXPECT_EQ(index.folderCount(), 2001U);
    EXPECT_EQ(itemsOf(index, entries, path), (std::vector<std::string>{path + "/f", path + "/g"}));
}

TEST(ArchiveFolderIndexTest, AnEmptyListingHasOnlyTheTopLevel) {
    const ArchiveFolderIndex index(std::vector<ArchiveEntry>{});
    EXPECT_EQ(index.folderCount(), 1U);
    EXPECT_TRUE(index.folder(ArchiveFolderIndex::topFolder).items.empty());
    // A default-constructed index also holds just the top level.
    EXPECT_EQ(ArchiveFolderIndex().folderCount(), 1U);
}

} // namespace
} // namespace corvid::app
