// The update back-end inside the application: the configured build's lifecycle makes it, the
// dialog shows its offer, and an installation chosen while an extraction runs waits for the
// extraction to end, then runs and ends the application for the relaunch.
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "DesktopTestSupport.hpp"
#include "UpdateTestSupport.hpp"
#include "app/ui/UpdateDialog.hpp"
#include "app/update/UpdateService.hpp"

namespace corvid::app {
namespace {

using Phase = UpdateStatus::Phase;
using Item = AppUpdateController::Item;

// Pairs the lifecycle fixture with a local update server, so one test drives both the application
// session and the appcast it checks.
class UpdateEndToEndLifecycleTest : public testing::WithUpdateServer<testing::LifecycleTest> {};

TEST_F(UpdateEndToEndLifecycleTest, InstallationWaitsForAnExtractionAndProceedsWhenItEnds) {
    // A 256 MiB file of zeros, stored uncompressed in a zip, makes an extraction long enough that
    // the install click lands while it still runs; the busy assertion after the click fails the
    // test if it did not.
    ASSERT_EQ(testing::shell("cd " + testing::quoted(files) +
                             " && head -c 268435456 /dev/zero > big.bin"
                             " && 7zz a -tzip -mx0 -bd big.zip big.bin >/dev/null && rm big.bin"),
              0);
    // Counts calls of the termination callback given to makeLifecycle; the test waits for exactly
    // one, the application ending for the relaunch.
    int terminations = 0;
    makeLifecycle([&] { ++terminations; }, server->info("valid/appcast.xml"));
    auto record = std::make_shared<testing::RecordingInstaller::Record>();
    std::vector<bool> busyAtInstallation;
    // Records, at each install call, whether archive work was still running; the later expectation
    // of {false} means one installation, made only after the extraction ended.
    record->onInstall = [&] { busyAtInstallation.push_back(lifecycle->model().isBusy()); };
    testing::TemporaryFolder downloads;
    UpdateService::Environment environment;
    environment.installer = std::make_unique<testing::RecordingInstaller>(record);
    environment.network.certificateAuthorities = server->authority;
    // Older than the 0.2.0 that valid/appcast.xml offers, so the check ends in the available phase
    // and the dialog names both versions.
    environment.currentVersion = QStringLiteral("0.1.0");
    environment.downloadFolder = QString::fromStdString(downloads.path().string());
    lifecycle->setUpdateEnvironment(std::move(environment));

    lifecycle->showMainWindow();
    UpdateService* service = lifecycle->updateService();
    ASSERT_NE(service, nullptr) << "a configured build's session makes the back-end";
    lifecycle->updates().trigger(Item::checkForUpdates);
    ASSERT_TRUE(testing::processUntil([&] { return service->status().phase == Phase::available; }));
    UpdateDialog* dialog = lifecycle->updateDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("updateMessage"))->text(),
              QStringLiteral("새 버전이 나왔습니다: Marlet 0.2.0 (지금 쓰는 버전 0.1.0)"));

    lifecycle->openFiles({files / "big.zip"});
    ASSERT_TRUE(testing::processUntil([this] { return lifecycle->model().summary().has_value(); }));
    // Queues the files folder as the answer to the next destination question, so
    // chooseExtractionDestination starts extracting without a dialog.
    panels.openAnswers.push_back({files});
    lifecycle->model().chooseExtractionDestination();
    ASSERT_TRUE(lifecycle->model().isBusy());
    EXPECT_FALSE(lifecycle->updates().itemState(Item::checkForUpdates).enabled)
        << "no check while archive work runs";

    dialog->findChild<QPushButton*>(QStringLiteral("updateInstall"))->click();
    // Stops on either outcome, so if the extraction ended first the next assertion reports that
    // instead of the wait running out.
    ASSERT_TRUE(testing::processUntil([&] {
        return service->status().phase == Phase::waitingForIdle ||
               !lifecycle->model().isBusy();
    }));
    ASSERT_TRUE(lifecycle->model().isBusy()) << "the extraction ended before the download";
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("updateMessage"))->text(),
              QStringLiteral("압축 작업이 끝나면 업데이트를 설치합니다."));
    EXPECT_TRUE(record->installed.empty());

    // Two minutes leave room for the 256 MiB extraction, the download and the installation, in
    // that order.
    ASSERT_TRUE(testing::processUntil([&] { return terminations == 1; }, std::chrono::seconds(120)));
    EXPECT_EQ(busyAtInstallation, std::vector<bool>{false});
    ASSERT_EQ(record->installed.size(), 1U);
    EXPECT_EQ(service->status().phase, Phase::installed);
    EXPECT_TRUE(lifecycle->relaunchRequested());
    // The extraction of big.zip into files was not cut short by the installation.
    EXPECT_TRUE(std::filesystem::is_directory(files / "big")) << "the extraction was completed";
    EXPECT_TRUE(testing::folderNames(downloads.path()).empty());
}

} // namespace
} // namespace corvid::app
