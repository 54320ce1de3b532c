/*
 * Drives the update cycle as a state machine held in status_.phase. check() fetches the feed into
 * memory, and feedArrived() reads and proves it and picks the newest item for this architecture.
 * download() writes the package into a fresh temporary folder, packageArrived() proves its
 * signature on a worker thread, and packageVerified() either installs at once or waits until the
 * controller lets it proceed. The controller is asked before a check and before installing, and is
 * told of each failure and cancelled download through didAbort. attempt_ grows with each download
 * and each cancelled download or wait, so a late verification result or postponed install from an
 * earlier attempt is dropped. A single-shot timer, rescheduled after every finished check, runs
 * the automatic checks.
 */
#include "app/update/UpdateService.hpp"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QFutureWatcher>
#include <QPointer>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include "app/update/UpdateSignature.hpp"
#include "core/ArchiveModels.hpp"

#ifndef MARLET_VERSION
// Used when the build defines no version and the environment gives none either.
#define MARLET_VERSION "0"
#endif
#ifndef MARLET_DEB_ARCHITECTURE
// Likewise, the architecture matched against each item's hardware requirement when the environment
// gives none.
#define MARLET_DEB_ARCHITECTURE "amd64"
#endif

namespace corvid::app {
namespace {

using Phase = UpdateStatus::Phase;
using namespace std::chrono_literals;

// The texts of the update steps, in one place.
const QString checkingText = QStringLiteral("새 버전이 있는지 확인하는 중…");
// %1 is filled with the current version text.
const QString upToDateText = QStringLiteral("최신 버전을 쓰고 있습니다 (Marlet %1).");
// %1 is the offered display version and %2 the current version.
const QString availableText = QStringLiteral("새 버전이 나왔습니다: Marlet %1 (지금 쓰는 버전 %2)");
const QString downloadingText = QStringLiteral("업데이트를 내려받는 중…");
const QString verifyingText = QStringLiteral("내려받은 업데이트의 서명을 확인하는 중…");
const QString waitingText = QStringLiteral("압축 작업이 끝나면 업데이트를 설치합니다.");
const QString installingText = QStringLiteral(
    "업데이트를 설치하는 중… 관리자 인증을 묻는 창이 뜨면 승인해 주세요.");
// %1 is the display version kept in status_.version.
const QString installedText =
    QStringLiteral("Marlet %1 설치를 마쳤습니다. 새 버전으로 다시 시작합니다.");

// The first automatic check of a session waits this long after the start, so that opening an
// archive is never slowed by it; a check put off by archive work is tried again this much later.
constexpr std::chrono::milliseconds firstCheckDelay = 60s;
constexpr std::chrono::milliseconds busyRetry = 10min;
// A timer runs at most this long; a later due time is looked at again then.
constexpr std::chrono::milliseconds longestWait = 24h;

// The message constants are UTF-8 string views; the explicit size means no terminating zero is
// needed.
QString text(std::string_view message) {
    return QString::fromUtf8(message.data(), qsizetype(message.size()));
}

// An unparseable version text falls back to version 0 so the service can still start; the second
// parse is dereferenced, so it must succeed for 0.
PackageVersion versionOrZero(const QString& text) {
    if (std::optional<PackageVersion> version = PackageVersion::parse(text.toStdString())) {
        return *version;
    }
    return *PackageVersion::parse("0");
}

// Proves the package file's signature; runs on a worker thread. The file is read through a
// read-only mapping of exactly the length the feed gave.
std::optional<UpdateDownload::Failure> verifyPackage(const QString& path, qint64 length,
                                                     const QByteArray& signature,
                                                     const QByteArray& publicKey) {
    QFile file(path);
    // A size other than the feed's length means the file changed after the download checked it,
    // and this is reported as a size mismatch.
    if (!file.open(QIODevice::ReadOnly) || file.size() != length) {
        return UpdateDownload::Failure{text(UpdateDownload::sizeMessage),
                                       QStringLiteral("the downloaded file changed")};
    }
    // Mapping exactly length bytes ties the checked bytes to the length the feed signed for.
    uchar* bytes = file.map(0, length);
    if (bytes == nullptr) {
        return UpdateDownload::Failure{text(UpdateService::packageSignatureMessage),
                                       file.errorString()};
    }
    try {
        UpdateSignature::verify(QByteArrayView(reinterpret_cast<const char*>(bytes), length),
                                signature, publicKey, UpdateService::packageSignatureMessage);
    } catch (const ArchiveEngineError& error) {
        file.unmap(bytes);
        return UpdateDownload::Failure{QString::fromStdString(error.what()),
                                       QString::fromStdString(error.detail())};
    }
    file.unmap(bytes);
    return std::nullopt;
}

} // namespace

UpdateService::UpdateService(AppUpdateConfiguration configuration, AppUpdateController& controller,
                             QSettings& settings, Environment environment, QObject* parent)
    : QObject(parent), configuration_(std::move(configuration)), controller_(controller),
      preferences_(settings), environment_(std::move(environment)),
      currentVersion_(versionOrZero(environment_.currentVersion.isEmpty()
                                        ? QStringLiteral(MARLET_VERSION)
                                        : environment_.currentVersion)) {
    // Empty environment fields are filled with build or system defaults, so a caller such as a
    // test can set each one.
    if (environment_.architecture.isEmpty()) {
        environment_.architecture = QStringLiteral(MARLET_DEB_ARCHITECTURE);
    }
    if (!environment_.installer) {
        environment_.installer = PackageInstaller::forThisSystem();
    }
    if (environment_.downloadFolder.isEmpty()) {
        // Without a folder from the environment, the application's cache location is used.
        environment_.downloadFolder =
            QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    }
    // Nothing of a session survives in the network layer: no cookies kept, no cache.
    network_.setCookieJar(nullptr);
    // Single-shot: each firing leads either to a new scheduleAutomaticCheck or to a check whose
    // completion schedules again.
    schedule_.setSingleShot(true);
    connect(&schedule_, &QTimer::timeout, this, &UpdateService::automaticCheckDue);
}

UpdateService::~UpdateService() {
    // A download ends before its file and folder go.
    download_.reset();
    // Removes the temporary folder together with any package file in it.
    discardPackage();
}

void UpdateService::clearFeedURLFromSettings() {
    preferences_.forgetFeedURL();
}

void UpdateService::setSendsSystemProfile(bool) {
    // Nothing about this computer is ever sent: a check asks for the feed with a fixed user
    // agent and language, and that is all.
}

void UpdateService::start() {
    // Automatic checks are only scheduled after this point, and before it canCheckForUpdates is
    // false.
    started_ = true;
    scheduleAutomaticCheck();
}

bool UpdateService::canCheckForUpdates() const {
    // Allowed in every phase except installing and installed; check() itself turns away the other
    // busy phases.
    return started_ && status_.phase != Phase::installing && status_.phase != Phase::installed;
}

void UpdateService::checkForUpdates() {
    check(true);
}

void UpdateService::checkInBackground() {
    check(false);
}

bool UpdateService::automaticallyChecksForUpdates() const {
    return preferences_.automaticChecks();
}

void UpdateService::setAutomaticallyChecksForUpdates(bool checks) {
    preferences_.setAutomaticChecks(checks);
    // Rescheduling applies the setting at once, so turning checks off stops the timer.
    scheduleAutomaticCheck();
}

bool UpdateService::automaticallyDownloadsUpdates() const {
    return preferences_.automaticDownloads();
}

void UpdateService::setAutomaticallyDownloadsUpdates(bool downloads) {
    preferences_.setAutomaticDownloads(downloads);
}

void UpdateService::setPhase(Phase phase, const QString& message) {
    // Every phase change clears the detail; only fail() sets one.
    status_.phase = phase;
    status_.message = message;
    status_.detail.clear();
    emit statusChanged();
}

void UpdateService::check(bool interactive) {
    switch (status_.phase) {
    case Phase::checking:
    case Phase::downloading:
    case Phase::verifying:
    case Phase::waitingForIdle:
    case Phase::installing:
    case Phase::installed:
        // One update at a time: asking again shows the one under way.
        if (interactive) {
            emit attentionRequested();
        }
        return;
    default:
        break;
    }
    // Kept for the whole cycle: it decides whether a failure asks for attention and whether an
    // offer is downloaded without asking.
    interactive_ = interactive;
    // A returned text is the controller's refusal; a background check drops it quietly and leaves
    // the phase as it was.
    if (const std::optional<QString> refusal = controller_.mayPerformUpdateCheck()) {
        if (interactive) {
            fail(*refusal, {});
        }
        return;
    }
    // The previous offer is cleared, so a failed check leaves nothing for installNow to act on.
    offer_.reset();
    status_.version.clear();
    status_.notes.clear();
    setPhase(Phase::checking, checkingText);
    if (interactive) {
        emit attentionRequested();
    }
    // The feed goes into memory (no file), capped at UpdateFeed::byteLimit, with no exact length.
    download_ = std::make_unique<UpdateDownload>(
        network_, environment_.network,
        UpdateDownload::Request{configuration_.feedURL, UpdateFeed::byteLimit, std::nullopt,
                                UpdateFeed::tooLargeMessage, nullptr});
    connect(download_.get(), &UpdateDownload::finished, this, &UpdateService::feedArrived);
    download_->start();
}

void UpdateService::feedArrived() {
    // The download reports from inside itself: it is released once it has returned.
    UpdateDownload* feed = download_.release();
    feed->deleteLater();
    // The time is stored even when the check fails, so a failing server is not asked again before
    // the interval has passed.
    preferences_.setLastCheck(QDateTime::currentDateTimeUtc());
    scheduleAutomaticCheck();
    // feed is still alive here, because deleteLater runs only after control returns to the event
    // loop.
    if (feed->failure()) {
        fail(feed->failure()->message, feed->failure()->detail);
        return;
    }
    std::vector<UpdateItem> items;
    try {
        // Throws for an oversized, unsigned or unreadable feed, with the sentence to show and the
        // technical cause.
        items = UpdateFeed::read(feed->body(), configuration_.publicKey);
    } catch (const ArchiveEngineError& error) {
        fail(QString::fromStdString(error.what()), QString::fromStdString(error.detail()));
        return;
    }
    // With current 1.0, offers of 1.1 and 1.2 for this architecture yield 1.2; offers of only 1.0
    // and 0.9 yield upToDate.
    offer_ = UpdateFeed::newest(items, currentVersion_, environment_.architecture);
    if (!offer_) {
        setPhase(Phase::upToDate, upToDateText.arg(QString::fromStdString(currentVersion_.text())));
        return;
    }
    status_.version = offer_->displayVersion;
    status_.notes = offer_->notes;
    setPhase(Phase::available, availableText.arg(offer_->displayVersion,
                                                 QString::fromStdString(currentVersion_.text())));
    // Only a background check with automatic downloads on downloads by itself; otherwise the
    // service stops at available and asks for attention.
    if (!interactive_ && preferences_.automaticDownloads()) {
        download();
    } else {
        emit attentionRequested();
    }
}

void UpdateService::installNow() {
    if (status_.phase != Phase::available || !offer_) {
        return;
    }
    // The person asked: from here on a failure is shown to them.
    interactive_ = true;
    download();
}

void UpdateService::download() {
    // The new attempt number makes any verification result or postponed install from an earlier
    // attempt stale.
    ++attempt_;
    discardPackage();
    // A folder only this user can enter, removed with everything in it on every way out.
    QDir().mkpath(environment_.downloadFolder);
    folder_ = std::make_unique<QTemporaryDir>(
        QDir(environment_.downloadFolder).filePath(QStringLiteral("marlet-update-XXXXXX")));
    // The colon of an epoch becomes %, so version 1:2.0-1 puts 1%2.0-1 into the file name.
    const QString name = QStringLiteral("marlet_%1_%2.deb")
                             .arg(QString::fromStdString(offer_->version.text())
                                      .replace(QLatin1Char(':'), QLatin1Char('%')),
                                  offer_->architecture);
    if (folder_->isValid()) {
        package_ = std::make_unique<QFile>(folder_->filePath(name));
    }
    // NewOnly refuses a file that already exists, so nothing already in the folder is written
    // into.
    if (!package_ || !package_->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        // The detail is read before discardPackage, which destroys both objects.
        const QString detail = package_ ? package_->errorString() : folder_->errorString();
        discardPackage();
        fail(text(folderMessage), detail);
        return;
    }
    status_.received = 0;
    // The feed's length is the total shown; the total carried by the progress signal is ignored
    // below.
    status_.total = offer_->packageLength;
    setPhase(Phase::downloading, downloadingText);
    // The package goes straight into the file and must have exactly the length given in the feed.
    download_ = std::make_unique<UpdateDownload>(
        network_, environment_.network,
        UpdateDownload::Request{offer_->packageURL, UpdateFeed::packageByteLimit,
                                offer_->packageLength, UpdateDownload::sizeMessage,
                                package_.get()});
    connect(download_.get(), &UpdateDownload::progress, this, [this](qint64 received, qint64) {
        status_.received = received;
        emit statusChanged();
    });
    connect(download_.get(), &UpdateDownload::finished, this, &UpdateService::packageArrived);
    download_->start();
}

void UpdateService::packageArrived() {
    UpdateDownload* arrived = download_.release();
    arrived->deleteLater();
    // Closing flushes the file and releases the handle before verifyPackage reopens it by name.
    package_->close();
    if (arrived->failure()) {
        const UpdateDownload::Failure failure = *arrived->failure();
        discardPackage();
        fail(failure.message, failure.detail);
        return;
    }
    setPhase(Phase::verifying, verifyingText);
    // Nothing is done with the file before its signature is proved: the proof reads all of it,
    // so it runs beside the window.
    auto* watcher = new QFutureWatcher<std::optional<UpdateDownload::Failure>>(this);
    // The captured attempt makes a result that arrives after a cancel or a newer download be
    // ignored, and the phase test catches any other move away from verifying.
    const quint64 attempt = attempt_;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, attempt] {
        watcher->deleteLater();
        if (attempt == attempt_ && status_.phase == Phase::verifying) {
            packageVerified(watcher->result());
        }
    });
    // The worker gets copies of the path, length, signature and key, and touches no member of the
    // service.
    watcher->setFuture(QtConcurrent::run(verifyPackage, package_->fileName(),
                                         offer_->packageLength, offer_->packageSignature,
                                         configuration_.publicKey));
}

void UpdateService::packageVerified(std::optional<UpdateDownload::Failure> failure) {
    if (failure) {
        discardPackage();
        fail(failure->message, failure->detail);
        return;
    }
    // The controller may call back later. The QPointer catches a service destroyed meanwhile, and
    // the attempt and phase tests catch a cancel or a newer download.
    const QPointer<UpdateService> self(this);
    const quint64 attempt = attempt_;
    const bool postponed = controller_.shouldPostponeRelaunch([self, attempt] {
        if (self && self->attempt_ == attempt && self->status_.phase == Phase::waitingForIdle) {
            self->installVerified();
        }
    });
    // The verified file stays in place until the controller's callback starts the install.
    if (postponed) {
        setPhase(Phase::waitingForIdle, waitingText);
    } else {
        installVerified();
    }
}

void UpdateService::installVerified() {
    // The controller is told before the installer starts.
    controller_.willInstallUpdate();
    setPhase(Phase::installing, installingText);
    const QPointer<UpdateService> self(this);
    // The installer reports asynchronously, and the QPointer keeps a late report from reaching a
    // destroyed service.
    environment_.installer->install(
        package_->fileName(), [self](std::optional<PackageInstaller::Failure> failure) {
            if (self) {
                self->installationEnded(std::move(failure));
            }
        });
}

void UpdateService::installationEnded(std::optional<PackageInstaller::Failure> failure) {
    // A report that arrives outside the installing phase is ignored.
    if (status_.phase != Phase::installing) {
        return;
    }
    // The package file is removed whether the install succeeded or not.
    discardPackage();
    if (failure) {
        fail(failure->message, failure->detail);
        return;
    }
    setPhase(Phase::installed, installedText.arg(status_.version));
    if (environment_.relaunch) {
        environment_.relaunch();
    }
}

void UpdateService::cancel() {
    switch (status_.phase) {
    // A check under way is dropped without a report, since destroying the download emits no
    // finished.
    case Phase::checking:
        download_.reset();
        setPhase(Phase::idle, {});
        break;
    case Phase::downloading:
    case Phase::waitingForIdle:
        // Bumping attempt_ turns a postponed install callback into a no-op. The phase returns to
        // available with offer_ kept, so installNow can try again.
        ++attempt_;
        download_.reset();
        discardPackage();
        controller_.didAbort();
        setPhase(Phase::available, availableText.arg(
                                       status_.version, QString::fromStdString(currentVersion_.text())));
        break;
    // Verifying and installing cannot be cancelled here.
    default:
        break;
    }
}

void UpdateService::fail(const QString& message, const QString& detail) {
    // didAbort is called on every failure, including a check refused before any download started.
    controller_.didAbort();
    status_.phase = Phase::failed;
    status_.message = message;
    status_.detail = detail;
    emit statusChanged();
    // Background failures only update the status; an interactive check or install also asks for
    // attention.
    if (interactive_) {
        emit attentionRequested();
    }
}

void UpdateService::discardPackage() {
    // The file object goes first, then the QTemporaryDir, which deletes the folder and everything
    // in it.
    package_.reset();
    folder_.reset();
}

void UpdateService::scheduleAutomaticCheck() {
    // Any earlier timer is dropped, so each call leaves exactly one due time.
    schedule_.stop();
    if (!started_ || !preferences_.automaticChecks()) {
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::chrono::milliseconds interval = preferences_.checkInterval();
    std::chrono::milliseconds wait = firstCheckDelay;
    if (const std::optional<QDateTime> last = preferences_.lastCheck()) {
        // A last check in the future (a clock set back) counts as one made now.
        const std::chrono::milliseconds since(std::max<qint64>(0, last->msecsTo(now)));
        // With a 24h interval, a last check 23h ago gives max(60s, 1h) = 1h, a last check 3 days
        // ago gives 60s, and no recorded check gives 60s.
        wait = std::max(firstCheckDelay, interval - since);
    }
    // A 7-day interval right after a check waits only 24h; automaticCheckDue then finds the
    // interval not yet over and schedules again.
    schedule_.start(std::min(wait, longestWait));
}

void UpdateService::automaticCheckDue() {
    const std::optional<QDateTime> last = preferences_.lastCheck();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A last check still inside the interval only reschedules, which covers the 24h cap and a
    // timer that fires early.
    if (last && last->msecsTo(now) >= 0 &&
        std::chrono::milliseconds(last->msecsTo(now)) < preferences_.checkInterval()) {
        scheduleAutomaticCheck();
        return;
    }
    // A returned refusal means the controller is busy, so the check is tried again after busyRetry
    // rather than dropped.
    if (controller_.mayPerformUpdateCheck()) {
        schedule_.start(busyRetry);
        return;
    }
    // A background check: its failures do not ask for attention, and an offer may be downloaded
    // without asking.
    checkInBackground();
}

} // namespace corvid::app
