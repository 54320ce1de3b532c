// The update back-end end to end: a local HTTPS server (its own certificate authority, given to
// this process only) serves feeds and packages made by tools/release-feed; the real back-end
// checks, downloads, proves and hands over to a recording package manager. Only a valid, newer
// package for this machine reaches it; every spoilt or unsafe step is refused with a Korean
// sentence, and nothing of the download is left behind.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "UpdateTestSupport.hpp"
#include "app/model/AppUpdateController.hpp"
#include "app/update/UpdateDownload.hpp"
#include "app/update/UpdateFeed.hpp"
#include "app/update/UpdateService.hpp"

namespace corvid::app {
namespace {

using Phase = UpdateStatus::Phase;
using Item = AppUpdateController::Item;

QString text(std::string_view message) {
    return QString::fromUtf8(message.data(), qsizetype(message.size()));
}

// One configured build: the controller, the real back-end it makes, a recording package
// manager, its own settings and download folder, and a busy flag the test sets.
struct Session {
    std::shared_ptr<testing::RecordingInstaller::Record> record =
        std::make_shared<testing::RecordingInstaller::Record>();
    int relaunches = 0;
    bool busy = false;
    testing::TemporaryFolder downloads;
    testing::TestSettings settings;
    UpdateService* service = nullptr;
    AppUpdateController controller;

    // `trusted`: the test's authority is the one trusted, instead of the system's store.
    Session(const testing::UpdateServer& server, ApplicationInfo info, bool trusted = true)
        : controller(std::move(info), [this, &server,
                                       trusted](const AppUpdateConfiguration& configuration) {
              UpdateService::Environment environment;
              environment.installer = std::make_unique<testing::RecordingInstaller>(record);
              environment.relaunch = [this] { ++relaunches; };
              if (trusted) {
                  environment.network.certificateAuthorities = server.authority;
              }
              environment.currentVersion = QStringLiteral("0.1.0");
              environment.downloadFolder = QString::fromStdString(downloads.path().string());
              auto made = std::make_unique<UpdateService>(configuration, controller, *settings,
                                                          std::move(environment));
              service = made.get();
              return made;
          }) {
        controller.setBusyTest([this] { return busy; });
        controller.startForInteractiveSession();
    }

    bool settled(std::initializer_list<Phase> phases) const {
        for (const Phase phase : phases) {
            if (service->status().phase == phase) {
                return true;
            }
        }
        return false;
    }

    // Chooses "업데이트 확인…" and, when a version is offered, its installation; returns once the
    // back-end has settled.
    void checkAndInstall() {
        controller.trigger(Item::checkForUpdates);
        ASSERT_TRUE(testing::processUntil(
            [this] { return settled({Phase::available, Phase::upToDate, Phase::failed}); }));
        if (service->status().phase != Phase::available) {
            return;
        }
        service->installNow();
        ASSERT_TRUE(testing::processUntil([this] {
            return settled({Phase::installed, Phase::failed, Phase::waitingForIdle});
        }));
    }
};

class UpdateEndToEndTest : public testing::WithUpdateServer<::testing::Test> {};

TEST_F(UpdateEndToEndTest, InstallsOnlyAValidNewerPackageAndRefusesEveryTamperedStep) {
    const std::string package = "marlet_0.2.0_" + std::string(MARLET_TEST_DEB_ARCHITECTURE) + ".deb";
    const QString upToDate = QStringLiteral("최신 버전을 쓰고 있습니다 (Marlet 0.1.0).");
    const struct {
        const char* feed;
        QString message;
        bool installed;
    } cases[] = {
        {"valid/appcast.xml", QStringLiteral("Marlet 0.2.0 설치를 마쳤습니다. 새 버전으로 다시 "
                                             "시작합니다."),
         true},
        {"tampered-package/appcast.xml", text(UpdateService::packageSignatureMessage), false},
        {"tampered-feed/appcast.xml", text(UpdateFeed::unsignedMessage), false},
        {"wrong-key/appcast.xml", text(UpdateFeed::unsignedMessage), false},
        {"redirect-http/valid/appcast.xml", text(UpdateDownload::insecureRedirectMessage), false},
        {"package-redirect-http/appcast.xml", text(UpdateDownload::insecureRedirectMessage), false},
        {"oversized-package/appcast.xml", text(UpdateDownload::sizeMessage), false},
        {"downgrade/appcast.xml", upToDate, false},
        {"other-architecture/appcast.xml", upToDate, false},
        {"missing/appcast.xml", text(UpdateDownload::refusedMessage), false},
    };
    for (const auto& c : cases) {
        Session session(*server, server->info(c.feed));
        ASSERT_NE(session.service, nullptr) << c.feed;
        ASSERT_NO_FATAL_FAILURE(session.checkAndInstall()) << c.feed;
        EXPECT_EQ(session.service->status().message, c.message)
            << c.feed << ": " << session.service->status().detail.toStdString();
        if (c.installed) {
            ASSERT_EQ(session.record->installed.size(), 1U) << c.feed;
            EXPECT_TRUE(session.record->installed.front() == server->package("valid/" + package))
                << "the package manager got other bytes than the release";
            EXPECT_EQ(session.relaunches, 1) << c.feed;
        } else {
            EXPECT_TRUE(session.record->installed.empty()) << c.feed;
            EXPECT_EQ(session.relaunches, 0) << c.feed;
        }
        EXPECT_FALSE(session.controller.hasPendingInstallation()) << c.feed;
        EXPECT_TRUE(testing::folderNames(session.downloads.path()).empty())
            << c.feed << ": the download was left behind";
    }
}

TEST_F(UpdateEndToEndTest, AKeyOtherThanTheReleaseKeyTrustsNothing) {
    // The build's key is 32 bytes of a key that signed nothing here.
    Session session(*server, server->info("valid/appcast.xml", std::string(42, 'A') + "E="));
    ASSERT_NO_FATAL_FAILURE(session.checkAndInstall());
    EXPECT_EQ(session.service->status().message, text(UpdateFeed::unsignedMessage));
    EXPECT_TRUE(session.record->installed.empty());
}

TEST_F(UpdateEndToEndTest, AServerOutsideTheTrustedAuthoritiesIsNotBelieved) {
    // The system's store does not know the test's authority.
    Session session(*server, server->info("valid/appcast.xml"), false);
    ASSERT_NO_FATAL_FAILURE(session.checkAndInstall());
    EXPECT_EQ(session.service->status().message, text(UpdateDownload::certificateMessage));
    EXPECT_TRUE(session.record->installed.empty());
}

TEST_F(UpdateEndToEndTest, AFailedInstallationIsShownAndTheDownloadRemoved) {
    Session session(*server, server->info("valid/appcast.xml"));
    session.record->answer = PackageInstaller::Failure{text(PackageInstaller::cancelledMessage),
                                                       QStringLiteral("dismissed")};
    ASSERT_NO_FATAL_FAILURE(session.checkAndInstall());
    EXPECT_EQ(session.service->status().phase, Phase::failed);
    EXPECT_EQ(session.service->status().message, text(PackageInstaller::cancelledMessage));
    EXPECT_EQ(session.relaunches, 0);
    EXPECT_FALSE(session.controller.isInstallingUpdate());
    EXPECT_TRUE(testing::folderNames(session.downloads.path()).empty());
}

TEST_F(UpdateEndToEndTest, WhileBusyTheInstallationWaitsAndRunsOnceIdle) {
    Session session(*server, server->info("valid/appcast.xml"));
    session.controller.trigger(Item::checkForUpdates);
    ASSERT_TRUE(testing::processUntil([&] { return session.settled({Phase::available}); }));
    session.busy = true;
    // A check is refused while work runs; the offered version stays.
    EXPECT_FALSE(session.controller.itemState(Item::checkForUpdates).enabled);
    session.service->installNow();
    ASSERT_TRUE(testing::processUntil([&] { return session.settled({Phase::waitingForIdle}); }));
    EXPECT_EQ(session.service->status().message,
              QStringLiteral("압축 작업이 끝나면 업데이트를 설치합니다."));
    EXPECT_TRUE(session.controller.hasPendingInstallation());
    EXPECT_TRUE(session.record->installed.empty());

    session.controller.resumePendingInstallationIfIdle();
    EXPECT_TRUE(session.record->installed.empty()) << "installed while still busy";
    session.busy = false;
    session.controller.resumePendingInstallationIfIdle();
    EXPECT_EQ(session.record->installed.size(), 1U);
    EXPECT_EQ(session.service->status().phase, Phase::installed);
    EXPECT_EQ(session.relaunches, 1);
}

} // namespace
} // namespace corvid::app
