// Update checks and installation, offered only by a build whose Info.json carries a complete and
// safe update configuration, and held back while archive work runs. The updater itself is behind
// the small Updater interface (the back-end is src/app/update's UpdateService); the menu shows
// the controller's items as it describes them here and calls back on trigger.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "core/ApplicationInfo.hpp"

namespace corvid::app {

// The update feed of a build whose information file passes every rule, in order: the direct
// channel, updates configured, an https feed URL with a host and no user, password or fragment,
// a Base64 public key of exactly 32 bytes, verification before extraction and a signed feed.
struct AppUpdateConfiguration {
    QUrl feedURL;
    // The Ed25519 key (32 bytes) every feed and package must be signed with.
    QByteArray publicKey;

    static std::optional<AppUpdateConfiguration> make(const ApplicationInfo& info);
};

// What an updater back-end offers.
class Updater {
public:
    virtual ~Updater() = default;
    virtual void clearFeedURLFromSettings() = 0;
    virtual void setSendsSystemProfile(bool sends) = 0;
    virtual void start() = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool checks) = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool downloads) = 0;
};

class AppUpdateController {
public:
    // The items the controller adds to the application menu, right after the about item.
    enum class Item { checkForUpdates, automaticChecks, automaticDownloads };
    struct ItemState {
        QString title;
        QString toolTip;
        bool present = true;
        bool enabled = false;
        bool checked = false;
    };

    static inline const QString busyRefusal =
        QStringLiteral("압축 작업이 끝난 뒤 업데이트를 확인해 주세요.");

    // `makeUpdater` builds the back-end when the configuration allows one; it may return nullptr
    // when there is none.
    AppUpdateController(
        ApplicationInfo info,
        std::function<std::unique_ptr<Updater>(const AppUpdateConfiguration&)> makeUpdater);

    void setBusyTest(std::function<bool()> isBusy) { isBusy_ = std::move(isBusy); }
    bool isInstallingUpdate() const { return isInstallingUpdate_; }
    bool hasPendingInstallation() const { return static_cast<bool>(pendingInstallation_); }
    const std::optional<AppUpdateConfiguration>& configuration() const { return configuration_; }

    // Starts the updater once, for an interactive session, when the build is configured.
    void startForInteractiveSession();

    // How each item is shown now (title, tool tip, presence, enabled, check mark).
    ItemState itemState(Item item) const;
    // The item was chosen; does nothing unless the item's own rule allows it.
    void trigger(Item item);

    // Called whenever archive work ends: installs a postponed update once the application is idle.
    void resumePendingInstallationIfIdle();

    // The updater's questions and reports.
    // A refusal message while busy; nothing when a check may go ahead.
    std::optional<QString> mayPerformUpdateCheck() const;
    // True (postpone, keeping `install` for later) while busy; false to relaunch now.
    bool shouldPostponeRelaunch(std::function<void()> install);
    void willInstallUpdate();
    void didAbort();

private:
    // The busy test as set; a test that was cleared means idle.
    bool busy() const;
    // The check item's rule: idle, an updater, and the updater ready to check.
    bool canCheckNow() const;

    ApplicationInfo info_;
    std::function<std::unique_ptr<Updater>(const AppUpdateConfiguration&)> makeUpdater_;
    std::optional<AppUpdateConfiguration> configuration_;
    std::function<bool()> isBusy_ = [] {
        return false;
    };
    bool isInstallingUpdate_ = false;
    std::function<void()> pendingInstallation_;
    std::unique_ptr<Updater> updater_;
    bool startAttempted_ = false;
};

} // namespace corvid::app
