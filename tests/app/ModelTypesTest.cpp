/*
 * Checks the app model helpers: thread counts per performance mode, parsing raw mode names and
 * their Korean titles, percent, size and count text, and how SourceFile reads a path from disk.
 * The file test uses a temporary folder so the checks read real files.
 */
#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "app/model/ModelTypes.hpp"
#include "core/StorageCapacity.hpp"

namespace corvid::app {
namespace {

namespace fs = std::filesystem;

TEST(ModelTypesTest, PerformanceModesGiveTheirThreadCounts) {
    struct Case {
        int processors;
        int automatic;
        int maximum;
        int lowPower;
    };
    // Rows read processors, automatic, maximum, lowPower; for example 8 processors give 6, 8 and 2
    // threads, and 0 processors still give 1 thread in every mode.
    const Case cases[] = {{1, 1, 1, 1},    {2, 1, 2, 1},    {3, 1, 3, 1},
                          {4, 2, 4, 1},    {8, 6, 8, 2},    {10, 8, 10, 2},
                          {12, 10, 12, 3}, {16, 14, 16, 4}, {0, 1, 1, 1}};
    for (const Case& c : cases) {
        // Streaming the processor count names the failing row, since all rows share one loop.
        EXPECT_EQ(threadCount(PerformanceMode::automatic, c.processors), c.automatic)
            << c.processors;
        EXPECT_EQ(threadCount(PerformanceMode::maximum, c.processors), c.maximum) << c.processors;
        EXPECT_EQ(threadCount(PerformanceMode::lowPower, c.processors), c.lowPower) << c.processors;
    }
}

TEST(ModelTypesTest, RawValuesAreTheCaseNamesAndNothingElse) {
    EXPECT_EQ(performanceModeFromRawValue("maximum"), PerformanceMode::maximum);
    EXPECT_EQ(performanceModeFromRawValue("lowPower"), PerformanceMode::lowPower);
    // Parsing is case-sensitive: "Maximum" yields no mode rather than a near match.
    EXPECT_EQ(performanceModeFromRawValue("Maximum"), std::nullopt);
    EXPECT_EQ(workspaceModeFromRawValue("open"), WorkspaceMode::open);
    EXPECT_EQ(workspaceModeFromRawValue("Open"), std::nullopt);
    EXPECT_EQ(title(WorkspaceMode::create), QStringLiteral("압축 만들기"));
    EXPECT_EQ(title(PerformanceMode::lowPower), QStringLiteral("저전력"));
}

TEST(ModelTypesTest, PercentagesShowAsReportedAndRoundDown) {
    // Rounding is down, so 0.999 shows 99%, not 100%.
    EXPECT_EQ(percentText(0.999), QStringLiteral("99%"));
    EXPECT_EQ(percentText(0.99), QStringLiteral("99%"));
    // Every whole percentage the engine reports shows as itself (29, 57 and 58 come back a hair
    // below when multiplied again).
    for (int percent = 0; percent <= 100; ++percent) {
        EXPECT_EQ(percentText(percent / 100.0), QString::number(percent) + "%");
    }
}

// The window writes sizes as the engine's sentences do, and counts with the Korean grouping.
TEST(ModelTypesTest, SizesAndCountsReadAsKoreanDesktopsWriteThem) {
    for (const std::uint64_t bytes :
         {0ULL, 13ULL, 999ULL, 1000ULL, 1501ULL, 99'949ULL, 350'000ULL, 999'600ULL, 60'000'000ULL,
          1'600'000'000ULL, 107'374'182'400ULL, 1'234'000'000'000'000'000ULL}) {
        // Each size must match the core StorageCapacity text exactly, from 0 bytes up to very
        // large values.
        EXPECT_EQ(fileSizeText(bytes).toStdString(), StorageCapacity::sizeText(bytes)) << bytes;
    }
    EXPECT_EQ(fileSizeText(13), QStringLiteral("13 바이트"));
    EXPECT_EQ(fileSizeText(1'600'000'000), QStringLiteral("1.6 GB"));
    // Thousands are grouped with commas, and counts under 1000 get no separator.
    EXPECT_EQ(countText(99'900), QStringLiteral("99,900"));
    EXPECT_EQ(countText(7), QStringLiteral("7"));
}

TEST(ModelTypesTest, SourceFileReadsKindAndSizeAndEveryRowIsItsOwn) {
    testing::TemporaryFolder folder;
    fs::create_directory(folder / "Photos");
    testing::writeFile(folder / "notes.txt", "12345");
    // The trailing "." and empty component are dropped, so the stored path equals folder/Photos.
    const SourceFile photos(folder / "Photos" / "." / "");
    EXPECT_TRUE(photos.isDirectory);
    EXPECT_EQ(photos.size, std::nullopt);
    EXPECT_TRUE(photos.isMeasuring); // until the model has counted it
    EXPECT_EQ(photos.path, folder / "Photos");
    const SourceFile notes(folder / "notes.txt");
    EXPECT_FALSE(notes.isDirectory);
    EXPECT_EQ(notes.size, 5U);
    // Two SourceFile objects built from the same path still get distinct ids.
    EXPECT_NE(SourceFile(folder / "notes.txt").id, notes.id);
    // A missing path reads as a plain file with no size rather than failing.
    const SourceFile gone(folder / "deleted.txt");
    EXPECT_FALSE(gone.isDirectory);
    EXPECT_EQ(gone.size, std::nullopt);
}

} // namespace
} // namespace corvid::app
