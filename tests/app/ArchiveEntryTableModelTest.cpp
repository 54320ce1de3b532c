/*
 * Tests for ArchiveEntryTableModel, fed either a flat entry list through setEntries or a listing
 * with a folder index through setListing. They check the rows, headers, kinds, filtering, folder
 * browsing and sorting it serves. Each listing comes with one case-folded key per entry, made by
 * keysOf, and filters are given as case-folded keys too. The tests keep the vectors they pass by
 * pointer alive for as long as the table is used. Where present, QAbstractItemModelTester watches
 * the model's signals while it resets and sorts.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include "app/model/ArchiveEntryTableModel.hpp"
#include "app/model/ArchiveFolderIndex.hpp"
#include "core/UnicodeText.hpp"

namespace corvid::app {
namespace {

// Builds one key per entry, in entry order, so a key's index matches its entry's index.
std::vector<std::string> keysOf(const std::vector<ArchiveEntry>& entries) {
    std::vector<std::string> keys;
    for (const ArchiveEntry& entry : entries) {
        keys.push_back(UnicodeText::caseFoldedKey(entry.path));
    }
    return keys;
}

TEST(ArchiveEntryTableModelTest, ServesNameKindAndSizeOfTheVisibleRows) {
    const std::vector<ArchiveEntry> entries{{"docs", 0, std::nullopt, true},
                                            {"docs/README.md", 1500, 700, false},
                                            {"Makefile", 10, std::nullopt, false},
                                            {".profile", 3, std::nullopt, false},
                                            {"archive.tar.gz", 2'000'000, std::nullopt, false}};
    const std::vector<std::string> keys = keysOf(entries);
    ArchiveEntryTableModel table;
    table.setEntries(&entries, &keys);
    ASSERT_EQ(table.rowCount(), 5);
    EXPECT_EQ(table.columnCount(), 4);
    EXPECT_EQ(table.headerData(0, Qt::Horizontal).toString(), QStringLiteral("이름 / 경로"));
    EXPECT_EQ(table.headerData(1, Qt::Horizontal).toString(), QStringLiteral("종류"));
    EXPECT_EQ(table.headerData(2, Qt::Horizontal).toString(), QStringLiteral("크기"));
    EXPECT_EQ(table.headerData(3, Qt::Horizontal).toString(), QStringLiteral("수정한 날짜"));
    // The kind comes from the last extension, upper-cased: "archive.tar.gz" gives "GZ 파일".
    // "Makefile" has no extension, and ".profile" only a leading dot, so both get plain "파일".
    const QString kinds[] = {QStringLiteral("폴더"), QStringLiteral("MD 파일"),
                             QStringLiteral("파일"), QStringLiteral("파일"),
                             QStringLiteral("GZ 파일")};
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(table.data(table.index(row, 1)).toString(), kinds[row]) << row;
    }
    EXPECT_EQ(table.data(table.index(1, 0)).toString(), QStringLiteral("docs/README.md"));
    EXPECT_TRUE(table.data(table.index(0, 0), isDirectoryRole).toBool());
    // A folder's size cell is empty. The 2,000,000-byte file shows some text, whose exact format
    // is not pinned here.
    EXPECT_EQ(table.data(table.index(0, 2)).toString(), QString());
    EXPECT_FALSE(table.data(table.index(4, 2)).toString().isEmpty());

    // The filter is matched against the case-folded keys, so "readme" finds "docs/README.md" but
    // not the "docs" folder.
    table.setFilter(UnicodeText::caseFoldedKey("readme"));
    ASSERT_EQ(table.rowCount(), 1);
    EXPECT_EQ(table.entryAt(0)->path, "docs/README.md");
    table.setFilter("no such name");
    EXPECT_EQ(table.rowCount(), 0);
    // entryAt gives nullptr for a row that does not exist, here row 0 of an empty result.
    EXPECT_EQ(table.entryAt(0), nullptr);
}

// Members are initialized in declaration order, so keys and folders are built from entries as
// given. If entries change afterwards, both must be rebuilt.
struct Listing {
    std::vector<ArchiveEntry> entries;
    std::vector<std::string> keys = keysOf(entries);
    ArchiveFolderIndex folders{entries};
};

ArchiveEntry file(std::string path, std::uint64_t size, std::optional<std::int64_t> modified) {
    return ArchiveEntry{std::move(path), size, std::nullopt, false, std::nullopt, modified};
}

// The names shown, top to bottom.
std::vector<std::string> shown(const ArchiveEntryTableModel& table) {
    std::vector<std::string> names;
    for (int row = 0; row < table.rowCount(); ++row) {
        names.push_back(table.data(table.index(row, 0)).toString().toStdString());
    }
    return names;
}

// Folders come first, then names in case-insensitive order: "b.txt" sorts before "README". "src"
// appears only as a prefix of file paths, yet it still gets a row.
TEST(ArchiveEntryTableModelTest, BrowsesOneFolderAtATimeFoldersFirst) {
    const Listing listing{{file("src/main.cpp", 10, 0), file("README", 5, 0),
                           file("src/lib/a.hpp", 1, 0), file("b.txt", 7, 100),
                           ArchiveEntry{"Assets", 0, std::nullopt, true}}};
    ArchiveEntryTableModel table;
    QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::Warning);
    // The sort is chosen before the listing arrives and still applies once it does.
    table.sort(ArchiveEntryTableModel::nameColumn);
    table.setListing(&listing.entries, &listing.keys, &listing.folders);
    EXPECT_FALSE(table.isSearching());
    EXPECT_EQ(table.headerData(0, Qt::Horizontal).toString(), QStringLiteral("이름"));
    EXPECT_EQ(shown(table), (std::vector<std::string>{"Assets", "src", "b.txt", "README"}));
    // A folder the listing only implies is a row like any other, and can be entered.
    EXPECT_TRUE(table.entryAt(1)->isDirectory);
    EXPECT_EQ(table.entryAt(1)->path, "src");
    // showFolder takes a folder number from the index and gives false for a number it does not
    // have, such as 999.
    ASSERT_TRUE(table.showFolder(*listing.folders.folderAt("src")));
    EXPECT_EQ(shown(table), (std::vector<std::string>{"lib", "main.cpp"}));
    EXPECT_EQ(table.entryAt(1)->path, "src/main.cpp");
    EXPECT_EQ(table.rowOf("src/main.cpp"), 1);
    EXPECT_FALSE(table.showFolder(999));

    // A search looks through the whole archive and shows paths.
    table.setFilter(UnicodeText::caseFoldedKey("A"));
    EXPECT_TRUE(table.isSearching());
    EXPECT_EQ(table.headerData(0, Qt::Horizontal).toString(), QStringLiteral("이름 / 경로"));
    EXPECT_EQ(shown(table), (std::vector<std::string>{"Assets", "README", "src/lib/a.hpp",
                                                      "src/main.cpp"}));
    // Clearing the filter returns to the folder browsed before the search, here "src".
    table.setFilter({});
    EXPECT_EQ(shown(table), (std::vector<std::string>{"lib", "main.cpp"}));
}

// Descending reverses the whole key, folders included: "z" comes before "y", and equal sizes put
// "b.txt" before "a.TXT". The kind column orders "MD 파일" and "TXT 파일" before plain "파일", and
// "a.TXT" and "b.txt" share the kind "TXT 파일".
TEST(ArchiveEntryTableModelTest, SortsByEachColumnKeepingFoldersFirstAndTiesStable) {
    const Listing listing{{file("b.txt", 300, 2'000), file("a.TXT", 300, 1'000),
                           file("c.md", 20, std::nullopt), ArchiveEntry{"z", 0, std::nullopt, true},
                           file("d", 1'000, 3'000), ArchiveEntry{"y", 0, std::nullopt, true}}};
    ArchiveEntryTableModel table;
    QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::Warning);
    table.setListing(&listing.entries, &listing.keys, &listing.folders);
    // Before any sort: listing order.
    EXPECT_EQ(shown(table), (std::vector<std::string>{"b.txt", "a.TXT", "c.md", "z", "d", "y"}));
    using Table = ArchiveEntryTableModel;
    const struct {
        int column;
        Qt::SortOrder order;
        std::vector<std::string> expected;
    } cases[] = {
        {Table::nameColumn, Qt::AscendingOrder, {"y", "z", "a.TXT", "b.txt", "c.md", "d"}},
        {Table::nameColumn, Qt::DescendingOrder, {"z", "y", "d", "c.md", "b.txt", "a.TXT"}},
        // Equal sizes fall back on the name.
        {Table::sizeColumn, Qt::AscendingOrder, {"y", "z", "c.md", "a.TXT", "b.txt", "d"}},
        {Table::sizeColumn, Qt::DescendingOrder, {"z", "y", "d", "b.txt", "a.TXT", "c.md"}},
        {Table::kindColumn, Qt::AscendingOrder, {"y", "z", "c.md", "a.TXT", "b.txt", "d"}},
        // No time given sorts as the oldest.
        {Table::modifiedColumn, Qt::AscendingOrder, {"y", "z", "c.md", "a.TXT", "b.txt", "d"}},
        {Table::modifiedColumn, Qt::DescendingOrder, {"z", "y", "d", "b.txt", "a.TXT", "c.md"}},
    };
    for (const auto& item : cases) {
        table.sort(item.column, item.order);
        EXPECT_EQ(shown(table), item.expected) << item.column << ' ' << item.order;
    }
    // The last sort was by time, descending, so row 0 is folder "z", which has no time and shows
    // an empty cell.
    EXPECT_EQ(table.data(table.index(0, Table::modifiedColumn)).toString(), QString());
    table.sort(Table::nameColumn);
    // Row 2 under the name sort is "a.TXT", modified at 1000 seconds.
    EXPECT_EQ(table.data(table.index(2, Table::modifiedColumn)).toString(),
              QStringLiteral("1970-01-01 00:16"));
}

// A large folder and a large search are sorted through the listing's order for the column,
// made once: the same order as sorting them directly.
TEST(ArchiveEntryTableModelTest, LargeFoldersAndSearchesSortLikeSmallOnes) {
    // The listing is built empty, so keys and folders are rebuilt once the entries are filled in.
    Listing listing{{}};
    for (int number = 0; number < 10000; ++number) {
        // 7919 and 10000 share no factor, so each name from f0 to f9999 occurs once. Even numbers
        // go to "a/" and odd ones to "b/", giving 5000 files each.
        const std::string name = "f" + std::to_string((number * 7919) % 10000);
        listing.entries.push_back(file((number % 2 == 0 ? "a/" : "b/") + name,
                                       static_cast<std::uint64_t>(number % 17), number % 5));
    }
    listing.keys = keysOf(listing.entries);
    listing.folders = ArchiveFolderIndex(listing.entries);
    ArchiveEntryTableModel table;
    table.setListing(&listing.entries, &listing.keys, &listing.folders);
    // Checks each adjacent pair by (size or time, path), flipped for descending. The few sizes and
    // times make many ties, which the path must break. Every file here has a time, so
    // dereferencing it is valid.
    const auto inOrder = [&table](int column, Qt::SortOrder order) {
        for (int row = 1; row < table.rowCount(); ++row) {
            const ArchiveEntry& before = *table.entryAt(row - 1);
            const ArchiveEntry& after = *table.entryAt(row);
            const auto value = [column](const ArchiveEntry& entry) {
                return column == ArchiveEntryTableModel::sizeColumn ? entry.size
                                                                    : static_cast<std::uint64_t>(
                                                                          *entry.modified);
            };
            const auto key = [&](const ArchiveEntry& entry) {
                return std::pair(value(entry), entry.path);
            };
            if (order == Qt::AscendingOrder ? key(after) < key(before)
                                            : key(before) < key(after)) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(table.showFolder(*listing.folders.folderAt("a")));
    for (const int column : {ArchiveEntryTableModel::sizeColumn, ArchiveEntryTableModel::modifiedColumn}) {
        for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            table.sort(column, order);
            EXPECT_EQ(table.rowCount(), 5000);
            EXPECT_TRUE(inOrder(column, order)) << column << ' ' << order;
            // Matching names are f1, f10 to f19, f100 to f199 and f1000 to f1999, which is 1 + 10
            // + 100 + 1000 = 1111 across both folders. Names only begin with "f", so no other part
            // of a path matches.
            table.setFilter(UnicodeText::caseFoldedKey("F1"));
            EXPECT_EQ(table.rowCount(), 1111);
            EXPECT_TRUE(inOrder(column, order)) << column << ' ' << order << " searching";
            table.setFilter({});
        }
    }
}

// Sizes b=1, a=3, c=2, sorted descending, move "c" from row 2 to row 1. The persistent index must
// follow it there.
TEST(ArchiveEntryTableModelTest, SortingKeepsTheChosenRowsOnTheirItems) {
    const Listing listing{{file("b", 1, 0), file("a", 3, 0), file("c", 2, 0)}};
    ArchiveEntryTableModel table;
    table.setListing(&listing.entries, &listing.keys, &listing.folders);
    QPersistentModelIndex chosen(table.index(table.rowOf("c"), 0));
    table.sort(ArchiveEntryTableModel::sizeColumn, Qt::DescendingOrder);
    EXPECT_EQ(shown(table), (std::vector<std::string>{"a", "c", "b"}));
    ASSERT_TRUE(chosen.isValid());
    EXPECT_EQ(table.entryAt(chosen.row())->path, "c");
}

} // namespace
} // namespace corvid::app
