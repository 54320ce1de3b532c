// The update back-end behind AppUpdateController's Updater interface: checks the signed feed,
// offers only a newer package for this architecture, downloads it into a private folder, proves
// its signature, and hands it to the package manager once the application is idle (the
// controller decides when), then relaunches. Every step's state is published for the update
// dialog; the dialog only shows it and calls the commands below.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include "app/model/AppUpdateController.hpp"
#include "app/model/Preferences.hpp"
#include "app/update/PackageInstaller.hpp"
#include "app/update/UpdateDownload.hpp"
#include "app/update/UpdateFeed.hpp"

namespace corvid::app {

// What the update dialog shows.
struct UpdateStatus {
    enum class Phase {
        idle,
        checking,
        upToDate,
        available,
        downloading,
        verifying,
        waitingForIdle,
        installing,
        installed,
        failed,
    };
    Phase phase = Phase::idle;
    // The sentence for the person; the technical words behind a failure, if any.
    QString message;
    QString detail;
    // The offered version as people read it, and its release notes (possibly HTML).
    QString version;
    QString notes;
    // Bytes of the package so far, and its length.
    qint64 received = 0;
    qint64 total = 0;
};

class UpdateService : public QObject, public Updater {
    Q_OBJECT

public:
    static constexpr std::string_view packageSignatureMessage =
        "내려받은 업데이트 파일의 서명이 맞지 않아 설치하지 않고 지웠습니다. 잠시 뒤 다시 시도해 "
        "주세요.";
    static constexpr std::string_view folderMessage =
        "업데이트 파일을 저장할 임시 폴더를 만들지 못했습니다. 디스크 공간을 확인한 뒤 다시 "
        "시도해 주세요.";

    struct Environment {
        // The package manager; the one this system offers when absent.
        std::unique_ptr<PackageInstaller> installer;
        // Starts the new version once it is installed.
        std::function<void()> relaunch;
        UpdateNetwork network;
        // The installed package's version and architecture (Debian's names); this build's when
        // empty.
        QString currentVersion;
        QString architecture;
        // Where the private download folder is made; the user's cache folder when empty.
        QString downloadFolder;
    };

    UpdateService(AppUpdateConfiguration configuration, AppUpdateController& controller,
                  QSettings& settings, Environment environment, QObject* parent = nullptr);
    ~UpdateService() override;

    // Updater.
    void clearFeedURLFromSettings() override;
    void setSendsSystemProfile(bool sends) override;
    void start() override;
    bool canCheckForUpdates() const override;
    void checkForUpdates() override;
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool checks) override;
    bool automaticallyDownloadsUpdates() const override;
    void setAutomaticallyDownloadsUpdates(bool downloads) override;

    const UpdateStatus& status() const { return status_; }
    // The check the schedule makes: silent unless it finds a version to offer.
    void checkInBackground();
    // Downloads, proves and installs the offered version; the installation waits while archive
    // work runs.
    void installNow();
    // Stops a check or a download, or drops an installation that waits; nothing once the
    // package manager has it.
    void cancel();

signals:
    void statusChanged();
    // The dialog should be in front: a check the person asked for, or a version to offer.
    void attentionRequested();

private:
    void check(bool interactive);
    void feedArrived();
    void download();
    void packageArrived();
    void packageVerified(std::optional<UpdateDownload::Failure> failure);
    void installVerified();
    void installationEnded(std::optional<PackageInstaller::Failure> failure);
    void fail(const QString& message, const QString& detail);
    void discardPackage();
    void setPhase(UpdateStatus::Phase phase, const QString& message);
    void scheduleAutomaticCheck();
    void automaticCheckDue();

    AppUpdateConfiguration configuration_;
    AppUpdateController& controller_;
    UpdatePreferences preferences_;
    Environment environment_;
    PackageVersion currentVersion_;
    QNetworkAccessManager network_;
    QTimer schedule_;
    UpdateStatus status_;
    bool started_ = false;
    bool interactive_ = false;
    std::optional<UpdateItem> offer_;
    std::unique_ptr<UpdateDownload> download_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<QFile> package_;
    // Tells a report of an earlier download or verification from one of the current attempt.
    quint64 attempt_ = 0;
};

} // namespace corvid::app
