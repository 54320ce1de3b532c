// Extraction that keeps what is intact, on real archives damaged at test time, under both
// policies: exactly the intact entries are published and the damaged ones named; without being
// asked, nothing is published; a failure of any other kind, or cancellation, leaves nothing.
#include <gtest/gtest.h>

#include "EngineTestSupport.hpp"
#include "core/ArchiveEngine.hpp"
#include "core/DamagedEntries.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;

// The damaged member's bytes are noise, so that the damage lands in its own data whatever the
// format packs; every other member is small text. The ZIP names no folder, so "inner/deeper" is
// there only for the damaged member; the 7z archive lists it.
const std::string damagedArchives = R"(
import random, subprocess, zipfile
noise = random.Random(23).randbytes(40000)
open('tree/inner/deeper/noise.bin', 'wb').write(noise)
def damage(source, target):
    data = bytearray(open(source, 'rb').read())
    at = data.find(noise[20000:20064])
    assert at >= 0
    data[at:at + 64] = bytes(b ^ 0xFF for b in data[at:at + 64])
    open(target, 'wb').write(bytes(data))
with zipfile.ZipFile('whole.zip', 'w', zipfile.ZIP_STORED) as z:
    for name in ['a.txt', 'inner/deeper/noise.bin', 'inner/b.txt']:
        z.write('tree/' + name, name)
damage('whole.zip', 'damaged.zip')
subprocess.run(['7zz', 'a', '-bd', '-ms=off', '-mx0', '../whole.7z', 'a.txt', 'inner'],
               cwd='tree', check=True, stdout=subprocess.DEVNULL)
damage('whole.7z', 'damaged.7z')
)";

class ArchiveSalvageTest : public testing::BothPoliciesTest {
protected:
    void SetUp() override {
        source = sources.path() / "tree";
        fs::create_directories(source / "inner" / "deeper");
        testing::writeFile(source / "a.txt", "alpha");
        testing::writeFile(source / "inner" / "b.txt", "beta");
        ASSERT_EQ(testing::shell("cd " + testing::quoted(sources.path()) + " && python3 -c " +
                                 testing::quoted(damagedArchives)),
                  0);
        destination = fs::canonical(destinationFolder.path());
        testing::writeFile(destination / "keep.txt", "already here");
        watch(destination);
    }

    testing::TemporaryFolder sources;
    testing::TemporaryFolder destinationFolder;
    fs::path source;
    fs::path destination;
};

TEST_P(ArchiveSalvageTest, PublishesExactlyTheIntactEntriesAndNamesTheDamagedOne) {
    for (const char* name : {"damaged.zip", "damaged.7z"}) {
        std::vector<ArchiveProgress> reports;
        const ExtractedArchive result =
            engine.salvage(sources.path() / name, destination,
                           [&](const ArchiveProgress& p) { reports.push_back(p); });
        EXPECT_EQ(result.leftOut, (LeftOutItems{1, {"inner/deeper/noise.bin"}})) << name;
        auto expected = testing::treeSnapshot(source);
        expected.erase("inner/deeper/noise.bin");
        if (std::string_view(name).ends_with(".zip")) {
            expected.erase("inner/deeper");
        }
        EXPECT_EQ(testing::treeSnapshot(result.path), expected) << name;
        EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [&](const ArchiveProgress& p) {
            return p.kind == ArchiveProgress::Kind::published && p.leftOut == result.leftOut;
        })) << name;
    }
}

TEST_P(ArchiveSalvageTest, IntactArchiveIsExtractedWholeWithNothingLeftOut) {
    const ExtractedArchive result = engine.salvage(sources.path() / "whole.7z", destination, nullptr);
    EXPECT_EQ(result.leftOut, LeftOutItems{});
    EXPECT_EQ(testing::treeSnapshot(result.path), testing::treeSnapshot(source));
}

TEST_P(ArchiveSalvageTest, WithoutBeingAskedOrWhenCancelledNothingIsPublished) {
    const auto before = testing::treeSnapshot(destination);
    for (const char* name : {"damaged.zip", "damaged.7z"}) {
        const std::string message = testing::messageOf(
            [&] { return engine.extract(sources.path() / name, destination, nullptr); });
        EXPECT_TRUE(message.find("손상된 항목: ‘inner/deeper/noise.bin’") != std::string::npos)
            << message;
        EXPECT_THROW(engine.salvage(sources.path() / name, destination,
                                    [&](const ArchiveProgress& p) {
                                        if (p.message == ArchiveEngine::extractingMessage) {
                                            engine.cancel();
                                        }
                                    }),
                     OperationCancelled)
            << name;
        EXPECT_EQ(testing::treeSnapshot(destination), before) << name;
    }
}

TEST(DamagedEntriesTest, OnlyAReportMadeEntirelyOfListedDamagedFilesIsKeptFrom) {
    const std::vector<ArchiveEntry> entries = {
        {"a.txt", 1, std::nullopt, false},
        {"docs", 0, std::nullopt, true},
        {"docs/b.txt", 2, std::nullopt, false},
        {"docs/c d.txt", 3, std::nullopt, false}};
    using Names = std::optional<std::vector<std::string>>;
    const std::pair<std::string, Names> cases[] = {
        {"ERROR: CRC Failed : docs/b.txt", Names{{"docs/b.txt"}}},
        {"ERROR: Data Error : docs/c d.txt\nERROR: CRC Failed : a.txt\n",
         Names{{"a.txt", "docs/c d.txt"}}},
        {"ERROR: CRC Failed : a.txt\r\nERROR: CRC Failed : a.txt", Names{{"a.txt"}}},
        // An error about the whole archive, or any line not about one listed file.
        {"ERROR: CRC Failed : a.txt\nUnexpected end of archive", std::nullopt},
        {"ERROR: Data Error in encrypted file. Wrong password? : a.txt", std::nullopt},
        {"ERROR: CRC Failed : missing.txt", std::nullopt},
        {"ERROR: CRC Failed : docs", std::nullopt},
        {"ERROR: CRC Failed : docs/b.tx", std::nullopt},
        {"ERROR: CRC Failed : ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [report, expected] : cases) {
        EXPECT_EQ(DamagedEntries::fromEngineReport(report, entries), expected) << report;
    }
}

CORVID_BOTH_POLICIES(ArchiveSalvageTest);

} // namespace
} // namespace corvid
