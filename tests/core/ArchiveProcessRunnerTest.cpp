/*
 * Runs ArchiveProcessRunner against a probe program whose arguments are a script of steps such as
 * print, out, err, eprint, sleep, exit and ignore-term. Tests check the child's locale,
 * descriptors, session and working folder, and the output limits, both in memory and when streamed
 * to a private file. They cover progress parsing, the exit-status messages and piping one child
 * into another with runStream. Side-by-side children with weighted progress use runTogether.
 * Cancellation is tested before, during and just after a run. The fixture's TearDown checks after
 * every test that no child is left running or unreaped.
 */
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "EngineTestSupport.hpp"
#include "core/ArchiveProcessRunner.hpp"
#include "core/StorageCapacity.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The probe's path comes from the build through a macro.
const fs::path probe = CORVID_TEST_CHILD_PROBE;
// 1 << 20 = 1,048,576 bytes; the limits below are 32 MiB for standard output and 1 MiB for
// standard error.
constexpr std::int64_t mebibyte = 1 << 20;

// Yields the thrown message, or "<succeeded>" when the run returns normally, as the exact-limit
// case relies on.
std::string failureOf(ArchiveProcessRunner& runner, const std::vector<std::string>& arguments) {
    return testing::messageOf([&] { runner.run(probe, arguments); });
}

class ArchiveProcessRunnerTest : public ::testing::Test {
protected:
    // Runs after every test, so the cancellation and abandonment tests also prove their children
    // were reaped.
    void TearDown() override {
        EXPECT_TRUE(testing::hasNoChildren()) << "a child was left running or unreaped";
    }
    ArchiveProcessRunner runner;
};

// Sets an environment variable for as long as it lives, then puts back what was there, so that
// later tests in the same process (and the tools they start) see the environment they started in.
class ScopedVariable {
public:
    // The previous value is recorded only when the variable was set; an empty previous_ makes the
    // destructor unset it instead.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* previous = std::getenv(name)) {
            previous_ = previous;
        }
        ::setenv(name, value, 1);
    }
    // Copying is deleted so the old value is restored exactly once.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() {
        if (previous_) {
            ::setenv(name_, previous_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Kept as a pointer: the name must outlive the object, as the string literals passed here do.
    const char* name_;
    std::optional<std::string> previous_;
};

// The parent's LC_ALL and LANG are deliberately different, yet the child must see en_US.UTF-8 for
// both. It must read nothing from standard input and hold only descriptors 0, 1 and 2. The
// parent's descriptor count must be unchanged afterwards, so no pipe end leaks.
TEST_F(ArchiveProcessRunnerTest, ChildGetsFixedLocaleNullInputAndOnlyThreeDescriptors) {
    const ScopedVariable allCategories("LC_ALL", "ko_KR.EUC-KR");
    const ScopedVariable language("LANG", "C");
    const std::size_t descriptorsBefore = testing::openDescriptorCount();
    // Arguments reach the program unchanged: no shell interprets them.
    const std::string output =
        runner.run(probe, {"env", "LC_ALL", "print", "|", "env", "LANG", "print", "|", "stdin",
                           "print", "|", "fds", "print", "|$HOME; `x` 'q'"});
    // The "|" words print literally as separators, and the final argument arrives with $,
    // backquotes and quotes intact.
    EXPECT_EQ(output, "en_US.UTF-8|en_US.UTF-8|0|0 1 2|$HOME; `x` 'q'");
    EXPECT_EQ(testing::openDescriptorCount(), descriptorsBefore);
}

TEST_F(ArchiveProcessRunnerTest, ChildLeadsASessionOfItsOwnWithoutATerminal) {
    // A session leader that opened no terminal has no controlling terminal to push input into.
    EXPECT_EQ(runner.run(probe, {"session"}), "leader");
}

// Whether `pid` is gone or only a zombie waiting for its new parent to collect it.
bool hasEnded(pid_t pid) {
    // A missing stat file means the process is gone; otherwise the state letter must be Z.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    // The state follows the last ')' because the command name in parentheses may itself contain
    // ')'.
    const std::size_t end = line.rfind(')');
    return end != std::string::npos && line.compare(end, 4, ") Z ") == 0;
}

TEST_F(ArchiveProcessRunnerTest, ReadingEndsWhenTheChildExitsAndWhatItLeftBehindIsKilled) {
    // The child leaves a process holding its output open for a minute; the run ends with the
    // child all the same, and that process, still in the child's process group, is killed.
    const pid_t orphan = std::stoi(runner.run(probe, {"orphan", "60000"}));
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    // Polls every 10 ms for up to 10 seconds, since the kill and the orphan's reaping by its new
    // parent happen asynchronously.
    while (!hasEnded(orphan) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(hasEnded(orphan));
}

TEST_F(ArchiveProcessRunnerTest, ChildRunsInTheGivenFolder) {
    testing::TemporaryFolder folder;
    // Compared with the canonical path because the temporary folder may be reached through a
    // symlink.
    EXPECT_EQ(runner.run(probe, {"cwd"}, folder.path()), fs::canonical(folder.path()).string());
}

// Output of exactly 32 MiB on standard output or exactly 1 MiB on standard error is accepted. One
// byte more on either fails with outputLimitMessage although the child exits 0.
TEST_F(ArchiveProcessRunnerTest, OutputPastEitherLimitFailsEvenWithExitZero) {
    const std::string limitMessage(ArchiveProcessRunner::outputLimitMessage);
    EXPECT_EQ(failureOf(runner, {"out", std::to_string(32 * mebibyte + 1)}), limitMessage);
    EXPECT_EQ(failureOf(runner, {"err", std::to_string(mebibyte + 1)}), limitMessage);
    EXPECT_EQ(runner.run(probe, {"out", std::to_string(32 * mebibyte)}).size(),
              static_cast<std::size_t>(32 * mebibyte));
    EXPECT_EQ(failureOf(runner, {"err", std::to_string(mebibyte)}), "<succeeded>");
}

// The refusal must also stop the child, not just stop reading; TearDown then confirms it was
// reaped.
TEST_F(ArchiveProcessRunnerTest, RefusedChunkStopsAChildThatWouldGoOnPrinting) {
    // Without the stop this child would print for a minute.
    EXPECT_EQ(failureOf(runner, {"out", std::to_string(40 * mebibyte), "sleep", "60000"}),
              ArchiveProcessRunner::outputLimitMessage);
}

// Streamed to a file, 40 MiB passes although it exceeds the 32 MiB in-memory limit. run returns an
// empty string, and the file is created with owner read and write only.
TEST_F(ArchiveProcessRunnerTest, StreamsStandardOutputIntoANewPrivateFile) {
    testing::TemporaryFolder folder;
    const fs::path file = folder / "Payload";
    EXPECT_EQ(
        runner.run(probe, {"out", std::to_string(40 * mebibyte)}, std::nullopt, nullptr, file), "");
    EXPECT_EQ(fs::file_size(file), static_cast<std::uintmax_t>(40 * mebibyte));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// An existing file or a symlink at the output path raises std::system_error with EEXIST or ELOOP
// before anything runs. The file keeps its content and the link's target is never created.
TEST_F(ArchiveProcessRunnerTest, ExistingOutputFileOrSymlinkFailsBeforeTheChildStarts) {
    testing::TemporaryFolder folder;
    testing::writeFile(folder / "taken", "keep");
    fs::create_symlink(folder / "target", folder / "link");
    for (const char* name : {"taken", "link"}) {
        try {
            runner.run(probe, {"print", "overwritten"}, std::nullopt, nullptr, folder / name);
            ADD_FAILURE() << name << ": the run succeeded";
        } catch (const std::system_error& error) {
            EXPECT_TRUE(error.code().value() == EEXIST || error.code().value() == ELOOP) << name;
        }
    }
    EXPECT_EQ(testing::readFile(folder / "taken"), "keep");
    EXPECT_FALSE(fs::exists(folder / "target"));
}

// The expected message names the folder whose disk lacks room.
TEST_F(ArchiveProcessRunnerTest, OutputFileKeepsTheReserveFree) {
    testing::TemporaryFolder folder;
    const std::string noSpace =
        "‘" + folder.path().string() +
        "’에 저장 공간이 부족합니다. 공간을 확보하거나 다른 위치를 선택해 주세요.";
    {
        // 100 MiB free is less than the 128 MiB that must stay free: nothing may be written.
        const testing::FreeSpace nearlyFull(100 * mebibyte);
        EXPECT_EQ(testing::messageOf([&] {
                      runner.run(probe, {"print", "x"}, std::nullopt, nullptr, folder / "Payload");
                  }),
                  noSpace);
        // Refused before the child starts, so no output file is left behind.
        EXPECT_FALSE(fs::exists(folder / "Payload"));
    }
    {
        // One mebibyte above the reserve: a child printing more is stopped at that limit, which
        // the disk set, and the sentence says so.
        const testing::FreeSpace room(129 * mebibyte);
        // 129 MiB free minus the 128 MiB reserve leaves 1 MiB to write: 2 MiB fails with the same
        // message, while exactly 1 MiB fits.
        EXPECT_EQ(testing::messageOf([&] {
                      runner.run(probe, {"out", std::to_string(2 * mebibyte)}, std::nullopt,
                                 nullptr, folder / "Larger");
                  }),
                  noSpace);
        EXPECT_EQ(runner.run(probe, {"out", std::to_string(mebibyte)}, std::nullopt, nullptr,
                             folder / "Fits"),
                  "");
    }
}

// The first run of digits with a word boundary before it and '%' after it is taken; a match above
// 100 gives no value rather than a later match. "1234%" and "150%" are refused outright, and
// "abc12%" has no boundary before the digits. Backspaces and spaces count as boundaries.
TEST_F(ArchiveProcessRunnerTest, PercentageIsTheFirstWordBoundedMatchUpToOneHundred) {
    const std::pair<std::string, std::optional<int>> cases[] = {
        {"  7% 3 - a.txt\b\b\b\b 12%", 7},
        {"\b\b\b\b\b 12% 5 - b", 12},
        {"100%", 100},
        {"150%", std::nullopt},
        {"abc12%", std::nullopt},
        {"1234%", std::nullopt},
        {"x 0%", 0},
        {"no progress here", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ArchiveProcessRunner::percentage(text), expected) << text;
    }
}

// Each chunk gives one report from its first percentage divided by 100: " 7% a 12%" becomes 0.07,
// ignoring 12%. The 200 ms pause keeps "100%" in a later chunk, which becomes 1.0.
TEST_F(ArchiveProcessRunnerTest, EachChunkReportsItsFirstPercentageAsAFraction) {
    std::vector<ArchiveProgress> reports;
    runner.run(probe, {"print", " 7% a 12%", "sleep", "200", "print", "\b\b\b100%"}, std::nullopt,
               [&](const ArchiveProgress& progress) { reports.push_back(progress); });
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports[0], (ArchiveProgress{0.07, "처리 중…", ArchiveProgress::Kind::engine}));
    EXPECT_EQ(reports[1], (ArchiveProgress{1.0, "처리 중…", ArchiveProgress::Kind::engine}));
}

// A failure reads the prefix, the exit code and ").", then standard error trimmed of surrounding
// blank lines, cut to 700 characters (800 'e's give 700). With no secret input given, the engine's
// wrong-password line maps to passwordProtectedMessage. Upper-case wording and standard output are
// never read as a verdict.
TEST_F(ArchiveProcessRunnerTest, ExitStatusAndPasswordMessages) {
    const std::string prefix = "압축 엔진이 작업을 완료하지 못했습니다 (코드 ";
    const std::string longDetail(800, 'e');
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"exit", "2"}, prefix + "2)."},
        {{"eprint", "\n  ERROR: Data Error : a.txt \n\n", "exit", "2"},
         prefix + "2).\nERROR: Data Error : a.txt"},
        {{"eprint", longDetail, "exit", "7"}, prefix + "7).\n" + std::string(700, 'e')},
        {{"eprint", "ERROR: Wrong password : secret.txt", "exit", "2"},
         std::string(passwordProtectedMessage)},
        // Not the engine's words, nor after the line naming the archive: no verdict.
        {{"eprint", "Cannot open encrypted archive. WRONG PASSWORD?", "exit", "2"},
         prefix + "2).\nCannot open encrypted archive. WRONG PASSWORD?"},
        // Standard output's words and an archive named after encryption decide nothing.
        {{"print", "Encrypted = -\nPath = /tmp/encrypted-password.zip", "exit", "2"},
         prefix + "2)."},
        {{"eprint", "ERROR: /tmp/encrypted.zip : Can not open the file as archive", "exit", "2"},
         prefix + "2).\nERROR: /tmp/encrypted.zip : Can not open the file as archive"},
    };
    for (const auto& [arguments, expected] : cases) {
        EXPECT_EQ(failureOf(runner, arguments), expected);
    }
}

// The producer's output is relayed into the consumer's input while the observer counts each chunk.
// 40 MiB exceeds any pipe buffer, so the relay must keep both sides moving. The consumer's "stdin"
// step prints the byte count, which becomes the result. Without a consumer, runStream returns ""
// and the observer still sees all 1000 bytes.
TEST_F(ArchiveProcessRunnerTest, AStreamPassesFromOneChildToTheOtherAndIsNeverKept) {
    std::uint64_t seen = 0;
    const auto count = [&seen](std::string_view chunk) { seen += chunk.size(); };
    // More than any pipe holds, so both children and the relay must keep moving.
    const std::string size = std::to_string(40 * 1024 * 1024);
    EXPECT_EQ(runner.runStream({probe, {"out", size}}, ChildCommand{probe, {"stdin"}}, count),
              size);
    EXPECT_EQ(std::to_string(seen), size);
    seen = 0;
    EXPECT_EQ(runner.runStream({probe, {"out", "1000"}}, std::nullopt, count), "");
    EXPECT_EQ(seen, 1000U);

    // The producer's failure is told, unless it was only cut off by a consumer that failed.
    const std::string prefix = "압축 엔진이 작업을 완료하지 못했습니다 (코드 ";
    // Producer exit 3 gives its own message. A producer cut off by a consumer exiting 4 gives the
    // consumer's message. When both fail and the producer exited 5 on its own, the producer's
    // message wins.
    const std::tuple<std::vector<std::string>, std::vector<std::string>, std::string> cases[] = {
        {{"out", "1000", "eprint", "Data Error", "exit", "3"}, {"stdin"}, prefix + "3).\nData Error"},
        {{"out", size}, {"eprint", "not a tar", "exit", "4"}, prefix + "4).\nnot a tar"},
        {{"exit", "5"}, {"stdin", "exit", "4"}, prefix + "5)."},
    };
    for (const auto& [producer, consumer, expected] : cases) {
        EXPECT_EQ(testing::messageOf([&] {
                      runner.runStream({probe, producer}, ChildCommand{probe, consumer}, nullptr);
                  }),
                  expected);
    }
    // An observer that refuses what it sees ends the run and both children with it.
    EXPECT_EQ(testing::messageOf([&] {
                  // The exception thrown by the observer surfaces unchanged as "no".
                  runner.runStream({probe, {"out", size}}, ChildCommand{probe, {"stdin"}},
                                   [](std::string_view) { refuse("no"); });
              }),
              "no");
}

// The canceller waits until a child exists before cancelling. The producer ignores SIGTERM yet
// must still be stopped, and the run throws OperationCancelled.
TEST_F(ArchiveProcessRunnerTest, CancellingAStreamStopsBothChildren) {
    std::thread canceller([this] {
        while (testing::hasNoChildren()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        runner.cancel();
    });
    EXPECT_THROW(runner.runStream({probe, {"ignore-term", "sleep", "10000"}},
                                  ChildCommand{probe, {"stdin"}}, nullptr),
                 OperationCancelled);
    canceller.join();
}

// Shares 3 and 1 become weights 0.75 and 0.25. The first child's 50% gives 0.5 × 0.75 = 0.375. The
// second's 100% then adds 0.25, giving 0.625.
TEST_F(ArchiveProcessRunnerTest, ChildrenSideBySideReportOneFractionWeighedByTheirShares) {
    std::vector<ArchiveProgress> reports;
    // The second child prints its percentage after the first has printed its own.
    runner.runTogether(
        {{probe, {"print", "50%", "sleep", "300"}}, {probe, {"sleep", "150", "print", "100%"}}},
        {3, 1}, [&](const ArchiveProgress& progress) { reports.push_back(progress); });
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports[0], (ArchiveProgress{0.375, "처리 중…", ArchiveProgress::Kind::engine}));
    EXPECT_EQ(reports[1], (ArchiveProgress{0.625, "처리 중…", ArchiveProgress::Kind::engine}));
}

// The middle child fails after 100 ms; the two 60-second sleepers must be stopped, and under 30
// seconds proves they did not run on.
TEST_F(ArchiveProcessRunnerTest, FirstChildToFailStopsTheOthersAndSaysWhy) {
    const auto begin = Clock::now();
    EXPECT_EQ(testing::messageOf([&] {
                  runner.runTogether(
                      {{probe, {"sleep", "60000"}},
                       {probe, {"sleep", "100", "eprint", "Data Error", "exit", "3"}},
                       {probe, {"sleep", "60000"}}},
                      {1, 1, 1}, nullptr);
              }),
              "압축 엔진이 작업을 완료하지 못했습니다 (코드 3).\nData Error");
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(30));
    // Past its limit, one child's output fails the run the same way.
    EXPECT_EQ(testing::messageOf([&] {
                  runner.runTogether({{probe, {"sleep", "60000"}},
                                      {probe, {"out", std::to_string(40 * mebibyte)}}},
                                     {1, 1}, nullptr);
              }),
              ArchiveProcessRunner::outputLimitMessage);
}

// The extra 100 ms after the first child appears lets both children start before cancel.
TEST_F(ArchiveProcessRunnerTest, CancellingChildrenSideBySideStopsEveryOne) {
    std::thread canceller([this] {
        while (testing::hasNoChildren()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        runner.cancel();
    });
    EXPECT_THROW(runner.runTogether(
                     {{probe, {"sleep", "60000"}}, {probe, {"ignore-term", "sleep", "60000"}}},
                     {1, 1}, nullptr),
                 OperationCancelled);
    canceller.join();
}

// Starting a missing program reports the raw error number, here ENOENT (2).
TEST_F(ArchiveProcessRunnerTest, LaunchFailureIsThePlatformError) {
    EXPECT_EQ(testing::messageOf([&] { runner.run("/nonexistent/program", {}); }), "errno 2");
}

// A runner already cancelled throws without starting a child or creating the output file.
TEST_F(ArchiveProcessRunnerTest, CancelledRunnerNeverStartsAChild) {
    testing::TemporaryFolder folder;
    runner.cancel();
    EXPECT_TRUE(runner.token().isCancelled());
    EXPECT_THROW(runner.run(probe, {"print", "x"}, std::nullopt, nullptr, folder / "out"),
                 OperationCancelled);
    EXPECT_FALSE(fs::exists(folder / "out"));
}

// Cancelled 200 ms into a 60-second sleep; the throw must come long before the sleep ends.
TEST_F(ArchiveProcessRunnerTest, CancelDuringTheRunStopsTheChild) {
    std::thread canceller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        runner.cancel();
    });
    EXPECT_THROW(runner.run(probe, {"sleep", "60000"}), OperationCancelled);
    canceller.join();
}

// The first progress report triggers cancel from another thread. The child ignores SIGTERM, so at
// least 900 ms shows a grace period before the harder kill. Under 30 seconds shows the kill did
// happen.
TEST_F(ArchiveProcessRunnerTest, ChildIgnoringTerminationIsKilledAboutOneSecondLater) {
    std::atomic<bool> started = false;
    const auto onProgress = [&](const ArchiveProgress&) {
        if (!started.exchange(true)) {
            std::thread([this] { runner.cancel(); }).detach();
        }
    };
    const auto begin = Clock::now();
    EXPECT_THROW(runner.run(probe, {"ignore-term", "print", "1%", "sleep", "60000"}, std::nullopt,
                            onProgress),
                 OperationCancelled);
    const auto elapsed = Clock::now() - begin;
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(30));
}

// cancel is called inside the callback for the child's final report, and must override the success
// that would follow.
TEST_F(ArchiveProcessRunnerTest, CancellationJustBeforeExitStillWins) {
    // The last report arrives as the child exits; cancelling then replaces its success.
    EXPECT_THROW(runner.run(probe, {"print", "100%"}, std::nullopt,
                            [this](const ArchiveProgress&) { runner.cancel(); }),
                 OperationCancelled);
    // Once cancelled, the runner starts nothing more.
    EXPECT_THROW(runner.run(probe, {}), OperationCancelled);
}

// An exception thrown by the progress callback leaves run unchanged in type, and the sleeping
// child must still be killed and reaped.
TEST_F(ArchiveProcessRunnerTest, CallerLeavingEarlyKillsAndReapsTheChild) {
    struct Abandon {};
    EXPECT_THROW(runner.run(probe, {"print", "5%", "sleep", "60000"}, std::nullopt,
                            [](const ArchiveProgress&) { throw Abandon{}; }),
                 Abandon);
    // TearDown checks that no child is left.
}

} // namespace
} // namespace corvid
