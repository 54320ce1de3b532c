// What the engine is told for chosen entries: each chosen path once, in the spelling the archive
// stores, none beneath another chosen folder; and what the tree proof expects.
#include <gtest/gtest.h>

#include "core/EntrySelection.hpp"

namespace corvid {
namespace {

TEST(EntrySelectionTest, NamesEachChosenPathOnceInItsStoredSpellingAndNoneBeneathAChosenFolder) {
    // "한/글.txt" is stored in CP949 and its folder only implied.
    const std::vector<ArchiveEntry> listing = {
        {"docs", 0, std::nullopt, true},
        {"docs/b.txt", 1, std::nullopt, false},
        {"docs/inner/c.txt", 1, std::nullopt, false},
        {"\xED\x95\x9C/\xEA\xB8\x80.txt", 1, std::nullopt, false, "\xC7\xD1/\xB1\xDB.txt"},
        {"a.txt", 1, std::nullopt, false},
        {"docsx", 1, std::nullopt, false},
    };
    const EntrySelection selection = EntrySelection::choose(
        listing, {"docs/inner/c.txt", "docs/", "\xED\x95\x9C", "a.txt", "a.txt"});
    EXPECT_EQ(selection.engineNames, (std::vector<std::string>{"docs", "\xC7\xD1", "a.txt"}));
    std::vector<std::string> expected;
    for (const ArchiveEntry& entry : selection.entries) {
        expected.push_back(entry.path);
    }
    EXPECT_EQ(expected, (std::vector<std::string>{"docs", "docs/b.txt", "docs/inner/c.txt",
                                                  "\xED\x95\x9C/\xEA\xB8\x80.txt", "a.txt"}));
}

} // namespace
} // namespace corvid
