/*
 * Tests the check that an extracted tree under a root holds exactly what a listing names: every
 * listed file and folder, every folder implied by a deeper path, nothing else, and matching file
 * sizes. The build function creates items under a temporary folder, and outcome turns validate
 * into a string, either passes or the thrown ArchiveEngineError message. Tables of TreeCase run
 * through expectOutcomes, each case in a fresh root. Further tests cover Unicode forms and case in
 * keys, links, special files, unsafe names, deep trees under a descriptor limit, the entry limit,
 * names built to collide, foreign owners, cancellation and a root that cannot be opened.
 */
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HashCollisions.hpp"
#include "TestSupport.hpp"
#include "core/ArchiveLimits.hpp"
#include "core/ArchiveModels.hpp"
#include "core/ArchivePathSafety.hpp"
#include "core/CancellationToken.hpp"
#include "core/ExtractedTreeValidation.hpp"
#include "core/Platform.hpp"
#include "core/PublishedMetadata.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;

// The result outcome gives when validate throws nothing; a case expecting any error message can
// therefore never match it by accident.
constexpr std::string_view passes = "passes";

// One item the test puts on disk under the root; `data` is a file's contents, a link's target,
// or the existing file a hard link joins.
struct DiskItem {
    enum Kind { file, folder, symlink, hardLink, fifo } kind;
    std::string path;
    std::string data;
};

DiskItem file(std::string path, std::string contents = "") {
    return {DiskItem::file, std::move(path), std::move(contents)};
}
DiskItem folder(std::string path) {
    return {DiskItem::folder, std::move(path), ""};
}
DiskItem symbolicLink(std::string path, std::string target) {
    return {DiskItem::symlink, std::move(path), std::move(target)};
}
// The existing file is named relative to the root, while a symbolic link's target is stored as
// written, so it resolves relative to the link's own folder.
DiskItem hardLink(std::string path, std::string existing) {
    return {DiskItem::hardLink, std::move(path), std::move(existing)};
}
DiskItem fifo(std::string path) {
    return {DiskItem::fifo, std::move(path), ""};
}

// The packed size is left empty; these tests list only paths, sizes and the folder flag.
ArchiveEntry listedFile(std::string path, std::uint64_t size) {
    return {std::move(path), size, std::nullopt, false};
}
ArchiveEntry listedFolder(std::string path) {
    return {std::move(path), 0, std::nullopt, true};
}

// Items are made in the given order, so a folder must come before anything inside it, and a hard
// link's target before the link.
void build(const fs::path& root, const std::vector<DiskItem>& items) {
    for (const DiskItem& item : items) {
        const fs::path path = root / item.path;
        switch (item.kind) {
        case DiskItem::file:
            testing::writeFile(path, item.data);
            break;
        case DiskItem::folder:
            fs::create_directory(path);
            break;
        case DiskItem::symlink:
            fs::create_symlink(item.data, path);
            break;
        case DiskItem::hardLink:
            fs::create_hard_link(root / item.data, path);
            break;
        case DiskItem::fifo:
            // ASSERT_EQ returns from build on failure, so later items stay unmade and the case's
            // outcome check then fails as well.
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        }
    }
}

// Only ArchiveEngineError and the types derived from it become a message; any other exception
// propagates out of outcome.
std::string outcome(const fs::path& root, const std::vector<ArchiveEntry>& listing,
                    const CancellationToken* cancellation = nullptr) {
    try {
        ExtractedTreeValidation::validate(root, listing, cancellation);
        return std::string(passes);
    } catch (const ArchiveEngineError& error) {
        return error.what();
    }
}

// A folder mismatch names the offending on-disk path after the message, while a file mismatch,
// below, is compared as the bare message with no path.
std::string folderMismatch(std::string_view path) {
    return std::string(ExtractedTreeValidation::folderMismatchMessage) + std::string(path);
}
// Missing entries are named by key, the lowercased listed path. Listing Docs/B.txt with no such
// file gives the message followed by docs/b.txt. Six missing names give only the first four keys
// in sorted order, alpha.txt to epsilon.txt, joined by a comma and a space.
std::string missing(std::string_view keys) {
    return std::string(ExtractedTreeValidation::missingEntriesMessage) + std::string(keys);
}
const std::string fileMismatch(ExtractedTreeValidation::fileMismatchMessage);
const std::string specialFile(ExtractedTreeValidation::specialFileMessage);

struct TreeCase {
    std::string name;
    std::vector<DiskItem> disk;
    std::vector<ArchiveEntry> listing;
    std::string expected;
};

// Each case gets its own temporary root, so no case can see another's items; SCOPED_TRACE names
// the case that failed.
void expectOutcomes(const std::vector<TreeCase>& cases) {
    for (const TreeCase& treeCase : cases) {
        SCOPED_TRACE(treeCase.name);
        testing::TemporaryFolder root;
        build(root.path(), treeCase.disk);
        EXPECT_EQ(outcome(root.path(), treeCase.listing), treeCase.expected);
    }
}

// "café" composed (NFC) and decomposed (NFD).
const std::string cafeComposed = "caf\xC3\xA9";
// Both spellings fold to one key, so a listed composed name accepts the decomposed one found on
// disk, yet finding both on disk at once is refused.
const std::string cafeDecomposed = "cafe\xCC\x81";

// Keys fold case and Unicode form, and a later entry replaces an earlier one with the same key.
// Notes.txt of size 2 therefore decides, and a 2-byte file passes even though notes.txt listed
// size 5. Likewise the implied spelling docs, met after the listed Docs, is the one disk must
// show.
TEST(ExtractedTreeValidationTest, AcceptsTreesThatMatchTheListing) {
    expectOutcomes({
        {"empty listing, empty root", {}, {}, std::string(passes)},
        {"ancestors implied by a deeper file",
         {folder("a"), folder("a/b"), file("a/b/c.txt", "abc")},
         {listedFile("a/b/c.txt", 3)},
         std::string(passes)},
        {"empty listed folder and zero-size file",
         {folder("empty"), file("zero")},
         {listedFolder("empty"), listedFile("zero", 0)},
         std::string(passes)},
        {"listed NFC names found as NFD",
         {folder(cafeDecomposed), file(cafeDecomposed + "/" + cafeDecomposed + ".txt", "x")},
         {listedFolder(cafeComposed), listedFile(cafeComposed + "/" + cafeComposed + ".txt", 1)},
         std::string(passes)},
        {"the last spelling of a folder wins",
         {folder("docs"), file("docs/a.txt")},
         {listedFolder("Docs"), listedFile("docs/a.txt", 0)},
         std::string(passes)},
        {"later entry replaces an earlier one under the same key",
         {file("Notes.txt", "12")},
         {listedFile("notes.txt", 5), listedFile("Notes.txt", 2)},
         std::string(passes)},
    });
}

// Although keys ignore case, the spelling kept for a key must match disk exactly: README.txt on
// disk against a listed Readme.txt is a file mismatch, and an implied Docs against a disk docs
// names docs. A listed file found as a folder is reported as a folder mismatch.
TEST(ExtractedTreeValidationTest, RefusesTreesThatDifferFromTheListing) {
    expectOutcomes({
        {"any file when nothing is listed", {file("a")}, {}, fileMismatch},
        {"any folder when nothing is listed", {folder("a")}, {}, folderMismatch("a")},
        {"extra file", {file("a.txt"), file("b.txt")}, {listedFile("a.txt", 0)}, fileMismatch},
        {"extra nested folder",
         {folder("a"), folder("a/extra"), file("a/b.txt")},
         {listedFile("a/b.txt", 0)},
         folderMismatch("a/extra")},
        {"missing file",
         {file("a.txt"), folder("Docs")},
         {listedFile("a.txt", 0), listedFile("Docs/B.txt", 0)},
         missing("docs/b.txt")},
        {"missing listed folder", {folder("a")}, {listedFolder("a/B")}, missing("a/b")},
        {"six missing name the first four keys",
         {},
         {listedFile("Zeta.txt", 0), listedFile("alpha.txt", 0), listedFile("Beta.txt", 0),
          listedFile("delta.txt", 0), listedFile("Gamma.txt", 0), listedFile("epsilon.txt", 0)},
         missing("alpha.txt, beta.txt, delta.txt, epsilon.txt")},
        {"size one byte larger", {file("a.txt", "abcd")}, {listedFile("a.txt", 3)}, fileMismatch},
        {"file spelled in another case",
         {file("README.txt")},
         {listedFile("Readme.txt", 0)},
         fileMismatch},
        {"listed folder spelled in another case",
         {folder("DOCS")},
         {listedFolder("Docs")},
         folderMismatch("DOCS")},
        {"implied folder spelled in another case",
         {folder("docs"), file("docs/a.txt")},
         {listedFile("Docs/a.txt", 0)},
         folderMismatch("docs")},
        {"two names under one key",
         {file("x", "1"), file("X", "1")},
         {listedFile("x", 1)},
         fileMismatch},
        {"listed file found as a folder", {folder("a")}, {listedFile("a", 0)}, folderMismatch("a")},
        {"one listed file found in both Unicode forms",
         {file(cafeComposed), file(cafeDecomposed)},
         {listedFile(cafeComposed, 0)},
         fileMismatch},
    });

    // The folder met second is named, and which one that is depends on the file system's order.
    testing::TemporaryFolder root;
    build(root.path(), {folder(cafeComposed), folder(cafeDecomposed)});
    // The listing gives one key, and both folders fold to it, so a refusal must come whatever the
    // names' order.
    const std::string result = outcome(root.path(), {listedFolder(cafeComposed)});
    EXPECT_TRUE(result == folderMismatch(cafeComposed) || result == folderMismatch(cafeDecomposed))
        << result;
}

// Links are refused by their kind and never followed. A symbolic link whose target matches the
// listing fails, and so does a dangling one naming nothing listed. Two listed names sharing one
// file through a hard link fail as a file mismatch. The name check runs on what is found on disk,
// so an unlisted name that is not UTF-8 or holds a colon, a line break or a C1 control gets the
// path-safety message rather than a mismatch.
TEST(ExtractedTreeValidationTest, RefusesLinksSpecialFilesAndUnsafeNames) {
    expectOutcomes({
        {"symbolic link to a listed file",
         {file("a.txt", "abc"), symbolicLink("b.txt", "a.txt")},
         {listedFile("a.txt", 3), listedFile("b.txt", 3)},
         specialFile},
        {"unlisted dangling symbolic link", {symbolicLink("gone", "nowhere")}, {}, specialFile},
        // Followed, the link would look like the listed folder "docs" holding "docs/a.txt".
        {"symbolic link in place of a listed folder is not descended",
         {folder("real"), file("real/a.txt", "abc"), symbolicLink("docs", "real")},
         {listedFolder("real"), listedFile("real/a.txt", 3), listedFolder("docs"),
          listedFile("docs/a.txt", 3)},
         specialFile},
        {"hard-linked pair, both listed",
         {file("a.txt", "abc"), hardLink("b.txt", "a.txt")},
         {listedFile("a.txt", 3), listedFile("b.txt", 3)},
         fileMismatch},
        {"FIFO", {fifo("pipe")}, {listedFile("pipe", 0)}, specialFile},
        {"name that is not UTF-8",
         {file("\xFF")},
         {},
         std::string(ArchivePathSafety::invalidUtf8NameMessage)},
        {"name holding a colon",
         {file("a:b")},
         {},
         std::string(ArchivePathSafety::unsafePathMessage)},
        {"name holding a line break",
         {folder("a"), file("a/b\nc")},
         {listedFolder("a")},
         std::string(ArchivePathSafety::unsafePathMessage)},
        {"name holding a C1 control (CSI)",
         {file("a\xC2\x9B"
               "31mb")},
         {},
         std::string(ArchivePathSafety::unsafePathMessage)},
    });
}

// Far deeper than the descriptors the walk keeps open, and than a low descriptor limit, with a
// second folder at every level on alternating sides, so the walk must come back to levels whose
// descriptors it gave up whatever order the file system lists names in.
TEST(ExtractedTreeValidationTest, WalksDeepTreesWithFewDescriptorsAndClosesThemAll) {
    testing::TemporaryFolder root;
    std::vector<ArchiveEntry> listing;
    std::string path;
    {
        FileDescriptor level(::open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int depth = 0; depth < 600; ++depth) {
            // At even depths the walk continues into d and the side folder is e; at odd depths the
            // two roles swap.
            const char* deeper = depth % 2 == 0 ? "d" : "e";
            const char* side = depth % 2 == 0 ? "e" : "d";
            ASSERT_EQ(::mkdirat(level.get(), deeper, 0700), 0);
            ASSERT_EQ(::mkdirat(level.get(), side, 0700), 0);
            FileDescriptor sideFolder(::openat(level.get(), side, O_RDONLY | O_DIRECTORY));
            FileDescriptor leaf(::openat(sideFolder.get(), "f", O_WRONLY | O_CREAT, 0600));
            ASSERT_TRUE(leaf);
            const std::string prefix = path.empty() ? "" : path + "/";
            // Only each side folder's file is listed, so every folder is implied. Depth 0 lists
            // e/f and sets path to d; depth 1 lists d/d/f and sets path to d/e.
            listing.push_back(listedFile(prefix + side + "/f", 0));
            path = prefix + deeper;
            level = FileDescriptor(::openat(level.get(), deeper, O_RDONLY | O_DIRECTORY));
            ASSERT_TRUE(level);
        }
    }
    // The innermost folder holds nothing, so nothing deeper implies it and it must be listed
    // itself.
    listing.push_back(listedFolder(path));

    // The baseline is taken after the building descriptors have left scope, and both walks must
    // return to it.
    const std::size_t descriptorsBefore = testing::openDescriptorCount();
    {
        // A limit of 256 is under half the 600 levels, so the walk cannot keep one descriptor open
        // per level.
        const testing::DescriptorLimit limit(256);
        EXPECT_EQ(outcome(root.path(), listing), passes);
        // One unlisted file at the deepest level must still be found after the walk has passed
        // every level, and it gives the path-free file mismatch.
        testing::writeFile(root / path / "extra", "");
        EXPECT_EQ(outcome(root.path(), listing), fileMismatch);
    }
    EXPECT_EQ(testing::openDescriptorCount(), descriptorsBefore);
}

// The one test of the real limit: it makes 100,001 files, which takes a second or two.
TEST(ExtractedTreeValidationTest, AcceptsOneHundredThousandEntriesAndNoMore) {
    testing::TemporaryFolder root;
    std::vector<ArchiveEntry> listing;
    // Zero-padded six-digit names keep all the files distinct, and mknod with S_IFREG makes each
    // empty regular file without opening it.
    const auto add = [&](std::size_t index) {
        char name[16];
        std::snprintf(name, sizeof name, "f%06zu", index);
        ASSERT_EQ(::mknod((root.path() / name).c_str(), S_IFREG | 0600, 0), 0);
        listing.push_back(listedFile(name, 0));
    };
    // Room for one entry past the limit, added after the first check.
    listing.reserve(ArchiveLimits::maximumEntries + 1);
    for (std::size_t index = 0; index < ArchiveLimits::maximumEntries; ++index) {
        add(index);
    }
    EXPECT_EQ(outcome(root.path(), listing), passes);
    // The limit is inclusive: exactly maximumEntries entries pass, and one more on disk and in the
    // listing is refused.
    add(ArchiveLimits::maximumEntries);
    EXPECT_EQ(outcome(root.path(), listing), ExtractedTreeValidation::tooManyEntriesMessage);
}

// With a table hashed by the standard library's unkeyed hash, these names all fell into one chain
// and building the expectations took minutes.
TEST(ExtractedTreeValidationTest, NamesCraftedToCollideCostNoMoreThanOthers) {
    // The root stays empty, so every generated name is missing; the test measures only how long it
    // takes to build the expectations and report them.
    testing::TemporaryFolder root;
    std::vector<ArchiveEntry> listing;
    for (std::string& name :
         testing::StandardHashCollisions::names(ArchiveLimits::maximumEntries, 4, 18)) {
        listing.push_back(listedFile(std::move(name), 1));
    }
    // Only the prefix is compared, because the message goes on to name whichever keys sort first
    // among the generated names.
    EXPECT_TRUE(outcome(root.path(), listing).starts_with(missing("")));
}

// As root an engine could give what it wrote to another user, who could then change it after
// the check. Inside bubblewrap's user namespace no other user exists, so the tree is made here.
TEST(ExtractedTreeValidationTest, RefusesItemsOwnedByAnotherUser) {
    // Giving an item to another owner needs root, so elsewhere the test is skipped rather than
    // failed.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give an item to another user";
    }
    const std::string refused(PublishedMetadata::foreignOwnerMessage);
    // For the root folder itself, the expected text is the message cut before its last colon,
    // followed by "."; an item inside is named after the whole message.
    const std::pair<std::string, std::string> cases[] = {
        {"a.txt", refused + "a.txt"},
        {"folder", refused + "folder"},
        {"folder/b.txt", refused + "folder/b.txt"},
        {".", refused.substr(0, refused.rfind(':')) + "."}, // the tree's own folder
    };
    for (const auto& [given, expected] : cases) {
        SCOPED_TRACE(given);
        testing::TemporaryFolder root;
        build(root.path(), {file("a.txt", "a"), folder("folder"), file("folder/b.txt", "b")});
        // lchown changes the item itself, never a link target. Each case gives exactly one item
        // another user and group id and expects exactly that item to be named.
        ASSERT_EQ(::lchown((root / given).c_str(), 65534, 65534), 0);
        EXPECT_EQ(outcome(root.path(), {listedFile("a.txt", 1), listedFolder("folder"),
                                        listedFile("folder/b.txt", 1)}),
                  expected);
    }
}

TEST(ExtractedTreeValidationTest, StopsWhenTheOperationIsCancelled) {
    testing::TemporaryFolder root;
    testing::writeFile(root / "a.txt", "abc");
    CancellationToken cancellation;
    // The same token, not yet cancelled, lets validation pass, so the later throw comes from
    // cancellation alone.
    EXPECT_EQ(outcome(root.path(), {listedFile("a.txt", 3)}, &cancellation), passes);
    cancellation.cancel();
    EXPECT_THROW(
        ExtractedTreeValidation::validate(root.path(), {listedFile("a.txt", 3)}, &cancellation),
        OperationCancelled);
}

TEST(ExtractedTreeValidationTest, ReportsARootThatCannotBeOpenedAsTheSystemError) {
    testing::TemporaryFolder folder;
    fs::create_directory(folder / "real");
    testing::writeFile(folder / "file", "");
    fs::create_symlink("real", folder / "link");
    // A symbolic link to a real folder gets the same not-a-directory code as a plain file, so the
    // root link is never followed. Each failure must arrive as std::system_error carrying that
    // code, not as an engine message.
    const std::pair<std::string, std::errc> cases[] = {
        {"missing", std::errc::no_such_file_or_directory},
        {"file", std::errc::not_a_directory},
        {"link", std::errc::not_a_directory}, // O_NOFOLLOW with O_DIRECTORY
    };
    for (const auto& [name, error] : cases) {
        SCOPED_TRACE(name);
        try {
            ExtractedTreeValidation::validate(folder / name, {}, nullptr);
            // Reaching this line means validate returned, which no case here allows.
            ADD_FAILURE() << "validation passed";
        } catch (const std::system_error& thrown) {
            EXPECT_EQ(thrown.code(), std::make_error_code(error));
        }
    }
}

} // namespace
} // namespace corvid
