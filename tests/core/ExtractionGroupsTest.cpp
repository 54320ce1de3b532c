// The split of one extraction among engine runs: every entry goes to exactly one run, a folder is
// named to a run only when all it holds goes there, every folder two runs write into is made
// beforehand, and the shares follow what each run reads and writes.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ExtractionGroups.hpp"

namespace corvid {
namespace {

constexpr std::uint64_t mebibyte = 1 << 20;

ArchiveEntry file(const std::string& path, std::uint64_t packed) {
    return ArchiveEntry{path, packed * 2, packed, false};
}

ArchiveEntry folder(const std::string& path) {
    return ArchiveEntry{path, 0, 0, true};
}

// The folders holding `path`, outermost first.
std::vector<std::string> foldersAbove(const std::string& path) {
    std::vector<std::string> folders;
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        folders.push_back(path.substr(0, slash));
    }
    return folders;
}

bool covers(const std::string& name, const std::string& path) {
    return path == name || path.starts_with(name + "/");
}

// Checks every promise of the split for `entries`, and returns the group of each entry's path.
std::map<std::string, std::size_t> checkedSplit(const std::vector<ArchiveEntry>& entries,
                                                const ExtractionGroups& split) {
    std::map<std::string, std::size_t> groupOf;
    for (const ArchiveEntry& entry : entries) {
        const std::string stored = entry.storedPath.value_or(entry.path);
        std::set<std::size_t> groups;
        for (std::size_t group = 0; group < split.groups.size(); ++group) {
            for (const std::string& name : split.groups[group].names) {
                if (covers(name, stored)) {
                    groups.insert(group);
                }
            }
        }
        const bool shared = std::find(split.sharedFolders.begin(), split.sharedFolders.end(),
                                      stored) != split.sharedFolders.end();
        // A folder made beforehand is named to no run; anything else to exactly one.
        EXPECT_EQ(groups.size(), shared ? 0U : 1U) << stored;
        if (!groups.empty()) {
            groupOf[stored] = *groups.begin();
        }
    }
    // A folder holding entries of two groups is made before the runs, after its own folder;
    // nothing else is.
    std::map<std::string, std::set<std::size_t>> groupsBelow;
    for (const auto& [path, group] : groupOf) {
        for (const std::string& above : foldersAbove(path)) {
            groupsBelow[above].insert(group);
        }
    }
    std::set<std::string> made;
    for (const std::string& shared : split.sharedFolders) {
        for (const std::string& above : foldersAbove(shared)) {
            EXPECT_TRUE(made.contains(above)) << shared << " before " << above;
        }
        EXPECT_GE(groupsBelow[shared].size(), 2U) << shared;
        made.insert(shared);
    }
    for (const auto& [path, groups] : groupsBelow) {
        EXPECT_EQ(made.contains(path), groups.size() >= 2) << path;
    }
    for (const ExtractionGroups::Group& group : split.groups) {
        EXPECT_FALSE(group.names.empty());
    }
    return groupOf;
}

TEST(ExtractionGroupsTest, GroupsNeverShareAnEntry) {
    // Many small files in folders, big members beside them, nested and empty folders, folders
    // only implied, names stored in a legacy code page, and names the engine could read as
    // patterns.
    std::vector<ArchiveEntry> manyFolders;
    for (int index = 0; index < 3000; ++index) {
        manyFolders.push_back(
            file("d" + std::to_string(index / 150) + "/f" + std::to_string(index), 900));
    }
    std::vector<ArchiveEntry> mixed = {
        folder("docs"),
        file("docs/a.txt", 10),
        file("docs/big.bin", 3 * mebibyte),
        folder("docs/empty"),
        folder("docs/sub"),
        file("docs/sub/deep/c.bin", 2 * mebibyte),
        file("top.bin", 4 * mebibyte),
        file("*", 1),
        file("[ab].txt", 1),
        file("implied/x/y.bin", 3 * mebibyte),
        file("implied/x/z.txt", 5),
    };
    std::vector<ArchiveEntry> legacy = {
        ArchiveEntry{"문서", 0, 0, true, "\xB9\xAE\xBC\xAD"},
        ArchiveEntry{"문서/하나.bin", 6 * mebibyte, 3 * mebibyte, false,
                     "\xB9\xAE\xBC\xAD/\xC7\xCF\xB3\xAA.bin"},
        ArchiveEntry{"문서/둘.bin", 6 * mebibyte, 3 * mebibyte, false,
                     "\xB9\xAE\xBC\xAD/\xB5\xD1.bin"},
        file("plain.txt", 100),
    };
    for (const auto& [label, entries] :
         {std::pair{"many folders", manyFolders}, {"mixed", mixed}, {"legacy", legacy}}) {
        for (const int runs : {2, 3, 8}) {
            SCOPED_TRACE(std::string(label) + ", " + std::to_string(runs) + " runs");
            const std::optional<ExtractionGroups> split = ExtractionGroups::split(entries, runs);
            ASSERT_TRUE(split.has_value());
            EXPECT_GE(split->groups.size(), 2U);
            EXPECT_LE(split->groups.size(), static_cast<std::size_t>(runs));
            checkedSplit(entries, *split);
        }
    }
    // The legacy folder holding both members is made under its stored spelling.
    EXPECT_EQ(ExtractionGroups::split(legacy, 2)->sharedFolders,
              std::vector<std::string>{"\xB9\xAE\xBC\xAD"});
}

TEST(ExtractionGroupsTest, SharesFollowWhatEachRunReadsAndWrites) {
    const std::uint64_t entry = ExtractionGroups::bytesPerEntry;
    // Members as {packed, written} MiB, and the shares expected for two runs.
    using Member = std::pair<std::uint64_t, std::uint64_t>;
    const std::pair<std::vector<Member>, std::vector<std::uint64_t>> cases[] = {
        // Four equal members: two each.
        {{{40, 80}, {40, 80}, {40, 80}, {40, 80}}, {240, 240}},
        // The heaviest first, each to the lighter run.
        {{{60, 120}, {40, 80}, {30, 60}, {30, 60}}, {270, 210}},
        {{{10, 20}, {10, 20}, {10, 20}, {10, 20}, {10, 20}, {10, 20}}, {90, 90}},
        // Two stored members and two of text that pack to almost nothing: each run writes as
        // much as the other, not one of them three members.
        {{{64, 64}, {64, 64}, {1, 64}, {1, 64}}, {193, 193}},
    };
    for (const auto& [members, expected] : cases) {
        std::vector<ArchiveEntry> entries;
        for (std::size_t index = 0; index < members.size(); ++index) {
            entries.push_back(ArchiveEntry{"m" + std::to_string(index),
                                           members[index].second * mebibyte,
                                           members[index].first * mebibyte, false});
        }
        const std::optional<ExtractionGroups> split = ExtractionGroups::split(entries, 2);
        ASSERT_TRUE(split.has_value());
        std::vector<std::uint64_t> shares;
        for (const ExtractionGroups::Group& group : split->groups) {
            shares.push_back(group.share);
        }
        std::vector<std::uint64_t> wanted;
        for (const std::uint64_t share : expected) {
            wanted.push_back(share * mebibyte + members.size() / 2 * entry);
        }
        EXPECT_EQ(shares, wanted) << members.size() << " members";
    }
}

TEST(ExtractionGroupsTest, WorkOneRunDoesAsWellStaysWhole) {
    std::vector<ArchiveEntry> flat;
    for (int index = 0; index < 20000; ++index) {
        flat.push_back(file("f" + std::to_string(index), 2000));
    }
    const std::pair<std::string, std::vector<ArchiveEntry>> cases[] = {
        {"one member", {file("movie.mkv", 900 * mebibyte)}},
        {"one member and folders",
         {folder("a"), folder("a/b"), file("a/b/movie.mkv", 900 * mebibyte)}},
        {"a few MiB", {file("a", mebibyte), file("b", mebibyte), file("c", mebibyte)}},
        {"nearly all one member", {file("big", 800 * mebibyte), file("small", mebibyte)}},
        // Twenty thousand names in one folder: the engine would compare every item with each.
        {"one folder of many files", flat},
    };
    for (const auto& [label, entries] : cases) {
        EXPECT_FALSE(ExtractionGroups::split(entries, 2).has_value()) << label;
    }
    const std::vector<ArchiveEntry> shareable = {file("a", 40 * mebibyte),
                                                 file("b", 40 * mebibyte)};
    EXPECT_FALSE(ExtractionGroups::split(shareable, 1).has_value());
    EXPECT_TRUE(ExtractionGroups::split(shareable, 2).has_value());
}

} // namespace
} // namespace corvid
