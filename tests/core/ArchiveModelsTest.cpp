/*
 * Checks the plain model helpers: format and compression-level conversions to titles, extensions
 * and raw values, ArchiveSummary::totalSize, ArchiveEntry equality and the error types. Raw values
 * convert back only in their exact spelling.
 */
#include <limits>

#include <gtest/gtest.h>

#include "core/ArchiveModels.hpp"

namespace corvid {
namespace {

TEST(ArchiveModelsTest, FormatsKeepTheirOrderNamesAndRawValues) {
    ASSERT_EQ(allArchiveFormats.size(), 2U);
    EXPECT_EQ(allArchiveFormats[0], ArchiveFormat::zip);
    EXPECT_EQ(title(ArchiveFormat::zip), "ZIP · Windows 호환");
    EXPECT_EQ(title(ArchiveFormat::sevenZip), "7z · 높은 압축률");
    EXPECT_EQ(fileExtension(ArchiveFormat::sevenZip), "7z");
    EXPECT_EQ(rawValue(ArchiveFormat::sevenZip), "sevenZip");

    EXPECT_EQ(archiveFormatFromRawValue("zip"), ArchiveFormat::zip);
    EXPECT_EQ(archiveFormatFromRawValue("sevenZip"), ArchiveFormat::sevenZip);
    // The extension 7z and the uppercase ZIP are not raw values, so lookup is exact and
    // case-sensitive.
    EXPECT_EQ(archiveFormatFromRawValue("7z"), std::nullopt);
    EXPECT_EQ(archiveFormatFromRawValue("ZIP"), std::nullopt);
}

TEST(ArchiveModelsTest, LevelsAcceptOnlyTheirFourRawValues) {
    // Only 0, 1, 5 and 9 map to a level, and each maps back to the same number; the range from -2
    // to 12 checks the neighbours on both sides.
    for (int raw = -2; raw <= 12; ++raw) {
        const std::optional<CompressionLevel> level = compressionLevelFromRawValue(raw);
        const bool known = raw == 0 || raw == 1 || raw == 5 || raw == 9;
        EXPECT_EQ(level.has_value(), known) << raw;
        if (level) {
            EXPECT_EQ(rawValue(*level), raw);
        }
    }
    EXPECT_EQ(compressionLevelFromRawValue(9), CompressionLevel::maximum);
    EXPECT_EQ(title(CompressionLevel::store), "압축 안 함");
    EXPECT_EQ(title(CompressionLevel::normal), "균형 있게");
}

TEST(ArchiveModelsTest, TotalSizeSaturatesInsteadOfWrapping) {
    constexpr auto maximum = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(ArchiveSummary{}.totalSize(), 0U);
    const ArchiveSummary plain{{{"a", 3, 1, false}, {"b", 4, std::nullopt, false}}, "zip"};
    EXPECT_EQ(plain.totalSize(), 7U);
    // maximum - 5 plus 10 would wrap to 4; the total instead stops at the maximum and stays there
    // when 1 more is added.
    const ArchiveSummary huge{{{"a", maximum - 5, std::nullopt, false},
                               {"b", 10, std::nullopt, false},
                               {"c", 1, std::nullopt, false}},
                              "7z"};
    EXPECT_EQ(huge.totalSize(), maximum);
}

TEST(ArchiveModelsTest, EntriesDifferWhenOnlyThePackedSizeIsAbsentOrZero) {
    const ArchiveEntry absent{"a", 1, std::nullopt, false};
    const ArchiveEntry zero{"a", 1, 0, false};
    EXPECT_NE(absent, zero);
    EXPECT_EQ(absent, (ArchiveEntry{"a", 1, std::nullopt, false}));
}

TEST(ArchiveModelsTest, ErrorShowsItsMessageUnchangedAndCancellationIsAnotherType) {
    const ArchiveEngineError error("x");
    EXPECT_STREQ(error.what(), "x");
    // Because OperationCancelled does not derive from ArchiveEngineError, a handler for engine
    // errors does not catch a cancellation.
    EXPECT_FALSE((std::is_base_of_v<ArchiveEngineError, OperationCancelled>));
}

} // namespace
} // namespace corvid
