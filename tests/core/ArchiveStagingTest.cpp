#include <regex>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "TestSupport.hpp"
#include "core/ArchiveModels.hpp"
#include "core/ArchivePathSafety.hpp"
#include "core/ArchiveProcessRunner.hpp"
#include "core/ArchiveSourceCopier.hpp"
#include "core/ArchiveStaging.hpp"
#include "core/Platform.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;
using Policy = ArchiveEngineExecutionPolicy;

std::string outcome(const std::function<fs::path()>& check) {
    try {
        return check().string();
    } catch (const ArchiveEngineError& error) {
        return error.message();
    } catch (const std::system_error& error) {
        return "errno " + std::to_string(error.code().value());
    }
}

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
        EXPECT_EQ(outcome([&] { return ArchiveStaging::checkedArchive(input); }), expected)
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
        EXPECT_EQ(outcome([&] { return ArchiveStaging::checkedDirectory(input); }), expected)
            << input;
    }
}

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
        testing::writeFile(first.path() / "inside", "x");
    }
    ::umask(previousMask);
    EXPECT_FALSE(pathExists(made));
    EXPECT_THROW(ArchiveStaging::makeStagingDirectory(root / "missing"), std::system_error);
    EXPECT_EQ(testing::folderNames(root),
              (std::vector<std::string>{"a.zip", "dangling", "folder", "link-to-file",
                                        "link-to-folder"}));
}

TEST_F(ArchiveStagingTest, CapacityCheckHasNoMargin) {
    const fs::path small = root / "small";
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    }
    const std::uint64_t free = platform::availableBytes(small);
    EXPECT_NO_THROW(ArchiveStaging::checkCapacity(free, small));
    try {
        ArchiveStaging::checkCapacity(free + 1, small);
        ADD_FAILURE() << "one byte more than free passed";
    } catch (const ArchiveEngineError& error) {
        EXPECT_EQ(error.message(), ArchiveStaging::insufficientSpaceMessage);
    }
    ::umount(small.c_str());
}

TEST_F(ArchiveStagingTest, HelperInputIsTheArchiveOrAPrivateCopy) {
    testing::PrivateTemporaryDirectory temporary;
    ArchiveProcessRunner runner;
    {
        const WorkingItem direct =
            ArchiveStaging(Policy::direct).prepareHelperInput(root / "a.zip", runner);
        EXPECT_EQ(direct.url, root / "a.zip");
        EXPECT_FALSE(direct.temporary);
        EXPECT_TRUE(temporary.isEmpty());

        const WorkingItem copy =
            ArchiveStaging(Policy::appSandbox).prepareHelperInput(root / "a.zip", runner);
        ASSERT_TRUE(copy.temporary);
        EXPECT_EQ(copy.temporary->path().parent_path(), temporary.path());
        EXPECT_EQ(copy.url, copy.temporary->path() / "a.zip");
        EXPECT_EQ(testing::readFile(copy.url), "zip");
    }
    EXPECT_TRUE(temporary.isEmpty());
}

TEST_F(ArchiveStagingTest, ExclusiveMoveNeverReplacesAnything) {
    fs::create_directory(root / "empty");
    testing::writeFile(root / "folder" / "inside", "x");
    try {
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
    fs::create_directory(root / "Report");
    testing::writeFile(root / "Report (2)", "a file takes the name too");
    const StagingDirectory staging = ArchiveStaging::makeStagingDirectory(root);
    fs::create_directory(staging.path() / "Contents");
    const WorkingItem item{staging.path() / "Contents", std::nullopt};
    EXPECT_EQ(ArchiveStaging::publish(item, root, "Report", runner), root / "Report (3)");
    EXPECT_TRUE(fs::is_directory(root / "Report (3)"));
    EXPECT_EQ(testing::readFile(root / "Report (2)"), "a file takes the name too");

    fs::create_directory(staging.path() / "Again");
    runner.cancel();
    EXPECT_THROW(
        ArchiveStaging::publish({staging.path() / "Again", std::nullopt}, root, "Report", runner),
        OperationCancelled);
    EXPECT_FALSE(fs::exists(root / "Report (4)"));
}

TEST_F(ArchiveStagingTest, PublicationCopyUnderAppSandboxRefusesLinksAndLeavesNothing) {
    ArchiveProcessRunner runner;
    const fs::path produced = root / "produced";
    fs::create_directories(produced / "sub");
    testing::writeFile(produced / "sub" / "f.txt", "data");
    ::chmod((produced / "sub").c_str(), 0750);
    const fs::path destination = root / "destination";
    fs::create_directory(destination);
    {
        const WorkingItem copy =
            ArchiveStaging(Policy::appSandbox).preparePublication(produced, destination, runner);
        ASSERT_TRUE(copy.temporary);
        EXPECT_EQ(copy.url.parent_path().parent_path(), destination);
        EXPECT_EQ(testing::treeSnapshot(copy.url), testing::treeSnapshot(produced));
        EXPECT_EQ(fs::status(copy.url / "sub").permissions() & fs::perms::all, fs::perms(0750));
    }
    EXPECT_TRUE(fs::is_empty(destination));

    const WorkingItem direct =
        ArchiveStaging(Policy::direct).preparePublication(produced, destination, runner);
    EXPECT_EQ(direct.url, produced);
    EXPECT_FALSE(direct.temporary);

    fs::create_symlink("/etc", produced / "sub" / "escape");
    try {
        ArchiveStaging(Policy::appSandbox).preparePublication(produced, destination, runner);
        ADD_FAILURE() << "copied a symbolic link";
    } catch (const ArchiveEngineError& error) {
        EXPECT_EQ(error.message(), ArchiveSourceCopier::specialInResultMessage);
    }
    EXPECT_TRUE(fs::is_empty(destination));
}

} // namespace
} // namespace corvid
