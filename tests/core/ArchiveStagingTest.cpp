/*
 * Tests ArchiveStaging's steps on their own: path checks, staging folders, space and item checks,
 * helper input, publication copies, exclusive moves and numbered publication names. The fixture
 * builds a canonical root holding a.zip, a folder, a link to each and a dangling link. Paths are
 * compared after links and dot segments are resolved. Under Policy::direct the given path is used
 * as is, while Policy::appSandbox works on a private copy whose temporary owner removes it when it
 * goes out of scope.
 */
#include <regex>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "EngineTestSupport.hpp"
#include "core/ArchiveModels.hpp"
#include "core/ArchiveSourceCopier.hpp"
#include "core/ArchiveStaging.hpp"
#include "core/CancellationToken.hpp"
#include "core/FileLocation.hpp"
#include "core/StorageCapacity.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;
using testing::messageOf;
using testing::Policy;

class ArchiveStagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::canonical(folder.path());
        testing::writeFile(root / "a.zip", "zip");
        fs::create_directory(root / "folder");
        fs::create_symlink(root / "a.zip", root / "link-to-file");
        fs::create_symlink(root / "folder", root / "link-to-folder");
        fs::create_symlink(root / "gone", root / "dangling");
    }
    testing::TemporaryFolder folder;
    fs::path root;
};

// Links and "..", "." segments resolve to the canonical file. A missing path reports errno 2
// (ENOENT), but a dangling link reports the not-a-regular-archive message instead.
TEST_F(ArchiveStagingTest, CheckedArchiveResolvesLinksAndAcceptsOnlyRegularFiles) {
    const std::string notArchive(ArchiveStaging::notRegularArchiveMessage);
    const std::pair<fs::path, std::string> cases[] = {
        {root / "a.zip", (root / "a.zip").string()},
        {root / "link-to-file", (root / "a.zip").string()},
        {root / "folder" / ".." / "." / "a.zip", (root / "a.zip").string()},
        {root / "folder", notArchive},
        {root / "link-to-folder", notArchive},
        {root / "missing.zip", "errno 2"},
        {root / "dangling", notArchive},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(messageOf([&] { return ArchiveStaging::checkedArchive(input); }), expected)
            << input;
    }
}

TEST_F(ArchiveStagingTest, CheckedDirectoryResolvesLinksAndAcceptsOnlyFolders) {
    const std::string notFolder(ArchiveStaging::notDirectoryMessage);
    const std::pair<fs::path, std::string> cases[] = {
        {root / "folder", (root / "folder").string()},
        {root / "link-to-folder", (root / "folder").string()},
        {root / "a.zip", notFolder},
        {root / "link-to-file", notFolder},
        {root / "missing", "errno 2"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(messageOf([&] { return ArchiveStaging::checkedDirectory(input); }), expected)
            << input;
    }
}

// umask(0) makes the 0700 mode come from the code rather than from the process mask. The name must
// be ".corvid-" plus an uppercase version-4 UUID, and two calls must give different folders.
TEST_F(ArchiveStagingTest, StagingFolderIsNewOwnerOnlyAndRemovedWithItsOwner) {
    const mode_t previousMask = ::umask(0);
    fs::path made;
    {
        const StagingDirectory first = ArchiveStaging::makeStagingDirectory(root);
        const StagingDirectory second = ArchiveStaging::makeStagingDirectory(root);
        made = first.path();
        EXPECT_NE(first.path(), second.path());
        EXPECT_EQ(first.path().parent_path(), root);
        EXPECT_TRUE(std::regex_match(
            first.path().filename().string(),
            std::regex(
                R"(\.corvid-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12})")));
        struct stat info {};
        ASSERT_EQ(::lstat(first.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700U);
        // The file placed inside checks that the owner's destructor removes a folder that is not
        // empty.
        testing::writeFile(first.path() / "inside", "x");
    }
    ::umask(previousMask);
    EXPECT_FALSE(FileLocation::exists(made));
    // A missing parent throws, and the final listing shows that neither staging folder survived.
    EXPECT_THROW(ArchiveStaging::makeStagingDirectory(root / "missing"), std::system_error);
    EXPECT_EQ(testing::folderNames(root),
              (std::vector<std::string>{"a.zip", "dangling", "folder", "link-to-file",
                                        "link-to-folder"}));
}

TEST_F(ArchiveStagingTest, CapacityCountsBlocksAndItemsAndKeepsTheReserve) {
    constexpr std::uint64_t reserve = 128 << 20;
    constexpr std::uint64_t block = 4096;
    // 50,000 one-byte files declare 50 KB but take 50,000 blocks, and the folders they imply take
    // one block each.
    std::vector<ArchiveEntry> small;
    for (int index = 0; index < 50'000; ++index) {
        small.push_back({"d" + std::to_string(index % 10) + "/f" + std::to_string(index), 1,
                         std::nullopt, false});
    }
    // The 50,000 files plus the 10 implied folders d0 to d9 give 50,010 blocks of 4096 bytes,
    // which is 204,840,960 bytes, plus the 134,217,728-byte reserve: 339,058,688 bytes in total.
    const std::uint64_t smallNeeds = (50'000 + 10) * block + reserve;
    const std::vector<ArchiveEntry> oneFile{{"a/b/c.bin", 10 * block, std::nullopt, false},
                                            {"a", 0, std::nullopt, true}};
    // One 10-block file plus folders "a" and "a/b" make 12 blocks. "a" is both listed and implied
    // but counts once, so 3 items are needed.
    const std::uint64_t oneFileNeeds = (10 + 2) * block + reserve;
    // The sentence names the folder and what is missing there, rounded up.
    const auto shortBy = [this](std::string_view amount) {
        return "‘" + root.string() + "’에 저장 공간이 부족합니다. 약 " + std::string(amount) +
               "를 더 확보하거나 다른 위치를 선택해 주세요.";
    };
    const std::string noItems = "‘" + root.string() +
                                "’에 더 만들 수 있는 파일 수가 부족합니다. 파일을 정리하거나 다른 "
                                "위치를 선택해 주세요.";
    struct Case {
        const std::vector<ArchiveEntry>* entries;
        std::uint64_t freeBytes;
        std::uint64_t freeItems;
        std::string expected;
    };
    // With 100,000,000 bytes free, 239,058,688 bytes are missing, shown rounded up as 240 MB. With
    // exactly 40,960 bytes free, the 2 folder blocks and the reserve are missing, 134,225,920
    // bytes, shown as 135 MB. Both use decimal megabytes.
    const Case cases[] = {
        {&small, smallNeeds, 50'010, "<succeeded>"},
        {&small, smallNeeds - 1, 1'000'000, shortBy("1 바이트")},
        // The 50 KB that were declared, many times over: 339.1 MB are needed.
        {&small, 100'000'000, 1'000'000, shortBy("240 MB")},
        {&small, smallNeeds, 50'009, noItems}, // one item short
        {&oneFile, oneFileNeeds, 3, "<succeeded>"},
        // Exactly the content: nothing left for the reserve.
        {&oneFile, 10 * block, 3, shortBy("135 MB")},
    };
    for (const Case& c : cases) {
        // Each case's free bytes and free items are supplied through testing::FreeSpace while the
        // check runs. "<succeeded>" is what messageOf yields when nothing throws.
        const testing::FreeSpace free(c.freeBytes, c.freeItems);
        EXPECT_EQ(messageOf([&] { ArchiveStaging::checkCapacity(*c.entries, root); }), c.expected)
            << c.entries->size() << " entries, " << c.freeBytes << " bytes, " << c.freeItems
            << " items";
    }
}

TEST_F(ArchiveStagingTest, HelperInputIsTheArchiveOrAPrivateCopy) {
    testing::PrivateTemporaryDirectory temporary;
    const CancellationToken cancellation;
    {
        const WorkingItem direct =
            ArchiveStaging(Policy::direct).prepareHelperInput(root / "a.zip", cancellation);
        EXPECT_EQ(direct.path, root / "a.zip");
        EXPECT_FALSE(direct.temporary);
        EXPECT_TRUE(temporary.isEmpty());

        // The sandbox copy keeps the archive's file name inside a new temporary folder under the
        // private temporary directory, and that folder is gone once the item leaves scope.
        const WorkingItem copy =
            ArchiveStaging(Policy::appSandbox).prepareHelperInput(root / "a.zip", cancellation);
        ASSERT_TRUE(copy.temporary);
        EXPECT_EQ(copy.temporary->path().parent_path(), temporary.path());
        EXPECT_EQ(copy.path, copy.temporary->path() / "a.zip");
        EXPECT_EQ(testing::readFile(copy.path), "zip");
    }
    EXPECT_TRUE(temporary.isEmpty());
}

TEST_F(ArchiveStagingTest, ExclusiveMoveNeverReplacesAnything) {
    fs::create_directory(root / "empty");
    testing::writeFile(root / "folder" / "inside", "x");
    try {
        // The target is an existing empty folder, which a plain rename could replace. The move
        // must fail with EEXIST and leave both folders as they were.
        exclusiveMove(root / "folder", root / "empty");
        ADD_FAILURE() << "moved onto an existing folder";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EEXIST);
    }
    EXPECT_TRUE(fs::exists(root / "folder" / "inside"));
    EXPECT_TRUE(fs::is_empty(root / "empty"));
}

TEST_F(ArchiveStagingTest, PublicationTakesTheFirstFreeNumberedName) {
    ArchiveProcessRunner runner;
    const CancellationToken& cancellation = runner.token();
    fs::create_directory(root / "Report");
    testing::writeFile(root / "Report (2)", "a file takes the name too");
    const StagingDirectory staging = ArchiveStaging::makeStagingDirectory(root);
    fs::create_directory(staging.path() / "Contents");
    const WorkingItem item{staging.path() / "Contents", std::nullopt};
    // "Report" is taken by a folder and "Report (2)" by a file, so the first free name is "Report
    // (3)". The file that holds a name is left untouched.
    EXPECT_EQ(ArchiveStaging::publish(item, root, "Report", cancellation), root / "Report (3)");
    EXPECT_TRUE(fs::is_directory(root / "Report (3)"));
    EXPECT_EQ(testing::readFile(root / "Report (2)"), "a file takes the name too");

    fs::create_directory(staging.path() / "Again");
    // Cancelling the runner cancels the token that publish received, so the second publication
    // throws and claims no name.
    runner.cancel();
    EXPECT_THROW(ArchiveStaging::publish({staging.path() / "Again", std::nullopt}, root, "Report",
                                         cancellation),
                 OperationCancelled);
    EXPECT_FALSE(fs::exists(root / "Report (4)"));
}

TEST_F(ArchiveStagingTest, PublicationCopyUnderAppSandboxRefusesLinksAndLeavesNothing) {
    const testing::FileCreationMask mask(022);
    const CancellationToken cancellation;
    const fs::path produced = root / "produced";
    fs::create_directories(produced / "sub");
    testing::writeFile(produced / "sub" / "f.txt", "data");
    testing::writeFile(produced / "sub" / "run", "#!/bin/sh\n");
    ::chmod((produced / "sub").c_str(), 01777);
    ::chmod((produced / "sub" / "f.txt").c_str(), 06666);
    ::chmod((produced / "sub" / "run").c_str(), 04711);
    const fs::path destination = root / "destination";
    fs::create_directory(destination);
    {
        // The copy sits in a temporary folder directly under the destination, two levels below it,
        // and that folder is removed when the item leaves scope.
        const WorkingItem copy = ArchiveStaging(Policy::appSandbox)
                                     .preparePublication(produced, destination, cancellation);
        ASSERT_TRUE(copy.temporary);
        EXPECT_EQ(copy.path.parent_path().parent_path(), destination);
        EXPECT_EQ(testing::treeSnapshot(copy.path), testing::treeSnapshot(produced));
        // The copies carry the modes a published item has, never the original's.
        EXPECT_EQ(testing::modeOf(copy.path / "sub"), 0755);
        EXPECT_EQ(testing::modeOf(copy.path / "sub" / "f.txt"), 0644);
        EXPECT_EQ(testing::modeOf(copy.path / "sub" / "run"), 0755);
    }
    EXPECT_TRUE(fs::is_empty(destination));

    const WorkingItem direct =
        ArchiveStaging(Policy::direct).preparePublication(produced, destination, cancellation);
    EXPECT_EQ(direct.path, produced);
    EXPECT_FALSE(direct.temporary);

    // A symbolic link anywhere in the produced tree makes the sandbox copy fail with
    // specialInResultMessage, and nothing is left in the destination.
    fs::create_symlink("/etc", produced / "sub" / "escape");
    EXPECT_EQ(messageOf([&] {
                  ArchiveStaging(Policy::appSandbox)
                      .preparePublication(produced, destination, cancellation);
              }),
              ArchiveSourceCopier::specialInResultMessage);
    EXPECT_TRUE(fs::is_empty(destination));
}

} // namespace
} // namespace corvid
