// The sentences a person reads when the system or the engine program refuses: each names the
// person's own item, never a private staging folder, and keeps the technical words as the detail.
#include <cerrno>
#include <system_error>

#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "core/FailureExplanation.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;
using Explanation = FailureExplanation;

// Fills the first "{}" of `pattern` with `first` and a second "{}", if there is one, with
// `second`. For example, a pattern "{} has {}" filled with "/x" and "2" gives "/x has 2". With one
// argument a second slot is simply removed, because `second` defaults to empty. The pattern must
// hold at least one "{}": with none, `find` returns npos and `replace` throws std::out_of_range.
std::string filled(std::string_view pattern, std::string_view first, std::string_view second = {}) {
    std::string text(pattern);
    text.replace(text.find("{}"), 2, first);
    if (const std::size_t slot = text.find("{}"); slot != std::string::npos) {
        text.replace(slot, 2, second);
    }
    return text;
}

class FailureExplanationTest : public ::testing::Test {
protected:
    // `canonical` makes `root` absolute and free of links, so expected paths built from it compare
    // equal as strings. "backup.zip" gets the bytes "PK" so that it is not empty; the empty-file
    // sentence is tested with a separate file.
    void SetUp() override {
        root = fs::canonical(folder.path());
        fs::create_directory(root / "My Files");
        testing::writeFile(root / "backup.zip", "PK");
        testing::writeFile(root / "a.txt", "a");
    }

    testing::TemporaryFolder folder;
    fs::path root;
};

// Each errno picks a sentence about the person's item. The destination is named for ENOSPC, EROFS
// and the fallback; the source's file name for EACCES and ENOENT; the archive's file name for EIO.
// The path in the system's text never chooses the name.
TEST_F(FailureExplanationTest, SystemRefusalsNameThePersonsItem) {
    const fs::path destination = root / "My Files";
    const std::string staging = (destination / ".corvid-1f0e-9a7b").string();
    // An extraction names an archive and a destination. A creation has no archive, two sources and
    // an output file. "gone.txt" is never created, which is what the ENOENT case relies on.
    const FailureSubject extraction{root / "backup.zip", destination, {}};
    const FailureSubject creation{std::nullopt, destination, {root / "a.txt", root / "gone.txt"},
                                  destination / "new.zip"};
    struct Case {
        int error;
        std::string what;
        FailureSubject subject;
        std::string expected;
    };
    const Case cases[] = {
        {ENOSPC, "write " + staging + "/Contents/docs/big.bin", extraction,
         filled(Explanation::noSpaceMessage, destination.string())},
        {EROFS, "mkdir " + staging, extraction,
         filled(Explanation::readOnlyMessage, destination.string())},
        {EACCES, "open " + (root / "a.txt").string(), creation,
         filled(Explanation::notAllowedMessage, "a.txt")},
        // The item that is no longer there, whatever path the call named.
        {ENOENT, "lstat " + staging + "/Input/gone.txt", creation,
         filled(Explanation::goneMessage, "gone.txt")},
        {EIO, "read", extraction, filled(Explanation::inputOutputMessage, "backup.zip")},
        {EXDEV, "renameat2 " + staging + "/Contents -> " + destination.string() + "/backup",
         extraction, filled(Explanation::systemErrorMessage, destination.string())},
    };
    for (const Case& c : cases) {
        // The generic category's message for `c.error` becomes part of `error.what()`, so the
        // check below can look for it in the detail.
        const std::system_error error(c.error, std::generic_category(), c.what);
        // `what()` is the sentence for the person, and `detail()` keeps the technical text.
        const ArchiveEngineError explained = Explanation::forSystemError(error, c.subject);
        EXPECT_EQ(explained.what(), c.expected) << c.what;
        // Every case whose `what` names a staging path must lose the ".corvid-" folder from its
        // detail.
        EXPECT_EQ(explained.detail().find(".corvid-"), std::string::npos) << explained.detail();
        // The system's own wording has to survive in the detail, whatever else is removed.
        EXPECT_NE(explained.detail().find(std::generic_category().message(c.error)),
                  std::string::npos)
            << explained.detail();
    }
}

// The report is passed as the first text of EngineRunFailure and the third is left empty. When no
// known statement matches, the exit status 2 reappears as the second value of engineFailedMessage.
// An entry name comes after "Data Error : " or "CRC Failed : ", and non-ASCII names are kept byte
// for byte. "errno=28" and "errno=30" map to the destination's full and read-only sentences.
TEST_F(FailureExplanationTest, EngineReportsBecomeSentencesAboutTheArchive) {
    const fs::path destination = root / "My Files";
    const FailureSubject extraction{root / "backup.zip", destination, {}};
    const std::string staging = (destination / ".corvid-1f0e-9a7b" / "Contents").string();
    const std::pair<std::string, std::string> cases[] = {
        {"ERROR: backup.zip\nbackup.zip\nOpen ERROR: Cannot open the file as [zip] archive\n\n"
         "ERRORS:\nIs not archive",
         filled(Explanation::notArchiveMessage, "backup.zip")},
        {"ERROR: Data Error : docs/b.txt",
         filled(Explanation::damagedEntryMessage, "backup.zip", "docs/b.txt")},
        {"ERRORS:\nUnexpected end of archive", filled(Explanation::damagedMessage, "backup.zip")},
        // Cut short, it does not open either: a download that ended early, not another format.
        {"ERROR: backup.zip\nbackup.zip\nOpen ERROR: Cannot open the file as [7z] archive\n\n\n"
         "ERRORS:\nUnexpected end of archive",
         filled(Explanation::damagedMessage, "backup.zip")},
        {"ERROR: CRC Failed : 사진/한글.jpg",
         filled(Explanation::damagedEntryMessage, "backup.zip", "사진/한글.jpg")},
        {"ERROR: " + staging + "/big.bin : Can not open output file : errno=28 : No space left",
         filled(Explanation::noSpaceMessage, destination.string())},
        {"System ERROR:\nerrno=30 : Read-only file system",
         filled(Explanation::readOnlyMessage, destination.string())},
        {"Segmentation fault", filled(Explanation::engineFailedMessage, "backup.zip", "2")},
    };
    for (const auto& [report, expected] : cases) {
        const ArchiveEngineError explained =
            Explanation::forEngineFailure(EngineRunFailure(2, report, ""), extraction);
        // `report` is streamed so a failing case shows which engine text it came from.
        EXPECT_EQ(explained.what(), expected) << report;
        EXPECT_EQ(explained.detail().find(".corvid-"), std::string::npos) << explained.detail();
    }
    // A listing reports its errors on standard output only; they alone are its detail.
    const ArchiveEngineError listing = Explanation::forEngineFailure(
        EngineRunFailure(2, "",
                         "Listing archive: x\n--\nType = zip\nERRORS:\nUnexpected end of "
                         "archive\nPhysical Size = 20000\n\nPath = a.txt\nSize = 5\n"),
        extraction);
    // Here the report sits in the third text. Unexpected end of archive still chooses the damaged
    // sentence.
    EXPECT_EQ(listing.what(), filled(Explanation::damagedMessage, "backup.zip"));
    // Only the "ERRORS:" block is kept as detail. The listing's other lines, such as Type,
    // Physical Size and Path, are dropped.
    EXPECT_EQ(listing.detail(), "ERRORS:\nUnexpected end of archive");
}

// The sentence comes from the engine's own statements: a name (an entry's, the archive's, a path
// it writes to) that quotes the engine's words for another failure never chooses it.
TEST_F(FailureExplanationTest, NamesQuotingTheEnginesWordsNeverChooseTheSentence) {
    // Every case here also passes `operand` as the fourth argument. Its text contains "errno=28",
    // so a match on it would wrongly choose the full-disk sentence.
    const fs::path destination = root / "My Files";
    const FailureSubject extraction{root / "backup.zip", destination, {}};
    const std::string contents = (destination / ".corvid-1f0e-9a7b" / "Contents").string();
    // The archive path as the engine is told it. The "errno=28" inside it only quotes the engine's
    // words.
    const std::string operand = "/in/errno=28 : backup.zip";
    // Each expected sentence follows from the engine's own statement, not from a name. An entry
    // name quoting "no space left" stays a damaged entry, and everything after "Data Error : " is
    // the entry's name. A path holding "errno=28" still yields errno=13's permission sentence, and
    // a path ending "is not archive" still yields read-only. "Unavailable data" makes "Unexpected
    // end of archive" an entry name, and lines without an "ERROR:" statement fall back to the exit
    // status.
    const std::pair<std::string, std::string> cases[] = {
        {"ERROR: CRC Failed : no space left on device.txt\n",
         filled(Explanation::damagedEntryMessage, "backup.zip", "no space left on device.txt")},
        {"ERROR: Data Error : x : Can not open output file : errno=28 : No space left on device\n",
         filled(Explanation::damagedEntryMessage, "backup.zip",
                "x : Can not open output file : errno=28 : No space left on device")},
        {"ERROR: " + contents + "/errno=28 : Permission denied : Can not open output file : "
                                "errno=13 : Permission denied\n",
         filled(Explanation::notAllowedMessage, destination.string())},
        {"ERROR: " + operand + " : Cannot open the file as archive\n",
         filled(Explanation::notArchiveMessage, "backup.zip")},
        {"ERROR:\nCannot create output directory : errno=30 : Read-only file system : " +
             contents + "/is not archive/\n",
         filled(Explanation::readOnlyMessage, destination.string())},
        {"ERROR: Unavailable data : Unexpected end of archive\n\nERRORS:\nMissing volume : b.z01\n",
         filled(Explanation::damagedEntryMessage, "backup.zip", "Unexpected end of archive")},
        {"Is not archive\nerrno 28 no space left\n",
         filled(Explanation::engineFailedMessage, "backup.zip", "2")},
    };
    for (const auto& [report, expected] : cases) {
        const ArchiveEngineError explained =
            Explanation::forEngineFailure(EngineRunFailure(2, report, "", operand), extraction);
        EXPECT_EQ(explained.what(), expected) << report;
    }
}

// A download that never started is an empty file, not a strange format; a folder given as a
// relative path is still named in full.
TEST_F(FailureExplanationTest, AnEmptyFileIsCalledEmptyAndFoldersAreNamedInFull) {
    // The report is the same for both archives below; only the file the subject names differs. So
    // the empty sentence depends on "empty.zip" having no bytes, while "backup.zip" holds "PK".
    testing::writeFile(root / "empty.zip", "");
    const std::string notOpened = "ERROR: empty.zip : empty.zip\n"
                                  "Open ERROR: Cannot open the file as [zip] archive\n\n\n"
                                  "ERRORS:\nIs not archive\n";
    EXPECT_EQ(Explanation::forEngineFailure(EngineRunFailure(2, notOpened, ""),
                                            {root / "empty.zip", root, {}})
                  .what(),
              filled(Explanation::emptyFileMessage, "empty.zip"));
    EXPECT_EQ(Explanation::forEngineFailure(EngineRunFailure(2, notOpened, ""),
                                            {root / "backup.zip", root, {}})
                  .what(),
              filled(Explanation::notArchiveMessage, "backup.zip"));
    // The destination is the relative "out". The sentence names it made absolute against the
    // current working directory.
    const std::system_error readOnly(EROFS, std::generic_category(), "mkdir out/.corvid-1f0e");
    EXPECT_EQ(Explanation::forSystemError(readOnly, {root / "backup.zip", "out", {}}).what(),
              filled(Explanation::readOnlyMessage, (fs::current_path() / "out").string()));
}

// A disk that fills while an archive is written: the sentence says what the archive takes at
// most when that is known, and only of the destination.
TEST_F(FailureExplanationTest, AFullDestinationSaysWhatTheArchiveTakesAtMost) {
    const fs::path destination = root / "My Files";
    FailureSubject creation{std::nullopt, destination, {root / "a.txt"}, destination / "new.zip"};
    // 63,300,001 bytes is shown as "63.4 MB": decimal megabytes rounded up to one place. Ordinary
    // rounding would give 63.3, and binary units would give about 60.4.
    creation.outputBytesAtMost = 63'300'001;
    const std::string staging = (destination / ".corvid-1f0e-9a7b").string();
    const EngineRunFailure full(2, "System ERROR:\nerrno=28 : No space left on device", "");
    EXPECT_EQ(Explanation::forEngineFailure(full, creation).what(),
              filled(Explanation::noSpaceForArchiveMessage, destination.string(), "63.4 MB"));
    // The space ran out in the system temporary folder, not at the destination. So the sentence
    // names the temporary folder's label and leaves out the archive's size.
    const std::system_error inTemporary(ENOSPC, std::generic_category(),
                                        "write " + testing::systemTemporaryFolder.string() +
                                            "/.corvid-1f0e-9a7b/Input/a.txt");
    EXPECT_EQ(Explanation::forSystemError(inTemporary, creation).what(),
              filled(Explanation::noSpaceMessage, "임시 폴더"));
    // Without a known size, the creation falls back to the plain full-destination sentence.
    creation.outputBytesAtMost.reset();
    EXPECT_EQ(Explanation::forEngineFailure(full, creation).what(),
              filled(Explanation::noSpaceMessage, destination.string()));
}

// The staging folder itself becomes the destination path. The "Contents/" and "Input/" levels
// below it are dropped, leaving the names inside, while a bare trailing "Contents" is kept as a
// name. Text without a staging path is returned unchanged.
TEST_F(FailureExplanationTest, StagingPathsLeaveOnlyTheNamesInside) {
    const FailureSubject subject{std::nullopt, root / "My Files", {}};
    const std::string staging = (root / "My Files" / ".corvid-0a1b-2c3d").string();
    const std::pair<std::string, std::string> cases[] = {
        {"ERROR: " + staging + "/Contents/a b/c.txt : errno=13", "ERROR: a b/c.txt : errno=13"},
        {"mkdir " + staging + "/Contents: denied", "mkdir Contents: denied"},
        {"mkdir " + staging + ": denied", "mkdir " + (root / "My Files").string() + ": denied"},
        {"'" + staging + "/Output.zip' and '" + staging + "/Input/x'", "'Output.zip' and 'x'"},
        {"nothing private here", "nothing private here"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Explanation::withoutStagingPaths(text, subject), expected) << text;
    }
}

} // namespace
} // namespace corvid
