// Opening real archives made at test time by 7zz, zip, tar, gzip/bzip2/xz and Python.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "EngineTestSupport.hpp"
#include "core/ArchiveEngine.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;
// Fixture for listing tests. `engine` and `temporary` come from BothPoliciesTest, and each TEST_P
// below takes that base's parameter, while the archives are built fresh inside `folder` for every
// test.
class ArchiveInspectionTest : public testing::BothPoliciesTest {
protected:
    // Source tree shared by the tests: a 5-byte a.txt, docs holding a 5000-byte b.txt and an empty
    // subfolder, and a 12345-byte notes.txt that only the stream tests pack.
    void SetUp() override {
        testing::writeFile(folder / "a.txt", "alpha");
        fs::create_directories(folder / "docs" / "empty");
        testing::writeFile(folder / "docs" / "b.txt", std::string(5000, 'b'));
        testing::writeFile(folder / "notes.txt", std::string(12345, 'n'));
    }

    // Runs the command from inside `folder` with its output discarded, and fails with the command
    // text when it exits nonzero; because an ASSERT here only leaves this helper, callers wrap it
    // in ASSERT_NO_FATAL_FAILURE to stop the test.
    void make(const std::string& command) {
        ASSERT_EQ(testing::shell("cd " + testing::quoted(folder.path()) + " && (" + command +
                                 ") >/dev/null 2>&1"),
                  0)
            << command;
    }

    // Returns the text that listing the archive throws, so refusals can be compared by exact
    // wording.
    std::string failure(const fs::path& archive) {
        return testing::messageOf([&] { engine.list(archive); });
    }

    testing::TemporaryFolder folder;
};

TEST_P(ArchiveInspectionTest, ListsZipAnd7zWithFoldersAndPackedSizes) {
    ASSERT_NO_FATAL_FAILURE(make("7zz a -tzip -bd plain.zip a.txt docs"));
    // Snapshot of the folder's names before listing, compared afterwards to show that listing
    // leaves no extracted or scratch files next to the archive.
    const std::vector<std::string> before = testing::folderNames(folder.path());
    const ArchiveSummary zip = engine.list(folder / "plain.zip");
    EXPECT_EQ(zip.format, "zip");
    EXPECT_EQ(testing::sortedPaths(zip),
              (std::vector<std::string>{"a.txt", "docs/", "docs/b.txt", "docs/empty/"}));
    // 5005 is a.txt's 5 bytes plus b.txt's 5000; the three folder entries add nothing, and
    // notes.txt was not packed.
    EXPECT_EQ(zip.totalSize(), 5005U);
    for (const ArchiveEntry& entry : zip.entries) {
        EXPECT_TRUE(entry.compressedSize.has_value()) << entry.path;
    }
    // Listing writes nothing beside the archive.
    EXPECT_EQ(testing::folderNames(folder.path()), before);

    // -ms=on makes the 7z solid, so its files share one packed block instead of each having its
    // own packed size.
    ASSERT_NO_FATAL_FAILURE(make("7zz a -t7z -ms=on -bd solid.7z a.txt docs"));
    const ArchiveSummary sevenZip = engine.list(folder / "solid.7z");
    EXPECT_EQ(sevenZip.format, "7z");
    // Both formats must name the same four entries, folders included, even though 7z stores them
    // differently.
    EXPECT_EQ(testing::sortedPaths(sevenZip), testing::sortedPaths(zip));
    const auto unpacked = std::count_if(sevenZip.entries.begin(), sevenZip.entries.end(),
                                        [](const ArchiveEntry& e) { return !e.compressedSize; });
    EXPECT_GT(unpacked, 0); // solid blocks report one packed size for the whole block
}

TEST_P(ArchiveInspectionTest, ListsTarWithoutItsDotPrefix) {
    // The ./ prefixes tar records must not reach the listed paths; folders still come back with a
    // trailing slash.
    ASSERT_NO_FATAL_FAILURE(make("tar -cf dot.tar ./a.txt ./docs"));
    const ArchiveSummary tar = engine.list(folder / "dot.tar");
    EXPECT_EQ(tar.format, "tar");
    EXPECT_EQ(testing::sortedPaths(tar),
              (std::vector<std::string>{"a.txt", "docs/", "docs/b.txt", "docs/empty/"}));
}

TEST_P(ArchiveInspectionTest, SingleStreamsListTheirDecodedFile) {
    // -k keeps notes.txt, so all three compressors read the same 12345-byte source.
    ASSERT_NO_FATAL_FAILURE(make("gzip -k notes.txt && bzip2 -k notes.txt && xz -k notes.txt"));
    const std::pair<std::string, std::string> streams[] = {
        {"notes.txt.gz", "gzip"}, {"notes.txt.bz2", "bzip2"}, {"notes.txt.xz", "xz"}};
    for (const auto& [name, format] : streams) {
        const ArchiveSummary summary = engine.list(folder / name);
        EXPECT_EQ(summary.format, format);
        ASSERT_EQ(summary.entries.size(), 1U) << name;
        // The single entry is named after the stream with its compression suffix removed, and its
        // size is the decoded length, not the compressed one.
        EXPECT_EQ(summary.entries[0].path, "notes.txt");
        EXPECT_EQ(summary.entries[0].size, 12345U) << name;
        EXPECT_FALSE(summary.entries[0].isDirectory);
    }
}

TEST_P(ArchiveInspectionTest, CompressedTarsListTheTarInside) {
    ASSERT_NO_FATAL_FAILURE(
        make("tar -czf backup.tgz a.txt docs && tar -cJf backup.tar.xz a.txt docs && "
             "tar -cjf backup.tbz2 a.txt docs"));
    const std::pair<std::string, std::string> archives[] = {{"backup.tgz", "tar + gzip"},
                                                            {"backup.tar.xz", "tar + xz"},
                                                            {"backup.tbz2", "tar + bzip2"}};
    for (const auto& [name, format] : archives) {
        const ArchiveSummary summary = engine.list(folder / name);
        // A compressed TAR reports both layers, with the tar part first, rather than only the
        // outer stream.
        EXPECT_EQ(summary.format, format);
        EXPECT_EQ(testing::sortedPaths(summary),
                  (std::vector<std::string>{"a.txt", "docs/", "docs/b.txt", "docs/empty/"}))
            << name;
    }
}

TEST_P(ArchiveInspectionTest, RefusesWhatCannotBeAccountedFor) {
    // zip-inside.tgz is gzip around a ZIP and not-a-tar.tgz is gzip around plain text, so neither
    // stream holds a TAR. broken.zip is only a ZIP signature followed by text, and link.tar
    // carries a symbolic link.
    ASSERT_NO_FATAL_FAILURE(
        make("7zz a -tzip -bd inner.zip a.txt && gzip -c inner.zip > zip-inside.tgz && "
             "gzip -c notes.txt > not-a-tar.tgz && "
             "zip -q -P secret locked.zip a.txt && "
             "7zz a -t7z -psecret -mhe=on -bd hidden.7z a.txt && "
             "printf 'PK\\003\\004 broken' > broken.zip && "
             "ln -s a.txt link && tar -cf link.tar link a.txt && 7zz a -twim -bd image.wim a.txt"));
    // The Python part writes what the shell tools cannot: forms.zip with one name in both NFD and
    // NFC, case.zip with two names that differ only in case, and four single-item TARs of special
    // kinds.
    ASSERT_EQ(testing::shell("cd " + testing::quoted(folder.path()) +
                             " && python3 -c \"\n"
                             "import zipfile, unicodedata\n"
                             "name = unicodedata.normalize('NFD', '\\uD55C\\uAE00.txt')\n"
                             "with zipfile.ZipFile('forms.zip', 'w') as z:\n"
                             "    z.writestr(name, 'nfd')\n"
                             "    z.writestr(unicodedata.normalize('NFC', name), 'nfc')\n"
                             "with zipfile.ZipFile('case.zip', 'w') as z:\n"
                             "    z.writestr('Read.me', 'a')\n"
                             "    z.writestr('READ.ME', 'b')\n"
                             "import tarfile\n"
                             "kinds = {'device': tarfile.CHRTYPE, 'fifo': tarfile.FIFOTYPE,\n"
                             "         'hard': tarfile.LNKTYPE, '../escape': tarfile.REGTYPE}\n"
                             "for name, kind in kinds.items():\n"
                             "    with tarfile.open(name.strip('./') + '.tar', 'w') as t:\n"
                             "        item = tarfile.TarInfo(name)\n"
                             "        item.type, item.devmajor, item.linkname = kind, 8, 'a.txt'\n"
                             "        t.addfile(item)\n"
                             "\""),
              0);
    // Suffix that follows the quoted archive name when the engine cannot open a file at all.
    const std::string notArchive = "은(는) 압축파일이 아니거나 지원하지 않는 형식입니다.";
    // Each refused input maps to its exact message. link.tar and hard.tar share one message, while
    // device.tar and fifo.tar each get their own.
    const std::pair<std::string, std::string> cases[] = {
        {"zip-inside.tgz", std::string(ArchiveEngine::noTarInStreamMessage)},
        {"locked.zip", std::string(passwordProtectedMessage)},
        {"hidden.7z", std::string(passwordProtectedMessage)},
        {"link.tar", "링크 또는 특수 파일이 포함된 압축 파일은 지원하지 않습니다."},
        {"hard.tar", "링크 또는 특수 파일이 포함된 압축 파일은 지원하지 않습니다."},
        {"device.tar", "장치 파일이 포함된 압축 파일은 지원하지 않습니다."},
        {"fifo.tar", "심볼릭 링크 또는 특수 파일이 포함되어 있습니다."},
        {"escape.tar", "안전하지 않거나 모호한 파일 경로가 포함되어 있습니다."},
        {"forms.zip", "이름이 중복되거나 대소문자만 다른 경로가 포함되어 있습니다."},
        {"case.zip", "이름이 중복되거나 대소문자만 다른 경로가 포함되어 있습니다."},
        {"image.wim",
         "지원하지 않는 압축 형식입니다. ZIP, 7z, RAR, TAR, GZ, BZ2, XZ를 사용해 주세요."},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(failure(folder / name), expected) << name;
    }
    // Listed apart from the table, this gzip of a plain file must end with the same no-TAR message
    // as the gzip of a ZIP.
    EXPECT_EQ(failure(folder / "not-a-tar.tgz"), ArchiveEngine::noTarInStreamMessage);
    // What the engine cannot open is named, and the engine's own words follow as the detail.
    for (const char* name : {"broken.zip", "a.txt"}) {
        // Neither a truncated ZIP nor a text file is recognised. The message must open with the
        // quoted file name and the shared suffix.
        const std::string message = failure(folder / name);
        EXPECT_TRUE(message.starts_with(std::string("‘") + name + "’" + notArchive)) << message;
        // Whatever detail follows the suffix must not mention a path containing .corvid-.
        EXPECT_EQ(message.find(".corvid-"), std::string::npos) << message;
    }
    // A folder passed as the archive gets its own message, not the unrecognised-file one.
    EXPECT_EQ(failure(folder / "docs"), "일반 압축 파일을 선택해 주세요.");
}

TEST_P(ArchiveInspectionTest, KeepsHangulNamesInTheFormTheArchiveGives) {
    // The folder and file name are written in NFC, and the second file name in NFD.
    ASSERT_EQ(
        testing::shell("cd " + testing::quoted(folder.path()) +
                       " && python3 -c \"\n"
                       "import zipfile, unicodedata\n"
                       "with zipfile.ZipFile('hangul.zip', 'w') as z:\n"
                       "    z.writestr('\\uD55C\\uAE00/\\uBB38\\uC11C.txt', 'nfc')\n"
                       "    z.writestr(unicodedata.normalize('NFD', '\\uC0AC\\uC9C4.txt'), 'x')\n"
                       "\""),
        0);
    const ArchiveSummary summary = engine.list(folder / "hangul.zip");
    // Expected names are given as raw UTF-8 bytes so that each one must come back in exactly the
    // normal form it was stored in.
    EXPECT_EQ(testing::sortedPaths(summary),
              (std::vector<std::string>{
                  "\xE1\x84\x89\xE1\x85\xA1\xE1\x84\x8C\xE1\x85\xB5\xE1\x86\xAB.txt",
                  "\xED\x95\x9C\xEA\xB8\x80/\xEB\xAC\xB8\xEC\x84\x9C.txt"}));
}

// A compressed stream is described without being written anywhere: its decoded bytes pass
// through to be counted, or to the second engine run that lists the TAR inside.
TEST_P(ArchiveInspectionTest, ListingAStreamWritesNothing) {
    // 1 GiB of zeros in one stream of sixteen gzip members, and a TAR of 256 MiB in another.
    ASSERT_NO_FATAL_FAILURE(
        make("head -c 67108864 /dev/zero | gzip -1 > part.gz && "
             "for i in $(seq 16); do cat part.gz; done > zeros.gz && rm part.gz && "
             "mkdir t && truncate -s 256M t/big && tar -cf - t | gzip -1 > big.tgz && rm -r t"));
    // Sums the sizes of regular files under a folder. The error_code overloads turn files that
    // vanish mid-walk into zero instead of exceptions, and the walk stops at its first iteration
    // error.
    const auto bytesIn = [](const fs::path& folder) {
        std::uintmax_t total = 0;
        std::error_code error;
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            std::error_code sizeError;
            const std::uintmax_t size = it->is_regular_file(sizeError) ? it->file_size(sizeError) : 0;
            total += sizeError ? 0 : size;
        }
        return total;
    };
    for (const char* name : {"zeros.gz", "big.tgz"}) {
        // `mostWritten` is written only by the watcher and read only after join, so only `done`
        // needs to be atomic.
        std::atomic<bool> done = false;
        std::uintmax_t mostWritten = 0;
        std::thread watcher([&] {
            while (!done) {
                // Polls the engine's temporary folder every 2 ms and keeps the largest total seen
                // while the listing runs.
                mostWritten = std::max(mostWritten, bytesIn(temporary.path()));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const ArchiveSummary summary = engine.list(folder / name);
        done = true;
        watcher.join();
        // Under appSandbox the archive itself is copied privately first; nothing more.
        EXPECT_LE(mostWritten, fs::file_size(folder / name)) << name;
        if (std::string_view(name) == "zeros.gz") {
            ASSERT_EQ(summary.entries.size(), 1U);
            // The decoded entry takes the archive's name without .gz.
            EXPECT_EQ(summary.entries.front().path, "zeros");
            // 1073741824 is 16 copies of a 67108864-byte member; concatenated gzip members decode
            // as one stream.
            EXPECT_EQ(summary.entries.front().size, 1073741824U);
        } else {
            EXPECT_EQ(summary.format, "tar + gzip");
            EXPECT_EQ(testing::sortedPaths(summary), (std::vector<std::string>{"t/", "t/big"}));
            // truncate creates t/big as 268435456 bytes of holes, so the reported size comes from
            // the TAR header.
            EXPECT_EQ(summary.totalSize(), 268435456U);
        }
    }

    // Cancelled while the stream passes: both engine runs end, and the operation with them.
    std::thread canceller([&] {
        // Waits until the engine has started a child process so that cancel arrives while the
        // stream is passing through.
        while (testing::hasNoChildren()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        engine.cancel();
    });
    EXPECT_THROW(engine.list(folder / "zeros.gz"), OperationCancelled);
    canceller.join();
    // After the throw, the helper must again report no children, showing that both engine runs
    // have ended.
    EXPECT_TRUE(testing::hasNoChildren());
}

CORVID_BOTH_POLICIES(ArchiveInspectionTest);

} // namespace
} // namespace corvid
