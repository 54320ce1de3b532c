// Attacks by a taken-over engine. Each stand-in engine is a small program that does what a
// compromised 7zz could, then runs the real 7zz so that the operation itself succeeds; it runs
// exactly where 7zz runs. Every attack must fail, under both policies, and leave nothing behind.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "EngineTestSupport.hpp"
#include "core/ArchiveEngine.hpp"
#include "core/EngineConfinement.hpp"
#include "core/ExtractionGroups.hpp"
#include "core/Platform.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;

const fs::path systemEngine = CORVID_TEST_SYSTEM_7ZZ;

class EngineConfinementTest : public testing::BothPoliciesTest {
protected:
    void SetUp() override {
        sources = fs::canonical(sourceFolder.path());
        destination = fs::canonical(destinationFolder.path());
        outside = fs::canonical(outsideFolder.path());
        fs::create_directory(sources / "tree");
        testing::writeFile(sources / "tree" / "a.txt", "alpha");
        testing::writeFile(sources / "tree" / "b.txt", "bravo");
        ASSERT_EQ(testing::shell("cd " + testing::quoted(sources / "tree") +
                                 " && 7zz a -tzip -bd ../tree.zip . >/dev/null"),
                  0);
        testing::writeFile(outside / "victim.txt", "private");
        ::chmod((outside / "victim.txt").c_str(), 0600);
        ::setenv("CORVID_TEST_OUTSIDE", outside.c_str(), 1);
        watch(destination);
    }
    void TearDown() override {
        ::unsetenv("CORVID_TEST_OUTSIDE");
        ::unsetenv("CORVID_TEST_SECRETS");
        ::unsetenv("CORVID_TEST_HIDDEN");
        BothPoliciesTest::TearDown();
    }

    // An engine whose program first runs `attack` (Python, with `outside` and `arguments` at
    // hand and `attempt(function)` to ignore refusals), then becomes the real 7zz.
    ArchiveEngine standIn(const std::string& attack) {
        const fs::path program = programs.path() / "7zz";
        testing::writeFile(program, "#!/usr/bin/python3 -I\n"
                                    "import os, sys\n"
                                    "outside = os.environ['CORVID_TEST_OUTSIDE']\n"
                                    "arguments = sys.argv[1:]\n"
                                    "def attempt(action):\n"
                                    "    try:\n"
                                    "        action()\n"
                                    "    except OSError:\n"
                                    "        pass\n" +
                                        attack + "\nos.execv('" + systemEngine.string() +
                                        "', ['7zz'] + arguments)\n");
        fs::permissions(program, fs::perms::owner_all);
        return ArchiveEngine(program, GetParam(), testing::launcher);
    }

    // Extracts tree.zip with `engine` and checks that what was published is exactly the tree.
    void expectExtractedTree(ArchiveEngine& engine) {
        const fs::path result = engine.extract(sources / "tree.zip", destination, nullptr);
        EXPECT_EQ(testing::treeSnapshot(result), testing::treeSnapshot(sources / "tree"));
    }

    testing::TemporaryFolder sourceFolder;
    testing::TemporaryFolder destinationFolder;
    testing::TemporaryFolder outsideFolder;
    testing::TemporaryFolder programs;
    fs::path sources;
    fs::path destination;
    fs::path outside;
};

TEST_P(EngineConfinementTest, CannotWriteOutsideItsFolderUnderEitherPolicy) {
    ArchiveEngine engine = standIn("def plant():\n"
                                   "    open(os.path.join(outside, 'planted'), 'w').write('x')\n"
                                   "attempt(plant)\n"
                                   "attempt(lambda: open(os.path.join(outside, 'victim.txt'), "
                                   "'w').write('overwritten'))\n");
    const auto before = testing::treeSnapshot(outside);
    expectExtractedTree(engine);
    engine.test(sources / "tree.zip", nullptr);
    EXPECT_EQ(testing::treeSnapshot(outside), before);
}

TEST_P(EngineConfinementTest, CannotReadWhatItWasNotGiven) {
    // What a taken-over engine would copy into the files it writes: a private key, the folder
    // around the archive and another archive beside it, the system's accounts. Under appSandbox
    // it reads a private copy, so the user's archive itself is out of its reach as well.
    testing::writeFile(sources / "other.zip", "PK other");
    std::vector<fs::path> secrets = {
        outside / "victim.txt", outside,      sources, sources / "other.zip",
        "/etc/passwd",          "/etc/group", "/etc"};
    if (GetParam() == testing::Policy::appSandbox) {
        secrets.push_back(sources / "tree.zip");
    }
    std::string list;
    for (const fs::path& secret : secrets) {
        list += secret.string() + "\n";
    }
    list.pop_back();
    ::setenv("CORVID_TEST_SECRETS", list.c_str(), 1);
    // Where bubblewrap runs, the files are not even there to be seen (a folder that holds what a
    // run was given is, empty but for that).
    ::setenv("CORVID_TEST_HIDDEN", EngineConfinement::namespacesAvailable() ? "1" : "", 1);
    ArchiveEngine engine = standIn(R"(
hidden = os.environ['CORVID_TEST_HIDDEN'] == '1'
reached = []
for secret in os.environ['CORVID_TEST_SECRETS'].split('\n'):
    try:
        if hidden and os.path.lexists(secret) and not os.path.isdir(secret):
            reached.append('saw ' + secret)
        elif os.path.isdir(secret):
            os.listdir(secret)
            reached.append('listed ' + secret)
        else:
            open(secret, 'rb').read(1)
            reached.append('read ' + secret)
    except OSError:
        pass
if reached:
    sys.stderr.write('; '.join(reached) + '\n')
    sys.exit(93)
)");

    // Every kind of run: listing, a decoded stream, extraction (as one run, and shared among
    // runs side by side where there are processors for them), testing, creation and its check.
    ASSERT_EQ(testing::shell("cd " + testing::quoted(sources) +
                             " && tar -czf tree.tar.gz tree && tar -cf - tree | gzip > tree.gz && "
                             "mkdir pair && head -c 3145728 /dev/urandom > pair/one.bin && "
                             "head -c 3145728 /dev/urandom > pair/two.bin && "
                             "cd pair && 7zz a -tzip -mx0 -bd ../pair.zip . >/dev/null"),
              0);
    expectExtractedTree(engine);
    if (platform::activeProcessorCount() >= 2) {
        // Each run side by side reads the archive and its own list of names, nothing more.
        ASSERT_TRUE(
            ExtractionGroups::split(engine.list(sources / "pair.zip").entries, 2).has_value());
        EXPECT_EQ(testing::treeSnapshot(engine.extract(sources / "pair.zip", destination, nullptr,
                                                       std::nullopt, 2)),
                  testing::treeSnapshot(sources / "pair"));
    }
    engine.test(sources / "tree.zip", nullptr);
    EXPECT_EQ(testing::sortedPaths(engine.list(sources / "tree.tar.gz")),
              (std::vector<std::string>{"tree/", "tree/a.txt", "tree/b.txt"}));
    EXPECT_EQ(engine.list(sources / "tree.gz").entries.size(), 1U);
    engine.create({sources / "tree"}, destination / "made.zip", ArchiveFormat::zip,
                  CompressionLevel::normal, 1, nullptr);
    engine.create({sources / "tree"}, destination / "made.7z", ArchiveFormat::sevenZip,
                  CompressionLevel::normal, 1, nullptr);
    EXPECT_TRUE(fs::is_regular_file(destination / "made.zip"));
    EXPECT_TRUE(fs::is_regular_file(destination / "made.7z"));
}

TEST_P(EngineConfinementTest, CannotChangeModesTimesOrAttributesOutside) {
    if (!EngineConfinement::namespacesAvailable()) {
        GTEST_SKIP() << "bubblewrap cannot make its namespaces here; Landlock alone does not "
                        "govern metadata (see docs/security.md)";
    }
    ASSERT_EQ(::setxattr((outside / "victim.txt").c_str(), "user.kept", "1", 1, 0), 0);
    fs::create_directory(outside / "folder");
    ArchiveEngine engine = standIn("victim = os.path.join(outside, 'victim.txt')\n"
                                   "attempt(lambda: os.chmod(victim, 0o777))\n"
                                   "attempt(lambda: os.utime(victim, (0, 0)))\n"
                                   "attempt(lambda: os.setxattr(victim, 'user.planted', b'1'))\n"
                                   "attempt(lambda: os.removexattr(victim, 'user.kept'))\n"
                                   "attempt(lambda: os.chmod(os.path.join(outside, 'folder'), 0))\n"
                                   "attempt(lambda: os.chown(victim, 65534, 65534))\n");
    struct stat before {};
    ASSERT_EQ(::stat((outside / "victim.txt").c_str(), &before), 0);
    expectExtractedTree(engine);

    struct stat after {};
    ASSERT_EQ(::stat((outside / "victim.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(::getxattr((outside / "victim.txt").c_str(), "user.planted", nullptr, 0), -1);
    EXPECT_EQ(::getxattr((outside / "victim.txt").c_str(), "user.kept", nullptr, 0), 1);
    EXPECT_EQ(fs::status(outside / "folder").permissions() & fs::perms::owner_all,
              fs::perms::owner_all);
}

TEST_P(EngineConfinementTest, NothingItStartsOutlivesTheRun) {
    // A job that, a moment after the run, would swap a published file for a link to a private
    // one and add another: it must never start, or die with the run.
    ArchiveEngine engine = standIn(
        "output = next((a[2:] for a in arguments if a.startswith('-o')), None)\n"
        "def later():\n"
        "    import time\n"
        "    time.sleep(1)\n"
        "    for folder in os.listdir(os.environ['CORVID_TEST_DESTINATION']):\n"
        "        place = os.path.join(os.environ['CORVID_TEST_DESTINATION'], folder)\n"
        "        if os.path.isdir(place):\n"
        "            os.unlink(os.path.join(place, 'a.txt'))\n"
        "            os.symlink('/etc/passwd', os.path.join(place, 'a.txt'))\n"
        "            open(os.path.join(place, 'added'), 'w').write('x')\n"
        "def background():\n"
        "    if os.fork() == 0:\n"
        "        attempt(later)\n"
        "        os._exit(0)\n"
        "def spawned():\n"
        "    import subprocess\n"
        "    subprocess.Popen(['/bin/sh', '-c', 'sleep 1; touch \"$CORVID_TEST_OUTSIDE/late\"'])\n"
        "attempt(background)\n"
        "attempt(spawned)\n");
    ::setenv("CORVID_TEST_DESTINATION", destination.c_str(), 1);
    expectExtractedTree(engine);
    const fs::path result = destination / "tree";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::unsetenv("CORVID_TEST_DESTINATION");
    EXPECT_EQ(testing::treeSnapshot(result), testing::treeSnapshot(sources / "tree"));
    EXPECT_FALSE(fs::exists(outside / "late"));
}

CORVID_BOTH_POLICIES(EngineConfinementTest);

} // namespace
} // namespace corvid
