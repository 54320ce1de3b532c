// Archives split into volumes, made at test time with 7zz and zip, under both policies: whichever
// volume is named, the set lists, tests and extracts as the one archive it makes up, and a set
// with a piece missing, or a piece that is no regular file, is refused and leaves nothing.
#include <gtest/gtest.h>

#include "EngineTestSupport.hpp"
#include "core/ArchiveEngine.hpp"
#include "core/ArchiveVolumes.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;
using testing::Policy;

// Every test gets fresh temporary folders, and SetUp must finish building every archive before any
// test names a volume.
class ArchiveVolumesTest : public testing::BothPoliciesTest {
protected:
    void SetUp() override {
        source = sources.path() / "tree";
        fs::create_directories(source / "docs");
        // Random bytes, so that every set spans several 100 KiB volumes.
        ASSERT_NO_FATAL_FAILURE(make("head -c 350000 /dev/urandom > tree/noise.bin"));
        testing::writeFile(source / "a.txt", "alpha");
        testing::writeFile(source / "docs" / "\xED\x95\x9C\xEA\xB8\x80.txt", "hangul");
        // One command builds the same tree four ways: whole.7z unsplit as the reference listing,
        // seven.7z.NNN and cut.zip.NNN as numbered volumes, and mail.zip with mail.zNN pieces from
        // zip's own split mode.
        ASSERT_NO_FATAL_FAILURE(
            make("cd tree && 7zz a -bd ../whole.7z . && 7zz a -bd -v100k ../seven.7z . && "
                 "7zz a -tzip -bd -v100k ../cut.zip . && zip -q -r -s 100k ../mail.zip ."));
        // The path is made canonical so that the folder paths the engine returns compare equal to
        // destination / folder.
        destination = fs::canonical(destinationFolder.path());
        // This file is already in place before anything runs, so the tests can check that it
        // survives and that snapshots count it.
        testing::writeFile(destination / "keep.txt", "already here");
        watch(destination);
        watch(sources.path());
    }

    // Runs the command inside the sources folder and discards its output. A nonzero status fails
    // the test and shows the command, and callers wrap the call in ASSERT_NO_FATAL_FAILURE so that
    // SetUp stops there.
    void make(const std::string& command) {
        ASSERT_EQ(testing::shell("cd " + testing::quoted(sources.path()) + " && (" + command +
                                 ") >/dev/null 2>&1"),
                  0)
            << command;
    }

    // Returns the message a failed extraction reports, so each case compares exact text.
    std::string extractFailure(const std::string& name) {
        return testing::messageOf(
            [&] { engine.extract(sources.path() / name, destination, nullptr); });
    }

    testing::TemporaryFolder sources;
    testing::TemporaryFolder destinationFolder;
    fs::path source;
    fs::path destination;
};

TEST_P(ArchiveVolumesTest, EveryVolumeOfASetOpensTheWholeArchive) {
    const std::vector<std::string> whole = testing::sortedPaths(engine.list(sources.path() / "whole.7z"));
    const auto expected = testing::treeSnapshot(source);
    // Each kind of set, named by its first volume and by another one.
    const std::pair<std::string, std::string> named[] = {
        {"seven.7z.001", "seven"}, {"seven.7z.003", "seven (2)"}, {"cut.zip.001", "cut"},
        {"cut.zip.002", "cut (2)"}, {"mail.zip", "mail"},         {"mail.z02", "mail (2)"},
    };
    for (const auto& [name, folder] : named) {
        const fs::path volume = sources.path() / name;
        // Both listings are sorted, so the comparison does not depend on the order the engine
        // reports entries in.
        EXPECT_EQ(testing::sortedPaths(engine.list(volume)), whole) << name;
        EXPECT_EQ(testing::messageOf([&] { engine.test(volume, nullptr); }), "<succeeded>")
            << name;
        // Extraction returns the folder it made. A second volume of the same set finds that folder
        // taken and gets a numbered one: after seven.7z.001 made "seven", seven.7z.003 makes
        // "seven (2)", so the table's order matters.
        EXPECT_EQ(testing::messageOf([&] { return engine.extract(volume, destination, nullptr); }),
                  (destination / folder).string());
        EXPECT_EQ(testing::treeSnapshot(destination / folder), expected) << name;
    }
    // Six extractions into the same destination must leave the existing file untouched.
    EXPECT_EQ(testing::readFile(destination / "keep.txt"), "already here");
}

TEST_P(ArchiveVolumesTest, IncompleteOrIrregularSetsAreRefusedAndLeaveNothing) {
    // Each folder lacks one thing: gap has no .002, first has no .001, last has no .004, nozip has
    // no mail.zip, zipend has no mail.z03 and lone has no mail.z01, while linked holds .002 only
    // as a symbolic link.
    ASSERT_NO_FATAL_FAILURE(
        make("mkdir gap && cp seven.7z.001 seven.7z.003 gap/ && "
             "mkdir first && cp seven.7z.002 seven.7z.003 first/ && "
             "mkdir last && cp seven.7z.001 seven.7z.002 seven.7z.003 last/ && "
             "mkdir nozip && cp mail.z01 mail.z02 nozip/ && "
             "mkdir zipend && cp mail.z01 mail.z02 mail.zip zipend/ && "
             "mkdir lone && cp mail.z02 mail.z03 mail.zip lone/ && "
             "mkdir linked && cp cut.zip.001 cut.zip.003 cut.zip.004 linked/ && "
             "ln -s ../cut.zip.002 linked/cut.zip.002"));
    const auto missing = [](std::string_view name) {
        return filledMessage(ArchiveVolumes::missingVolumeMessage, {name});
    };
    const auto incomplete = [](std::string_view name) {
        return filledMessage(ArchiveVolumes::incompleteSetMessage, {name});
    };
    // When the pieces present run unbroken from the first but stop short, the incomplete-set
    // message names the first absent piece, as in last and zipend. A hole before the last piece
    // present is reported as missing instead.
    const std::pair<std::string, std::string> cases[] = {
        {"gap/seven.7z.001", missing("seven.7z.002")},
        {"gap/seven.7z.003", missing("seven.7z.002")},
        {"first/seven.7z.002", missing("seven.7z.001")},
        {"last/seven.7z.002", incomplete("seven.7z.004")},
        {"nozip/mail.z01", missing("mail.zip")},
        {"zipend/mail.zip", incomplete("mail.z03")},
        // Found alone, the last part is no set here: the engine names the part it lacks.
        {"lone/mail.zip", missing("mail.z01")},
        {"linked/cut.zip.001",
         filledMessage(ArchiveVolumes::irregularVolumeMessage, {"cut.zip.002"})},
    };
    // The snapshot is taken with keep.txt present, so any partial output left by a refused set
    // shows as a difference.
    const auto before = testing::treeSnapshot(destination);
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(extractFailure(name), expected) << name;
        // Listing must refuse with the same text as extraction.
        EXPECT_EQ(testing::messageOf([&] { engine.list(sources.path() / name); }), expected)
            << name;
        EXPECT_EQ(testing::treeSnapshot(destination), before) << name;
    }
}

TEST_P(ArchiveVolumesTest, CancellingASplitExtractionLeavesNothing) {
    const auto before = testing::treeSnapshot(destination);
    // The loop covers a numbered 7z set and a zip split set.
    for (const char* name : {"seven.7z.001", "mail.zip"}) {
        EXPECT_THROW(engine.extract(sources.path() / name, destination,
                                    [&](const ArchiveProgress& p) {
                                        // The run is cancelled at the first progress report
                                        // carrying the extracting message, so it stops after
                                        // extraction has begun.
                                        if (p.message == ArchiveEngine::extractingMessage) {
                                            engine.cancel();
                                        }
                                    }),
                     OperationCancelled)
            << name;
        EXPECT_EQ(testing::treeSnapshot(destination), before) << name;
    }
}

CORVID_BOTH_POLICIES(ArchiveVolumesTest);

} // namespace
} // namespace corvid
