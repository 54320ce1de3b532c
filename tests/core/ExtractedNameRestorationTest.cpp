/*
 * Tests renaming each item extracted under its stored byte spelling to the decoded path its entry
 * lists, folders before their contents, and checks that the result then passes tree validation.
 * The fixture builds items under a Contents folder inside a temporary folder. It runs restore
 * through messageOf, so every case compares one string: "<succeeded>" or the thrown message. Other
 * cases check that deep trees stay within a descriptor limit, that taken names, links and missing
 * items are neither overwritten, followed nor created, and that a cancelled token stops the work
 * before any rename.
 */
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestSupport.hpp"
#include "core/ArchiveListingParser.hpp"
#include "core/ArchiveModels.hpp"
#include "core/CancellationToken.hpp"
#include "core/ExtractedNameRestoration.hpp"
#include "core/ExtractedTreeValidation.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;

// Names as a CP949 archive stores them, and as they were decoded.
const std::string munseo = "\xB9\xAE\xBC\xAD";          // 문서
const std::string bogoseo = "\xBA\xB8\xB0\xED\xBC\xAD"; // 보고서
const std::string sajin = "\xBB\xE7\xC1\xF8";           // 사진
const std::string yeohaeng = "\xBF\xA9\xC7\xE0";        // 여행
const std::string bada = "\xB9\xD9\xB4\xD9";            // 바다
const std::string ga = "\xB0\xA1";                      // 가

// Builds a listing entry whose decoded path may differ from its stored spelling; a nullopt stored
// value marks a name the tests expect to be left where it is, as plain.txt shows below.
ArchiveEntry entry(std::string path, std::optional<std::string> stored, std::uint64_t size = 0,
                   bool isDirectory = false) {
    return ArchiveEntry{std::move(path), size, std::nullopt, isDirectory, std::move(stored)};
}

class ExtractedNameRestorationTest : public ::testing::Test {
protected:
    // Parent folders are created first, so a file alone implies its folders, which the photo path
    // below relies on.
    void put(const std::string& path, const std::string& contents) {
        fs::create_directories((root / path).parent_path());
        testing::writeFile(root / path, contents);
    }

    // No cancellation token is passed, so only a failure of the rename itself can turn the result
    // into something other than "<succeeded>".
    std::string restored(const std::vector<ArchiveEntry>& entries) {
        return testing::messageOf(
            [&] { ExtractedNameRestoration::restore(root, entries, nullptr); });
    }

    testing::TemporaryFolder folder;
    // Restoration works on a subfolder, so a case can remove and recreate it without losing the
    // temporary folder itself.
    fs::path root = folder / "Contents";
};

TEST_F(ExtractedNameRestorationTest, GivesEveryStoredSpellingItsDecodedNameFoldersFirst) {
    // This folder is made explicitly and also listed, while the photo folders exist only through
    // their file, so both kinds of folder get renamed.
    fs::create_directories(root / munseo);
    put(munseo + "/" + bogoseo + ".txt", "report");
    // Its folders are implied by the file alone.
    put(sajin + "/2024 " + yeohaeng + "/" + bada + ".jpg", "sea");
    put("docs/" + ga + ".txt", "under a folder named in ASCII");
    put("plain.txt", "UTF-8 already");
    const std::vector<ArchiveEntry> entries = {
        entry("문서", munseo, 0, true),
        entry("문서/보고서.txt", munseo + "/" + bogoseo + ".txt", 6),
        entry("사진/2024 여행/바다.jpg", sajin + "/2024 " + yeohaeng + "/" + bada + ".jpg", 3),
        entry("docs/가.txt", "docs/" + ga + ".txt", 29),
        entry("plain.txt", std::nullopt, 13),
    };

    EXPECT_EQ(restored(entries), "<succeeded>");
    // The snapshot holds only decoded names, so no stored spelling is left behind; "docs", already
    // plain ASCII, keeps its name while the file under it is renamed.
    EXPECT_EQ(testing::treeSnapshot(root),
              (std::map<std::string, std::string>{
                  {"docs", "folder"},
                  {"docs/가.txt", "file under a folder named in ASCII"},
                  {"plain.txt", "file UTF-8 already"},
                  {"문서", "folder"},
                  {"문서/보고서.txt", "file report"},
                  {"사진", "folder"},
                  {"사진/2024 여행", "folder"},
                  {"사진/2024 여행/바다.jpg", "file sea"},
              }));
    // Validate throws when the tree differs from the listing, so a restored tree must match the
    // same entries exactly.
    ExtractedTreeValidation::validate(root, entries, nullptr);
}

TEST_F(ExtractedNameRestorationTest, DeepTreesAreRestoredThroughBoundedFolderChains) {
    std::string stored;
    std::string shown;
    // 600 levels of the same stored folder, each matched by the decoded name in the shown path.
    for (int level = 0; level < 600; ++level) {
        stored += ga + "/";
        shown += "가/";
    }
    put(stored + "end.txt", "deep");
    const std::size_t descriptorsBefore = testing::openDescriptorCount();
    {
        // Far fewer descriptors than levels.
        const testing::DescriptorLimit limit(128);
        EXPECT_EQ(restored({entry(shown + "end.txt", stored + "end.txt", 4)}), "<succeeded>");
    }
    // Every descriptor opened while renaming 600 levels must be closed again once restore returns.
    EXPECT_EQ(testing::openDescriptorCount(), descriptorsBefore);
    EXPECT_EQ(testing::readFile(root / (shown + "end.txt")), "deep");
}

TEST_F(ExtractedNameRestorationTest, NeverReplacesFollowsLinksOrInventsMissingItems) {
    testing::TemporaryFolder outside;
    testing::writeFile(outside / (ga + ".txt"), "outside");
    const auto outsideBefore = testing::treeSnapshot(outside.path());
    // Each case builds its own tree, then states the restore message, the tree expected afterwards
    // and, when non-empty, the message a later validation must give.
    struct Case {
        std::string label;
        std::function<void()> build;
        std::vector<ArchiveEntry> entries;
        std::string restoration;
        std::map<std::string, std::string> tree;
        std::string walk;
    };
    // A taken decoded name is reported with the listing parser's duplicate-name message, and both
    // the stored item and the existing one stay as they were.
    const std::string duplicate(ArchiveListingParser::duplicateNameMessage);
    const Case cases[] = {
        {"the decoded name is taken",
         [&] {
             put(ga + ".txt", "stored");
             put("가.txt", "already there");
         },
         {entry("가.txt", ga + ".txt", 6)},
         duplicate,
         {{ga + ".txt", "file stored"}, {"가.txt", "file already there"}},
         ""},
        {"a link stands where the stored folder should",
         [&] { fs::create_directory_symlink(outside.path(), root / munseo); },
         {entry("문서/가.txt", munseo + "/" + ga + ".txt", 7)},
         "<succeeded>",
         {{"문서", "link -> " + outside.path().string()}},
         std::string(ExtractedTreeValidation::specialFileMessage)},
        {"the stored item is missing",
         [] {},
         {entry("가.txt", ga + ".txt", 1)},
         "<succeeded>",
         {},
         std::string(ExtractedTreeValidation::missingEntriesMessage) + "가.txt"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.label);
        // Each case starts from an empty root, so leftovers from one case cannot change the next.
        fs::remove_all(root);
        fs::create_directory(root);
        item.build();
        EXPECT_EQ(restored(item.entries), item.restoration);
        EXPECT_EQ(testing::treeSnapshot(root), item.tree);
        if (!item.walk.empty()) {
            EXPECT_EQ(testing::messageOf(
                          [&] { ExtractedTreeValidation::validate(root, item.entries, nullptr); }),
                      item.walk);
        }
        // The folder outside must be unchanged after every case, which shows that no rename went
        // through the link into it.
        EXPECT_EQ(testing::treeSnapshot(outside.path()), outsideBefore);
    }
}

TEST_F(ExtractedNameRestorationTest, CancellationStopsBeforeTheNextRename) {
    put(ga + ".txt", "x");
    const auto before = testing::treeSnapshot(root);
    CancellationToken cancelled;
    // The token is cancelled before restore starts, so the throw must come before the first rename
    // and the snapshot stays equal.
    cancelled.cancel();
    EXPECT_THROW(
        ExtractedNameRestoration::restore(root, {entry("가.txt", ga + ".txt", 1)}, &cancelled),
        OperationCancelled);
    EXPECT_EQ(testing::treeSnapshot(root), before);
}

} // namespace
} // namespace corvid
