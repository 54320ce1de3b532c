/*
 * Tests ArchiveSourceCopier, which copies one regular file, and its note about left-out items. The
 * fixture keeps a temporary folder and a CancellationToken. copy() passes that token to
 * copyRegularFile, and failure() turns whatever the copy throws into its message through
 * testing::messageOf. The tests check that bytes, permission bits and a whole-second modification
 * time arrive. They also check that links, FIFOs, folders, sources that change while read and
 * taken destinations are refused, and that a cancelled token leaves no bytes behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "EngineTestSupport.hpp"
#include "core/ArchiveModels.hpp"
#include "core/ArchiveSourceCopier.hpp"
#include "core/CancellationToken.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;

// The machine decides whether a reflink or a byte copy happens; both make the same promises.
class ArchiveSourceCopierTest : public ::testing::Test {
protected:
    void copy(const fs::path& source, const fs::path& destination) {
        ArchiveSourceCopier::copyRegularFile(source, destination, cancellation);
    }
    std::string failure(const fs::path& source, const fs::path& destination) {
        return testing::messageOf([&] { copy(source, destination); });
    }
    testing::TemporaryFolder folder;
    CancellationToken cancellation;
};

TEST_F(ArchiveSourceCopierTest, CopiesBytesPermissionsAndWholeSecondModificationTime) {
    // Three full buffers plus 17 bytes force several reads ending in a partial one; the pattern
    // repeats every 251 bytes rather than being all zeros, so misplaced or dropped data shows.
    std::string contents(3 * ArchiveSourceCopier::bufferSize + 17, '\0');
    for (std::size_t i = 0; i < contents.size(); ++i) {
        contents[i] = static_cast<char>(i * 7919 % 251);
    }
    testing::writeFile(folder / "source", contents);
    ::chmod((folder / "source").c_str(), 0640);
    // UTIME_OMIT leaves the access time alone; the modification time gets 123,456,789 ns on top of
    // its seconds, and the copy must keep only the seconds, with 0 ns.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 123'456'789}};
    ::utimensat(AT_FDCWD, (folder / "source").c_str(), times, 0);

    copy(folder / "source", folder / "copy");
    EXPECT_EQ(testing::readFile(folder / "copy"), contents);
    struct stat info {};
    ASSERT_EQ(::lstat((folder / "copy").c_str(), &info), 0);
    // Masking with 07777 drops the file-type bits and compares permissions together with the
    // setuid, setgid and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0640U);
    EXPECT_EQ(info.st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 0);
}

TEST_F(ArchiveSourceCopierTest, RefusesWhatIsNotAnUnchangedRegularFile) {
    testing::writeFile(folder / "source", "data");
    testing::writeFile(folder / "taken", "keep");
    fs::create_symlink(folder / "source", folder / "link");
    ::mkfifo((folder / "fifo").c_str(), 0600);
    const std::string typeChanged(ArchiveSourceCopier::typeChangedMessage);
    const std::string sourceChanged(ArchiveSourceCopier::sourceChangedMessage);
    const std::pair<fs::path, fs::path> refusals[] = {
        {folder / "source", folder / "taken"},  // never replaces
        {folder / "link", folder / "out-link"}, // never follows a link
        {folder / "fifo", folder / "out-fifo"}, // never blocks on or copies a FIFO
        {folder.path(), folder / "out-folder"},
        {"/proc/self/status", folder / "out-proc"}, // claims 0 bytes, delivers more
    };
    // Errno 17 (EEXIST on Linux) comes from the taken destination and 40 (ELOOP) from refusing to
    // follow the link; the FIFO and the folder fail the type check, and the /proc file fails
    // because it delivers more than its stated size.
    const std::string expected[] = {"errno 17", "errno 40", typeChanged, typeChanged,
                                    sourceChanged};
    for (std::size_t i = 0; i < std::size(refusals); ++i) {
        EXPECT_EQ(failure(refusals[i].first, refusals[i].second), expected[i]) << refusals[i].first;
    }
    // A refusal must leave the existing destination's contents alone and create no output for the
    // refused sources.
    EXPECT_EQ(testing::readFile(folder / "taken"), "keep");
    for (const char* name : {"out-link", "out-fifo", "out-folder"}) {
        EXPECT_FALSE(fs::exists(folder / name)) << name;
    }
}

TEST(ArchiveSourceCopierNoteTest, TheLeftOutNoteCountsAndNamesTheFirstTwo) {
    // The count is grouped with commas and only base names are shown; at most two names appear,
    // and "등" marks that there are more.
    const std::pair<LeftOutItems, std::string> cases[] = {
        {{}, ""},
        {{1, {"Photos/.DS_Store"}}, "다른 운영체제의 부가 파일 1개(.DS_Store)는 넣지 않았습니다."},
        {{2, {"a/._x.jpg", "a/__MACOSX"}},
         "다른 운영체제의 부가 파일 2개(._x.jpg, __MACOSX)는 넣지 않았습니다."},
        {{12'345, {"a/._1.jpg", "a/._2.jpg", "a/._3.jpg"}},
         "다른 운영체제의 부가 파일 12,345개(._1.jpg, ._2.jpg 등)는 넣지 않았습니다."},
    };
    for (const auto& [leftOut, expected] : cases) {
        EXPECT_EQ(ArchiveSourceCopier::leftOutNote(leftOut), expected) << leftOut.count;
    }
}

TEST_F(ArchiveSourceCopierTest, CancelledOperationCopiesNothing) {
    testing::writeFile(folder / "source", std::string(ArchiveSourceCopier::bufferSize, 'x'));
    cancellation.cancel();
    EXPECT_THROW(copy(folder / "source", folder / "copy"), OperationCancelled);
    // An empty file may be left behind; only a copy holding bytes fails.
    EXPECT_FALSE(fs::exists(folder / "copy") && fs::file_size(folder / "copy") > 0);
}

} // namespace
} // namespace corvid
