/*
 * Tests of InPlaceArchivePlan::make, which turns a file-manager selection into an archive path
 * beside the selected items plus a list of sources without repeats. When it refuses, it throws
 * ArchiveEngineError whose `what()` is a fixed sentence. The tests cover naming after the first
 * item, numbering past taken names, counting an item reached through a linked folder once, and
 * each refusal. The last case keeps system paths in the detail only.
 */
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

#include "TestSupport.hpp"
#include "core/ArchiveModels.hpp"
#include "core/InPlaceArchivePlan.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;

// Returns "accepted" when a plan is made, or else the refusal sentence. This lets one table
// compare every outcome as a string. Exceptions of other types are not caught and fail the test.
std::string refusal(const std::vector<fs::path>& sources) {
    try {
        InPlaceArchivePlan::make(sources);
        return "accepted";
    } catch (const ArchiveEngineError& error) {
        return error.what();
    }
}

// The archive takes the first selected item's stem plus ".zip". Only the last extension is dropped
// ("backup.tar.gz" gives "backup.tar.zip"), "README" and ".profile" keep their whole names, and a
// trailing "/" is ignored. Repeats are removed in first-seen order, so c, a, c gives c, a, and
// "Photos/../a.txt" resolves to "a.txt".
TEST(InPlaceArchivePlanTest, NamesTheArchiveAfterTheFirstItemBesideIt) {
    testing::TemporaryFolder temporary;
    const fs::path root = fs::canonical(temporary.path());
    fs::create_directory(root / "Photos");
    for (const char* name : {"notes.txt", "README", "backup.tar.gz", "a.txt", "b.txt", "c.txt",
                             ".profile", "cafe\xCC\x81.txt"}) {
        testing::writeFile(root / name, name);
    }
    struct Case {
        std::vector<fs::path> selected;
        std::string archiveName;
        std::vector<fs::path> sources;
    };
    const Case cases[] = {
        {{root / "Photos"}, "Photos.zip", {root / "Photos"}},
        {{root / "Photos/"}, "Photos.zip", {root / "Photos"}},
        {{root / "notes.txt"}, "notes.zip", {root / "notes.txt"}},
        {{root / "README"}, "README.zip", {root / "README"}},
        {{root / "backup.tar.gz"}, "backup.tar.zip", {root / "backup.tar.gz"}},
        {{root / ".profile"}, ".profile.zip", {root / ".profile"}},
        {{root / "a.txt", root / "b.txt", root / "c.txt"},
         "a.zip",
         {root / "a.txt", root / "b.txt", root / "c.txt"}},
        {{root / "c.txt", root / "Photos/../a.txt", root / "c.txt"},
         "c.zip",
         {root / "c.txt", root / "a.txt"}},
        // A decomposed name on disk gives a composed archive name.
        {{root / "cafe\xCC\x81.txt"}, "caf\xC3\xA9.zip", {root / "cafe\xCC\x81.txt"}},
    };
    for (const Case& c : cases) {
        const InPlaceArchivePlan plan = InPlaceArchivePlan::make(c.selected);
        EXPECT_EQ(plan.destination, root / c.archiveName) << c.selected.front();
        EXPECT_EQ(plan.sources, c.sources) << c.selected.front();
    }
    // Photos plus the eight files is nine entries. Any more would mean planning created the
    // archive or something else.
    EXPECT_EQ(testing::folderNames(root).size(), 9U) << "planning wrote nothing";
}

// The steps accumulate, so each taken name adds to the earlier ones. A link to a missing target
// still takes its name, so the check must not follow links: "Photos (2).zip" dangling gives
// "Photos (3).zip".
TEST(InPlaceArchivePlanTest, SkipsTakenNamesIncludingADanglingLink) {
    testing::TemporaryFolder temporary;
    const fs::path root = fs::canonical(temporary.path());
    fs::create_directory(root / "Photos");
    const std::pair<std::function<void()>, std::string> steps[] = {
        {[] {}, "Photos.zip"},
        {[&] { testing::writeFile(root / "Photos.zip", ""); }, "Photos (2).zip"},
        {[&] { fs::create_symlink(root / "nowhere", root / "Photos (2).zip"); }, "Photos (3).zip"},
    };
    for (const auto& [occupy, expected] : steps) {
        occupy();
        EXPECT_EQ(InPlaceArchivePlan::make({root / "Photos"}).destination, root / expected);
    }
}

// All three paths resolve to one file, so one source remains, named by its real path. The archive
// goes beside that real path, not under "linked".
TEST(InPlaceArchivePlanTest, CountsAnItemReachedThroughALinkedFolderOnce) {
    testing::TemporaryFolder temporary;
    const fs::path root = fs::canonical(temporary.path());
    fs::create_directories(root / "real/inner");
    testing::writeFile(root / "real/inner/x.txt", "x");
    fs::create_directory_symlink(root / "real", root / "linked");
    const InPlaceArchivePlan plan = InPlaceArchivePlan::make(
        {root / "linked/inner/x.txt", root / "real/inner/x.txt", root / "linked/inner/x.txt"});
    EXPECT_EQ(plan.sources, std::vector<fs::path>{root / "real/inner/x.txt"});
    EXPECT_EQ(plan.destination, root / "real/inner/x.zip");
}

TEST(InPlaceArchivePlanTest, RefusesSelectionsItCannotPlaceBesideTheItems) {
    testing::TemporaryFolder temporary;
    const fs::path root = fs::canonical(temporary.path());
    fs::create_directories(root / "outer/inner");
    testing::writeFile(root / "outer/a.txt", "a");
    testing::writeFile(root / "outer/inner/b.txt", "b");
    testing::writeFile(root / "elsewhere.txt", "e");
    fs::create_symlink(root / "outer/a.txt", root / "outer/link");
    // A named pipe is neither a regular file nor a folder.
    ASSERT_EQ(::mkfifo((root / "outer/pipe").c_str(), 0600), 0);

    const std::string select(InPlaceArchivePlan::nothingSelectedMessage);
    const std::string special(InPlaceArchivePlan::notFileOrFolderMessage);
    const std::string apart(InPlaceArchivePlan::differentFoldersMessage);
    EXPECT_EQ(select, "압축할 파일이나 폴더를 파일 관리자에서 선택해 주세요.");
    EXPECT_EQ(special, "일반 파일과 폴더만 바로 압축할 수 있습니다: ");
    EXPECT_EQ(apart, "같은 폴더에 있는 파일을 선택해 주세요. 서로 다른 위치의 파일은 Marlet의 "
                     "파일 추가로 묶을 수 있습니다.");
    EXPECT_EQ(InPlaceArchivePlan::tooManyNamesMessage,
              "같은 이름의 압축파일이 너무 많습니다. Marlet에서 다른 이름으로 저장해 주세요.");

    // A relative path and an empty path count as nothing selected. The link is judged as itself,
    // not its target, and named with its own file name. "outer/inner" and "outer" have different
    // parent folders, so they are refused as apart.
    const std::pair<std::vector<fs::path>, std::string> cases[] = {
        {{}, select},
        {{fs::path("outer/a.txt")}, select},
        {{root / "outer/a.txt", fs::path()}, select},
        {{root / "outer/link"}, special + "link"},
        {{root / "outer/a.txt", root / "outer/pipe"}, special + "pipe"},
        {{root / "outer/a.txt", root / "elsewhere.txt"}, apart},
        {{root / "outer/a.txt", root / "outer/inner/b.txt"}, apart},
        {{root / "outer/inner", root / "outer"}, apart},
    };
    for (const auto& [sources, expected] : cases) {
        EXPECT_EQ(refusal(sources), expected) << ::testing::PrintToString(sources);
    }
    // An item that went away is named, in a sentence; the system's words are only the detail.
    try {
        // "missing" does not exist, so make must throw instead of planning.
        InPlaceArchivePlan::make({root / "outer/a.txt", root / "missing"});
        ADD_FAILURE() << "a missing item was planned";
    } catch (const ArchiveEngineError& error) {
        // The sentence names only the missing item's file name.
        EXPECT_EQ(std::string(error.what()),
                  "‘missing’을(를) 찾을 수 없습니다. 옮겨지거나 삭제되지 않았는지 확인해 주세요.");
        // The full path, root included, is kept in the detail.
        EXPECT_NE(error.detail().find(root.string()), std::string::npos) << error.detail();
    }
}

} // namespace
} // namespace corvid
