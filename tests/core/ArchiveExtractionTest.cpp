// Extraction and testing of real archives made at test time, under both policies: results are
// exactly the archive's entries under a free name, and every refusal, failure or cancellation
// leaves the destination as it was.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "EngineTestSupport.hpp"
#include "core/ArchiveEngine.hpp"
#include "core/ArchivePathSafety.hpp"
#include "core/ExtractionGroups.hpp"
#include "core/Platform.hpp"
#include "core/StorageCapacity.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;
using testing::Policy;

// Writers of archives with work to share among engine runs: members of random bytes, which no
// run can inflate faster than it reads them.
const std::string sharedWorkWriters = testing::legacyArchiveWriters + R"(
import random
noise = random.Random(25).randbytes
megabytes = 1 << 20
def deflated_zip(path, items):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as archive:
        for name, data in items:
            archive.writestr(name, data if data is not None else '')
)";

// Every item below `root` as treeSnapshot describes it, with its mode and, for a file, the time
// the engine gave it: two equal results hold the same entries, byte for byte.
std::map<std::string, std::string> entriesOf(const fs::path& root) {
    // treeSnapshot describes each item by kind and, for files, contents. The loop adds mode bits
    // and file times so that two results compare on more than content.
    std::map<std::string, std::string> items = testing::treeSnapshot(root);
    for (auto& [relative, description] : items) {
        struct stat status {};
        // lstat reads the item itself rather than a link's target. A failed call is recorded, and
        // the item keeps a zeroed mode.
        if (::lstat((root / relative).c_str(), &status) != 0) {
            ADD_FAILURE() << relative;
        }
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, written in
        // decimal: a mode of 0644 appears as 420.
        description += ", mode " + std::to_string(status.st_mode & 07777);
        if (S_ISREG(status.st_mode)) {
            // Only regular files get their modification seconds; folders are compared by mode
            // alone.
            description += ", modified " + std::to_string(status.st_mtim.tv_sec);
        }
    }
    return items;
}

class ArchiveExtractionTest : public testing::BothPoliciesTest {
protected:
    void SetUp() override {
        // The source tree holds a small top file, a 5000-byte file in docs, a file with a
        // non-ASCII name and an empty nested folder. notes.txt sits beside the tree for the
        // single-stream tests.
        source = sources.path() / "tree";
        fs::create_directories(source / "docs" / "empty");
        testing::writeFile(source / "a.txt", "alpha");
        testing::writeFile(source / "docs" / "b.txt", std::string(5000, 'b'));
        testing::writeFile(source / "docs" / "\xED\x95\x9C\xEA\xB8\x80.txt", "hangul");
        testing::writeFile(sources.path() / "notes.txt", std::string(12345, 'n'));
        // The destination is taken in canonical form. keep.txt lets each test check that content
        // already there survives.
        destination = fs::canonical(destinationFolder.path());
        testing::writeFile(destination / "keep.txt", "already here");
        watch(destination);
    }

    // Runs a set-up command in the sources folder.
    void make(const std::string& command) {
        // The command runs in a subshell in the sources folder with all its output discarded. A
        // failing status stops the test and names the command.
        ASSERT_EQ(testing::shell("cd " + testing::quoted(sources.path()) + " && (" + command +
                                 ") >/dev/null 2>&1"),
                  0)
            << command;
    }

    void python(const std::string& program) {
        // The program runs through python3 -c in the sources folder, quoted once for the shell.
        ASSERT_EQ(testing::shell("cd " + testing::quoted(sources.path()) + " && python3 -c " +
                                 testing::quoted(program)),
                  0);
    }

    // corrupt.zip: good.zip (stored, not deflated) with bytes of a member changed, so its
    // checksum fails.
    void makeCorruptZip() {
        // The search for 64 consecutive 'b' bytes needs good.zip stored with -mx0, since deflated
        // data would not hold them raw. Overwriting them with 'c' keeps the size but breaks the
        // checksum of docs/b.txt, which is the entry the damage message names.
        ASSERT_NO_FATAL_FAILURE(python("data = bytearray(open('good.zip', 'rb').read())\n"
                                       "offset = data.find(b'b' * 64)\n"
                                       "assert offset >= 0\n"
                                       "data[offset:offset + 64] = b'c' * 64\n"
                                       "open('corrupt.zip', 'wb').write(bytes(data))\n"));
    }

    void sharedWork(const std::string& program) {
        // The shared writers are prepended, so programs can call deflated_zip, legacy_zip and
        // noise.
        ASSERT_NO_FATAL_FAILURE(python(sharedWorkWriters + program));
    }

    // Whether extraction shares `archive` among two runs; only with two processors to run them.
    bool extractedSideBySide(const fs::path& archive) {
        // Lists the archive and asks ExtractionGroups to split its entries into two groups. A
        // value means the extraction can be shared.
        return ExtractionGroups::split(engine.list(archive).entries, 2).has_value();
    }

    std::string extractFailure(const fs::path& archive) {
        // messageOf returns the error text of the failed extraction.
        return testing::messageOf([&] { engine.extract(archive, destination, nullptr); });
    }

    testing::TemporaryFolder sources;
    testing::TemporaryFolder destinationFolder;
    fs::path source;
    fs::path destination;
};

TEST_P(ArchiveExtractionTest, ResultHoldsExactlyTheArchiveEntriesUnderItsStem) {
    ASSERT_NO_FATAL_FAILURE(
        make("cd tree && 7zz a -tzip -bd ../tree.zip . && 7zz a -t7z -bd ../tree.7z . && "
             "tar -cf ../tree.tar . && tar -czf ../tree.tgz . && tar -cJf ../tree.tar.xz ."));
    // Every format must reproduce exactly the source tree's snapshot.
    const auto expected = testing::treeSnapshot(source);
    // Each result stays in the destination, so after the first extraction the stem "tree" is
    // taken. Every later one gets the next free counter, from "tree (2)" up to "tree (5)".
    const std::pair<std::string, std::string> archives[] = {{"tree.zip", "tree"},
                                                            {"tree.7z", "tree (2)"},
                                                            {"tree.tar", "tree (3)"},
                                                            {"tree.tgz", "tree (4)"},
                                                            {"tree.tar.xz", "tree (5)"}};
    for (const auto& [name, folder] : archives) {
        std::vector<ArchiveProgress> reports;
        const fs::path result =
            engine.extract(sources.path() / name, destination,
                           [&](const ArchiveProgress& p) { reports.push_back(p); });
        EXPECT_EQ(result, destination / folder) << name;
        EXPECT_EQ(testing::treeSnapshot(result), expected) << name;
        // At least three reports are expected: an opening one with no fraction, at least one
        // engine report, and a closing one at fraction 1.0.
        ASSERT_GE(reports.size(), 3U);
        EXPECT_EQ(reports.front(),
                  (ArchiveProgress{std::nullopt, "압축 파일의 경로와 용량을 확인하는 중…"}));
        EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const ArchiveProgress& p) {
            return p.kind == ArchiveProgress::Kind::engine;
        })) << name;
        EXPECT_EQ(reports.back(), (ArchiveProgress{1.0, "압축 풀기 완료"}));
    }
    EXPECT_EQ(testing::readFile(destination / "keep.txt"), "already here");
}

TEST_P(ArchiveExtractionTest, SingleStreamBecomesAFolderHoldingTheDecodedFile) {
    ASSERT_NO_FATAL_FAILURE(make("gzip -k notes.txt"));
    // gzip -k keeps notes.txt, so its snapshot can be compared with the decoded copy.
    const fs::path result = engine.extract(sources.path() / "notes.txt.gz", destination, nullptr);
    // The single decoded file goes into a folder named after the stem, and that folder holds the
    // file under the same name.
    EXPECT_EQ(result, destination / "notes.txt");
    EXPECT_EQ(testing::treeSnapshot(result),
              (std::map<std::string, std::string>{
                  {"notes.txt", testing::treeSnapshot(sources.path()).at("notes.txt")}}));
}

TEST_P(ArchiveExtractionTest, TakenNamesAreNeverReplaced) {
    ASSERT_NO_FATAL_FAILURE(make("cd tree && 7zz a -tzip -bd ../photos.zip a.txt"));
    // "photos" is taken by a folder and "photos (2)" by a plain file. Both count as taken, so the
    // first free name is "photos (3)".
    fs::create_directory(destination / "photos");
    testing::writeFile(destination / "photos" / "mine.txt", "mine");
    testing::writeFile(destination / "photos (2)", "a file also takes the name");
    const auto before = testing::treeSnapshot(destination);

    EXPECT_EQ(engine.extract(sources.path() / "photos.zip", destination, nullptr),
              destination / "photos (3)");
    auto after = testing::treeSnapshot(destination);
    // erase returns 1 for each key removed. A total of 2 means exactly the new folder and its one
    // file were added, and after removing them everything else matches.
    EXPECT_EQ(after.erase("photos (3)") + after.erase("photos (3)/a.txt"), 2U);
    EXPECT_EQ(after, before);
}

TEST_P(ArchiveExtractionTest, HostileOrBrokenArchivesLeaveTheDestinationAsItWas) {
    // good.zip is stored, locked.zip needs a password, and symlink.tar holds a link to an absolute
    // path beside a.txt.
    ASSERT_NO_FATAL_FAILURE(make(
        "cd tree && 7zz a -tzip -mx0 -bd ../good.zip . && zip -q -P secret ../locked.zip a.txt && "
        "ln -s /etc/passwd link && tar -cf ../symlink.tar link a.txt"));
    // These archives carry a parent-directory path, an absolute path, and a name with the control
    // character U+009B. They also hold two names that differ only in letter case, one name in both
    // composed and decomposed forms, and tar members of hard-link, character-device and FIFO type.
    ASSERT_NO_FATAL_FAILURE(python(R"(
import tarfile, zipfile, unicodedata
with zipfile.ZipFile('dotdot.zip', 'w') as z:
    z.writestr('../x', 'escape')
with zipfile.ZipFile('absolute.zip', 'w') as z:
    z.writestr(zipfile.ZipInfo('/abs'), 'absolute')
with zipfile.ZipFile('csi.zip', 'w') as z:
    z.writestr('a\u009b31mb.txt', 'a terminal acts on U+009B')
with zipfile.ZipFile('case.zip', 'w') as z:
    z.writestr('Read.me', 'a'); z.writestr('READ.ME', 'b')
name = '\uD55C\uAE00.txt'
with zipfile.ZipFile('forms.zip', 'w') as z:
    z.writestr(unicodedata.normalize('NFD', name), 'd'); z.writestr(name, 'c')
for label, kind in [('hard', tarfile.LNKTYPE), ('device', tarfile.CHRTYPE),
                    ('fifo', tarfile.FIFOTYPE)]:
    with tarfile.open(label + '.tar', 'w') as t:
        item = tarfile.TarInfo(label)
        item.type, item.devmajor, item.linkname = kind, 8, 'a.txt'
        t.addfile(item)
)"));
    ASSERT_NO_FATAL_FAILURE(makeCorruptZip());
    const std::string damaged = "‘corrupt.zip’이(가) 손상되었거나 끝까지 받아지지 않았습니다 "
                                "(손상된 항목: ‘docs/b.txt’).";
    const std::string unsafe(ArchivePathSafety::unsafePathMessage);
    const std::string duplicate = "이름이 중복되거나 대소문자만 다른 경로가 포함되어 있습니다.";
    const std::string link = "링크 또는 특수 파일이 포함된 압축 파일은 지원하지 않습니다.";
    // Each archive is paired with the start of its expected message. starts_with lets a message
    // carry further detail after it.
    const std::pair<std::string, std::string> cases[] = {
        {"dotdot.zip", unsafe},
        {"absolute.zip", unsafe},
        {"csi.zip", unsafe},
        {"case.zip", duplicate},
        {"forms.zip", duplicate},
        {"symlink.tar", link},
        {"hard.tar", link},
        {"device.tar", "장치 파일이 포함된 압축 파일은 지원하지 않습니다."},
        {"fifo.tar", "심볼릭 링크 또는 특수 파일이 포함되어 있습니다."},
        {"locked.zip", std::string(passwordProtectedMessage)},
        {"corrupt.zip", damaged},
    };
    const auto before = testing::treeSnapshot(destination);
    for (const auto& [name, expected] : cases) {
        const std::string message = extractFailure(sources.path() / name);
        EXPECT_TRUE(message.starts_with(expected)) << name << ": " << message;
        // After every case the destination matches the snapshot taken before the first extraction,
        // so nothing is left behind.
        EXPECT_EQ(testing::treeSnapshot(destination), before) << name;
    }
}

TEST_P(ArchiveExtractionTest, NearlyFullDestinationIsRefusedBeforeExtracting) {
    ASSERT_NO_FATAL_FAILURE(
        make("head -c 67108864 /dev/zero > zeros.bin && 7zz a -tzip -bd zeros.zip zeros.bin"));
    const auto before = testing::treeSnapshot(destination);
    const testing::FreeSpace eightMebibytes(8 << 20);
    // The sentence names the folder short of space and what is missing there, rounded up: for
    // the extraction, 64 MiB of content and the 128 MiB reserve less the 8 MiB free; under
    // appSandbox the private copy of the archive (its few kilobytes and the reserve) goes into
    // the temporary folder first.
    const std::string expected =
        GetParam() == Policy::direct
            ? "‘" + destination.string() + "’에 저장 공간이 부족합니다. 약 193 MB를"
            : std::string("‘임시 폴더’에 저장 공간이 부족합니다. 약 126 MB를");
    // Worked numbers: under direct, 64 MiB plus 128 MiB less 8 MiB is 184 MiB, which is 192.9 MB
    // and rounds up to 193. Under appSandbox, 128 MiB less 8 MiB is 120 MiB, about 125.8 MB;
    // adding the archive's kilobytes and rounding up gives 126.
    EXPECT_EQ(extractFailure(sources.path() / "zeros.zip"),
              expected + " 더 확보하거나 다른 위치를 선택해 주세요.");
    // The refusal comes before anything is written to the destination.
    EXPECT_EQ(testing::treeSnapshot(destination), before);
}

TEST_P(ArchiveExtractionTest, CancellationAtEachStageLeavesNothing) {
    // 128 MiB stored with -mx0 keeps the engine run long enough for a cancel to arrive during it.
    ASSERT_NO_FATAL_FAILURE(
        make("head -c 134217728 /dev/zero > big.bin && 7zz a -tzip -mx0 -bd big.zip big.bin"));
    const auto before = testing::treeSnapshot(destination);

    // During the engine run: at its first percentage.
    EXPECT_THROW(engine.extract(sources.path() / "big.zip", destination,
                                [&](const ArchiveProgress& p) {
                                    if (p.message == "처리 중…") {
                                        // The cancel is issued from inside the progress callback,
                                        // on the thread that is running the extraction.
                                        engine.cancel();
                                    }
                                }),
                 OperationCancelled);
    EXPECT_EQ(testing::treeSnapshot(destination), before);

    if (GetParam() == Policy::appSandbox) {
        // During the copy out of the private staging folder, which is the only time a staging
        // folder appears in the destination under this policy.
        std::atomic<bool> stop = false;
        // The poller scans the destination's folder names until a staging folder appears, then
        // cancels once and returns.
        std::thread canceller([&] {
            while (!stop) {
                for (const std::string& name : testing::folderNames(destination)) {
                    if (name.starts_with(".corvid-")) {
                        engine.cancel();
                        return;
                    }
                }
            }
        });
        EXPECT_THROW(engine.extract(sources.path() / "big.zip", destination, nullptr),
                     OperationCancelled);
        // If the extraction ends without the poller seeing a staging folder, the flag lets the
        // poller leave its loop before join.
        stop = true;
        canceller.join();
        EXPECT_EQ(testing::treeSnapshot(destination), before);
    }
}

TEST_P(ArchiveExtractionTest, ParallelExtractionEqualsTheSequentialOne) {
    if (platform::activeProcessorCount() < 2) {
        GTEST_SKIP() << "one processor: extraction always runs as one";
    }
    // Folders that both runs write into, one folder whole in one run, an empty folder, and
    // names stored in a legacy code page, which the runs write under their stored spelling.
    ASSERT_NO_FATAL_FAILURE(sharedWork(R"(
deflated_zip('mixed.zip',
    [('big/', None), ('big/one.bin', noise(3 * megabytes)), ('docs/', None)]
    + [(f'docs/note-{i}.txt', f'note {i} ' * 40) for i in range(200)]
    + [('docs/empty/', None), ('big/two.bin', noise(3 * megabytes)),
       ('deep/a/b/c.bin', noise(2 * megabytes)), ('top.txt', 'top')])
legacy_zip('windows.zip', 'cp949',
    [('문서/', None), ('문서/하나.bin', noise(3 * megabytes)), ('문서/빈 폴더/', None),
     ('문서/둘.bin', noise(3 * megabytes)), ('사진/바다.txt', b'sea')])
)"));
    for (const char* name : {"mixed.zip", "windows.zip"}) {
        SCOPED_TRACE(name);
        const fs::path archive = sources.path() / name;
        // Both archives must actually split; otherwise the comparison below would set one run
        // against another single run.
        ASSERT_TRUE(extractedSideBySide(archive));
        // The last argument is the run count: 1 here and 2 below. Each result lands under a fresh
        // name beside the other.
        const fs::path sequential = engine.extract(archive, destination, nullptr, std::nullopt, 1);
        std::vector<double> fractions;
        const fs::path parallel = engine.extract(
            archive, destination,
            [&](const ArchiveProgress& p) {
                if (p.kind == ArchiveProgress::Kind::engine) {
                    // Only engine reports are collected, and each of them carries a fraction.
                    fractions.push_back(*p.fraction);
                }
            },
            std::nullopt, 2);
        // entriesOf compares modes and file times as well as content, so the parallel result must
        // match the sequential one in all of them.
        EXPECT_EQ(entriesOf(parallel), entriesOf(sequential));
        // One bar for all the runs: it only moves forward, and never past the end.
        EXPECT_FALSE(fractions.empty());
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
        EXPECT_LE(fractions.empty() ? 0 : fractions.back(), 1.0);
    }
}

TEST_P(ArchiveExtractionTest, NamesThatLookLikeWildcardsExtractExactlyThoseEntries) {
    if (platform::activeProcessorCount() < 2) {
        GTEST_SKIP() << "one processor: extraction always runs as one";
    }
    // The names that read as patterns go to one run, the names they would match to the other.
    ASSERT_NO_FATAL_FAILURE(sharedWork(R"(
patterns = ['*', '?', '[ab].txt', 'a*b.txt', 'a?b.txt', '-x.txt', '@y.txt', '"q"', ' lead',
            'trail ', 'sub/*']
plain = ['a.txt', 'b.txt', 'ab.txt', 'aab.txt', 'axb.txt', 'y.txt', 'sub/a']
deflated_zip('patterns.zip', [('one.bin', noise(3 * megabytes))]
    + [(name, 'pattern ' + name) for name in patterns]
    + [('two.bin', noise(3 * megabytes + 1000))] + [(name, 'plain ' + name) for name in plain])
)"));
    const fs::path archive = sources.path() / "patterns.zip";
    const ArchiveSummary summary = engine.list(archive);
    const std::optional<ExtractionGroups> split = ExtractionGroups::split(summary.entries, 2);
    ASSERT_TRUE(split.has_value());
    // groupOf returns the index of the group that holds a name, or groups.size() when no group
    // does.
    const auto groupOf = [&](const std::string& name) {
        for (std::size_t group = 0; group < split->groups.size(); ++group) {
            const std::vector<std::string>& names = split->groups[group].names;
            if (std::find(names.begin(), names.end(), name) != names.end()) {
                return group;
            }
        }
        return split->groups.size();
    };
    ASSERT_LT(groupOf("*"), split->groups.size());
    EXPECT_NE(groupOf("*"), groupOf("a.txt"));
    EXPECT_NE(groupOf("sub/*"), groupOf("sub/a"));

    const fs::path result = engine.extract(archive, destination, nullptr, std::nullopt, 2);
    const std::map<std::string, std::string> produced = testing::treeSnapshot(result);
    std::vector<std::string> paths;
    for (const auto& [path, description] : produced) {
        // Folders get a trailing slash, so the paths compare with the listing's own entries.
        paths.push_back(description == "folder" ? path + "/" : path);
    }
    // The listing's entries, and the folder "sub" that they imply.
    std::vector<std::string> expected = testing::sortedPaths(summary);
    expected.push_back("sub/");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);
    // Each pattern-like name yields the file that holds exactly that name, with its own content
    // rather than that of any name it would match.
    for (const std::string name : {"*", "?", "[ab].txt", "a*b.txt", " lead", "\"q\"", "sub/*"}) {
        EXPECT_EQ(produced.at(name), "file pattern " + name);
    }
    for (const std::string name : {"a.txt", "ab.txt", "y.txt", "sub/a"}) {
        EXPECT_EQ(produced.at(name), "file plain " + name);
    }
}

TEST_P(ArchiveExtractionTest, FailureOfOneRunSideBySideLeavesNothingAndNoProcess) {
    if (platform::activeProcessorCount() < 2) {
        GTEST_SKIP() << "one processor: extraction always runs as one";
    }
    ASSERT_NO_FATAL_FAILURE(sharedWork(R"(
deflated_zip('pair.zip', [('one.bin', noise(3 * megabytes)), ('two.bin', noise(3 * megabytes))])
)"));
    // The real engine, except in the run whose names include two.bin: that one fails.
    const fs::path standIn = sources.path() / "7zz";
    // The script reads every list-file argument written as -i@path and fails with a data error
    // when that list names two.bin. Otherwise it hands all its arguments to the installed 7zz.
    testing::writeFile(standIn, "#!/bin/sh\n"
                                "for argument in \"$@\"; do\n"
                                "  case \"$argument\" in -i@*)\n"
                                "    while IFS= read -r line; do\n"
                                "      case \"$line\" in *two.bin*)\n"
                                "        echo 'ERROR: Data Error : two.bin' >&2; exit 2 ;;\n"
                                "      esac\n"
                                "    done < \"${argument#-i@}\" ;;\n"
                                "  esac\n"
                                "done\n"
                                "exec " CORVID_TEST_SYSTEM_7ZZ " \"$@\"\n");
    fs::permissions(standIn, fs::perms::owner_all);
    ArchiveEngine standInEngine(standIn, GetParam(), testing::launcher);
    const auto before = testing::treeSnapshot(destination);

    // The message names the archive and the damaged entry, then, after a newline, carries the
    // failing run's error output.
    EXPECT_EQ(testing::messageOf([&] {
                  standInEngine.extract(sources.path() / "pair.zip", destination, nullptr,
                                        std::nullopt, 2);
              }),
              "‘pair.zip’이(가) 손상되었거나 끝까지 받아지지 않았습니다 (손상된 항목: "
              "‘two.bin’). 원본 파일을 다시 받아 주세요.\nERROR: Data Error : two.bin");
    // Although the other run succeeded, its output is gone too, and no engine process remains.
    EXPECT_EQ(testing::treeSnapshot(destination), before);
    EXPECT_TRUE(testing::hasNoChildren());
    // As one run, the stand-in is the real engine.
    EXPECT_EQ(testing::messageOf([&] {
                  // On success messageOf yields the returned path as text, here the new "pair"
                  // folder.
                  return standInEngine.extract(sources.path() / "pair.zip", destination, nullptr,
                                               std::nullopt, 1);
              }),
              (destination / "pair").string());
}

TEST_P(ArchiveExtractionTest, CancellingRunsSideBySideLeavesNothingAndNoProcess) {
    if (platform::activeProcessorCount() < 2) {
        GTEST_SKIP() << "one processor: extraction always runs as one";
    }
    ASSERT_NO_FATAL_FAILURE(python(R"(
import zipfile
with zipfile.ZipFile('zeros.zip', 'w') as archive:
    for name in ['one.bin', 'two.bin']:
        archive.writestr(name, bytes(64 << 20))
)"));
    ASSERT_TRUE(extractedSideBySide(sources.path() / "zeros.zip"));
    const auto before = testing::treeSnapshot(destination);
    EXPECT_THROW(engine.extract(
                     sources.path() / "zeros.zip", destination,
                     [&](const ArchiveProgress& p) {
                         if (p.kind == ArchiveProgress::Kind::engine) {
                             // The first engine report, from whichever run sends it, cancels the
                             // whole extraction. Both runs' output and processes must then be
                             // gone.
                             engine.cancel();
                         }
                     },
                     std::nullopt, 2),
                 OperationCancelled);
    EXPECT_EQ(testing::treeSnapshot(destination), before);
    EXPECT_TRUE(testing::hasNoChildren());
}

// Every item below `root` as "path" or "path/" for a folder, sorted.
std::vector<std::string> producedPaths(const fs::path& root) {
    std::vector<std::string> paths;
    // treeSnapshot is a std::map, so the paths come out sorted by name.
    for (const auto& [path, description] : testing::treeSnapshot(root)) {
        paths.push_back(description == "folder" ? path + "/" : path);
    }
    return paths;
}

TEST_P(ArchiveExtractionTest, ChosenEntriesExtractExactlyThoseInEveryFormat) {
    // Names that read as patterns or switches beside the names they would match; "docs" holds a
    // folder of its own, "deep" is a folder the ZIP only implies.
    ASSERT_NO_FATAL_FAILURE(python(R"(
import os
for name, data in [('*', 'star'), ('[a].txt', 'bracket'), ('a.txt', 'plain a'), ('-x', 'dash'),
                   ('x', 'plain x'), ('docs/b.txt', 'b'), ('docs/empty/', None),
                   ('docs/inner/c.txt', 'c'), ('deep/er/d.txt', 'd'), ('docsx.txt', 'near')]:
    path = os.path.join('chosen', name)
    os.makedirs(os.path.dirname(path) if data is not None else path, exist_ok=True)
    if data is not None:
        open(path, 'w').write(data)
)"));
    // The same tree is packed as ZIP, 7z, tar and gzipped tar, so every case runs against each
    // format.
    ASSERT_NO_FATAL_FAILURE(
        make("cd chosen && 7zz a -tzip -bd ../chosen.zip . && 7zz a -t7z -bd ../chosen.7z . && "
             "tar -cf ../chosen.tar . && tar -czf ../chosen.tgz ."));
    // implied.zip holds file entries only, so "deep" and "deep/er" exist only as leading parts of
    // those names.
    ASSERT_NO_FATAL_FAILURE(python(R"(
import zipfile
with zipfile.ZipFile('implied.zip', 'w') as archive:
    archive.writestr('deep/er/d.txt', 'd')
    archive.writestr('deep/e.txt', 'e')
    archive.writestr('top.txt', 'top')
)"));
    struct Case {
        std::vector<std::string> chosen;
        std::vector<std::string> produced;
    };
    // In the first case, pattern-like names give only themselves. In the second, a folder given
    // with a trailing slash brings its whole subtree. In the third, chosen entries bring their
    // parent folders and nothing else of them, and "docs/inner" without a slash brings its
    // contents.
    const std::vector<Case> cases = {
        {{"*", "[a].txt", "-x"}, {"*", "-x", "[a].txt"}},
        {{"docs/"}, {"docs/", "docs/b.txt", "docs/empty/", "docs/inner/", "docs/inner/c.txt"}},
        {{"docs/inner/c.txt", "docs/inner", "deep/er/d.txt"},
         {"deep/", "deep/er/", "deep/er/d.txt", "docs/", "docs/inner/", "docs/inner/c.txt"}},
    };
    for (const char* name : {"chosen.zip", "chosen.7z", "chosen.tar", "chosen.tgz"}) {
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string(name) + " " + test.chosen.front());
            const fs::path result = engine.extractEntries(sources.path() / name, test.chosen,
                                                          destination, nullptr);
            // Each result is a new folder directly in the destination, named from the archive's
            // stem, with a counter once that name is taken.
            EXPECT_EQ(result.parent_path(), destination);
            EXPECT_TRUE(result.filename().string().starts_with("chosen"));
            EXPECT_EQ(producedPaths(result), test.produced);
        }
    }
    const auto implied = testing::treeSnapshot(
        engine.extractEntries(sources.path() / "implied.zip", {"deep"}, destination, nullptr));
    EXPECT_EQ(implied, (std::map<std::string, std::string>{{"deep", "folder"},
                                                           {"deep/e.txt", "file e"},
                                                           {"deep/er", "folder"},
                                                           {"deep/er/d.txt", "file d"}}));
    // Names stored in CP949: the engine is given their stored bytes.
    ASSERT_NO_FATAL_FAILURE(python(testing::legacyArchiveWriters + R"(
legacy_zip('windows.zip', 'cp949', [('문서/하나.txt', b'one'), ('문서/둘.txt', b'two'),
                                    ('사진.txt', b'photo')])
)"));
    // Names are chosen as they are displayed. The result holds the chosen files and the one folder
    // that contains the first of them.
    EXPECT_EQ(producedPaths(engine.extractEntries(sources.path() / "windows.zip",
                                                  {"문서/둘.txt", "사진.txt"}, destination,
                                                  nullptr)),
              (std::vector<std::string>{"문서/", "문서/둘.txt", "사진.txt"}));
    // A single compressed stream holds one entry: the whole.
    ASSERT_NO_FATAL_FAILURE(make("gzip -k notes.txt"));
    // The one entry of a gzip stream is named after its stem, notes.txt.
    EXPECT_EQ(producedPaths(engine.extractEntries(sources.path() / "notes.txt.gz", {"notes.txt"},
                                                  destination, nullptr)),
              std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(testing::readFile(destination / "keep.txt"), "already here");
}

TEST_P(ArchiveExtractionTest, ChosenPathsNotInTheListingAreRefusedLeavingNothing) {
    ASSERT_NO_FATAL_FAILURE(make("cd tree && 7zz a -tzip -bd ../tree.zip ."));
    ASSERT_NO_FATAL_FAILURE(make("gzip -k notes.txt"));
    const auto before = testing::treeSnapshot(destination);
    // In every case the last name is the one missing from the listing. A leading part of a name,
    // another letter case, a pattern and a parent path each count as missing.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"tree.zip", {"a.txt", "missing.txt"}},
        {"tree.zip", {"doc"}},        // the beginning of "docs" is no entry
        {"tree.zip", {"docs/b"}},     // nor that of "docs/b.txt"
        {"tree.zip", {"A.TXT"}},      // letter case counts
        {"tree.zip", {"*"}},          // no pattern
        {"tree.zip", {"../a.txt"}},
        {"notes.txt.gz", {"notes"}},
    };
    for (const auto& [archive, chosen] : cases) {
        EXPECT_EQ(testing::messageOf([&] {
                      engine.extractEntries(sources.path() / archive, chosen, destination,
                                            nullptr);
                  }),
                  "‘" + chosen.back() +
                      "’ 항목이 압축 파일에 없습니다. 압축 파일의 목록에서 이름을 확인해 주세요.")
            << chosen.back();
    }
    EXPECT_EQ(testing::messageOf([&] {
                  // An empty choice is refused with a message of its own.
                  engine.extractEntries(sources.path() / "tree.zip", {}, destination, nullptr);
              }),
              "풀 항목을 하나 이상 선택해 주세요.");
    // None of the refusals writes into the destination or leaves a process running.
    EXPECT_EQ(testing::treeSnapshot(destination), before);
    EXPECT_TRUE(testing::hasNoChildren());
}

TEST_P(ArchiveExtractionTest, CancellingAChosenExtractionLeavesNothing) {
    // notes.txt beside big.bin makes the choice a true subset of the archive.
    ASSERT_NO_FATAL_FAILURE(make("head -c 134217728 /dev/zero > big.bin && "
                                 "7zz a -tzip -mx0 -bd big.zip big.bin notes.txt"));
    const auto before = testing::treeSnapshot(destination);
    EXPECT_THROW(engine.extractEntries(sources.path() / "big.zip", {"big.bin"}, destination,
                                       [&](const ArchiveProgress& p) {
                                           // The cancel comes at the processing report, while the
                                           // engine is extracting the chosen entry.
                                           if (p.message == "처리 중…") {
                                               engine.cancel();
                                           }
                                       }),
                 OperationCancelled);
    EXPECT_EQ(testing::treeSnapshot(destination), before);
    EXPECT_TRUE(testing::hasNoChildren());
}

TEST_P(ArchiveExtractionTest, TestReportsCompletionOnlyForIntactArchives) {
    ASSERT_NO_FATAL_FAILURE(
        make("cd tree && 7zz a -tzip -mx0 -bd ../good.zip . && cd .. && gzip -k notes.txt && "
             "tar -czf backup.tar.gz tree"));
    ASSERT_NO_FATAL_FAILURE(python(R"(
import zipfile
with zipfile.ZipFile('evil.zip', 'w') as z:
    z.writestr('../evil', 'x')
)"));
    ASSERT_NO_FATAL_FAILURE(makeCorruptZip());
    for (const char* name : {"good.zip", "notes.txt.gz", "backup.tar.gz"}) {
        std::vector<ArchiveProgress> reports;
        // Each intact archive gives an opening report with no fraction and a closing report at
        // fraction 1.0.
        engine.test(sources.path() / name, [&](const ArchiveProgress& p) { reports.push_back(p); });
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.front(), (ArchiveProgress{std::nullopt, "압축 파일을 검사하는 중…"}));
        EXPECT_EQ(reports.back(), (ArchiveProgress{1.0, "검사 완료 · 오류가 없습니다"})) << name;
    }
    const std::pair<std::string, std::string> failures[] = {
        {"evil.zip", std::string(ArchivePathSafety::unsafePathMessage)},
        {"corrupt.zip", "‘corrupt.zip’이(가) 손상되었거나 끝까지 받아지지 않았습니다"}};
    for (const auto& [name, expected] : failures) {
        std::vector<ArchiveProgress> reports;
        // Each failure must throw ArchiveEngineError, whose message start identifies the cause. A
        // normal return is recorded as a test failure.
        try {
            engine.test(sources.path() / name,
                        [&](const ArchiveProgress& p) { reports.push_back(p); });
            ADD_FAILURE() << name << " passed";
        } catch (const ArchiveEngineError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(expected)) << error.what();
        }
        // No report sent before the failure may announce the clean result.
        for (const ArchiveProgress& report : reports) {
            EXPECT_NE(report.message, "검사 완료 · 오류가 없습니다");
        }
    }
}

// Instantiates ArchiveExtractionTest over the policies, which GetParam above compares against.
CORVID_BOTH_POLICIES(ArchiveExtractionTest);

} // namespace
} // namespace corvid
