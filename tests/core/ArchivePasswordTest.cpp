// Password-protected archives with the real 7zz under both policies: ZipCrypto and AES ZIPs and
// 7z archives with and without encrypted names open, extract and test with the right password
// and are refused as before without one; a wrong password says so and leaves nothing; damage is
// never called a wrong password; created archives are encrypted; and the password never shows
// in any process's command line or environment.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "EngineTestSupport.hpp"
#include "core/ArchiveEngine.hpp"
#include "core/ArchivePassword.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;

// ASCII: 7zz refuses other characters in a ZipCrypto password.
constexpr std::string_view rightPassword = "Pay-slip 2026 #3";

std::shared_ptr<const ArchivePassword> password(std::string_view text) {
    return std::make_shared<const ArchivePassword>(text);
}

// The four kinds of encrypted archive people receive, made by 7zz from the same small tree; the
// noise member makes the data long enough to damage in its middle.
const std::string encryptedArchives = R"(
import os, random, subprocess, sys
password = sys.argv[1]
noise = random.Random(29).randbytes(60000)
open('tree/inner/noise.bin', 'wb').write(noise)
def make(name, *switches):
    subprocess.run(['7zz', 'a', '-bd', '-mx0', '-p' + password, *switches, '../' + name,
                    'a.txt', 'inner'], cwd='tree', check=True, stdout=subprocess.DEVNULL)
    data = bytearray(open(name, 'rb').read())
    at = len(data) // 2
    data[at:at + 32] = bytes(b ^ 0xFF for b in data[at:at + 32])
    open('damaged-' + name, 'wb').write(bytes(data))
make('zipcrypto.zip', '-tzip', '-mem=ZipCrypto')
make('aes.zip', '-tzip', '-mem=AES256')
make('contents.7z', '-t7z', '-mhe=off')
make('names.7z', '-t7z', '-mhe=on')
)";

const std::vector<std::string> archiveNames{"zipcrypto.zip", "aes.zip", "contents.7z", "names.7z"};

class ArchivePasswordTest : public testing::BothPoliciesTest {
protected:
    void SetUp() override {
        source = sources.path() / "tree";
        fs::create_directories(source / "inner");
        testing::writeFile(source / "a.txt", "alpha");
        testing::writeFile(source / "inner" / "b.txt", "beta");
        ASSERT_EQ(testing::shell("cd " + testing::quoted(sources.path()) + " && python3 -c " +
                                 testing::quoted(encryptedArchives) + " " +
                                 testing::quoted(std::string(rightPassword))),
                  0);
        destination = fs::canonical(destinationFolder.path());
        testing::writeFile(destination / "keep.txt", "already here");
        watch(destination);
    }

    std::map<std::string, std::string> destinationAsBefore() const {
        return {{"keep.txt", "file already here"}};
    }

    testing::TemporaryFolder sources;
    testing::TemporaryFolder destinationFolder;
    fs::path source;
    fs::path destination;
};

TEST_P(ArchivePasswordTest, RightPasswordListsExtractsAndTestsEveryKind) {
    engine.usePassword(password(rightPassword));
    for (const std::string& name : archiveNames) {
        const fs::path archive = sources.path() / name;
        EXPECT_EQ(testing::sortedPaths(engine.list(archive)),
                  (std::vector<std::string>{"a.txt", "inner/", "inner/b.txt", "inner/noise.bin"}))
            << name;
        EXPECT_EQ(testing::messageOf([&] { engine.test(archive, nullptr); }), "<succeeded>")
            << name;
        const fs::path extracted = engine.extract(archive, destination, nullptr);
        EXPECT_EQ(testing::treeSnapshot(extracted), testing::treeSnapshot(source)) << name;
        fs::remove_all(extracted);
    }
}

TEST_P(ArchivePasswordTest, WithoutPasswordEveryKindIsRefusedAsBefore) {
    for (const std::string& name : archiveNames) {
        const fs::path archive = sources.path() / name;
        EXPECT_EQ(testing::messageOf([&] { engine.list(archive); }), passwordProtectedMessage)
            << name;
        EXPECT_EQ(testing::messageOf([&] { engine.test(archive, nullptr); }),
                  passwordProtectedMessage)
            << name;
        EXPECT_EQ(testing::messageOf([&] { return engine.extract(archive, destination, nullptr); }),
                  passwordProtectedMessage)
            << name;
    }
    EXPECT_EQ(testing::treeSnapshot(destination), destinationAsBefore());
}

TEST_P(ArchivePasswordTest, WrongPasswordSaysSoAndLeavesNothing) {
    engine.usePassword(password("not the password"));
    // A ZIP checks the password itself (ZipCrypto with one byte, so a wrong one may slip past
    // it to a failed checksum); 7z data and names only fail to decode.
    const std::vector<std::pair<std::string, std::string_view>> cases{
        {"aes.zip", wrongPasswordMessage},
        {"contents.7z", wrongPasswordOrDamagedMessage},
        {"names.7z", wrongPasswordOrDamagedMessage},
    };
    for (const auto& [name, expected] : cases) {
        const fs::path archive = sources.path() / name;
        EXPECT_EQ(testing::messageOf([&] { return engine.extract(archive, destination, nullptr); }),
                  expected)
            << name;
        EXPECT_EQ(testing::messageOf([&] { engine.test(archive, nullptr); }), expected) << name;
    }
    EXPECT_TRUE(testing::messageOf([&] {
                    return engine.extract(sources.path() / "zipcrypto.zip", destination, nullptr);
                }).starts_with("암호가 맞지 않"));
    EXPECT_EQ(testing::messageOf([&] { engine.list(sources.path() / "names.7z"); }),
              wrongPasswordOrDamagedMessage);
    EXPECT_EQ(testing::treeSnapshot(destination), destinationAsBefore());
}

TEST_P(ArchivePasswordTest, DamagedEncryptedArchiveIsNeverCalledAWrongPassword) {
    engine.usePassword(password(rightPassword));
    for (const std::string& name : archiveNames) {
        const fs::path archive = sources.path() / ("damaged-" + name);
        const std::string message =
            testing::messageOf([&] { return engine.extract(archive, destination, nullptr); });
        EXPECT_NE(message, wrongPasswordMessage) << name;
        EXPECT_NE(message, passwordProtectedMessage) << name;
        EXPECT_NE(message, destination.string()) << name;
    }
    EXPECT_EQ(testing::treeSnapshot(destination), destinationAsBefore());
}

TEST_P(ArchivePasswordTest, CreatedArchivesAreEncryptedAndOpenOnlyWithThePassword) {
    engine.usePassword(password(rightPassword));
    const fs::path zip = engine
                             .create({source}, destination / "made.zip", ArchiveFormat::zip,
                                     CompressionLevel::normal, 1, nullptr)
                             .path;
    const fs::path sevenZip =
        engine
            .create({source}, destination / "made.7z", ArchiveFormat::sevenZip,
                    CompressionLevel::normal, 1, nullptr)
            .path;
    // The engine itself, given the password on standard input, reads both back whole.
    for (const fs::path& archive : {zip, sevenZip}) {
        EXPECT_EQ(testing::shell("printf '%s\\n' " + testing::quoted(std::string(rightPassword)) +
                                 " | 7zz t " + testing::quoted(archive) + " >/dev/null"),
                  0)
            << archive;
    }
    EXPECT_EQ(
        testing::shell("7zz l -slt -pX " + testing::quoted(zip) + " | grep -q '^Method = AES-256'"),
        0);
    // The 7z archive hides even its names.
    EXPECT_NE(testing::shell("7zz l -pX " + testing::quoted(sevenZip) + " >/dev/null 2>&1"), 0);

    ArchiveEngine withoutPassword{std::nullopt, GetParam(), testing::launcher};
    const std::vector<std::string> files{"tree/a.txt", "tree/inner/b.txt", "tree/inner/noise.bin"};
    const std::vector<std::string> filesAndFolders{"tree/", "tree/a.txt", "tree/inner/",
                                                   "tree/inner/b.txt", "tree/inner/noise.bin"};
    for (const auto& [archive, expected] : {std::pair{zip, files}, {sevenZip, filesAndFolders}}) {
        EXPECT_EQ(testing::messageOf([&] { withoutPassword.list(archive); }),
                  passwordProtectedMessage)
            << archive;
        EXPECT_EQ(testing::sortedPaths(engine.list(archive)), expected) << archive;
    }
}

TEST_P(ArchivePasswordTest, ZipWithAPasswordBeyondAsciiIsRefusedBeforeAnyWorkAnd7zTakesIt) {
    engine.usePassword(password("월급 명세서"));
    EXPECT_EQ(testing::messageOf([&] {
                  return engine
                      .create({source}, destination / "made.zip", ArchiveFormat::zip,
                              CompressionLevel::normal, 1, nullptr)
                      .path;
              }),
              ArchiveEngine::zipPasswordMessage);
    EXPECT_EQ(testing::treeSnapshot(destination), destinationAsBefore());
    const fs::path sevenZip =
        engine
            .create({source}, destination / "made.7z", ArchiveFormat::sevenZip,
                    CompressionLevel::normal, 1, nullptr)
            .path;
    EXPECT_EQ(testing::treeSnapshot(engine.extract(sevenZip, destination, nullptr) / "tree"),
              testing::treeSnapshot(source));
}

// Every process's command line and environment, read at once; "" for one that went away.
bool anyProcessShows(std::string_view secret, std::size_t& engineRunsSeen) {
    bool shown = false;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        for (const char* part : {"cmdline", "environ"}) {
            std::ifstream file(entry.path() / part, std::ios::binary);
            std::stringstream text;
            text << file.rdbuf();
            const std::string bytes = text.str();
            if (bytes.find(secret) != std::string::npos) {
                shown = true;
            }
            if (part == std::string_view("cmdline") && bytes.find("7zz") != std::string::npos &&
                bytes.find("Contents") != std::string::npos) {
                ++engineRunsSeen;
            }
        }
    }
    return shown;
}

TEST_P(ArchivePasswordTest, PasswordNeverShowsInAnyCommandLineOrEnvironment) {
    // Large enough that the engine runs for a while under watch.
    const fs::path big = sources.path() / "big";
    fs::create_directories(big);
    ASSERT_EQ(testing::shell("head -c 200000000 /dev/urandom > " + testing::quoted(big / "r.bin")),
              0);
    const std::string secret = "watch-for-this-" + std::to_string(::getpid());
    engine.usePassword(password(secret));
    const fs::path archive = engine
                                 .create({big}, sources.path() / "big.7z", ArchiveFormat::sevenZip,
                                         CompressionLevel::store, 1, nullptr)
                                 .path;
    fs::remove_all(big);

    std::atomic<bool> running = true;
    std::atomic<bool> shown = false;
    std::size_t engineRunsSeen = 0;
    std::thread watcher([&] {
        while (running) {
            if (anyProcessShows(secret, engineRunsSeen)) {
                shown = true;
            }
        }
    });
    const fs::path extracted = engine.extract(archive, destination, nullptr);
    running = false;
    watcher.join();
    EXPECT_FALSE(shown);
    EXPECT_GT(engineRunsSeen, 0U) << "the watch never saw the engine run";
    EXPECT_TRUE(fs::is_regular_file(extracted / "big" / "r.bin"));
}

CORVID_BOTH_POLICIES(ArchivePasswordTest);

// A stand-in engine that prints its own command line and environment, then what its standard
// input holds: the password reaches it there only, once, and nothing else does.
TEST(ArchivePasswordRunnerTest, ChildGetsThePasswordOnlyAsOneLineOnStandardInput) {
    const std::string secret = "stand-in-secret";
    const std::vector<std::string> script{
        "-c", "tr '\\0' ' ' < /proc/self/cmdline; echo; tr '\\0' '\\n' < /proc/$$/environ; "
              "echo '--- input'; cat"};
    ArchiveProcessRunner withPassword;
    withPassword.useSecretInput(password(secret));
    const std::string shown = withPassword.run("/bin/sh", script);
    const std::size_t input = shown.find("--- input\n");
    ASSERT_NE(input, std::string::npos) << shown;
    EXPECT_EQ(shown.substr(input), "--- input\n" + secret + "\n");
    EXPECT_EQ(shown.substr(0, input).find(secret), std::string::npos) << shown;

    ArchiveProcessRunner withoutPassword;
    const std::string plain = withoutPassword.run("/bin/sh", script);
    EXPECT_TRUE(plain.ends_with("--- input\n")) << plain;
}

// The engine's report read by its own wording, never by a name it quotes: an entry named
// "Wrong password : a.txt" that failed its checksum is damage, not a wrong password.
TEST(ArchivePasswordRunnerTest, WrongPasswordIsReadFromTheEngineWordingNeverFromANameItQuotes) {
    const std::vector<std::pair<std::string, std::string_view>> cases{
        {"ERROR: Wrong password : a.txt", wrongPasswordMessage},
        {"ERROR: Data Error in encrypted file. Wrong password? : a.txt",
         wrongPasswordOrDamagedMessage},
        {"ERROR: CRC Failed in encrypted file. Wrong password? : a.txt\n"
         "ERROR: Wrong password : b.txt",
         wrongPasswordOrDamagedMessage},
        {"ERROR: x.7z : Cannot open encrypted archive. Wrong password?",
         wrongPasswordOrDamagedMessage},
        {"ERROR: CRC Failed : Wrong password : a.txt", ""},
        {"ERROR: Data Error : a Wrong password? : b.txt", ""},
    };
    for (const auto& [report, expected] : cases) {
        ArchiveProcessRunner runner;
        runner.useSecretInput(password("given"));
        std::string message;
        try {
            // The engine's last operand is the archive it names in its lines about the whole.
            runner.run("/bin/sh",
                       {"-c", "printf '%s\\n' \"$1\" >&2; exit 2", "sh", report, "x.7z"});
        } catch (const EngineRunFailure&) {
            message = "";
        } catch (const ArchiveEngineError& error) {
            message = error.what();
        }
        EXPECT_EQ(message, expected) << report;
    }
}

// Reads the line `input` gives on a pipe: what the password holds, or the refusal; and what the
// pipe still holds afterwards.
std::pair<std::string, std::string> readFromPipe(const std::string& input) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    std::string result;
    try {
        const auto read = ArchivePassword::readLine(fds[0]);
        result = std::string(read->line());
    } catch (const ArchiveEngineError& error) {
        result = error.what();
    }
    std::string rest;
    char byte = 0;
    while (::read(fds[0], &byte, 1) == 1) {
        rest += byte;
    }
    ::close(fds[0]);
    return {result, rest};
}

TEST(ArchivePasswordReadingTest, ReadsOneLineAndNothingAfterItRefusingEmptyAndOverlong) {
    const std::string longest(ArchivePassword::maximumBytes, 'x');
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"secret\nnext line\n", "secret\n", "next line\n"},
        {"secret\r\n", "secret\n", ""},
        {"no line break", "no line break\n", ""},
        {longest + "\nrest", longest + "\n", "rest"},
        {"\nsecret\n", std::string(ArchivePassword::emptyMessage), "secret\n"},
        {"", std::string(ArchivePassword::emptyMessage), ""},
        {longest + "y\nrest", std::string(ArchivePassword::tooLongMessage), "rest"},
        {"tab\there\n", std::string(ArchivePassword::controlCharacterMessage), ""},
    };
    for (const auto& [input, expected, rest] : cases) {
        EXPECT_EQ(readFromPipe(input), std::make_pair(expected, rest)) << input;
    }
}

// The flags /proc/self/smaps gives the mapping that holds `address`; empty when none does.
std::string mappingFlags(const void* address) {
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    std::string line;
    while (std::getline(smaps, line)) {
        unsigned long start = 0;
        unsigned long end = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2) {
            inside = start <= wanted && wanted < end;
        } else if (inside && line.starts_with("VmFlags:")) {
            return line.substr(8) + " ";
        }
    }
    return {};
}

// A crash while a password is held leaves no core holding it: from the first password on the
// process is not dumpable (nor open to another process of the same user), and the password's
// page is left out even of a core the kernel writes regardless.
TEST(ArchivePasswordMemoryTest, PasswordNeverReachesACoreDump) {
    // Dumpable as a process starts, whatever an earlier password in this one left.
    ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
    const auto typed = password(rightPassword);
    const std::unique_ptr<const ArchivePassword> read = [] {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        EXPECT_EQ(::write(fds[1], "piped\n", 6), 6);
        ::close(fds[1]);
        auto piped = ArchivePassword::readLine(fds[0]);
        ::close(fds[0]);
        return piped;
    }();
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    for (const ArchivePassword* held : {typed.get(), read.get()}) {
        const std::string flags = mappingFlags(held->line().data());
        EXPECT_NE(flags.find(" dd "), std::string::npos) << flags;
    }
}

} // namespace
} // namespace corvid
