// Another local user who owns the folder an archive lies in swaps what its path (or one volume's)
// names between our check and the engine's run: a link to a file of ours the engine should never
// read, or an archive of their own. Every input is held by descriptor from the check on, so the
// operation refuses and nothing of the other file is read or published, under both policies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "EngineTestSupport.hpp"
#include "core/ArchiveEngine.hpp"
#include "core/ArchiveProcessRunner.hpp"
#include "core/EngineConfinement.hpp"
#include "core/HeldFile.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;
using Access = ArchiveEngineTestAccess;

class HeldInputTest : public testing::BothPoliciesTest {
protected:
    void SetUp() override {
        shared = fs::canonical(sharedFolder.path());
        destination = fs::canonical(destinationFolder.path());
        secrets = fs::canonical(secretFolder.path());
        fs::create_directories(shared / "origin" / "tree");
        testing::writeFile(shared / "origin" / "tree" / "notes.txt", std::string(300000, 'n'));
        testing::writeFile(shared / "origin" / "tree" / "a.txt", "alpha");
        // A TAR whole, and the same cut into three volumes.
        ASSERT_EQ(testing::shell("cd " + testing::quoted(shared / "origin") +
                                 " && tar -cf whole.tar -C tree . && "
                                 "split -b 120k -d -a 3 --numeric-suffixes=1 whole.tar t.tar. && "
                                 "rm -r tree"),
                  0);
        // The victim's own file, and an archive the attacker made of it.
        testing::writeFile(secrets / "secret.txt", "victim's secret");
        ASSERT_EQ(testing::shell("cd " + testing::quoted(secrets) +
                                 " && cp secret.txt loot.txt && tar -cf loot.tar loot.txt"),
                  0);
        testing::writeFile(destination / "keep.txt", "already here");
        watch(destination);
    }

    // A fresh copy of the archives for one operation.
    fs::path freshFolder() {
        const fs::path folder = shared / ("run-" + std::to_string(++runs));
        fs::copy(shared / "origin", folder);
        watch(folder);
        return folder;
    }

    testing::TemporaryFolder sharedFolder;
    testing::TemporaryFolder destinationFolder;
    testing::TemporaryFolder secretFolder;
    fs::path shared;
    fs::path destination;
    fs::path secrets;
    int runs = 0;
};

TEST_P(HeldInputTest, AnInputSwappedAfterItsCheckIsNeverReadOrPublished) {
    struct Case {
        std::string opened;
        std::string swapped;
        bool asLink; // a link to the victim's file, or else the attacker's own archive
    };
    const std::vector<Case> cases{{"whole.tar", "whole.tar", true},
                                  {"whole.tar", "whole.tar", false},
                                  {"t.tar.001", "t.tar.002", true},
                                  {"t.tar.003", "t.tar.001", false}};
    const auto before = testing::treeSnapshot(destination);
    for (const Case& item : cases) {
        for (const std::string operation : {"extract", "list", "test"}) {
            SCOPED_TRACE(operation + " " + item.opened + ", " + item.swapped +
                         (item.asLink ? " linked" : " replaced"));
            const fs::path folder = freshFolder();
            // The attacker renames their replacement over the name, as a rename is atomic.
            Access::afterInputsHeld(engine, [&] {
                const fs::path incoming = folder / ".incoming";
                if (item.asLink) {
                    fs::create_symlink(secrets / "secret.txt", incoming);
                } else {
                    fs::copy_file(secrets / "loot.tar", incoming);
                }
                fs::rename(incoming, folder / item.swapped);
            });
            const fs::path archive = folder / item.opened;
            EXPECT_EQ(testing::messageOf([&] {
                          if (operation == "extract") {
                              engine.extract(archive, destination, nullptr);
                          } else if (operation == "list") {
                              engine.list(archive);
                          } else {
                              engine.test(archive, nullptr);
                          }
                      }),
                      HeldFile::changedMessage);
            EXPECT_EQ(testing::treeSnapshot(destination), before);
        }
    }
    Access::afterInputsHeld(engine, nullptr);
}

CORVID_BOTH_POLICIES(HeldInputTest);

// Below the engine's own check: a run is given the held file itself, so whatever the path names
// by the time the run opens it, the run reads the file that was checked or nothing at all.
TEST(HeldFileConfinementTest, ARunReadsOnlyTheHeldFileWhateverItsPathNamesLater) {
    const EngineConfinement confinement(testing::launcher);
    if (!confinement.launcherAvailable()) {
        GTEST_SKIP() << "the launcher cannot confine here (no Landlock)";
    }
    testing::TemporaryFolder folderHolder;
    const fs::path folder = fs::canonical(folderHolder.path());
    testing::writeFile(folder / "secret", "victim's secret");
    ::chmod((folder / "secret").c_str(), 0600);
    for (const bool asLink : {true, false}) {
        // The original kept under another name, or gone with the rename over it.
        for (const bool keptAside : {true, false}) {
            SCOPED_TRACE(std::string(asLink ? "linked" : "replaced") +
                         (keptAside ? ", original kept aside" : ", original gone"));
            fs::remove(folder / "aside");
            fs::remove(folder / "archive");
            testing::writeFile(folder / "archive", "checked");
            const std::optional<HeldFile> held =
                HeldFile::openIn(HeldFile::openFolder(folder), "archive");
            ASSERT_TRUE(held && held->isRegular());
            const ArchiveEngineInvocation run =
                confinement.command("/usr/bin/cat", {(folder / "archive").string()},
                                    {ReadablePlace(*held)}, std::nullopt, std::nullopt);
            if (keptAside) {
                fs::rename(folder / "archive", folder / "aside");
            }
            if (asLink) {
                fs::create_symlink(folder / "secret", folder / "incoming");
            } else {
                fs::copy_file(folder / "secret", folder / "incoming");
            }
            fs::rename(folder / "incoming", folder / "archive");

            ArchiveProcessRunner runner;
            const std::string read = testing::messageOf([&] {
                return runner.run({run.executable, run.arguments, std::nullopt, run.descriptors});
            });
            EXPECT_EQ(read.find("victim"), std::string::npos) << read;
            if (EngineConfinement::namespacesAvailable() && keptAside) {
                // bubblewrap's view holds the file the descriptor names.
                EXPECT_EQ(read, "checked");
            } else {
                // The launcher refuses to run once the path leads elsewhere, and bubblewrap
                // refuses a file that no longer has a name.
                EXPECT_NE(read, "checked");
            }
        }
    }
}

} // namespace
} // namespace corvid
