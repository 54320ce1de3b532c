// Creating archives from real trees under both policies: what comes out reads back as exactly
// the sources (with our own engine and with independent readers), and every refusal, failure or
// cancellation leaves nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "EngineTestSupport.hpp"
#include "core/ArchiveEngine.hpp"
#include "core/ArchivePathSafety.hpp"
#include "core/ArchiveSourceCopier.hpp"
#include "core/FileLocation.hpp"
#include "core/Platform.hpp"
#include "core/SourceMeasurement.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;
using testing::Policy;
const std::string hangulNfc = "\xED\x95\x9C\xEA\xB8\x80"; // 한글
const std::string hangulNfd =
    "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB\xE1\x84\x80\xE1\x85\xB3\xE1\x86\xAF";

class ArchiveCreationTest : public testing::BothPoliciesTest {
protected:
    void SetUp() override {
        sources = fs::canonical(sourceFolder.path());
        output = fs::canonical(outputFolder.path());
        photos = sources / "Photos";
        fs::create_directories(photos / "trip" / "empty");
        testing::writeFile(photos / "a.txt", "alpha");
        testing::writeFile(photos / "trip" / "b.bin", std::string(70000, 'b'));
        testing::writeFile(photos / (hangulNfd + ".txt"), "decomposed name");
        testing::writeFile(photos / ".DS_Store", "left out below the top level");
        testing::writeFile(sources / "report.pdf", "%PDF");
        watch(output);
    }

    std::string failure(const std::vector<fs::path>& items, const fs::path& destination,
                        ArchiveFormat format = ArchiveFormat::zip) {
        return testing::messageOf(
            [&] { engine.create(items, destination, format, CompressionLevel::fast, 1, nullptr); });
    }

    static std::string run(const std::string& command) {
        std::string result;
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[4096];
        while (std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe)) {
            result.append(buffer, count);
        }
        const int status = ::pclose(pipe);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "<failed> " + result;
    }

    testing::TemporaryFolder sourceFolder;
    testing::TemporaryFolder outputFolder;
    fs::path sources;
    fs::path output;
    fs::path photos;
};

TEST_P(ArchiveCreationTest, ArchivesReadBackAsTheSourceTree) {
    // The expected tree: the sources without the metadata file, names in NFC.
    testing::TemporaryFolder expectedFolder;
    fs::copy(photos, expectedFolder / "Photos", fs::copy_options::recursive);
    fs::remove(expectedFolder / "Photos" / ".DS_Store");
    fs::rename(expectedFolder / "Photos" / (hangulNfd + ".txt"),
               expectedFolder / "Photos" / (hangulNfc + ".txt"));
    const auto expected = testing::treeSnapshot(expectedFolder.path());

    struct Case {
        ArchiveFormat format;
        CompressionLevel level;
        std::string name;
    };
    const Case cases[] = {{ArchiveFormat::zip, CompressionLevel::store, "store.zip"},
                          {ArchiveFormat::zip, CompressionLevel::fast, "fast.zip"},
                          {ArchiveFormat::zip, CompressionLevel::normal, "normal.zip"},
                          {ArchiveFormat::zip, CompressionLevel::maximum, "maximum.zip"},
                          {ArchiveFormat::sevenZip, CompressionLevel::normal, "normal.7z"}};
    for (const Case& c : cases) {
        std::vector<ArchiveProgress> reports;
        engine.create({photos}, output / c.name, c.format, c.level, 0,
                      [&](const ArchiveProgress& p) { reports.push_back(p); });
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.front(), (ArchiveProgress{std::nullopt, "파일을 확인하고 준비하는 중…"}));
        EXPECT_EQ(reports.back(), (ArchiveProgress{1.0, "압축 완료"}));

        const fs::path extracted = engine.extract(output / c.name, output, nullptr);
        EXPECT_EQ(testing::treeSnapshot(extracted), expected) << c.name;
        fs::remove_all(extracted);
        EXPECT_EQ(run("7zz t -bd " + testing::quoted(output / c.name) + " >/dev/null 2>&1"), "")
            << c.name;
    }
    // Independent readers agree on the ZIP.
    const std::string zip = testing::quoted(output / "normal.zip");
    EXPECT_EQ(run("unzip -tq " + zip).rfind("No errors detected", 0), 0U);
    EXPECT_EQ(run("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                  "print(z.testzip()); print(sorted(z.namelist()))' " +
                  zip),
              // Folders that hold something are implied by their files, as the list file names
              // only files and empty folders.
              "None\n['Photos/a.txt', 'Photos/trip/b.bin', 'Photos/trip/empty/', 'Photos/" +
                  hangulNfc + ".txt']\n");
    // Names are stored in UTF-8 and marked so (flag bit 11), whatever a reader's code page.
    EXPECT_EQ(
        run("python3 -c 'import sys, zipfile; print([(i.filename, i.flag_bits & 0x800) "
            "for i in zipfile.ZipFile(sys.argv[1]).infolist() if not i.filename.isascii()])' " +
            zip),
        "[('Photos/" + hangulNfc + ".txt', 2048)]\n");
}

TEST_P(ArchiveCreationTest, ZipOfOneEmptyFolderHoldsThatFolder) {
    fs::create_directory(sources / "nothing");
    testing::writeFile(sources / "nothing" / ".DS_Store", "skipped");
    engine.create({sources / "nothing"}, output / "nothing.zip", ArchiveFormat::zip,
                  CompressionLevel::normal, 1, nullptr);
    EXPECT_EQ(
        run("python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).namelist())' " +
            testing::quoted(output / "nothing.zip")),
        "['nothing/']\n");
}

TEST_P(ArchiveCreationTest, RefusalsLeaveNothingBehind) {
    fs::create_directory(sources / "other");
    fs::create_directory(sources / "other" / "photos");
    fs::create_directory(sources / "composed");
    fs::create_directory(sources / "composed" / (hangulNfc + ".txt"));
    fs::create_symlink(photos, sources / "link");
    testing::writeFile(sources / ".DS_Store", "metadata");
    testing::writeFile(output / "taken.zip", "keep");
    fs::create_symlink(output / "nowhere", output / "dangling.zip");
    const fs::path withLink = sources / "withlink";
    fs::create_directories(withLink / "in");
    fs::create_symlink("/etc/passwd", withLink / "in" / "passwd");
    const fs::path withFifo = sources / "withfifo";
    fs::create_directory(withFifo);
    ::mkfifo((withFifo / "pipe").c_str(), 0600);
    const fs::path badName = sources / "bad";
    fs::create_directory(badName);
    testing::writeFile(badName / "caf\xE9.txt", "latin-1 name");
    // Names a terminal acts on: ESC, and CSI, its one-character C1 form.
    const fs::path escape = sources / "escape";
    fs::create_directory(escape);
    testing::writeFile(escape / "a\x1B[31mb.txt", "C0");
    const fs::path csi = sources / "csi";
    fs::create_directory(csi);
    testing::writeFile(csi / "a\xC2\x9B"
                             "31mb.txt",
                       "C1");

    const auto before = testing::treeSnapshot(output);
    const std::pair<std::pair<std::vector<fs::path>, fs::path>, std::string> cases[] = {
        {{{photos}, output / "taken.zip"}, std::string(ArchiveEngine::destinationExistsMessage)},
        {{{photos}, output / "dangling.zip"}, std::string(ArchiveEngine::destinationExistsMessage)},
        {{{}, output / "none.zip"}, std::string(ArchiveEngine::noSourcesMessage)},
        {{{sources}, sources / "Photos" / "inside.zip"},
         std::string(ArchiveSourceCopier::archiveInsideSourceMessage)},
        {{{sources / "link"}, output / "link.zip"},
         std::string(ArchiveSourceCopier::selectedSpecialMessage) + "link"},
        {{{withLink}, output / "nested.zip"},
         std::string(ArchiveSourceCopier::nestedSpecialMessage) + "withlink/in/passwd"},
        {{{withFifo}, output / "fifo.zip"},
         std::string(ArchiveSourceCopier::nestedSpecialMessage) + "withfifo/pipe"},
        {{{photos, sources / "other" / "photos"}, output / "case.zip"},
         std::string(ArchiveSourceCopier::duplicateSelectionMessage) + "photos"},
        {{{photos / (hangulNfd + ".txt"), sources / "composed" / (hangulNfc + ".txt")},
          output / "forms.zip"},
         std::string(ArchiveSourceCopier::duplicateSelectionMessage) + hangulNfc + ".txt"},
        {{{sources / ".DS_Store"}, output / "meta.zip"},
         filledMessage(ArchiveSourceCopier::metadataSelectionMessage, {".DS_Store"})},
        {{{badName}, output / "bytes.zip"}, std::string(ArchivePathSafety::invalidUtf8NameMessage)},
        {{{"/proc/self/status"}, output / "changing.zip"},
         std::string(ArchiveSourceCopier::sourceChangedMessage)},
        {{{photos}, output / "a:b.zip"}, std::string(ArchivePathSafety::unsafePathMessage)},
        {{{escape}, output / "escape.zip"}, std::string(ArchivePathSafety::unsafePathMessage)},
        {{{csi}, output / "csi.zip"}, std::string(ArchivePathSafety::unsafePathMessage)},
        {{{photos}, output / "csi\xC2\x9B.zip"}, std::string(ArchivePathSafety::unsafePathMessage)},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(failure(input.first, input.second), expected) << input.second;
        EXPECT_EQ(testing::treeSnapshot(output), before) << input.second;
    }
}

TEST_P(ArchiveCreationTest, WindowsNamesAreCheckedForZipOnly) {
    const std::string notOnWindows = "Windows에서 사용할 수 없는 파일 이름입니다: ";
    const std::pair<std::string, std::string> names[] = {
        {"con.txt", notOnWindows + "w/con.txt"},
        {"dot.", notOnWindows + "w/dot."},
        {"space ", notOnWindows + "w/space "},
        {"say \"hi\"", notOnWindows + "w/say \"hi\""},
    };
    for (const auto& [name, expected] : names) {
        const fs::path folder = sources / "w";
        fs::remove_all(folder);
        fs::create_directory(folder);
        testing::writeFile(folder / name, "x");
        EXPECT_EQ(failure({folder}, output / "w.zip"),
                  expected + "\nWindows와 공유할 파일의 이름을 바꾼 뒤 다시 압축해 주세요.");
        EXPECT_FALSE(FileLocation::exists(output / "w.zip"));
        EXPECT_EQ(failure({folder}, output / "w.7z", ArchiveFormat::sevenZip), "<succeeded>")
            << name;
        fs::remove(output / "w.7z");
    }
    // A colon is refused for every format: no archive of ours holds one.
    fs::create_directory(sources / "colon");
    testing::writeFile(sources / "colon" / "a:b", "x");
    EXPECT_EQ(failure({sources / "colon"}, output / "colon.7z", ArchiveFormat::sevenZip),
              ArchivePathSafety::unsafePathMessage);

    const fs::path both = sources / "both";
    fs::create_directories(both / "docs");
    fs::create_directories(both / "Docs");
    testing::writeFile(both / "docs" / "b.txt", "b");
    testing::writeFile(both / "Docs" / "a.txt", "a");
    // Names that differ only in case never reach the Windows check: the copy refuses them first,
    // for 7z as well.
    for (const char* name : {"both.zip", "both.7z"}) {
        EXPECT_EQ(failure({both}, output / name,
                          std::string_view(name).ends_with(".7z") ? ArchiveFormat::sevenZip
                                                                  : ArchiveFormat::zip),
                  ArchiveSourceCopier::tooManyOrDuplicateMessage);
    }
}

TEST_P(ArchiveCreationTest, CancellationAtEachStageLeavesNothing) {
    ASSERT_EQ(
        testing::shell("head -c 67108864 /dev/urandom > " + testing::quoted(photos / "random.bin")),
        0);
    const auto before = testing::treeSnapshot(output);
    const std::string stages[] = {"파일을 확인하고 준비하는 중…", "처리 중…",
                                  "압축 결과를 검사하는 중…"};
    for (const std::string& stage : stages) {
        EXPECT_THROW(engine.create({photos}, output / "photos.zip", ArchiveFormat::zip,
                                   CompressionLevel::normal, 1,
                                   [&](const ArchiveProgress& p) {
                                       if (p.message == stage) {
                                           engine.cancel();
                                       }
                                   }),
                     OperationCancelled)
            << stage;
        EXPECT_EQ(testing::treeSnapshot(output), before) << stage;
    }
}

// The caller hears of the archive the moment it is in place, while the staging folder is still
// there to be removed; the operation returns only once it is gone (the fixture checks that).
TEST_P(ArchiveCreationTest, ReportsThePublishedArchiveBeforeItsStagingIsRemoved) {
    const fs::path target = output / "photos.zip";
    std::vector<ArchiveProgress> reports;
    bool inPlaceWithStaging = false;
    engine.create({photos}, target, ArchiveFormat::zip, CompressionLevel::fast, 1,
                  [&](const ArchiveProgress& p) {
                      reports.push_back(p);
                      if (p.kind == ArchiveProgress::Kind::published) {
                          bool staging = false;
                          for (const fs::path& parent : {output, temporary.path()}) {
                              for (const std::string& name : testing::folderNames(parent)) {
                                  staging = staging || name.starts_with(".corvid-");
                              }
                          }
                          inPlaceWithStaging = staging && fs::is_regular_file(target);
                      }
                  });
    ASSERT_GE(reports.size(), 2U);
    // With it, what was left out: the fixture's metadata file.
    EXPECT_EQ(reports[reports.size() - 2],
              (ArchiveProgress{1.0, "", ArchiveProgress::Kind::published, target,
                               LeftOutItems{1, {"Photos/.DS_Store"}}}));
    EXPECT_EQ(reports.back(), (ArchiveProgress{1.0, "압축 완료"}));
    EXPECT_TRUE(inPlaceWithStaging);
}

// Cancelled while the files of the private copy are being copied on several threads, with
// copies running and waiting: none of them writes anything after the operation has ended.
TEST_P(ArchiveCreationTest, CancellationDuringTheParallelCopyLeavesNothing) {
    for (int folder = 0; folder < 8; ++folder) {
        const fs::path many = photos / ("many-" + std::to_string(folder));
        fs::create_directory(many);
        for (int file = 0; file < 500; ++file) {
            testing::writeFile(many / ("f-" + std::to_string(file) + ".txt"),
                               std::string(1000 + file, 'm'));
        }
    }
    const auto before = testing::treeSnapshot(output);
    std::atomic<bool> stop = false;
    std::thread canceller([&] {
        // Cancel as soon as one copy of the first large folder has been made.
        while (!stop) {
            for (const fs::path& parent : {output, temporary.path()}) {
                for (const std::string& name : testing::folderNames(parent)) {
                    std::error_code error;
                    if (name.starts_with(".corvid-") &&
                        fs::exists(parent / name / "Input" / "Photos" / "many-0" / "f-0.txt",
                                   error)) {
                        engine.cancel();
                        return;
                    }
                }
            }
        }
    });
    EXPECT_THROW(engine.create({photos}, output / "photos.zip", ArchiveFormat::zip,
                               CompressionLevel::fast, 1, nullptr),
                 OperationCancelled);
    stop = true;
    canceller.join();
    EXPECT_EQ(testing::treeSnapshot(output), before);
}

// Names macOS leaves beside a person's files mean nothing here: they stay out of the archive,
// and the caller learns which were left out.
TEST_P(ArchiveCreationTest, LeavesOutWhatOtherSystemsLeaveAndSaysWhich) {
    testing::writeFile(photos / "trip" / "._b.bin", "resource fork");
    fs::create_directories(photos / "__MACOSX" / "Photos");
    testing::writeFile(photos / "__MACOSX" / "Photos" / "._a.txt", "resource fork");
    const CreatedArchive created = engine.create(
        {photos}, output / "photos.zip", ArchiveFormat::zip, CompressionLevel::fast, 1, nullptr);
    EXPECT_EQ(created.path, output / "photos.zip");
    // In visiting order; a left-out folder counts once, with nothing of what it holds.
    EXPECT_EQ(created.leftOut,
              (LeftOutItems{3, {"Photos/.DS_Store", "Photos/__MACOSX", "Photos/trip/._b.bin"}}));
    EXPECT_EQ(ArchiveSourceCopier::leftOutNote(created.leftOut),
              "다른 운영체제의 부가 파일 3개(.DS_Store, __MACOSX 등)는 넣지 않았습니다.");
    EXPECT_EQ(testing::sortedPaths(engine.list(output / "photos.zip")),
              (std::vector<std::string>{"Photos/a.txt", "Photos/trip/b.bin", "Photos/trip/empty/",
                                        "Photos/" + hangulNfc + ".txt"}));
}

// Where the private copy of the sources went, seen while the engine compresses: "Input" in a
// staging folder beside the archive, or in one of the temporary folder.
class CopyPlaceTest : public ArchiveCreationTest {
protected:
    std::string copyPlaceOf(const std::vector<fs::path>& items, const fs::path& destination,
                            CompressionLevel level = CompressionLevel::fast) {
        std::string place = "<none>";
        const std::string outcome = testing::messageOf([&] {
            engine.create(items, destination, ArchiveFormat::zip, level, 1,
                          [&](const ArchiveProgress& p) {
                              if (p.message == ArchiveEngine::compressingMessage) {
                                  place = inputFolderIn(output)              ? "beside the archive"
                                          : inputFolderIn(temporaryFolder()) ? "temporary folder"
                                                                             : "<neither>";
                              }
                          });
        });
        return outcome == "<succeeded>" ? place : outcome;
    }

    fs::path temporaryFolder() const { return fs::canonical(temporary.path()); }

    static bool inputFolderIn(const fs::path& folder) {
        for (const std::string& name : testing::folderNames(folder)) {
            if (name.starts_with(".corvid-") && fs::is_directory(folder / name / "Input")) {
                return true;
            }
        }
        return false;
    }

    // Whether a reflink from the sources' folder into the destination shares extents here (on
    // btrfs or XFS; not on ext4 or tmpfs).
    bool reflinksIntoOutput() {
        testing::writeFile(photos / "large.bin", std::string(4 << 20, 'L'));
        const FileDescriptor source(::open((photos / "large.bin").c_str(), O_RDONLY | O_CLOEXEC));
        const FileDescriptor there(::open(output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return platform::canShareExtents(source.get(), there.get());
    }

    std::string shortOf(const fs::path& folder) const {
        return "‘" + (folder == temporaryFolder() ? std::string("임시 폴더") : folder.string()) +
               "’에 저장 공간이 부족합니다. 약 ";
    }
};

TEST_P(CopyPlaceTest, TheCopyGoesWhereThereIsRoomAndOnlyTheArchiveBesideIt) {
    if (GetParam() == Policy::direct && reflinksIntoOutput()) {
        GTEST_SKIP() << "a reflink beside the archive costs nothing here; see the next test";
    }
    constexpr std::uint64_t roomy = 1ULL << 30;
    // Below the reserve the temporary folder keeps for the rest of the system.
    constexpr std::uint64_t belowReserve = 100ULL << 20;
    constexpr std::uint64_t tiny = 50'000;
    const bool direct = GetParam() == Policy::direct;
    struct Case {
        std::uint64_t temporaryFree;
        std::uint64_t destinationFree;
        CompressionLevel level;
        std::string expected; // the place, or how the refusal starts
    };
    const Case cases[] = {
        // Full copies go to the temporary folder when it has room.
        {roomy, roomy, CompressionLevel::fast, "temporary folder"},
        // Else beside the archive, where there is room for both (under appSandbox everything is
        // made in the temporary folder, which has none).
        {belowReserve, roomy, CompressionLevel::fast,
         direct ? "beside the archive" : shortOf(temporaryFolder())},
        // Room nowhere: the destination is named, with what is missing there.
        {belowReserve, tiny, CompressionLevel::fast, shortOf(direct ? output : temporaryFolder())},
        // A stored archive is as large as its sources: it must fit beside the destination.
        {roomy, tiny, CompressionLevel::store, shortOf(output)},
        // A compressed one's size is known only once it is made.
        {roomy, tiny, CompressionLevel::fast, "temporary folder"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index++);
        testing::FreeSpace space(roomy);
        space.set(temporaryFolder(), c.temporaryFree);
        space.set(output, c.destinationFree);
        const fs::path target = output / ("photos-" + std::to_string(index) + ".zip");
        const std::string outcome = copyPlaceOf({photos}, target, c.level);
        EXPECT_TRUE(outcome.starts_with(c.expected)) << outcome;
        if (c.expected.starts_with("‘")) {
            EXPECT_TRUE(outcome.ends_with("를 더 확보하거나 다른 위치를 선택해 주세요."))
                << outcome;
            EXPECT_FALSE(FileLocation::exists(target));
        } else {
            EXPECT_TRUE(fs::is_regular_file(target));
        }
    }
}

// Where the machine's folders can share extents (btrfs, XFS), the copy beside the archive costs
// nothing but its small files: it goes there although nothing else fits the temporary folder.
TEST_P(CopyPlaceTest, AReflinkOnTheSourcesFileSystemCostsNothing) {
    if (GetParam() == Policy::appSandbox) {
        GTEST_SKIP() << "under appSandbox everything is made in the temporary folder";
    }
    if (!reflinksIntoOutput()) {
        GTEST_SKIP() << "the sources' and the destination's folders cannot share extents here";
    }
    // Room for the archive and the small files, not for a full copy of the large one.
    testing::FreeSpace space(1ULL << 30);
    space.set(temporaryFolder(), 1 << 20);
    space.set(output, 2 << 20);
    EXPECT_EQ(copyPlaceOf({photos}, output / "photos.zip"), "beside the archive");
}

CORVID_BOTH_POLICIES(ArchiveCreationTest);
CORVID_BOTH_POLICIES(CopyPlaceTest);

} // namespace
} // namespace corvid
