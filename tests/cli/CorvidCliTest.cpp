/*
 * Runs the corvid command-line program end to end, once for each execution policy ("direct" and
 * "app-sandbox"), and checks its exit status, standard output and standard error. Each test gets
 * three places. The fixture folder holds plain.zip, built by 7zz from a.txt and docs/b.txt. The
 * output folder is the working directory of each run. The private temporary directory must be
 * empty when the test ends. Further archives are made with 7zz, gzip or inline Python, and every
 * run goes through testing::ProgramRun. Helpers here poll the file system, scan /proc, run a
 * program on a pseudo-terminal and find raw terminal controls in what it wrote.
 */
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "TestSupport.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;
// Path of the program under test, fixed when the tests are built; every run started through run()
// gets the current parameter's policy after it.
const std::string corvid = CORVID_TEST_CLI;

// Drops every trailing newline, then keeps what follows the last remaining one: for "a\nb\n\n" the
// result is "b", text with no newline is returned whole, and empty text stays empty. The program's
// closing sentence is checked this way whatever it printed before.
std::string lastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') {
        trimmed.pop_back();
    }
    const std::size_t newline = trimmed.rfind('\n');
    return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

// Parameterised by the execution policy name, which run() passes as --execution-policy; the suite
// is instantiated at the end with "direct" and "app-sandbox".
class CorvidCliTest : public ::testing::TestWithParam<std::string> {
protected:
    // plain.zip holds a.txt (5 bytes), the folder docs and docs/b.txt (6 bytes): three entries and
    // 11 bytes in all, the numbers the listing tests expect. 7zz runs inside the folder so the
    // stored paths are relative.
    void SetUp() override {
        testing::writeFile(folder / "a.txt", "alpha");
        fs::create_directory(folder / "docs");
        testing::writeFile(folder / "docs" / "b.txt", "bravo!");
        ASSERT_EQ(testing::shell("cd " + testing::quoted(folder.path()) +
                                 " && 7zz a -tzip -bd plain.zip a.txt docs >/dev/null"),
                  0);
    }
    // Every run must leave the private temporary directory empty, so staging that outlives its
    // operation fails the test that caused it.
    void TearDown() override { EXPECT_TRUE(temporary.isEmpty()); }

    // "damaged.zip" beside "plain.zip": the same, with docs/b.txt's bytes changed.
    void makeDamagedZip() {
        // Finds the first "bravo!" in plain.zip's bytes and writes "BRAVO?" over those six bytes
        // into a new file, so the archive's structure is kept and only docs/b.txt's content
        // differs; the salvage and escape tests expect exactly that one entry to be damaged.
        ASSERT_EQ(
            testing::shell("cd " + testing::quoted(folder.path()) + " && python3 -c " +
                           testing::quoted("data = bytearray(open('plain.zip', 'rb').read())\n"
                                           "at = data.find(b'bravo!')\n"
                                           "data[at:at + 6] = b'BRAVO?'\n"
                                           "open('damaged.zip', 'wb').write(bytes(data))\n")),
            0);
    }

    // Puts the program path and the current policy in front, so a test gives only the command and
    // its arguments; the output folder is the working directory of the run.
    testing::ProgramRun run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {corvid, "--execution-policy", GetParam()});
        return testing::ProgramRun(arguments, output.path());
    }

    // Source side of the runs: plain.zip and any archive a test builds.
    testing::TemporaryFolder folder;
    // Working directory of every run started through run(), and in many tests the destination as
    // well.
    testing::TemporaryFolder output;
    // Where the program stages under the app-sandbox policy (the tests look for its files there
    // instead of in the destination); checked empty in TearDown.
    testing::PrivateTemporaryDirectory temporary;
};

// In JSON the listing gives the format, the total of the file sizes, a null namesEncoding when no
// code page was needed, and one object per entry, each with a packed size; a directory's size is
// 0. The table has one row per entry and a closing summary.
TEST_P(CorvidCliTest, ListPrintsJsonAndATable) {
    testing::ProgramRun json = run({"list", "--json", (folder / "plain.zip").string()});
    ASSERT_EQ(json.wait(), 0) << json.error();
    const nlohmann::json document = nlohmann::json::parse(json.output());
    EXPECT_EQ(document["format"], "zip");
    // 5 bytes of "alpha" plus 6 of "bravo!".
    EXPECT_EQ(document["totalSize"], 11);
    EXPECT_TRUE(document["namesEncoding"].is_null());
    // a.txt, docs and docs/b.txt.
    ASSERT_EQ(document["entries"].size(), 3U);
    for (const auto& entry : document["entries"]) {
        EXPECT_TRUE(entry.contains("packedSize"));
        if (entry["path"] == "docs") {
            EXPECT_EQ(entry["isDirectory"], true);
            EXPECT_EQ(entry["size"], 0);
        }
    }

    testing::ProgramRun table = run({"list", (folder / "plain.zip").string()});
    ASSERT_EQ(table.wait(), 0) << table.error();
    // Kind, then the size right-aligned in its column, then the path; the exact spacing is part of
    // the check.
    EXPECT_NE(table.output().find("file               6  docs/b.txt"), std::string::npos)
        << table.output();
    EXPECT_EQ(lastLine(table.output()), "3 entries, 11 bytes, format zip");
}

// A failure exits with 1, prints nothing on standard output and puts the program's own sentence
// last on standard error.
TEST_P(CorvidCliTest, FailurePrintsTheEngineMessageLast) {
    // A folder given where an archive is expected is refused with status 1.
    testing::ProgramRun folderRun = run({"list", folder.path().string()});
    EXPECT_EQ(folderRun.wait(), 1);
    EXPECT_EQ(lastLine(folderRun.error()), "일반 압축 파일을 선택해 주세요.");
    EXPECT_EQ(folderRun.output(), "");

    // The engine's own words come first, indented, and the sentence about the archive last;
    // neither names a private staging folder.
    testing::writeFile(folder / "-dash.zip", "not an archive at all");
    // "--" ends the options, so a path starting with a dash is taken as the archive; the file
    // holds plain text, so the engine cannot open it.
    testing::ProgramRun dash = run({"list", "--", (folder / "-dash.zip").string()});
    EXPECT_EQ(dash.wait(), 1);
    EXPECT_EQ(lastLine(dash.error()), "‘-dash.zip’은(는) 압축파일이 아니거나 지원하지 않는 "
                                      "형식입니다. 올바른 압축파일인지 확인해 주세요.");
    // The engine's lines are indented by two spaces and come first, so standard error starts with
    // that indent.
    EXPECT_TRUE(dash.error().starts_with("  ")) << dash.error();
    EXPECT_NE(dash.error().find("Cannot open the file as"), std::string::npos) << dash.error();
    // ".corvid-" starts the name of every staging folder the kill test finds, so its absence shows
    // no staging path leaked into the message.
    EXPECT_EQ(dash.error().find(".corvid-"), std::string::npos) << dash.error();
}

// A system refusal is said about the person's folder, never about the private staging folder
// it happened in, and leaves that folder as it was. As root, corvid runs as the user nobody, for
// whom the folder is not writable as for anyone else.
TEST_P(CorvidCliTest, AFolderThatCannotBeWrittenIsNamedNeverTheStagingFolder) {
    // shared holds a readable copy of plain.zip; refusing is the destination that the run may not
    // write to.
    testing::TemporaryFolder shared;
    testing::TemporaryFolder refusing;
    // shared and refusing become 0755; temporary becomes world-writable with the sticky bit, as
    // /tmp is, so a run under another user can still read the archive and stage in the temporary
    // directory.
    for (const fs::path& place : {shared.path(), refusing.path(), temporary.path()}) {
        fs::permissions(place, place == temporary.path() ? fs::perms::all | fs::perms::sticky_bit
                                                         : fs::perms::owner_all |
                                                               fs::perms::group_read |
                                                               fs::perms::group_exec |
                                                               fs::perms::others_read |
                                                               fs::perms::others_exec);
    }
    fs::copy_file(folder / "plain.zip", shared / "plain.zip");
    // The copy is read-only for everyone, yet readable by whichever user the run takes.
    fs::permissions(shared / "plain.zip", fs::perms::owner_read | fs::perms::group_read |
                                              fs::perms::others_read);
    std::vector<std::string> arguments{corvid, "--execution-policy", GetParam(), "extract",
                                       (shared / "plain.zip").string(), refusing.path().string()};
    // Permission bits do not stop root from writing, so as root the program is started through
    // setpriv as uid and gid 65534 with no supplementary groups; for that user a 0755 folder owned
    // by root is not writable.
    if (::geteuid() == 0) {
        arguments.insert(arguments.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups"});
    } else {
        // Otherwise clearing the owner's write bit is enough, since the test's own user owns the
        // folder.
        fs::permissions(refusing.path(), fs::perms::owner_write, fs::perm_options::remove);
    }
    testing::ProgramRun extraction(arguments, output.path());
    EXPECT_EQ(extraction.wait(), 1) << extraction.error();
    // The sentence names the destination exactly as given, not a staging folder inside it.
    EXPECT_EQ(lastLine(extraction.error()),
              "‘" + refusing.path().string() +
                  "’에 접근할 권한이 없습니다. 권한을 확인하거나 다른 위치를 선택해 주세요.");
    EXPECT_EQ(extraction.error().find(".corvid-"), std::string::npos) << extraction.error();
    // Write permission is given back before checking that nothing was left inside refusing.
    fs::permissions(refusing.path(), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_TRUE(fs::is_empty(refusing.path()));
}

// A RAR 4 archive holding one stored file, written from the format's published description:
// the marker block, the archive header, a file header followed by its data, the end block; each
// header with the low 16 bits of its CRC-32. Also a RAR 5 start (its eight-byte signature).
void writeRarArchives(const fs::path& folder) {
    // Each block is its 16-bit CRC, then kind, flags and header size (7 plus the body), then the
    // body and any data; the CRC covers the header from kind onwards. five.rar is only the
    // eight-byte signature followed by zero bytes.
    ASSERT_EQ(testing::shell(
                  "cd " + testing::quoted(folder) +
                  " && python3 - <<'PY'\n"
                  "import struct, zlib\n"
                  "def block(kind, flags, body, data=b''):\n"
                  "    head = struct.pack('<BHH', kind, flags, 7 + len(body)) + body\n"
                  "    return struct.pack('<H', zlib.crc32(head) & 0xffff) + head + data\n"
                  "data, name = b'hello\\n', b'hello.txt'\n"
                  "header = struct.pack('<IIBIIBBHI', len(data), len(data), 3,\n"
                  "    zlib.crc32(data), 0x5a000000, 29, 0x30, len(name), 0x20) + name\n"
                  "with open('four.rar', 'wb') as out:\n"
                  "    out.write(b'Rar!\\x1a\\x07\\x00' + block(0x73, 0, bytes(6))\n"
                  "              + block(0x74, 0x8000, header, data) + block(0x7b, 0x4000, b''))\n"
                  "with open('five.rar', 'wb') as out:\n"
                  "    out.write(b'Rar!\\x1a\\x07\\x01\\x00' + bytes(24))\n"
                  "PY"),
              0);
}

// list, extract and test on either archive each end with status 1 and the sentence that this
// engine cannot open RAR, and no extraction leaves anything in the destination.
TEST_P(CorvidCliTest, ARarArchiveSaysThatThisEngineCannotOpenRar) {
    ASSERT_NO_FATAL_FAILURE(writeRarArchives(folder.path()));
    const fs::path destination = folder / "into";
    fs::create_directory(destination);
    for (const char* name : {"four.rar", "five.rar"}) {
        const std::string archive = (folder / name).string();
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"list", archive},
              std::vector<std::string>{"extract", archive, destination.string()},
              std::vector<std::string>{"test", archive}}) {
            testing::ProgramRun refused = run(command);
            EXPECT_EQ(refused.wait(), 1) << name << " " << command.front();
            EXPECT_EQ(lastLine(refused.error()),
                      "이 컴퓨터의 7-Zip에는 RAR 압축을 푸는 기능이 없어, Debian에서는 non-free "
                      "패키지 7zip-rar를 설치해야 RAR 파일을 열 수 있습니다.")
                << name << " " << command.front() << ": " << refused.error();
        }
    }
    EXPECT_TRUE(fs::is_empty(destination));
}

// Each case is malformed: no archive, an unknown option, two archives, a non-numeric thread count,
// --entry with no value, --salvage with --entry, --entry or --threads given to test, an unknown
// command, an unknown option before the command. None of the archives exists, so status 2 rather
// than 1 shows each is refused as a usage error, with usage text on standard error.
TEST_P(CorvidCliTest, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"list"},
        {"list", "--bogus", "x.zip"},
        {"list", "a.zip", "b.zip"},
        {"extract", "--threads", "all", "a.zip", "."},
        {"extract", "--entry"},
        {"extract", "--salvage", "--entry", "a.txt", "a.zip", "."},
        {"test", "--entry", "a.txt", "a.zip"},
        {"test", "--threads", "2", "a.zip"},
        {"frobnicate"},
        {"--no-such-option", "list", "a.zip"}};
    for (const auto& arguments : cases) {
        testing::ProgramRun usage = run(arguments);
        EXPECT_EQ(usage.wait(), 2) << arguments.front();
        EXPECT_NE(usage.error().find("usage: corvid"), std::string::npos);
    }
}

// 268435456 bytes (256 MiB) of zeros compressed with gzip -1 make a small file whose decoding
// takes long enough for the interrupt to land in the middle of extraction.
TEST_P(CorvidCliTest, InterruptCancelsAfterTheEngineCleanedUp) {
    ASSERT_EQ(testing::shell("cd " + testing::quoted(folder.path()) +
                             " && head -c 268435456 /dev/zero | gzip -1 > zeros.gz"),
              0);
    testing::TemporaryFolder destination;
    testing::ProgramRun extraction =
        run({"extract", (folder / "zeros.gz").string(), destination.path().string()});
    // Interrupt once the decoded stream has started to appear, in the destination's staging
    // folder or (app-sandbox) the temporary one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls both places every millisecond for up to 30 seconds; an error, such as a folder
    // vanishing mid-walk, just ends that walk until the next poll.
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        for (const fs::path& place : {temporary.path(), destination.path()}) {
            std::error_code error;
            for (fs::recursive_directory_iterator it(place, error), end; !error && it != end;
                 it.increment(error)) {
                seen = seen || it->path().filename() == "Payload";
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(seen);
    // After SIGINT the status is 130 (128 plus SIGINT's 2), no path is printed and the destination
    // is left empty.
    extraction.signal(SIGINT);
    EXPECT_EQ(extraction.wait(), 130) << extraction.error();
    EXPECT_EQ(extraction.output(), "");
    EXPECT_TRUE(fs::is_empty(destination.path()));
}

TEST_P(CorvidCliTest, ExtractPrintsTheNewFolderAndTestReportsSuccess) {
    // Canonical, so the absolute path the program prints compares equal even when the output
    // folder is reached through a symbolic link.
    const fs::path destination = fs::canonical(output.path()) / "into";
    fs::create_directory(destination);
    // A relative destination is taken from the working folder; the printed path is absolute.
    const fs::path previous = fs::current_path();
    fs::current_path(output.path());
    testing::ProgramRun extract =
        run({"extract", "--threads", "2", "--", (folder / "plain.zip").string(), "into"});
    fs::current_path(previous);
    ASSERT_EQ(extract.wait(), 0) << extract.error();
    // The archive's base name, plain, becomes a new folder inside the destination, and its
    // absolute path is the last line on standard output.
    EXPECT_EQ(lastLine(extract.output()), (destination / "plain").string());
    EXPECT_EQ(testing::readFile(destination / "plain" / "docs" / "b.txt"), "bravo!");

    // --quiet before the command still leaves the success sentence on standard output, with
    // nothing on standard error.
    testing::ProgramRun check = run({"--quiet", "test", (folder / "plain.zip").string()});
    ASSERT_EQ(check.wait(), 0) << check.error();
    EXPECT_EQ(lastLine(check.output()), "검사 완료 · 오류가 없습니다");
    EXPECT_EQ(check.error(), "");
}

// "./-x" stores a file named -x; after --entry it is taken as a value, never as an option, and
// "docs/" selects the folder with everything below it. An entry the archive lacks fails with
// status 1.
TEST_P(CorvidCliTest, ExtractEntryTakesOnlyThoseAndAPathAfterItIsNeverAnOption) {
    ASSERT_EQ(testing::shell("cd " + testing::quoted(folder.path()) +
                             " && printf dash > ./-x && 7zz a -tzip -bd chosen.zip a.txt docs ./-x"
                             " >/dev/null"),
              0);
    testing::TemporaryFolder into;
    const fs::path destination = fs::canonical(into.path());
    testing::ProgramRun extract =
        run({"--quiet", "extract", "--entry", "-x", "--entry", "docs/", "--",
             (folder / "chosen.zip").string(), destination.string()});
    ASSERT_EQ(extract.wait(), 0) << extract.error();
    EXPECT_EQ(lastLine(extract.output()), (destination / "chosen").string());
    EXPECT_EQ(testing::treeSnapshot(destination / "chosen"),
              (std::map<std::string, std::string>{{"-x", "file dash"},
                                                  {"docs", "folder"},
                                                  {"docs/b.txt", "file bravo!"}}));

    // Runs against the same destination; afterwards chosen is still the only name there, so the
    // failed run added no folder.
    testing::ProgramRun missing = run({"extract", "--entry", "docs/c.txt",
                                       (folder / "chosen.zip").string(), destination.string()});
    EXPECT_EQ(missing.wait(), 1);
    EXPECT_EQ(lastLine(missing.error()),
              "‘docs/c.txt’ 항목이 압축 파일에 없습니다. 압축 파일의 목록에서 이름을 확인해 주세요.");
    EXPECT_EQ(testing::folderNames(destination), std::vector<std::string>{"chosen"});
}

// The two archives store their names in cp949 and cp932. The program finds the first code page
// itself and reports it in JSON and in the summary, but not the second: extracting japan.zip fails
// until --names-encoding cp932 is given.
TEST_P(CorvidCliTest, NamesInALegacyCodePageAreShownDecodedAndTheirCodePageCanBeNamed) {
    ASSERT_EQ(
        testing::shell(
            "cd " + testing::quoted(folder.path()) + " && python3 -c " +
            testing::quoted(testing::legacyArchiveWriters +
                            "legacy_zip('korean.zip', 'cp949', [('문서/보고서.txt', b'text')])\n"
                            "legacy_zip('japan.zip', 'cp932', [('表/ソフト.txt', b'text')])\n")),
        0);
    const std::string korean = (folder / "korean.zip").string();
    const std::string japan = (folder / "japan.zip").string();

    testing::ProgramRun json = run({"list", "--json", korean});
    ASSERT_EQ(json.wait(), 0) << json.error();
    const nlohmann::json document = nlohmann::json::parse(json.output());
    EXPECT_EQ(document["namesEncoding"], "cp949");
    EXPECT_EQ(document["entries"][0]["path"], "문서/보고서.txt");
    testing::ProgramRun table = run({"list", korean});
    ASSERT_EQ(table.wait(), 0) << table.error();
    // 4 bytes: the one entry's content, "text".
    EXPECT_EQ(lastLine(table.output()), "1 entries, 4 bytes, format zip, names decoded from cp949");

    const fs::path destination = fs::canonical(output.path());
    testing::ProgramRun guessed = run({"--quiet", "extract", japan, destination.string()});
    EXPECT_EQ(guessed.wait(), 1);
    // The names as stored, byte for byte, and the switch that reads them in another code page.
    EXPECT_EQ(lastLine(guessed.error()),
              "UTF-8로 표현할 수 없는 파일 이름이 포함되어 있습니다. 이름을 다른 코드 페이지로 "
              "읽으려면 --names-encoding을 붙여 주세요 (예: cp932, gbk, big5, cp866, cp437).");
    // The stored name is shown indented below the sentence, with its bytes escaped.
    EXPECT_NE(guessed.error().find("  \\x95\\/"), std::string::npos) << guessed.error();
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"--quiet", "extract", "--names-encoding", "cp932", japan,
                                   destination.string()},
          std::vector<std::string>{"--quiet", "test", "--names-encoding", "cp932", japan}}) {
        testing::ProgramRun named = run(command);
        EXPECT_EQ(named.wait(), 0) << named.error();
    }
    EXPECT_EQ(testing::readFile(destination / "japan" / "表" / "ソフト.txt"), "text");

    // An encoding name the program does not know is a usage error: status 2 and a sentence on
    // standard error.
    testing::ProgramRun unknown = run({"list", "--names-encoding", "klingon", korean});
    EXPECT_EQ(unknown.wait(), 2);
    EXPECT_TRUE(unknown.error().starts_with("corvid: 알 수 없는 파일 이름 인코딩입니다."))
        << unknown.error();
}

// A name a terminal would act on is refused before it could be printed, and so is a stored ".."
// that a code page reads as another character: nothing reaches standard output.
TEST_P(CorvidCliTest, ListPrintsNoNameATerminalWouldActOnAndNoHiddenDotDot) {
    // csi.zip's name holds U+009B twice, written as UTF-8; dotdot.zip stores a literal "/../"
    // between bytes that, read under either UTF-16 byte order, no longer show it as "..". Plain
    // and JSON listings of each are all refused with status 1, before anything is printed.
    ASSERT_EQ(testing::shell("cd " + testing::quoted(folder.path()) + " && python3 -c " +
                             testing::quoted(testing::legacyArchiveWriters + R"(
with zipfile.ZipFile('csi.zip', 'w') as z:
    z.writestr('a\u009b2J\u009b31mb.txt', 'CSI clears the screen, then paints red')
legacy_zip('dotdot.zip', 'latin-1', [('\xd5\x4c/../\xd5\x4c\xd5\x4c', b'escape')])
)")),
              0);
    const std::string csi = (folder / "csi.zip").string();
    const std::string dotdot = (folder / "dotdot.zip").string();
    const std::vector<std::string> cases[] = {
        {"list", csi},
        {"list", "--json", csi},
        {"list", "--names-encoding", "UTF-16BE", dotdot},
        {"list", "--json", "--names-encoding", "UTF-16LE", dotdot},
    };
    for (const std::vector<std::string>& arguments : cases) {
        testing::ProgramRun listing = run(arguments);
        EXPECT_EQ(listing.wait(), 1) << arguments.back();
        EXPECT_EQ(lastLine(listing.error()),
                  "안전하지 않거나 모호한 파일 경로가 포함되어 있습니다.")
            << arguments.back();
        EXPECT_EQ(listing.output(), "") << arguments.back();
    }
}

// Waits until a file called `name` appears below `folder`.
bool appears(const fs::path& folder, std::string_view name) {
    // Walks the whole tree every millisecond for up to 30 seconds and returns false on timeout; a
    // walk that hits an error, such as a folder that does not exist yet, is given up and tried
    // again on the next poll.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().filename() == name) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Processes whose command line mentions `text`.
std::vector<std::string> processesMentioning(const std::string& text) {
    // Looks through each /proc entry's cmdline for the text and skips this process by its pid;
    // each match is recorded as "pid: command line" for the failure message.
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string commandLine = testing::readFile(entry.path() / "cmdline");
        if (commandLine.find(text) != std::string::npos &&
            entry.path().filename() != std::to_string(::getpid())) {
            found.push_back(entry.path().filename().string() + ": " + commandLine);
        }
    }
    return found;
}

TEST_P(CorvidCliTest, InterruptHangUpOrQuitDuringExtractionLeavesTheDestinationAsItWas) {
    ASSERT_EQ(testing::shell("cd " + testing::quoted(folder.path()) +
                             " && head -c 268435456 /dev/zero > big.bin && "
                             "7zz a -tzip -mx0 -bd big.zip big.bin >/dev/null"),
              0);
    const fs::path destination = output.path() / "into";
    fs::create_directory(destination);
    testing::writeFile(destination / "keep.txt", "keep");
    const auto before = testing::treeSnapshot(destination);
    for (const int signal : {SIGINT, SIGHUP, SIGQUIT}) {
        testing::ProgramRun extract =
            run({"extract", (folder / "big.zip").string(), destination.string()});
        // Signal once the engine is writing.
        ASSERT_TRUE(appears(GetParam() == "direct" ? destination : temporary.path(), "big.bin"));
        extract.signal(signal);
        EXPECT_EQ(extract.wait(), 130) << signal << ": " << extract.error();
        EXPECT_EQ(testing::treeSnapshot(destination), before) << signal;
    }
}

// SIGKILL cannot be caught, so the status is 128 + 9 = 137; any engine process the run started
// must still be gone within 10 seconds, and the staging folder it left behind must be removed by
// the next extraction.
TEST_P(CorvidCliTest, KilledProgramTakesTheEngineWithItAndItsStagingIsClearedLater) {
    ASSERT_EQ(testing::shell("cd " + testing::quoted(folder.path()) +
                             " && head -c 268435456 /dev/zero > big.bin && "
                             "7zz a -tzip -mx0 -bd big.zip big.bin >/dev/null"),
              0);
    const fs::path destination = output.path() / "into";
    fs::create_directory(destination);
    testing::ProgramRun extract =
        run({"extract", (folder / "big.zip").string(), destination.string()});
    // Staging happens inside the destination under "direct" and in the private temporary directory
    // under "app-sandbox".
    const fs::path stagingParent = GetParam() == "direct" ? destination : temporary.path();
    ASSERT_TRUE(appears(stagingParent, "big.bin"));
    extract.signal(SIGKILL);
    EXPECT_EQ(extract.wait(), 128 + SIGKILL);

    // Nothing of the run goes on once its program is gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!processesMentioning((folder / "big.zip").string()).empty() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(processesMentioning((folder / "big.zip").string()), std::vector<std::string>{});

    // The staging folder it left is removed by the next operation that stages there, once it is
    // old enough that nobody can be about to lock it.
    std::vector<std::string> left;
    // Each leftover staging folder gets its access and modification times set 120 seconds back,
    // without following a link, so the next run finds it old enough to remove.
    for (const std::string& name : testing::folderNames(stagingParent)) {
        if (name.starts_with(".corvid-")) {
            left.push_back(name);
            const struct timespec old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
            ::utimensat(AT_FDCWD, (stagingParent / name).c_str(), old, AT_SYMLINK_NOFOLLOW);
        }
    }
    ASSERT_FALSE(left.empty());
    // A plain extraction into the same destination under the same policy stages in the same
    // parent, and must remove the old folders while doing so.
    testing::ProgramRun again =
        run({"extract", (folder / "plain.zip").string(), destination.string()});
    ASSERT_EQ(again.wait(), 0) << again.error();
    for (const std::string& name : left) {
        EXPECT_FALSE(fs::exists(stagingParent / name)) << name;
    }
}

TEST_P(CorvidCliTest, UnreadableFileInAnArchiveIsPublishedReadableForANormalUser) {
    // With the mask at 022 a new file's mode is 0666 with 022 cleared, that is 0644, the mode
    // expected below.
    const testing::FileCreationMask mask(022);
    // A tar whose single entry, locked.txt, has mode 000 and holds the 6 bytes "secret".
    ASSERT_EQ(testing::shell("cd " + testing::quoted(folder.path()) +
                             " && python3 -c \"\n"
                             "import io, tarfile\n"
                             "with tarfile.open('locked.tar', 'w') as t:\n"
                             "    item = tarfile.TarInfo('locked.txt')\n"
                             "    item.size, item.mode = 6, 0\n"
                             "    t.addfile(item, io.BytesIO(b'secret'))\n"
                             "\""),
              0);
    const fs::path destination = output.path() / "into";
    fs::create_directory(destination);
    // Every place the run touches is opened to the normal user, and the program is started behind
    // the prefix from testing::asNormalUser, so the mode check holds for an ordinary account.
    for (const fs::path& place : {folder.path(), output.path(), destination, temporary.path()}) {
        testing::openToNormalUser(place);
    }
    std::vector<std::string> arguments = testing::asNormalUser();
    arguments.insert(arguments.end(), {corvid, "--execution-policy", GetParam(), "extract",
                                       (folder / "locked.tar").string(), destination.string()});
    testing::ProgramRun extract(arguments, output.path());
    ASSERT_EQ(extract.wait(), 0) << extract.error();
    // Mode 000 from an archive would leave its owner a file they cannot open: the published
    // file has the mode the umask gives a new file.
    const fs::path published = destination / "locked" / "locked.txt";
    EXPECT_EQ(testing::modeOf(published), 0644);
    EXPECT_EQ(testing::readFile(published), "secret");
}

// Status 1, the engine-not-found sentence and no planted-ran file show the script in
// work/Vendor/7zip was never run.
TEST_P(CorvidCliTest, EngineIsNeverTakenFromTheWorkingFolder) {
    // A copy of the program outside any installed layout, started in a folder holding a
    // program where a development build would look for its engine.
    const fs::path root = fs::canonical(output.path());
    fs::create_directories(root / "bin");
    fs::copy_file(corvid, root / "bin" / "corvid");
    fs::create_directories(root / "work" / "Vendor" / "7zip");
    testing::writeFile(root / "work" / "Vendor" / "7zip" / "7zz",
                       "#!/bin/sh\ntouch " + testing::quoted(root / "planted-ran") + "\n");
    // The planted script is executable, so only the program's own lookup keeps it from running.
    fs::permissions(root / "work" / "Vendor" / "7zip" / "7zz", fs::perms::owner_all);
    const fs::path previous = fs::current_path();
    fs::current_path(root / "work");
    testing::ProgramRun listing({(root / "bin" / "corvid").string(), "--execution-policy",
                                 GetParam(), "list", (folder / "plain.zip").string()},
                                root);
    fs::current_path(previous);
    EXPECT_EQ(listing.wait(), 1);
    EXPECT_EQ(lastLine(listing.error()), "압축 엔진을 찾을 수 없습니다. 앱을 다시 설치해 주세요.");
    EXPECT_FALSE(fs::exists(root / "planted-ran"));
}

// The archive is named after the first item and placed beside it: a second run gets " (2)" rather
// than overwriting, a file's extension gives way to .zip, and files from two different folders are
// refused with status 1.
TEST_P(CorvidCliTest, CompressNamesTheArchiveAfterTheFirstItem) {
    const fs::path root = fs::canonical(output.path());
    fs::create_directories(root / "Photos" / "trip");
    testing::writeFile(root / "Photos" / "trip" / "x.jpg", "jpeg");
    testing::writeFile(root / "report.pdf", "%PDF");
    fs::create_directory(root / "elsewhere");
    testing::writeFile(root / "elsewhere" / "other.txt", "other");

    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{(root / "Photos").string()}, "Photos.zip"},
        {{(root / "Photos").string()}, "Photos (2).zip"},
        {{(root / "report.pdf").string(), (root / "Photos").string()}, "report.zip"},
    };
    for (const auto& [items, name] : cases) {
        std::vector<std::string> arguments{"--quiet", "compress"};
        arguments.insert(arguments.end(), items.begin(), items.end());
        testing::ProgramRun compress = run(arguments);
        ASSERT_EQ(compress.wait(), 0) << compress.error();
        EXPECT_EQ(lastLine(compress.output()), (root / name).string());
    }
    // Entries keep the folder's own name as their first part, so the first is Photos/trip/x.jpg.
    testing::ProgramRun listing = run({"list", "--json", (root / "Photos (2).zip").string()});
    ASSERT_EQ(listing.wait(), 0);
    EXPECT_EQ(nlohmann::json::parse(listing.output())["entries"][0]["path"], "Photos/trip/x.jpg");

    testing::ProgramRun twoFolders = run(
        {"compress", (root / "report.pdf").string(), (root / "elsewhere" / "other.txt").string()});
    EXPECT_EQ(twoFolders.wait(), 1);
    EXPECT_EQ(lastLine(twoFolders.error()),
              "같은 폴더에 있는 파일을 선택해 주세요. 서로 다른 위치의 파일은 Marlet의 파일 추가로 "
              "묶을 수 있습니다.");
}

// "--level store" and "--threads 0" are accepted and the archive is made in the 7z format as
// named. The usage cases are: no items, an unknown level, a format create refuses, --format given
// to compress, and compress with no items; each exits 2.
TEST_P(CorvidCliTest, CreateMakesTheNamedArchiveAndRefusesBadOptions) {
    const fs::path target = fs::canonical(output.path()) / "out.7z";
    testing::ProgramRun create =
        run({"--quiet", "create", "--format", "7z", "--level", "store", "--threads", "0",
             target.string(), (folder / "a.txt").string(), (folder / "docs").string()});
    ASSERT_EQ(create.wait(), 0) << create.error();
    EXPECT_EQ(lastLine(create.output()), target.string());
    testing::ProgramRun listing = run({"list", target.string()});
    ASSERT_EQ(listing.wait(), 0);
    // The same three entries and 11 bytes as plain.zip, now in 7z.
    EXPECT_EQ(lastLine(listing.output()), "3 entries, 11 bytes, format 7z");

    const std::vector<std::vector<std::string>> usage = {
        {"create", target.string()},
        {"create", "--level", "huge", target.string(), (folder / "a.txt").string()},
        {"create", "--format", "rar", target.string(), (folder / "a.txt").string()},
        {"compress", "--format", "7z", (folder / "a.txt").string()},
        {"compress"}};
    for (const auto& arguments : usage) {
        testing::ProgramRun refused = run(arguments);
        EXPECT_EQ(refused.wait(), 2) << arguments[1];
    }
}

// .DS_Store and "._" files are left out of the archive; standard error gives their count and
// names, then each path as it would have been stored, while standard output holds only the
// archive's path.
TEST_P(CorvidCliTest, CreateSaysWhatItLeftOutAndKeepsStandardOutputForThePath) {
    const fs::path root = fs::canonical(output.path());
    fs::create_directories(root / "Photos");
    testing::writeFile(root / "Photos" / "a.jpg", "jpeg");
    testing::writeFile(root / "Photos" / ".DS_Store", "finder");
    testing::writeFile(root / "Photos" / "._a.jpg", "resource fork");
    testing::ProgramRun create =
        run({"--quiet", "create", (root / "photos.zip").string(), (root / "Photos").string()});
    ASSERT_EQ(create.wait(), 0) << create.error();
    EXPECT_EQ(create.output(), (root / "photos.zip").string() + "\n");
    EXPECT_EQ(create.error(), "다른 운영체제의 부가 파일 2개(.DS_Store, ._a.jpg)는 넣지 "
                              "않았습니다.\n  Photos/.DS_Store\n  Photos/._a.jpg\n");
}

// Without --salvage a damaged entry fails the whole extraction: status 1, no path printed, and a
// last sentence naming --salvage. With it, the intact entries are published, the damaged one is
// named on standard error and the status is 3. On an intact archive --salvage exits 0 and prints
// nothing on standard error.
TEST_P(CorvidCliTest, SalvageNamesTheDamagedEntryAndExitsWithThree) {
    const fs::path root = fs::canonical(output.path());
    ASSERT_NO_FATAL_FAILURE(makeDamagedZip());
    testing::ProgramRun refused = run({"--quiet", "extract", (folder / "damaged.zip").string(),
                                       root.string()});
    EXPECT_EQ(refused.wait(), 1);
    EXPECT_EQ(refused.output(), "");
    // Damage names the switch that keeps what is intact.
    EXPECT_TRUE(lastLine(refused.error())
                    .ends_with("손상되지 않은 항목만 풀려면 extract에 --salvage를 붙여 다시 "
                               "실행해 주세요."))
        << refused.error();

    testing::ProgramRun salvaged = run({"--quiet", "extract", "--salvage",
                                        (folder / "damaged.zip").string(), root.string()});
    EXPECT_EQ(salvaged.wait(), 3) << salvaged.error();
    EXPECT_EQ(salvaged.output(), (root / "damaged").string() + "\n");
    EXPECT_EQ(salvaged.error(), "손상되어 풀 수 없는 항목 1개를 빼고 나머지를 풀었습니다. 빠진 "
                                "항목이 필요하면 원본 압축 파일을 다시 받아 주세요.\n"
                                "  docs/b.txt\n");
    // docs/b.txt is left out, but its folder docs is still made.
    EXPECT_EQ(testing::treeSnapshot(root / "damaged"),
              (std::map<std::string, std::string>{{"a.txt", "file alpha"},
                                                  {"docs", "folder"}}));

    testing::ProgramRun whole = run({"--quiet", "extract", "--salvage",
                                     (folder / "plain.zip").string(), root.string()});
    EXPECT_EQ(whole.wait(), 0) << whole.error();
    EXPECT_EQ(whole.error(), "");
}

// The password comes as the first line of standard input and nothing after it is read: what
// follows is still there for the next reader. An empty one is refused; without the option an
// encrypted archive is refused as it always was.
TEST_P(CorvidCliTest, PasswordStdinReadsOneLineOnlyAndOpensWhatItCreated) {
    // The command reads `input`, then whatever it left is printed after its exit status.
    const auto withInput = [&](const std::string& input, const std::vector<std::string>& words,
                               std::string& error) {
        // printf feeds the input into a group that runs the program and then cat, so whatever the
        // program left unread in the pipe is printed after the exit line; the group's two streams
        // go to files in the output folder.
        std::string command = "printf '%s' " + testing::quoted(input) + " | { " +
                              testing::quoted(corvid) + " --execution-policy " + GetParam() +
                              " --quiet";
        for (const std::string& word : words) {
            command += " " + testing::quoted(word);
        }
        command += "; echo \"exit=$?\"; cat; } >" + testing::quoted(output.path() / "out") +
                   " 2>" + testing::quoted(output.path() / "err");
        EXPECT_EQ(testing::shell(command), 0);
        // Only standard error's last line is kept for the checks below.
        error = lastLine(testing::readFile(output.path() / "err"));
        return testing::readFile(output.path() / "out");
    };
    const std::string archive = (folder / "secret.7z").string();
    std::string error;
    // create reads only "Pass word" as the password; "left for later" is what cat then prints.
    EXPECT_EQ(withInput("Pass word\nleft for later\n",
                        {"create", "--format", "7z", "--password-stdin", archive,
                         (folder / "a.txt").string()},
                        error),
              archive + "\nexit=0\nleft for later\n")
        << error;
    EXPECT_EQ(withInput("Pass word\nnext\n", {"list", "--password-stdin", archive}, error),
              "kind            size  path\nfile               5  a.txt\n"
              "1 entries, 5 bytes, format 7z\nexit=0\nnext\n");
    EXPECT_EQ(withInput("Pass word\n", {"test", "--password-stdin", archive}, error),
              "검사 완료 · 오류가 없습니다\nexit=0\n");

    // With no --password-stdin, the encrypted archive's listing fails with status 1 and the
    // sentence that a password is needed.
    EXPECT_EQ(withInput("", {"list", archive}, error), "exit=1\n");
    // What is needed, and how to give it here.
    EXPECT_EQ(error, "암호가 설정된 압축 파일이라 암호가 있어야 열 수 있습니다. --password-stdin을 "
                     "붙이고 암호를 표준 입력에 한 줄로 주세요.");
    // An empty first line is refused, and only that line is consumed: "Pass word" still reaches
    // cat.
    EXPECT_EQ(withInput("\nPass word\n", {"list", "--password-stdin", archive}, error),
              "exit=1\nPass word\n");
    EXPECT_EQ(error, "암호가 비어 있습니다. 암호를 입력해 주세요.");
    // A wrong password fails with status 1 and extracts nothing: afterwards output holds only err
    // and out, which are then removed.
    EXPECT_EQ(withInput("wrong\n", {"extract", "--password-stdin", archive, output.path()},
                        error),
              "exit=1\n");
    EXPECT_EQ(error, "암호가 맞지 않거나 압축 파일이 손상되었습니다. 암호를 확인하고, 맞다면 "
                     "원본 압축 파일을 다시 받아 주세요.");
    EXPECT_EQ(testing::folderNames(output.path()), (std::vector<std::string>{"err", "out"}));
    fs::remove(output.path() / "err");
    fs::remove(output.path() / "out");
}

// -v100k splits 250000 random bytes plus a.txt into volumes of 102400 bytes, so at least three
// (set.7z.001 to .003); random data barely compresses. Any volume opens the set and names the
// folder set. Once .001 is removed, opening .003 fails with status 1, naming the missing piece.
TEST_P(CorvidCliTest, SplitArchiveExtractsFromAnyVolumeUnderItsOwnName) {
    const fs::path root = fs::canonical(output.path());
    ASSERT_EQ(testing::shell("cd " + testing::quoted(folder.path()) +
                             " && head -c 250000 /dev/urandom > noise.bin && "
                             "7zz a -bd -v100k set.7z noise.bin a.txt >/dev/null"),
              0);
    testing::ProgramRun extract =
        run({"--quiet", "extract", (folder / "set.7z.002").string(), root.string()});
    ASSERT_EQ(extract.wait(), 0) << extract.error();
    EXPECT_EQ(extract.output(), (root / "set").string() + "\n");
    EXPECT_EQ(testing::readFile(root / "set" / "noise.bin"), testing::readFile(folder / "noise.bin"));

    fs::remove(folder / "set.7z.001");
    testing::ProgramRun missing = run({"list", (folder / "set.7z.003").string()});
    EXPECT_EQ(missing.wait(), 1);
    EXPECT_EQ(lastLine(missing.error()), "분할 압축 파일의 조각 중 set.7z.001 파일이 없습니다. "
                                         "모든 조각을 같은 폴더에 모은 뒤 다시 시도해 주세요.");
}

// Where `bytes` first holds something a terminal acts on: a C0 control other than a line break
// or a tab, DEL, a C1 control (U+0080 to U+009F), or a byte that is not UTF-8 (a lone 0x9B is
// CSI to many terminals). Nothing when it holds none.
std::optional<std::size_t> rawControlAt(std::string_view bytes) {
    // Walks the bytes one character at a time and returns the offset of the first one that fails;
    // "\xc2\x9b" is reported at the 0xc2.
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        if (lead < 0x80) {
            // Below 0x80, a control other than newline or tab, or DEL (0x7f), stops the scan.
            if ((lead < 0x20 && lead != '\n' && lead != '\t') || lead == 0x7f) {
                return at;
            }
            ++at;
            continue;
        }
        // The lead byte sets the sequence length: 0xc2 to 0xdf two, 0xe0 to 0xef three, 0xf0 to
        // 0xf4 four; 0x80 to 0xc1 (continuation bytes and overlong two-byte leads) and 0xf5 up
        // start no UTF-8 sequence.
        const std::size_t length = lead >= 0xf5   ? 0
                                   : lead >= 0xf0 ? 4
                                   : lead >= 0xe0 ? 3
                                   : lead >= 0xc2 ? 2
                                                  : 0;
        // A sequence cut short by the end fails, as do 0xc2 followed by 0x80 to 0x9f, the UTF-8
        // form of the C1 controls; the bounds check comes first, so bytes[at + 1] is read only
        // when it exists.
        if (length == 0 || at + length > bytes.size() ||
            (lead == 0xc2 && static_cast<unsigned char>(bytes[at + 1]) < 0xa0)) {
            return at;
        }
        for (std::size_t next = at + 1; next < at + length; ++next) {
            // Every byte after the lead must be a continuation byte, 10xxxxxx.
            if ((static_cast<unsigned char>(bytes[next]) & 0xc0) != 0x80) {
                return at;
            }
        }
        at += length;
    }
    return std::nullopt;
}

// Runs a program with a new terminal as its standard input, output and error, one that passes
// bytes through unchanged; its exit status and everything it wrote there.
std::pair<int, std::string> runOnTerminal(const std::vector<std::string>& argv) {
    // cfmakeraw turns off echo, line editing and output processing, so what is read back is byte
    // for byte what the program wrote.
    termios raw{};
    ::cfmakeraw(&raw);
    int terminal = -1;
    // forkpty gives the child the new terminal as its controlling terminal and all three standard
    // streams; the parent keeps the other side in terminal.
    const pid_t pid = ::forkpty(&terminal, nullptr, &raw, nullptr);
    if (pid == 0) {
        testing::executeProgram(argv);
    }
    std::string written;
    char buffer[4096];
    while (true) {
        // Reads until end of file or an error other than EINTR, keeping every byte.
        const ssize_t count = ::read(terminal, buffer, sizeof buffer);
        if (count > 0) {
            written.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break; // EIO once the program and every holder of the terminal are gone
        }
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The status as a shell reports it: the exit code, or 128 plus the signal number.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), written};
}

// Archives and folders are named by anyone: a name carrying a terminal's escape sequences (OSC
// setting the title, ended by BEL; CSI clearing the screen; CSI as a C1 control, raw and in
// UTF-8) reaches no terminal raw, whether in a failure's sentence, the engine's words above it,
// an argument quoted back, a published path or a damaged entry's name. It is shown escaped, and
// a script reading standard output still gets the exact path.
TEST_P(CorvidCliTest, NamesCarryingTerminalEscapesNeverReachATerminalRaw) {
    // After the OSC and the CSI come a raw 0x9b and its UTF-8 form c2 9b; shown is the escaped
    // text expected in place of the part up to "[2J".
    const std::string hostile = "\x1b]0;PWNED\x07\x1b[2J\x9b"
                                "31m\xc2\x9b"
                                "2J";
    const std::string shown = "\\u001b]0;PWNED\\u0007\\u001b[2J";
    ASSERT_NO_FATAL_FAILURE(makeDamagedZip());
    const std::string damaged = (folder / "damaged.zip").string();
    // A copy of damaged.zip whose name carries the hostile bytes; into is a destination whose name
    // carries them too.
    const std::string named = (folder / ("e" + hostile + ".zip")).string();
    fs::copy_file(damaged, named);
    const fs::path root = fs::canonical(output.path());
    const fs::path into = root / ("d" + hostile);
    fs::create_directory(into);

    // What a person reads names the hostile item, except where only the published path does.
    struct Case {
        std::vector<std::string> arguments;
        // Run on a pseudo-terminal instead of with captured standard output and error.
        bool onTerminal;
        int status;
        // Whether what a person reads must contain the escaped hostile text.
        bool namesIt;
    };
    // test and extract name the archive in their failure; the bad --threads value is quoted back
    // in a usage error (status 2); salvage into the hostile folder names only the damaged entry on
    // standard error, leaving the hostile name to standard output; on a terminal the published
    // path is shown as well, escaped.
    const Case cases[] = {
        {{"test", named}, false, 1, true},
        {{"extract", named, root.string()}, false, 1, true},
        {{"extract", "--threads", hostile, named, root.string()}, false, 2, true},
        {{"extract", "--salvage", damaged, into.string()}, false, 3, false},
        {{"extract", "--salvage", damaged, into.string()}, true, 3, true},
    };
    for (const Case& item : cases) {
        std::vector<std::string> arguments{corvid, "--execution-policy", GetParam(), "--quiet"};
        arguments.insert(arguments.end(), item.arguments.begin(), item.arguments.end());
        // Everything a person reads: the terminal, or standard error when there is none.
        std::string read;
        if (item.onTerminal) {
            int status = 0;
            std::tie(status, read) = runOnTerminal(arguments);
            EXPECT_EQ(status, item.status) << read;
        } else {
            testing::ProgramRun program(arguments, output.path());
            EXPECT_EQ(program.wait(), item.status) << program.error();
            read = program.error();
            // Standard output is for a script: the path it names is exactly the one made.
            EXPECT_EQ(program.output(),
                      item.status == 3 ? (into / "damaged").string() + "\n" : std::string());
        }
        // Whichever source was read, it must hold no raw control; on failure the 40 bytes from the
        // first one are shown.
        const std::optional<std::size_t> raw = rawControlAt(read);
        EXPECT_FALSE(raw) << item.arguments.front() << (item.onTerminal ? " on a terminal" : "")
                          << ": " << read.substr(raw.value_or(0), 40);
        EXPECT_EQ(read.find(shown) != std::string::npos, item.namesIt) << read;
    }
}

// Runs every test under both policies; the second gets the name appSandbox because a test name may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BothPolicies, CorvidCliTest, ::testing::Values("direct", "app-sandbox"),
                         [](const auto& info) {
                             return info.param == "direct" ? std::string("direct")
                                                           : std::string("appSandbox");
                         });

} // namespace
} // namespace corvid
