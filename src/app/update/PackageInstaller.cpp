/*
 * Chooses and drives a way to install the update package. forThisSystem tries PackageKit on the
 * system bus first, then pkexec with apt-get if both files are executable, and otherwise an
 * installer that fails at once. PackageKitInstaller creates a transaction, subscribes to its
 * ErrorCode and Finished signals, sets hints and calls InstallFiles asynchronously; report
 * unsubscribes and calls done at most once. PkexecInstaller runs apt-get under pkexec as a child
 * process and maps its exit to success, cancellation or failure. Each failure carries one of the
 * header's sentences plus the tool's own text.
 */
#include "app/update/PackageInstaller.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>

namespace corvid::app {
namespace {

const QString packageKitService = QStringLiteral("org.freedesktop.PackageKit");
const QString packageKitPath = QStringLiteral("/org/freedesktop/PackageKit");
const QString packageKitInterface = QStringLiteral("org.freedesktop.PackageKit");
const QString transactionInterface = QStringLiteral("org.freedesktop.PackageKit.Transaction");

// PackageKit's exit codes and flags.
constexpr uint exitSuccess = 1;
constexpr uint exitCancelled = 3;
// No flag: neither only-trusted (a file of ours is not in a repository, so the person's
// authorization is asked) nor allow-downgrade.
constexpr qulonglong transactionFlags = 0;

// The last few lines of a tool's error output: enough to tell what went wrong, never a flood.
constexpr qsizetype keptDetail = 4096;

// Turns the header's UTF-8 messages into QString. The length is passed explicitly, so no
// terminating null is needed.
QString text(std::string_view message) {
    return QString::fromUtf8(message.data(), qsizetype(message.size()));
}

class UnavailableInstaller : public PackageInstaller {
public:
    void install(const QString&, Done done) override {
        // done runs synchronously, before install returns.
        done(Failure{text(unavailableMessage), {}});
    }
};

} // namespace

std::unique_ptr<PackageInstaller> PackageInstaller::forThisSystem() {
    const QDBusConnection bus = QDBusConnection::systemBus();
    // isOffered may make a blocking call to the bus daemon.
    if (PackageKitInstaller::isOffered(bus)) {
        return std::make_unique<PackageKitInstaller>(bus);
    }
    // Only these fixed paths are checked, not PATH.
    if (QFileInfo(QLatin1String(PkexecInstaller::pkexec)).isExecutable() &&
        QFileInfo(QLatin1String(PkexecInstaller::aptGet)).isExecutable()) {
        return std::make_unique<PkexecInstaller>();
    }
    return std::make_unique<UnavailableInstaller>();
}

PackageKitInstaller::PackageKitInstaller(QDBusConnection bus) : bus_(std::move(bus)) {}

bool PackageKitInstaller::isOffered(const QDBusConnection& bus) {
    if (!bus.isConnected()) {
        return false;
    }
    QDBusConnectionInterface* names = bus.interface();
    if (names->isServiceRegistered(packageKitService)) {
        return true;
    }
    // When PackageKit is not running, ask the bus daemon which services it can start on demand. A
    // failed call or an empty reply counts as not offered.
    const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")));
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().front().toStringList().contains(packageKitService);
}

void PackageKitInstaller::install(const QString& path, Done done) {
    // error_ is cleared so an earlier transaction's ErrorCode text cannot end up in this
    // installation's failure.
    done_ = std::move(done);
    error_.clear();
    // This call blocks until PackageKit answers with the transaction's object path.
    const QDBusMessage created = bus_.call(QDBusMessage::createMethodCall(
        packageKitService, packageKitPath, packageKitInterface,
        QStringLiteral("CreateTransaction")));
    if (created.type() != QDBusMessage::ReplyMessage || created.arguments().isEmpty()) {
        report(Failure{text(failedMessage), created.errorMessage()});
        return;
    }
    transaction_ = created.arguments().front().value<QDBusObjectPath>().path();
    // Both subscriptions are made before InstallFiles is sent, so the transaction's Finished
    // signal cannot arrive unheard. They filter on this transaction's path only.
    bus_.connect(packageKitService, transaction_, transactionInterface, QStringLiteral("ErrorCode"),
                 this, SLOT(errorCode(uint, QString)));
    bus_.connect(packageKitService, transaction_, transactionInterface, QStringLiteral("Finished"),
                 this, SLOT(finished(uint, uint)));
    // Interactive: the authorization agent may ask the person.
    QDBusMessage hints = QDBusMessage::createMethodCall(packageKitService, transaction_,
                                                        transactionInterface,
                                                        QStringLiteral("SetHints"));
    hints << QStringList{QStringLiteral("interactive=true"), QStringLiteral("background=false")};
    // The reply to SetHints is not checked; a failure here does not stop the installation.
    bus_.call(hints);
    QDBusMessage request = QDBusMessage::createMethodCall(
        packageKitService, transaction_, transactionInterface, QStringLiteral("InstallFiles"));
    request << QVariant::fromValue(transactionFlags) << QStringList{path};
    // Asynchronous: the authorization question may stay open for as long as the person likes.
    request.setInteractiveAuthorizationAllowed(true);
    // The watcher is parented to this installer and deletes itself once its call completes.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(request, -1), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                // A successful reply reports nothing; the outcome waits for the Finished signal.
                // Only an error reply ends the installation here.
                if (call->isError()) {
                    const QDBusError error = call->error();
                    // A policy refusal, such as a dismissed authorization prompt, is shown as a
                    // cancellation rather than a failure.
                    const bool refused = error.name().contains(QLatin1String("RefusedByPolicy")) ||
                                         error.name().contains(QLatin1String("NotAuthorized"));
                    report(Failure{text(refused ? cancelledMessage : failedMessage),
                                   error.name() + QStringLiteral(": ") + error.message()});
                }
            });
}

void PackageKitInstaller::errorCode(uint code, const QString& details) {
    // Only the latest ErrorCode is kept, and left keeps the first keptDetail characters of its
    // details.
    error_ = QStringLiteral("PackageKit error %1: %2").arg(code).arg(details.left(keptDetail));
}

void PackageKitInstaller::finished(uint exit, uint) {
    if (exit == exitSuccess) {
        report(std::nullopt);
    } else {
        // error_ stays empty when no ErrorCode arrived before Finished.
        report(Failure{text(exit == exitCancelled ? cancelledMessage : failedMessage), error_});
    }
}

void PackageKitInstaller::report(std::optional<Failure> failure) {
    // transaction_ is empty when CreateTransaction failed, or when report already ran, so there is
    // nothing to unsubscribe.
    if (!transaction_.isEmpty()) {
        bus_.disconnect(packageKitService, transaction_, transactionInterface,
                        QStringLiteral("ErrorCode"), this, SLOT(errorCode(uint, QString)));
        bus_.disconnect(packageKitService, transaction_, transactionInterface,
                        QStringLiteral("Finished"), this, SLOT(finished(uint, uint)));
        transaction_.clear();
    }
    // done_ is cleared before it runs. A second report, such as an error reply followed by
    // Finished, then calls nothing, and a done that starts another installation keeps its fresh
    // done_.
    if (Done done = std::exchange(done_, nullptr)) {
        done(std::move(failure));
    }
}

void PkexecInstaller::install(const QString& path, Done done) {
    process_ = std::make_unique<QProcess>();
    process_->setProgram(QLatin1String(pkexec));
    // The path is absolute, so apt reads it as a file and never as an option.
    process_->setArguments({QLatin1String(aptGet), QStringLiteral("install"), QStringLiteral("-y"),
                            QStringLiteral("--no-remove"), path});
    // With no input, apt cannot wait on a prompt. Standard output is discarded; only standard
    // error is read.
    process_->setStandardInputFile(QProcess::nullDevice());
    process_->setStandardOutputFile(QProcess::nullDevice());
    // A raw pointer is captured because process_ gives up ownership inside the handlers.
    QProcess* process = process_.get();
    connect(process, &QProcess::finished, this,
            [this, process, done](int status, QProcess::ExitStatus exit) {
                const QString detail =
                    QString::fromLocal8Bit(process->readAllStandardError().right(keptDetail));
                // Ownership is released and deletion deferred, so the QProcess is not destroyed
                // inside its own signal.
                process_.release()->deleteLater();
                if (exit == QProcess::NormalExit && status == 0) {
                    done(std::nullopt);
                } else if (exit == QProcess::NormalExit && (status == 126 || status == 127)) {
                    // pkexec's own answer: the person dismissed or failed the authorization.
                    done(Failure{text(cancelledMessage), detail});
                } else {
                    done(Failure{text(failedMessage), detail});
                }
            });
    connect(process, &QProcess::errorOccurred, this, [this, process, done](QProcess::ProcessError error) {
        // Only a failed start is reported here. A crash also emits finished, which reports it.
        if (error != QProcess::FailedToStart) {
            return;
        }
        const QString detail = process->errorString();
        process_.release()->deleteLater();
        // A process that never started emits no finished, so done is still called only once.
        done(Failure{text(unavailableMessage), detail});
    });
    process->start();
}

} // namespace corvid::app
