#include "app/model/AppUpdateController.hpp"

#include <utility>

#include <QByteArray>

namespace corvid::app {
namespace {

constexpr qsizetype publicKeySize = 32;

bool isTrue(const ApplicationInfo& info, const char* key) {
    const std::optional<bool> value = info.boolean(key);
    return value && *value;
}

// The feed is fetched from this address, so nothing but a plain https address of a named host
// is accepted: no credentials to leak into logs or settings, and no fragment, which a server
// never sees and could only hide a second meaning in the text.
std::optional<QUrl> checkedFeedURL(const ApplicationInfo& info) {
    const std::optional<std::string> text = info.string("SUFeedURL");
    if (!text) {
        return std::nullopt;
    }
    const QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) {
        return std::nullopt;
    }
    if (url.scheme().toLower() != QLatin1String("https")) {
        return std::nullopt;
    }
    if (url.host().isEmpty()) {
        return std::nullopt;
    }
    // An empty user part ("https://@host/") is still a user part: userInfo() is null only when
    // the address has none at all.
    if (!url.userInfo().isNull() || !url.userName().isEmpty() || !url.password().isEmpty() ||
        url.hasFragment()) {
        return std::nullopt;
    }
    return url;
}

// The key every update is checked against. Only the one standard spelling of 32 bytes is taken
// (padding present, no spare bits set, no white space): Qt's decoder also accepts looser text,
// and two different texts for one key would make a mistyped key look right.
std::optional<QByteArray> checkedPublicKey(const ApplicationInfo& info) {
    const std::optional<std::string> text = info.string("SUPublicEDKey");
    if (!text) {
        return std::nullopt;
    }
    const QByteArray encoded = QByteArray::fromStdString(*text);
    QByteArray::FromBase64Result result =
        QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok ||
        result.decoded.size() != publicKeySize || result.decoded.toBase64() != encoded) {
        return std::nullopt;
    }
    return std::move(result.decoded);
}

} // namespace

std::optional<AppUpdateConfiguration> AppUpdateConfiguration::make(const ApplicationInfo& info) {
    // Only a build sent out by us directly updates itself; a store or a package manager owns the
    // updates of every other copy.
    const std::optional<std::string> channel = info.string("MarletDistributionChannel");
    if (!channel || *channel != "direct") {
        return std::nullopt;
    }
    if (!isTrue(info, "MarletUpdatesConfigured")) {
        return std::nullopt;
    }
    std::optional<QUrl> url = checkedFeedURL(info);
    if (!url) {
        return std::nullopt;
    }
    std::optional<QByteArray> key = checkedPublicKey(info);
    if (!key) {
        return std::nullopt;
    }
    // Without both checks a download would be opened, or a feed believed, before its signature
    // was proved.
    if (!isTrue(info, "SUVerifyUpdateBeforeExtraction") || !isTrue(info, "SURequireSignedFeed")) {
        return std::nullopt;
    }
    return AppUpdateConfiguration{std::move(*url), std::move(*key)};
}

AppUpdateController::AppUpdateController(
    ApplicationInfo info,
    std::function<std::unique_ptr<Updater>(const AppUpdateConfiguration&)> makeUpdater)
    : info_(std::move(info)), makeUpdater_(std::move(makeUpdater)),
      configuration_(AppUpdateConfiguration::make(info_)) {}

bool AppUpdateController::busy() const {
    return isBusy_ && isBusy_();
}

void AppUpdateController::startForInteractiveSession() {
    // One attempt per session: a build whose back-end could not be made is not asked again.
    if (!configuration_ || updater_ || startAttempted_) {
        return;
    }
    startAttempted_ = true;
    if (!makeUpdater_) {
        return;
    }
    updater_ = makeUpdater_(*configuration_);
    if (!updater_) {
        return;
    }
    // The feed is the one in Info.json, never one left in the settings by an earlier build, and
    // nothing about this computer is sent with a check.
    updater_->clearFeedURLFromSettings();
    updater_->setSendsSystemProfile(false);
    updater_->start();
}

bool AppUpdateController::canCheckNow() const {
    return !busy() && updater_ && updater_->canCheckForUpdates();
}

AppUpdateController::ItemState AppUpdateController::itemState(Item item) const {
    ItemState state;
    const bool configured = configuration_.has_value();
    switch (item) {
    case Item::checkForUpdates:
        if (configured) {
            state.title = QStringLiteral("업데이트 확인…");
            state.toolTip = QStringLiteral("새 버전을 자동으로 확인하고, 선택하면 다운로드와 "
                                           "설치도 자동으로 진행합니다. 압축 작업 중에는 재시작을 "
                                           "미룹니다.");
        } else {
            // A copy without its own update channel is installed by the distribution's package
            // manager (the Debian package), which also brings its new versions.
            state.title = QStringLiteral("업데이트는 패키지 관리자로 받습니다");
            state.toolTip = QStringLiteral("Marlet의 새 버전은 배포판의 패키지 관리자가 "
                                           "설치합니다. 소프트웨어 센터나 apt로 시스템을 "
                                           "업데이트해 주세요.");
        }
        state.enabled = canCheckNow();
        break;
    case Item::automaticChecks:
        state.title = QStringLiteral("새 버전 자동 확인");
        state.present = configured;
        state.enabled = static_cast<bool>(updater_);
        state.checked = updater_ && updater_->automaticallyChecksForUpdates();
        break;
    case Item::automaticDownloads:
        state.title = QStringLiteral("업데이트 자동 다운로드 및 설치");
        state.present = configured;
        // Downloads follow checks: without automatic checks there is nothing to download.
        state.enabled = updater_ && updater_->automaticallyChecksForUpdates();
        state.checked = updater_ && updater_->automaticallyDownloadsUpdates();
        break;
    }
    return state;
}

void AppUpdateController::trigger(Item item) {
    switch (item) {
    case Item::checkForUpdates:
        if (canCheckNow()) {
            updater_->checkForUpdates();
        }
        break;
    case Item::automaticChecks:
        if (updater_) {
            updater_->setAutomaticallyChecksForUpdates(!updater_->automaticallyChecksForUpdates());
        }
        break;
    case Item::automaticDownloads:
        if (updater_ && updater_->automaticallyChecksForUpdates()) {
            updater_->setAutomaticallyDownloadsUpdates(!updater_->automaticallyDownloadsUpdates());
        }
        break;
    }
}

void AppUpdateController::resumePendingInstallationIfIdle() {
    if (busy() || !pendingInstallation_) {
        return;
    }
    // Taken out before it runs, so that it runs once even if it reports back into this
    // controller (another postponement, an abort) while it runs.
    const std::function<void()> install = std::exchange(pendingInstallation_, nullptr);
    isInstallingUpdate_ = true;
    install();
}

std::optional<QString> AppUpdateController::mayPerformUpdateCheck() const {
    if (busy()) {
        return busyRefusal;
    }
    return std::nullopt;
}

bool AppUpdateController::shouldPostponeRelaunch(std::function<void()> install) {
    isInstallingUpdate_ = true;
    // A relaunch now would end the archive work under way; the latest installation waits for
    // the work to end, and an earlier one is stale.
    if (busy()) {
        pendingInstallation_ = std::move(install);
        return true;
    }
    return false;
}

void AppUpdateController::willInstallUpdate() {
    isInstallingUpdate_ = true;
}

void AppUpdateController::didAbort() {
    isInstallingUpdate_ = false;
    pendingInstallation_ = nullptr;
}

} // namespace corvid::app
