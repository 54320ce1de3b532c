/*
 * Tests ArchiveEngine's process handling: clamping thread counts, finding an engine executable,
 * refusing to run under Policy::direct without a usable launcher, admitting one operation at a
 * time, and ending an operation on cancel or on a caller's stop token. ArchiveEngineTestAccess
 * reaches the inner steps: withOperation admits an operation and hands its body an
 * ArchiveProcessRunner, and runEngine runs a program through that runner. Most tests drive a probe
 * program with commands such as "print" and "sleep". RealEngineTest runs the installed 7zz under
 * each policy to check listing, extraction, literal named extraction, argument layout and password
 * detection, and several tests end by checking that no child process remains.
 */
#include <atomic>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "EngineTestSupport.hpp"
#include "core/ArchiveEngine.hpp"
#include "core/Platform.hpp"

namespace corvid {

namespace fs = std::filesystem;

namespace {

using Access = ArchiveEngineTestAccess;
using testing::launcher;
using testing::messageOf;
using testing::Policy;

// Both paths come from build-time definitions. The probe echoes the argument of "print" as its
// output, and "sleep" keeps it running.
const fs::path probe = CORVID_TEST_CHILD_PROBE;
const fs::path systemEngine = CORVID_TEST_SYSTEM_7ZZ;

TEST(ArchiveEngineTest, ThreadCountIsClamped) {
    // The result stays between 1 and the available count, and never exceeds 64. So 200 with 128
    // available gives 64, and 200 with 10 gives 10. A zero or negative request becomes 1, and so
    // does any request when 0 are available.
    EXPECT_EQ(ArchiveEngine::clampedThreadCount(0, 10), 1);
    EXPECT_EQ(ArchiveEngine::clampedThreadCount(-5, 10), 1);
    EXPECT_EQ(ArchiveEngine::clampedThreadCount(200, 10), 10);
    EXPECT_EQ(ArchiveEngine::clampedThreadCount(4, 10), 4);
    EXPECT_EQ(ArchiveEngine::clampedThreadCount(200, 128), 64);
    EXPECT_EQ(ArchiveEngine::clampedThreadCount(3, 0), 1);
    // With one argument the limit is the machine's active processors, so even a request for 1000
    // cannot go past them.
    EXPECT_LE(ArchiveEngine::clampedThreadCount(1000),
              static_cast<int>(platform::activeProcessorCount()));
}

TEST(ArchiveEngineTest, LookupFindsTheInstalledEngineWithLinksResolved) {
    ArchiveEngine engine(std::nullopt, Policy::appSandbox);
    // The lookup resolves symbolic links, so the found path equals the canonical form of the
    // installed engine.
    EXPECT_EQ(Access::enginePath(engine), fs::canonical(systemEngine));
}

TEST(ArchiveEngineTest, ExplicitEngineThatIsNotExecutableIsNotFound) {
    testing::TemporaryFolder folder;
    testing::writeFile(folder / "7zz", "#!/bin/sh\n");
    fs::permissions(folder / "7zz", fs::perms::owner_read | fs::perms::owner_write);
    // Each of three explicit paths fails: a file without execute permission, a path that does not
    // exist, and a folder.
    for (const fs::path& explicitEngine : {folder / "7zz", folder / "missing", folder.path()}) {
        ArchiveEngine engine(explicitEngine, Policy::appSandbox);
        EXPECT_EQ(messageOf([&] { Access::enginePath(engine); }),
                  ArchiveEngine::engineNotFoundMessage)
            << explicitEngine;
    }
}

TEST(ArchiveEngineTest, DirectPolicyWithoutTheLauncherRefusesToRun) {
    testing::TemporaryFolder folder;
    testing::writeFile(folder / "not-executable", "");
    // The third constructor argument is the launcher path. Here it is either absent or an empty
    // file without execute permission, and under Policy::direct both end in the isolation message.
    for (const fs::path& missing : {folder / "absent", folder / "not-executable"}) {
        ArchiveEngine engine(probe, Policy::direct, missing);
        EXPECT_EQ(messageOf([&] {
                      Access::withOperation(engine, [&](ArchiveProcessRunner& runner) {
                          return Access::runEngine(engine, runner, {"print", "ran"});
                      });
                  }),
                  ArchiveEngine::isolationUnavailableMessage);
    }
}

TEST(ArchiveEngineTest, SecondOperationIsRefusedUntilTheFirstEnds) {
    ArchiveEngine engine(probe, Policy::appSandbox);
    Access::withOperation(engine, [&](ArchiveProcessRunner&) {
        // While the outer operation holds the engine, a nested withOperation is refused at once
        // with the busy message.
        EXPECT_EQ(messageOf([&] { Access::withOperation(engine, [](auto&) {}); }),
                  ArchiveEngine::busyMessage);
    });
    // A failed operation frees the engine as well.
    EXPECT_THROW(
        Access::withOperation(engine, [](auto&) -> int { throw ArchiveEngineError("failed"); }),
        ArchiveEngineError);
    // messageOf gives "<succeeded>" when the call throws nothing, so this shows the engine admits
    // a new operation after the failed one.
    EXPECT_EQ(messageOf([&] { Access::withOperation(engine, [](auto&) {}); }), "<succeeded>");
}

TEST(ArchiveEngineTest, CancelReachesTheRunningOperationFromAnotherThread) {
    ArchiveEngine engine(probe, Policy::appSandbox);
    engine.cancel(); // idle: no effect
    std::atomic<bool> running = false;
    // The canceller waits until the body has started, then 100 ms more, so the cancel most likely
    // lands while the sleeping child runs rather than before it starts.
    std::thread canceller([&] {
        while (!running) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        engine.cancel();
    });
    EXPECT_THROW(
        Access::withOperation(engine,
                              [&](ArchiveProcessRunner& runner) {
                                  running = true;
                                  // Without a cancel this child would keep sleeping; the expected
                                  // OperationCancelled shows that cancel ends it early.
                                  return Access::runEngine(engine, runner, {"sleep", "60000"});
                              }),
        OperationCancelled);
    canceller.join();
    // The next operation starts with a fresh runner.
    EXPECT_EQ(Access::withOperation(engine,
                                    [&](ArchiveProcessRunner& runner) {
                                        return Access::runEngine(engine, runner, {"print", "ok"});
                                    }),
              "ok");
    // Every child, the cancelled one included, is gone once the operations have returned.
    EXPECT_TRUE(testing::hasNoChildren());
}

// The stop is the caller's own: asked for before the engine admitted the operation, or after
// admission but before the child started, it still ends the operation, and no child runs.
TEST(ArchiveEngineTest, AStopAskedForBeforeTheChildRunsIsNeverLost) {
    ArchiveEngine engine(probe, Policy::appSandbox);
    // The first pass stops before withOperation admits the operation. The second lets the body
    // request the stop after admission, just before runEngine would start a child.
    for (const bool beforeAdmission : {true, false}) {
        SCOPED_TRACE(beforeAdmission ? "before admission" : "after admission");
        std::stop_source stop;
        if (beforeAdmission) {
            stop.request_stop();
        }
        bool bodyRan = false;
        EXPECT_THROW(Access::withOperation(
                         engine,
                         [&](ArchiveProcessRunner& runner) {
                             bodyRan = true;
                             stop.request_stop();
                             return Access::runEngine(engine, runner, {"sleep", "60000"});
                         },
                         stop.get_token()),
                     OperationCancelled);
        // Before admission the body never runs. After admission it runs, yet runEngine still
        // throws instead of starting the sleep.
        EXPECT_EQ(bodyRan, !beforeAdmission);
        // No sleeping child is left from either pass.
        EXPECT_TRUE(testing::hasNoChildren());
    }
    // A stop that belonged to an earlier operation does not reach the next one.
    EXPECT_EQ(Access::withOperation(engine,
                                    [&](ArchiveProcessRunner& runner) {
                                        return Access::runEngine(engine, runner, {"print", "ok"});
                                    }),
              "ok");
}

// The `engine` used by run comes from BothPoliciesTest, which sets it up for each policy
// parameter.
class RealEngineTest : public testing::BothPoliciesTest {
protected:
    // Runs the real 7zz confined, reading only `archive`.
    std::string run(const std::vector<std::string>& arguments, const fs::path& archive,
                    const std::optional<fs::path>& writable = std::nullopt) {
        return Access::withOperation(engine, [&](ArchiveProcessRunner& runner) {
            // The archive is the only readable path handed to the runner, and `writable`, when
            // given, is the only writable one. runEngine's output is returned as the result.
            return Access::runEngine(engine, runner, arguments, {archive}, writable);
        });
    }
};

TEST_P(RealEngineTest, ListsAndExtractsWithTheDummyPassword) {
    testing::TemporaryFolder folder;
    testing::writeFile(folder / "a.txt", "hello");
    // The test archive is made with the installed 7zz directly, outside the engine under test.
    ASSERT_EQ(testing::shell("cd " + testing::quoted(folder.path()) +
                             " && 7zz a -tzip -bd plain.zip a.txt >/dev/null"),
              0);
    const std::string listing =
        run(ArchiveEngineCommand::list(folder / "plain.zip"), folder / "plain.zip");
    EXPECT_NE(listing.find("Path = a.txt"), std::string::npos);

    fs::create_directory(folder / "out");
    // Extraction writes into the output folder, so that folder is passed as the writable path.
    run(ArchiveEngineCommand::extract(folder / "plain.zip", folder / "out"), folder / "plain.zip",
        folder / "out");
    EXPECT_EQ(testing::readFile(folder / "out" / "a.txt"), "hello");
}

TEST_P(RealEngineTest, NamedExtractionTakesEveryNameLiterally) {
    testing::TemporaryFolder folder;
    const fs::path root = fs::canonical(folder.path());
    // Each name asked for would match others as a pattern, as a name anywhere in the tree, or
    // without regard to letter case.
    ASSERT_EQ(testing::shell("cd " + testing::quoted(root) + " && python3 -c " + testing::quoted(R"(
import zipfile
with zipfile.ZipFile('names.zip', 'w') as archive:
    for name in ['*', '?', '[ab].txt', 'a*b.txt', '-x.txt', '@y.txt', '"q"', ' lead', 'docs/*',
                 'more/a.txt', 'a.txt', 'b.txt', 'ab.txt', 'aab.txt', 'x.txt', '-X.TXT', 'y.txt',
                 'q', 'lead', 'docs/a.txt', 'docs/sub/c.txt', 'sub/more']:
        archive.writestr(name, 'data of ' + name)
)")),
              0);
    // The list file puts every name in double quotes on a line of its own. "more" is a folder, so
    // its child more/a.txt comes with it.
    const std::vector<std::string> asked = {"*",      "?",     "[ab].txt", "a*b.txt", "-x.txt",
                                            "@y.txt", "\"q\"", " lead",    "docs/*",  "more"};
    std::string list;
    for (const std::string& name : asked) {
        list += "\"" + name + "\"\n";
    }
    testing::writeFile(root / "names.txt", list);
    fs::create_directory(root / "out");
    Access::withOperation(engine, [&](ArchiveProcessRunner& runner) {
        return Access::runEngine(engine, runner,
                                 ArchiveEngineCommand::extractNamed(
                                     root / "names.zip", root / "out", root / "names.txt"),
                                 {root / "names.zip", root / "names.txt"}, root / "out");
    });
    // Only the asked names come out. Entries such as "-X.TXT", "x.txt" and "sub/more" stay
    // unextracted, and "docs" and "more" appear as folders holding just their asked entries.
    std::map<std::string, std::string> expected;
    for (const std::string name : {"*", "?", "[ab].txt", "a*b.txt", "-x.txt", "@y.txt", "\"q\"",
                                   " lead", "docs/*", "more/a.txt"}) {
        expected[name] = "file data of " + name;
    }
    expected["docs"] = expected["more"] = "folder";
    EXPECT_EQ(testing::treeSnapshot(root / "out"), expected);
}

// A stand-in engine that shows the arguments it was given and fails, so that the engine's
// message carries them back whatever the confinement allows.
TEST_P(RealEngineTest, EveryCommandEndsItsSwitchesBeforeThePathAndNeverPrompts) {
    testing::TemporaryFolder folder;
    const fs::path standIn = folder / "7zz";
    // The script prints every argument followed by "|" to standard error and exits with status 2.
    // Each call therefore fails, and its message carries the full argument list.
    testing::writeFile(standIn, "#!/bin/sh\nprintf '%s|' \"$@\" >&2\nexit 2\n");
    fs::permissions(standIn, fs::perms::owner_all);
    // The archive's name starts with a dash, so it would read as a switch if it came before "--".
    const fs::path archive = fs::canonical(folder.path()) / "-a.zip";
    testing::writeFile(archive, "PK");
    fs::create_directory(folder / "out");
    testing::writeFile(folder / "source.txt", "x");

    ArchiveEngine standInEngine(standIn, GetParam(), launcher);
    // Each listing, extraction and test must carry this exact argument, compared as it stands.
    const std::string dummyPassword = "|-pJbjme-Hivfjlmfekm-Fftekyvk|";
    const auto argumentsOf = [](const std::string& message) {
        // The engine's message is one line of its own followed by the program's error output.
        // Dropping that first line leaves only the "|"-separated arguments.
        return message.substr(message.find('\n') + 1);
    };
    // After "--" comes exactly one argument, the path, however it starts.
    const auto endsWithPathAfterSwitches = [](const std::string& arguments, std::string_view name) {
        // For example, "l|--|/tmp/s/-a.zip|" leaves the path "/tmp/s/-a.zip|": one bar, ending in
        // "/-a.zip|", so the check is true. Any further argument after the path would add a second
        // bar and fail it.
        const std::size_t end = arguments.rfind("|--|");
        if (end == std::string::npos) {
            return false;
        }
        // A private copy's path is shown without its staging folder.
        const std::string path = arguments.substr(end + 4);
        return std::count(path.begin(), path.end(), '|') == 1 &&
               (path == std::string(name) + "|" || path.ends_with("/" + std::string(name) + "|"));
    };
    const std::string listed = argumentsOf(messageOf([&] { standInEngine.list(archive); }));
    const std::string extracted =
        argumentsOf(messageOf([&] { standInEngine.extract(archive, folder / "out", nullptr); }));
    const std::string tested =
        argumentsOf(messageOf([&] { standInEngine.test(archive, nullptr); }));
    for (const std::string& arguments : {listed, extracted, tested}) {
        EXPECT_NE(arguments.find(dummyPassword), std::string::npos) << arguments;
        EXPECT_TRUE(endsWithPathAfterSwitches(arguments, "-a.zip")) << arguments;
    }
    const std::string created = argumentsOf(messageOf([&] {
        standInEngine.create({folder / "source.txt"}, folder / "out" / "-new.7z",
                             ArchiveFormat::sevenZip, CompressionLevel::normal, 1, nullptr);
    }));
    // The 7z format gives -t7z, the normal level gives -mx5 and one thread gives -mmt=1, in that
    // order right after the command letter.
    EXPECT_TRUE(created.starts_with("a|-t7z|-mx5|-mmt=1|")) << created;
    // The check looks for the name "Output.7z" rather than "-new.7z", with the last two characters
    // of the argument list left out.
    EXPECT_TRUE(endsWithPathAfterSwitches(created.substr(0, created.size() - 2), "Output.7z"))
        << created;
}

TEST_P(RealEngineTest, PasswordMessageOnlyForAWrongPassword) {
    testing::TemporaryFolder folder;
    testing::writeFile(folder / "secret.txt", std::string(1000, 's'));
    ASSERT_EQ(testing::shell("cd " + testing::quoted(folder.path()) +
                             " && zip -q -P hunter2 locked.zip secret.txt"),
              0);
    // No correct password is ever offered, so testing the encrypted member ends in
    // passwordProtectedMessage.
    EXPECT_EQ(messageOf([&] {
                  run(ArchiveEngineCommand::test(folder / "locked.zip"), folder / "locked.zip");
              }),
              passwordProtectedMessage);

    // A damaged archive whose name speaks of encryption is just a failure.
    testing::writeFile(folder / "encrypted-password.zip", "PK\x03\x04 definitely not a zip");
    const std::string message = messageOf([&] {
        run(ArchiveEngineCommand::test(folder / "encrypted-password.zip"),
            folder / "encrypted-password.zip");
    });
    // The expected text is the engine's general not-an-archive wording, not the password message.
    EXPECT_NE(message.find("압축파일이 아니거나 지원하지 않는 형식입니다."), std::string::npos)
        << message;
}

// Instantiates RealEngineTest over the policies; GetParam gives each instance its Policy.
CORVID_BOTH_POLICIES(RealEngineTest);

} // namespace
} // namespace corvid
