#include <gtest/gtest.h>

#include "app/model/ArchiveEntryTableModel.hpp"
#include "core/UnicodeText.hpp"

namespace corvid::app {
namespace {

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
    EXPECT_EQ(table.columnCount(), 3);
    EXPECT_EQ(table.headerData(0, Qt::Horizontal).toString(), QStringLiteral("이름 / 경로"));
    EXPECT_EQ(table.headerData(1, Qt::Horizontal).toString(), QStringLiteral("종류"));
    EXPECT_EQ(table.headerData(2, Qt::Horizontal).toString(), QStringLiteral("크기"));
    const QString kinds[] = {QStringLiteral("폴더"), QStringLiteral("MD 파일"),
                             QStringLiteral("파일"), QStringLiteral("파일"),
                             QStringLiteral("GZ 파일")};
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(table.data(table.index(row, 1)).toString(), kinds[row]) << row;
    }
    EXPECT_EQ(table.data(table.index(1, 0)).toString(), QStringLiteral("docs/README.md"));
    EXPECT_TRUE(table.data(table.index(0, 0), isDirectoryRole).toBool());
    EXPECT_EQ(table.data(table.index(0, 2)).toString(), QString());
    EXPECT_FALSE(table.data(table.index(4, 2)).toString().isEmpty());

    table.setFilter(UnicodeText::caseFoldedKey("readme"));
    ASSERT_EQ(table.rowCount(), 1);
    EXPECT_EQ(table.entryAt(0)->path, "docs/README.md");
    table.setFilter("no such name");
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_EQ(table.entryAt(0), nullptr);
}

} // namespace
} // namespace corvid::app
