// How the space sentences name amounts and folders: sizes as Korean desktops write them, the
// person's folder in place of a staging folder, the temporary folder by a name a person knows.
#include <gtest/gtest.h>

#include "EngineTestSupport.hpp"
#include "core/StorageCapacity.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;

// Sizes are in steps of 1000: 1501 bytes is 1.5 KB to the nearest tenth but 1.6 KB rounded up. The
// 99,949 case shows rounding up can reach three digits (100 KB), where the tenth is dropped. The
// 999,600 case shows that a nearest value of 1000 KB moves up to 1.0 MB.
TEST(StorageCapacityTest, SizesReadAsKoreanDesktopsWriteThem) {
    struct Case {
        std::uint64_t bytes;
        std::string nearest;
        std::string roundedUp;
    };
    const Case cases[] = {
        {0, "0 바이트", "0 바이트"},        {13, "13 바이트", "13 바이트"},
        {999, "999 바이트", "999 바이트"},  {1000, "1.0 KB", "1.0 KB"},
        {1501, "1.5 KB", "1.6 KB"},         {99'949, "99.9 KB", "100 KB"},
        {350'000, "350 KB", "350 KB"},      {350'001, "350 KB", "351 KB"},
        {999'600, "1.0 MB", "1.0 MB"},      {1'600'000'000, "1.6 GB", "1.6 GB"},
        {60'000'000, "60.0 MB", "60.0 MB"}, {107'374'182'400, "107 GB", "108 GB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StorageCapacity::sizeText(c.bytes), c.nearest) << c.bytes;
        // Passing true selects rounding up, so a shown size is never below the true amount.
        EXPECT_EQ(StorageCapacity::sizeText(c.bytes, true), c.roundedUp) << c.bytes;
    }
}

TEST(StorageCapacityTest, SentencesNameThePersonsFolderNeverAStagingFolder) {
    testing::PrivateTemporaryDirectory temporary;
    testing::TemporaryFolder folder;
    const fs::path destination = fs::canonical(folder.path());
    const fs::path staging = destination / ".corvid-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    // This is built from the canonical temporary path, while the last case passes
    // `temporary.path()` as given, so both spellings must map to the same label.
    const fs::path inTemporary =
        fs::canonical(temporary.path()) / ".corvid-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    const std::pair<fs::path, std::string> cases[] = {
        {destination, destination.string()},
        {staging, destination.string()},
        {staging / "Contents" / "docs", destination.string()},
        {inTemporary / "Input", "임시 폴더"},
        {temporary.path(), "임시 폴더"},
    };
    for (const auto& [place, shown] : cases) {
        EXPECT_EQ(StorageCapacity::shownFolder(place), shown) << place;
    }
    // The two amounts differ by 25,630,464 bytes, and the message shows this as 25.7 MB (rounded
    // up, not 25.6). It names the destination folder, not the staging folder passed in.
    EXPECT_EQ(testing::messageOf(
                  [&] { StorageCapacity::refuseShortOfSpace(staging, 60'000'000, 34'369'536); }),
              "‘" + destination.string() +
                  "’에 저장 공간이 부족합니다. 약 25.7 MB를 더 확보하거나 다른 위치를 선택해 "
                  "주세요.");
}

} // namespace
} // namespace corvid
