// Archives whose names are stored in a legacy code page (a ZIP from a Korean or Japanese Windows
// PC, a TAR made under an EUC-KR locale), made at test time and opened under both policies: they
// list and extract under their decoded names, and every refusal leaves nothing behind.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestSupport.hpp"
#include "core/ArchiveEngine.hpp"
#include "core/ArchiveListingParser.hpp"
#include "core/ArchiveNameEncoding.hpp"
#include "core/ArchivePathSafety.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;

// The archive writers, and the Korean names most tests here use.
const std::string archiveWriters = testing::legacyArchiveWriters + R"(
# Hangul file and folder names, nested folders, ASCII and Hangul in one name, and folders
# implied by a file alone.
korean = [('문서/', None), ('문서/보고서.txt', b'report'), ('문서/빈 폴더/', None),
          ('사진/2024 여행/바다.jpg', b'sea'), ('readme 한글.txt', b'mixed')]
)";

const std::map<std::string, std::string> koreanTree = {
    {"readme 한글.txt", "file mixed"},
    {"문서", "folder"},
    {"문서/보고서.txt", "file report"},
    {"문서/빈 폴더", "folder"},
    {"사진", "folder"},
    {"사진/2024 여행", "folder"},
    {"사진/2024 여행/바다.jpg", "file sea"},
};

class ArchiveLegacyNamesTest : public testing::BothPoliciesTest {
protected:
    void SetUp() override {
        destination = fs::canonical(destinationFolder.path());
        testing::writeFile(destination / "keep.txt", "already here");
        watch(destination);
    }

    void python(const std::string& program) {
        ASSERT_EQ(testing::shell("cd " + testing::quoted(sources.path()) + " && python3 -c " +
                                 testing::quoted(archiveWriters + program)),
                  0);
    }

    testing::TemporaryFolder sources;
    testing::TemporaryFolder destinationFolder;
    fs::path destination;
};

TEST_P(ArchiveLegacyNamesTest, KoreanNamesListAndExtractDecoded) {
    ASSERT_NO_FATAL_FAILURE(python("legacy_zip('windows.zip', 'cp949', korean)\n"
                                   "legacy_tar('linux.tar', 'w', 'euc-kr', korean)\n"
                                   "legacy_tar('linux.tar.gz', 'w:gz', 'euc-kr', korean)\n"));
    const std::vector<std::string> expectedPaths = {"readme 한글.txt", "문서/", "문서/보고서.txt",
                                                    "문서/빈 폴더/", "사진/2024 여행/바다.jpg"};
    const std::pair<std::string, std::string> archives[] = {
        {"windows.zip", "zip"}, {"linux.tar", "tar"}, {"linux.tar.gz", "tar + gzip"}};
    for (const auto& [name, format] : archives) {
        SCOPED_TRACE(name);
        const ArchiveSummary summary = engine.list(sources / name);
        EXPECT_EQ(summary.format, format);
        EXPECT_EQ(summary.namesEncoding, "cp949");
        EXPECT_EQ(testing::sortedPaths(summary), expectedPaths);
        for (const ArchiveEntry& entry : summary.entries) {
            EXPECT_TRUE(entry.storedPath.has_value()) << entry.path;
        }

        const fs::path result = engine.extract(sources / name, destination, nullptr);
        EXPECT_EQ(result.parent_path(), destination);
        EXPECT_EQ(testing::treeSnapshot(result), koreanTree);
        fs::remove_all(result);
        EXPECT_EQ(testing::messageOf([&] { engine.test(sources / name, nullptr); }), "<succeeded>");
    }
    EXPECT_EQ(testing::folderNames(destination), std::vector<std::string>{"keep.txt"});
}

TEST_P(ArchiveLegacyNamesTest, ShiftJisOpensOnlyWithItsCodePageNamed) {
    ASSERT_NO_FATAL_FAILURE(python("legacy_zip('japan.zip', 'cp932', [('日本語.txt', b'nihongo'), "
                                   "('表/ソフト.txt', b'soft')])\n"));
    const fs::path archive = sources / "japan.zip";
    const auto before = testing::treeSnapshot(destination);
    const std::string invalid(ArchivePathSafety::invalidUtf8NameMessage);
    EXPECT_EQ(testing::messageOf([&] { engine.list(archive); }), invalid);
    EXPECT_EQ(testing::messageOf([&] { engine.extract(archive, destination, nullptr); }), invalid);
    EXPECT_EQ(testing::treeSnapshot(destination), before);

    const ArchiveSummary summary = engine.list(archive, "cp932");
    EXPECT_EQ(summary.namesEncoding, "cp932");
    EXPECT_EQ(testing::sortedPaths(summary),
              (std::vector<std::string>{"日本語.txt", "表/ソフト.txt"}));
    const fs::path result = engine.extract(archive, destination, nullptr, "cp932");
    EXPECT_EQ(testing::treeSnapshot(result),
              (std::map<std::string, std::string>{{"日本語.txt", "file nihongo"},
                                                  {"表", "folder"},
                                                  {"表/ソフト.txt", "file soft"}}));
}

// Cyrillic names from a DOS or Russian Windows PC are neither UTF-8 nor CP949: the refusal
// carries their stored bytes, the preview reads them in the page a person chooses, and that
// page then opens and extracts the archive.
TEST_P(ArchiveLegacyNamesTest, UnreadableNamesCarryWhatAPersonChoosesTheirCodePageBy) {
    ASSERT_NO_FATAL_FAILURE(python("legacy_zip('russian.zip', 'cp866', [('Мир/', None), "
                                   "('Мир/Привет.txt', b'hello')], [('readme.txt', b'ascii')])\n"));
    const fs::path archive = sources / "russian.zip";
    std::vector<std::string> stored;
    try {
        engine.list(archive);
        ADD_FAILURE() << "listed";
    } catch (const UndecodableNames& refusal) {
        stored = refusal.storedNames();
    }
    EXPECT_EQ(ArchiveNameEncoding::preview("cp866", stored),
              (std::vector<std::optional<std::string>>{"Мир", "Мир/Привет.txt"}));

    EXPECT_EQ(testing::sortedPaths(engine.list(archive, "cp866")),
              (std::vector<std::string>{"readme.txt", "Мир/", "Мир/Привет.txt"}));
    const fs::path result = engine.extract(archive, destination, nullptr, "cp866");
    EXPECT_EQ(testing::treeSnapshot(result),
              (std::map<std::string, std::string>{{"readme.txt", "file ascii"},
                                                  {"Мир", "folder"},
                                                  {"Мир/Привет.txt", "file hello"}}));
}

TEST_P(ArchiveLegacyNamesTest, NamesHostileOrUndecodableAfterDecodingLeaveNothingBehind) {
    ASSERT_NO_FATAL_FAILURE(python(R"(
legacy_zip('dotdot.zip', 'cp949', [('../탈출.txt', b'escape')])
legacy_zip('twice.zip', 'cp949', [('한글.txt', b'legacy')], [('한글.txt', b'utf-8')])
legacy_zip('folder-twice.zip', 'cp949', [('문서/a.txt', b'legacy')], [('문서/b.txt', b'utf-8')])
legacy_zip('latin.zip', 'latin-1', [('café.txt', b'not CP949')])
)"));
    const std::string duplicate(ArchiveListingParser::duplicateNameMessage);
    struct Case {
        std::string archive;
        std::optional<std::string> chosen;
        std::string expected;
    };
    const Case cases[] = {
        {"dotdot.zip", std::nullopt, std::string(ArchivePathSafety::unsafePathMessage)},
        {"twice.zip", std::nullopt, duplicate},
        {"folder-twice.zip", std::nullopt, duplicate},
        {"latin.zip", std::nullopt, std::string(ArchivePathSafety::invalidUtf8NameMessage)},
        {"latin.zip", "cp932", std::string(ArchivePathSafety::invalidUtf8NameMessage)},
    };
    const auto before = testing::treeSnapshot(destination);
    for (const Case& item : cases) {
        SCOPED_TRACE(item.archive + " " + item.chosen.value_or("(default)"));
        const fs::path archive = sources / item.archive;
        EXPECT_EQ(testing::messageOf([&] { engine.list(archive, item.chosen); }), item.expected);
        EXPECT_EQ(
            testing::messageOf([&] { engine.extract(archive, destination, nullptr, item.chosen); }),
            item.expected);
        EXPECT_EQ(testing::treeSnapshot(destination), before);
    }
    // Named, the right code page opens what the default one refused.
    const fs::path result = engine.extract(sources / "latin.zip", destination, nullptr, "cp1252");
    EXPECT_EQ(testing::treeSnapshot(result),
              (std::map<std::string, std::string>{{"café.txt", "file not CP949"}}));
}

// The engine writes a decoded name's stored bytes to disk before renaming them, so a "." or ".."
// that a code page reads as another character (UTF-16 reads 2E 2E as U+2E2E) is refused as the
// kernel would read it. Latin-1 writes each character below U+0100 as the one byte it stands for.
TEST_P(ArchiveLegacyNamesTest, DotDotHiddenByACodePageIsRefusedBeforeTheEngineWritesIt) {
    ASSERT_NO_FATAL_FAILURE(python(R"(
legacy_zip('dotdot-be.zip', 'latin-1', [('\xd5\x4c/../\xd5\x4c\xd5\x4c', b'escape')])
legacy_zip('dotdot-le.zip', 'latin-1', [('\x4c\xd5/../', None), ('\x4c\xd5/\x4c\xd5', b'x')])
legacy_tar('dotdot-be.tar', 'w', 'latin-1', [('\xd5\x4c/../\xd5\x4c\xd5\x4c', b'escape')])
legacy_zip('dots-be.zip', 'latin-1', [('\xd5\x4c/....', b'two characters')])
)"));
    const std::string unsafe(ArchivePathSafety::unsafePathMessage);
    const std::pair<std::string, std::string> cases[] = {
        {"dotdot-be.zip", "UTF-16BE"},
        {"dotdot-le.zip", "UTF-16LE"},
        {"dotdot-be.tar", "UTF-16BE"},
    };
    const auto before = testing::treeSnapshot(destination);
    for (const auto& [name, chosen] : cases) {
        SCOPED_TRACE(name);
        const fs::path archive = sources / name;
        EXPECT_EQ(testing::messageOf([&] { engine.list(archive, chosen); }), unsafe);
        EXPECT_EQ(
            testing::messageOf([&] { engine.extract(archive, destination, nullptr, chosen); }),
            unsafe);
        EXPECT_EQ(testing::treeSnapshot(destination), before);
    }
    // Dots that are only part of a name are characters like any other.
    const fs::path result =
        engine.extract(sources / "dots-be.zip", destination, nullptr, "UTF-16BE");
    EXPECT_EQ(testing::treeSnapshot(result),
              (std::map<std::string, std::string>{
                  {"\xED\x95\x8C", "folder"},
                  {"\xED\x95\x8C/\xE2\xB8\xAE\xE2\xB8\xAE", "file two characters"}}));
}

CORVID_BOTH_POLICIES(ArchiveLegacyNamesTest);

} // namespace
} // namespace corvid
