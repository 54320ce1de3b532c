// Extraction that keeps what is intact, on real archives damaged at test time, under both
// policies: exactly the intact entries are published and the damaged ones named; the engine's
// report is matched to the listing's stored names byte for byte, and a file's bytes against its
// listed CRC decide, whatever the engine said; without being asked, nothing is published; a
// failure of any other kind, or cancellation, leaves nothing.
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

// Flips bytes in the middle of each given member's data, so that it fails its CRC.
const std::string damageMembers = R"(
def damage_members(path, *members):
    data = bytearray(open(path, 'rb').read())
    for member in members:
        at = data.find(member)
        assert at >= 0
        data[at + 8:at + 24] = bytes(b ^ 0xFF for b in data[at + 8:at + 24])
    open(path, 'wb').write(bytes(data))
)";

// The engine prints a name stored in a code page as its stored bytes: "가" in CP949 is B0 A1,
// which a lossy decoding turns into the name of another, intact entry. A name ending in a space
// is whole even on the report's last line.
TEST_P(ArchiveSalvageTest, ReportedNamesAreMatchedByTheirStoredBytesNeverDecodedOrTrimmed) {
    ASSERT_EQ(testing::shell("cd " + testing::quoted(sources.path()) + " && python3 -c " +
                             testing::quoted(testing::legacyArchiveWriters + damageMembers + R"(
legacy, intact, spaced = (word + b' bytes ' + word[:1] * 40
                          for word in [b'legacy', b'intact', b'spaced'])
legacy_zip('names.zip', 'cp949', [('가.txt', legacy)],
           [('\ufffd\ufffd.txt', intact), ('ends in a space ', spaced)])
damage_members('names.zip', legacy, spaced)
)")),
              0);
    const ExtractedArchive result =
        engine.salvage(sources.path() / "names.zip", destination, nullptr);
    EXPECT_EQ(result.leftOut, (LeftOutItems{2, {"가.txt", "ends in a space "}}));
    EXPECT_EQ(testing::folderNames(result.path), std::vector<std::string>{"\uFFFD\uFFFD.txt"});
    EXPECT_EQ(testing::readFile(result.path / "\uFFFD\uFFFD.txt"),
              "intact bytes " + std::string(40, 'i'));
}

// The bytes decide, whatever the engine says: a stand-in writes the tree as the engine would
// (a confined engine cannot start programs of its own), then says an intact file is damaged, or
// changes a file's bytes and says nothing. Only the changed file is left out and named.
TEST_P(ArchiveSalvageTest, SalvageNeverPublishesBytesThatFailTheirChecksum) {
    const std::string sayIntactIsDamaged = "sys.stderr.write('ERROR: CRC Failed : a.txt\\n')\n";
    const std::string changeBytes = "open(os.path.join(out, 'inner/b.txt'), 'wb').write(b'BETA')\n";
    const std::pair<std::string, LeftOutItems> cases[] = {
        {sayIntactIsDamaged + "sys.exit(2)", {}},
        {changeBytes + "sys.exit(0)", {1, {"inner/b.txt"}}},
        {changeBytes + sayIntactIsDamaged + "sys.exit(2)", {1, {"inner/b.txt"}}},
    };
    const fs::path standIn = sources.path() / "7zz";
    for (const auto& [lie, leftOut] : cases) {
        fs::remove(standIn);
        testing::writeFile(standIn, "#!/usr/bin/python3 -I\n"
                                    "import os, sys, zipfile\n"
                                    "arguments = sys.argv[1:]\n"
                                    "if arguments[0] != 'x':\n"
                                    "    os.execv('" CORVID_TEST_SYSTEM_7ZZ
                                    "', ['7zz'] + arguments)\n"
                                    "out = next(a[2:] for a in arguments if a.startswith('-o'))\n"
                                    "zipfile.ZipFile(arguments[-1]).extractall(out)\n" +
                                        lie + "\n");
        fs::permissions(standIn, fs::perms::owner_all);
        ArchiveEngine lying(standIn, GetParam(), testing::launcher);
        const ExtractedArchive result =
            lying.salvage(sources.path() / "whole.zip", destination, nullptr);
        EXPECT_EQ(result.leftOut, leftOut) << lie;
        auto expected = testing::treeSnapshot(source);
        for (const std::string& path : leftOut.paths) {
            expected.erase(path);
        }
        EXPECT_EQ(testing::treeSnapshot(result.path), expected) << lie;
        fs::remove_all(result.path);
    }
}

// An archive may store a mode that denies a file's owner reading it: the file is still proven by
// its bytes, not refused for them being unreadable (this shows as a normal user).
TEST_P(ArchiveSalvageTest, AFileItsOwnerMayNotReadIsStillProvenByItsBytes) {
    ASSERT_EQ(testing::shell("cd " + testing::quoted(sources.path()) + " && python3 -c " +
                             testing::quoted(R"(
import zipfile
with zipfile.ZipFile('locked.zip', 'w') as z:
    info = zipfile.ZipInfo('locked.txt')
    info.create_system, info.external_attr = 3, 0o100000 << 16
    z.writestr(info, b'locked')
)")),
              0);
    const ExtractedArchive result =
        engine.salvage(sources.path() / "locked.zip", destination, nullptr);
    EXPECT_EQ(result.leftOut, LeftOutItems{});
    EXPECT_EQ(testing::treeSnapshot(result.path),
              (std::map<std::string, std::string>{{"locked.txt", "file locked"}}));
}

TEST(DamagedEntriesTest, OnlyAReportMadeEntirelyOfListedDamagedFilesIsKeptFrom) {
    const std::vector<ArchiveEntry> entries = {
        {"a.txt", 1, std::nullopt, false},
        {"docs", 0, std::nullopt, true},
        {"docs/b.txt", 2, std::nullopt, false},
        {"docs/c d.txt", 3, std::nullopt, false},
        {"가.txt", 4, std::nullopt, false, "\xB0\xA1.txt"},
        {"\uFFFD\uFFFD.txt", 5, std::nullopt, false},
        {"last ", 6, std::nullopt, false}};
    using Names = std::optional<std::vector<std::string>>;
    const std::pair<std::string, Names> cases[] = {
        {"ERROR: CRC Failed : docs/b.txt", Names{{"docs/b.txt"}}},
        {"ERROR: Data Error : docs/c d.txt\nERROR: CRC Failed : a.txt\n",
         Names{{"a.txt", "docs/c d.txt"}}},
        {"ERROR: CRC Failed : a.txt\nERROR: CRC Failed : a.txt", Names{{"a.txt"}}},
        // A name is its bytes: the stored spelling of a decoded name, a trailing space kept.
        {"ERROR: CRC Failed : \xB0\xA1.txt\n", Names{{"가.txt"}}},
        {"ERROR: CRC Failed : \uFFFD\uFFFD.txt", Names{{"\uFFFD\uFFFD.txt"}}},
        {"ERROR: CRC Failed : a.txt\nERROR: CRC Failed : last ", Names{{"a.txt", "last "}}},
        {"ERROR: CRC Failed : 가.txt", std::nullopt},
        {"ERROR: CRC Failed : last", std::nullopt},
        {"ERROR: CRC Failed : a.txt\r\n", std::nullopt},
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
