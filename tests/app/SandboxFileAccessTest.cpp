/*
 * Tests how SandboxFileAccess grants output folders under each execution policy. The direct policy
 * hands back access without a panel and without storing anything. The app-sandbox policy asks
 * through a scripted file panel, accepts only the folder it asked for, and remembers the grant in
 * the settings under the link-resolved path. SecurityScopedAccess is checked to drop its held
 * paths when released from several threads. Each access() call builds a new SandboxFileAccess over
 * the fixture's own settings and panels.
 */
#include <thread>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "EngineTestSupport.hpp"
#include "app/model/SandboxFileAccess.hpp"

namespace corvid::app {
namespace {

namespace fs = std::filesystem;
using Policy = ArchiveEngineExecutionPolicy;

TEST(SandboxFileAccessTest, AccessIsReleasedExactlyOnceFromAnyThread) {
    SecurityScopedAccess access({"/a", "/b"});
    EXPECT_EQ(access.heldPaths().size(), 2U);
    std::vector<std::thread> threads;
    for (int index = 0; index < 8; ++index) {
        // Eight threads release at once; afterwards no path is held, and the further call below
        // leaves it that way.
        threads.emplace_back([&access] { access.release(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(access.heldPaths().empty());
    access.release();
    EXPECT_TRUE(access.heldPaths().empty());
}

class SandboxFileAccessPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // canonical resolves any links in the temporary folder's own path, so root's paths compare
        // equal to the resolved paths the code stores.
        root = fs::canonical(folder.path());
        fs::create_directories(root / "Output");
        fs::create_directories(root / "Other");
        // Shortcut is a directory link to Output, used to show that grants are kept under the
        // resolved path.
        fs::create_directory_symlink(root / "Output", root / "Shortcut");
    }
    SandboxFileAccess access(Policy policy) { return SandboxFileAccess(*settings, policy, panels); }

    testing::TemporaryFolder folder;
    testing::TestSettings settings;
    testing::ScriptedPanels panels;
    fs::path root;
};

TEST_F(SandboxFileAccessPanelTest, DirectPolicyNeverAsksAndNeverStores) {
    SandboxFileAccess direct = access(Policy::direct);
    const auto granted = direct.authorizeOutputFolder(root / "Output");
    EXPECT_EQ(granted->heldPaths(), std::vector<fs::path>{root / "Output"});
    direct.rememberFolder(root / "Output");
    EXPECT_TRUE(panels.requests.empty());
    EXPECT_FALSE(settings->contains(QString::fromLatin1(SandboxFileAccess::storeKey)));
}

TEST_F(SandboxFileAccessPanelTest, AppSandboxAsksOnceAndRemembersTheResolvedFolder) {
    SandboxFileAccess sandboxed = access(Policy::appSandbox);
    // Declined: the operation is cancelled, nothing is stored.
    EXPECT_THROW(sandboxed.authorizeOutputFolder(root / "Shortcut"), OperationCancelled);
    // No answer was queued in openAnswers, the request ended in OperationCancelled, and exactly
    // one panel was shown.
    ASSERT_EQ(panels.requests.size(), 1U);
    const FilePanelRequest& asked = panels.requests.front();
    EXPECT_EQ(asked.title, QStringLiteral("저장 폴더 접근 허용"));
    EXPECT_EQ(asked.message, QStringLiteral("Marlet이 ‘Shortcut’ 폴더에 압축 결과를 저장하도록 "
                                            "허용해 주세요. 선택한 폴더는 다음 작업에도 "
                                            "기억합니다."));
    EXPECT_EQ(asked.prompt, QStringLiteral("이 폴더 허용"));
    EXPECT_FALSE(asked.chooseFiles);
    EXPECT_TRUE(asked.chooseFolders);
    EXPECT_FALSE(asked.createFolders);
    // The panel starts at the path as given, the link rather than its target, and allows choosing
    // folders only.
    EXPECT_EQ(asked.startFolder, root / "Shortcut");

    // Another folder than the one asked for is refused with the folder's name.
    panels.openAnswers.push_back({root / "Other"});
    // The queued answer is Other while Shortcut was asked for, so the call is refused and nothing
    // is stored.
    EXPECT_EQ(testing::messageOf([&] { sandboxed.authorizeOutputFolder(root / "Shortcut"); }),
              "저장 위치인 ‘Shortcut’ 폴더를 선택해 주세요.");
    EXPECT_TRUE(sandboxed.rememberedFolders().isEmpty());

    // The folder reached through a link is remembered once, under its resolved path, and found
    // again by either path without a panel.
    panels.openAnswers.push_back({root / "Shortcut"});
    sandboxed.authorizeOutputFolder(root / "Shortcut");
    EXPECT_EQ(sandboxed.rememberedFolders(),
              QStringList{QString::fromStdString((root / "Output").string())});
    // Records the request count so the next two authorizations can be shown to reuse the stored
    // grant without opening a panel.
    const std::size_t asks = panels.requests.size();
    EXPECT_NE(sandboxed.authorizeOutputFolder(root / "Output"), nullptr);
    EXPECT_NE(sandboxed.authorizeOutputFolder(root / "Shortcut"), nullptr);
    EXPECT_EQ(panels.requests.size(), asks);
    EXPECT_EQ(sandboxed.rememberedFolders().size(), 1);
}

TEST_F(SandboxFileAccessPanelTest, DamagedOrMovedEntriesAreForgotten) {
    SandboxFileAccess sandboxed = access(Policy::appSandbox);
    // One good path and one unreadable entry are stored directly. The check below shows the whole
    // list is ignored, so even the good path is not restored.
    settings->setValue(QString::fromLatin1(SandboxFileAccess::storeKey),
                       QStringList{QString::fromStdString((root / "Output").string()),
                                   QStringLiteral("not a path")});
    // Reading the list only reports what it holds; the damaged list is not cleared here.
    EXPECT_TRUE(sandboxed.rememberedFolders().isEmpty());
    EXPECT_EQ(sandboxed.restoreFolder(root / "Output"), nullptr);
    // The next grant writes a store of good entries only.
    sandboxed.rememberFolder(root / "Output");
    EXPECT_EQ(sandboxed.rememberedFolders(),
              QStringList{QString::fromStdString((root / "Output").string())});

    // A remembered folder that is gone is forgotten, and asked for again.
    sandboxed.rememberFolder(root / "Other");
    // Removing the folder after its grant leaves a stored entry that points at nothing.
    fs::remove(root / "Other");
    EXPECT_EQ(sandboxed.restoreFolder(root / "Other"), nullptr);
    EXPECT_FALSE(
        sandboxed.rememberedFolders().contains(QString::fromStdString((root / "Other").string())));
}

} // namespace
} // namespace corvid::app
