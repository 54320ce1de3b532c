#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>

#include "EngineTestSupport.hpp"
#include "core/FolderChain.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;

struct stat statusOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

FolderChain chainAt(const fs::path& root) {
    return FolderChain(FileDescriptor(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                       root.string());
}

// The window every walk by path had: a folder is checked, then something else is put in its
// place before it is opened. The chain opens what was checked, or nothing.
TEST(FolderChainTest, RefusesAFolderSwappedAfterItWasChecked) {
    testing::TemporaryFolder root;
    fs::create_directory(root / "photos");
    fs::create_directory(root / "private");
    testing::writeFile(root / "private" / "key.txt", "secret");
    const struct stat checked = statusOf(root / "photos");

    const std::pair<std::string, std::string> swaps[] = {
        {"a link to another folder", "errno 20"}, // O_NOFOLLOW with O_DIRECTORY
        {"another folder", "errno 116"},
    };
    for (const auto& [swap, expected] : swaps) {
        SCOPED_TRACE(swap);
        fs::rename(root / "photos", root / "photos.checked");
        if (swap == "another folder") {
            fs::create_directory(root / "photos");
        } else {
            fs::create_directory_symlink(root / "private", root / "photos");
        }
        FolderChain folders = chainAt(root.path());
        EXPECT_EQ(
            testing::messageOf([&] { folders.enter("photos", checked.st_dev, checked.st_ino); }),
            expected);
        EXPECT_EQ(folders.shown(), root.path().string());
        fs::remove(root / "photos");
        fs::rename(root / "photos.checked", root / "photos");
    }
    FolderChain folders = chainAt(root.path());
    folders.enter("photos", checked.st_dev, checked.st_ino);
    EXPECT_EQ(folders.shown(), (root / "photos").string());
}

TEST(FolderChainTest, ReopensGivenUpLevelsOnDeepTreesAndProvesThemTheSame) {
    testing::TemporaryFolder root;
    fs::path deepest = root.path();
    std::vector<struct stat> levels;
    for (int level = 0; level < 100; ++level) {
        deepest /= "d";
        fs::create_directory(deepest);
        levels.push_back(statusOf(deepest));
    }
    FolderChain folders = chainAt(root.path());
    for (const struct stat& level : levels) {
        folders.enter("d", level.st_dev, level.st_ino);
    }
    for (int level = 0; level < 99; ++level) {
        folders.leave();
    }
    // The first level's descriptor was given up on the way down: it is opened again, by name from
    // the root, and must be the folder that was entered.
    struct stat status {};
    ASSERT_EQ(::fstat(folders.deepest(), &status), 0);
    EXPECT_EQ(status.st_ino, levels.front().st_ino);

    folders.enter("d", levels[1].st_dev, levels[1].st_ino);
    for (int level = 2; level < 40; ++level) {
        folders.enter("d", levels[level].st_dev, levels[level].st_ino);
    }
    fs::rename(root / "d", root / "moved");
    fs::create_directories(root / "d" / "d");
    for (int level = 0; level < 39; ++level) {
        folders.leave();
    }
    EXPECT_EQ(testing::messageOf([&] { folders.deepest(); }), "errno 116");
}

} // namespace
} // namespace corvid
