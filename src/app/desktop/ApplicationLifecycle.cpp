/*
 * Builds the application's parts from its dependencies and decides when the application may end.
 * The constructor makes the file access, archive model, update controller and compression queue.
 * It then routes two signals, the model leaving its busy state and the queue going idle, through
 * posted calls to the checks that finish a held quit or resume a pending update installation. A
 * quit asked for while the model or the queue is working only sets waitingForTermination_ and
 * tells the model to close after its work; finishTerminationIfReady ends the application once both
 * are idle. File-manager requests are refused before anything is submitted, and each refusal is
 * also shown as a desktop notification. A session that never showed the main window ends by itself
 * when its queue is done.
 */
#include "app/desktop/ApplicationLifecycle.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>
#include <QSessionManager>
#include <QUrl>

#include "app/desktop/DesktopNotification.hpp"
#include "app/desktop/ServiceRequest.hpp"
#include "app/ui/MainWindow.hpp"
#include "app/ui/UpdateDialog.hpp"

namespace corvid::app {
namespace fs = std::filesystem;

// The initializers read dependencies_, not the moved-from parameter. This works only because
// members start in declaration order: dependencies_ first, policy_ before folderAccess_, and
// folderAccess_ before model_ and compression_, which both hold it. makeEngine is called once here
// for the model, while the queue keeps the factory itself.
ApplicationLifecycle::ApplicationLifecycle(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)),
      policy_(ArchiveEngineExecutionPolicy::forApplicationInfo(dependencies_.info)),
      folderAccess_(*dependencies_.settings, policy_, *dependencies_.panels),
      model_(std::make_unique<ArchiveViewModel>(
          ArchiveViewModel::Dependencies{
              dependencies_.settings, dependencies_.panels, &folderAccess_,
              dependencies_.makeEngine(), [](const fs::path& file) {
                  // Hands the file's URL to the desktop and reports whether the desktop accepted
                  // it.
                  return QDesktopServices::openUrl(
                      QUrl::fromLocalFile(QString::fromStdString(file.string())));
              }})),
      updates_(dependencies_.info,
               [this](const AppUpdateConfiguration& configuration) {
                   // The update back-end is made through makeUpdater, which is where the
                   // environment from setUpdateEnvironment gets used.
                   return makeUpdater(configuration);
               }),
      information_(dependencies_.resources, dependencies_.info),
      compression_(std::make_unique<FileManagerCompressionController>(folderAccess_,
                                                                      dependencies_.makeEngine)) {
    if (!dependencies_.terminate) {
        dependencies_.terminate = [] {
            QCoreApplication::quit();
        };
    }
    const QPointer<ApplicationLifecycle> self(this);
    // A held quit also counts as busy here, through hasActiveWork.
    updates_.setBusyTest([self] { return self && self->hasActiveWork(); });
    if (dependencies_.makePanel) {
        panel_ = dependencies_.makePanel(*compression_);
        compression_->setPanel(panel_.get());
    }
    // The inner check on self covers a lifecycle destroyed after the call was posted but before it
    // runs.
    compression_->setOnIdle([self] {
        // After the queue has published its change.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self) {
                    self->queueBecameIdle();
                }
            },
            Qt::QueuedConnection);
    });
    connect(model_.get(), &ArchiveViewModel::changed, this, [this] {
        // Only the edge from busy to idle schedules the checks, since wasBusy_ holds the state
        // seen at the previous signal. If the model reports busy, busy, then idle, only the third
        // signal posts. The call is queued so it runs after the model's change has been handled.
        if (wasBusy_ && !model_->isBusy()) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    finishTerminationIfReady();
                    updates_.resumePendingInstallationIfIdle();
                },
                Qt::QueuedConnection);
        }
        wasBusy_ = model_->isBusy();
    });
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // A session that ends while work runs is asked to wait where it lets us ask.
        connect(application, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager& session) {
                    // A session that cannot ask the person is not cancelled. When only a held quit
                    // counts as work, requestQuit ends the application at once.
                    if (hasActiveWork() && session.allowsInteraction()) {
                        session.cancel();
                        requestQuit();
                    }
                });
    }
}

ApplicationLifecycle::~ApplicationLifecycle() = default;

// Leaves out the held quit, which requestQuit and finishTerminationIfReady need; hasActiveWork
// adds it back for the update controller and the menu.
bool ApplicationLifecycle::workIsRunning() const {
    return model_->isBusy() || compression_->hasActiveWork();
}

bool ApplicationLifecycle::hasActiveWork() const {
    return workIsRunning() || waitingForTermination_;
}

void ApplicationLifecycle::showMainWindow() {
    // Once set, the queue going idle no longer ends the application.
    normalSession_ = true;
    if (!window_) {
        window_ = std::make_unique<MainWindow>(*model_);
        // The window receives whether the application ended at once; it is false while work runs.
        window_->setCloseRequest([this] { return requestQuit(); });
        const QPointer<ApplicationLifecycle> self(this);
        menu_ = std::make_unique<ApplicationMenu>(ApplicationMenu::Dependencies{
            model_.get(), &updates_, &information_, &folderAccess_,
            [self] {
                if (self) {
                    self->showMainWindow();
                }
            },
            [self] { return self && self->hasActiveWork(); },
            policy_ == ArchiveEngineExecutionPolicy::appSandbox, dependencies_.confirm,
            [self] {
                if (self) {
                    self->requestQuit();
                }
            }});
        menu_->install(*window_->menuBar());
    }
    // show alone leaves a minimized window minimized.
    if (window_->isMinimized()) {
        window_->showNormal();
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    updates_.startForInteractiveSession();
}

void ApplicationLifecycle::setUpdateEnvironment(UpdateService::Environment environment) {
    updateEnvironment_ = std::move(environment);
}

std::unique_ptr<Updater>
ApplicationLifecycle::makeUpdater(const AppUpdateConfiguration& configuration) {
    // The stored environment is moved out here, so setUpdateEnvironment has to come before the
    // back-end is made.
    UpdateService::Environment environment = std::move(updateEnvironment_);
    if (!environment.relaunch) {
        const QPointer<ApplicationLifecycle> self(this);
        // The new version starts once this one has ended, and this one ends only when its
        // work has (a quit is held while archive work runs).
        environment.relaunch = [self] {
            if (self) {
                // The flag is set before requestQuit, so it is already true if terminate runs at
                // once.
                self->relaunchRequested_ = true;
                self->requestQuit();
            }
        };
    }
    auto service = std::make_unique<UpdateService>(configuration, updates_,
                                                   *dependencies_.settings, std::move(environment));
    updateService_ = service.get();
    connect(service.get(), &UpdateService::attentionRequested, this,
            &ApplicationLifecycle::showUpdateDialog);
    return service;
}

UpdateDialog* ApplicationLifecycle::updateDialog() const {
    return updateDialog_.data();
}

void ApplicationLifecycle::showUpdateDialog() {
    if (updateService_ == nullptr) {
        return;
    }
    if (!updateDialog_) {
        // Made on first use and parented to the main window; updateDialog_ is a QPointer and
        // clears if the window destroys the dialog.
        updateDialog_ = new UpdateDialog(*updateService_, window_.get());
    }
    updateDialog_->present();
}

void ApplicationLifecycle::openFiles(const std::vector<fs::path>& files) {
    showMainWindow();
    QList<QUrl> urls;
    for (const fs::path& file : files) {
        urls.append(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    }
    // Only a single URL with an archive name is opened. Two archives, a folder or an empty list
    // all go to addSources.
    if (urls.size() == 1 && ArchiveViewModel::isArchiveName(urls.front())) {
        model_->openArchive(urls.front());
    } else {
        model_->addSources(urls);
    }
}

std::optional<QString> ApplicationLifecycle::compressFiles(const QStringList& items) {
    std::optional<QString> refusal = takeCompressRequest(items);
    if (refusal) {
        // Only the latest notification is kept for waitForNotifications.
        lastNotification_ =
            DesktopNotification::show(DesktopNotification::compressRefusedSummary, *refusal);
    }
    return refusal;
}

std::optional<QString> ApplicationLifecycle::extractFiles(const QStringList& items) {
    std::optional<QString> refusal = takeExtractRequest(items);
    if (refusal) {
        lastNotification_ =
            DesktopNotification::show(DesktopNotification::extractRefusedSummary, *refusal);
    }
    return refusal;
}

void ApplicationLifecycle::waitForNotifications() {
    if (lastNotification_) {
        lastNotification_->waitForFinished();
    }
}

std::optional<QString> ApplicationLifecycle::takeCompressRequest(const QStringList& items) {
    // The refusals are checked in order: a held quit, then the request's size, then no usable
    // location, then the queue's room. Nothing is submitted until every check passes.
    if (waitingForTermination_) {
        return terminatingMessage;
    }
    if (std::optional<QString> refusal = ServiceRequest::sizeRefusal(items)) {
        return refusal;
    }
    std::vector<fs::path> locations = ServiceRequest::fileLocations(items);
    if (locations.empty()) {
        return selectItemsMessage;
    }
    if (!compression_->hasRoomFor(locations)) {
        return FileManagerCompressionController::fullMessage;
    }
    // Level and thread count are read from the model's settings at submit time.
    compression_->submit(std::move(locations), model_->level(), threadCount(model_->performance()));
    return std::nullopt;
}

std::optional<QString> ApplicationLifecycle::takeExtractRequest(const QStringList& items) {
    if (waitingForTermination_) {
        return terminatingMessage;
    }
    if (std::optional<QString> refusal = ServiceRequest::sizeRefusal(items)) {
        return refusal;
    }
    // The same locations as a compress request, and the same refusal of a request that names
    // anything else: a folder or a file that is not an archive fails in its own job, by name.
    std::vector<fs::path> archives = ServiceRequest::fileLocations(items);
    if (archives.empty()) {
        return selectArchivesMessage;
    }
    // The archive count is passed as well, because each archive becomes its own job.
    if (!compression_->hasRoomFor(archives, static_cast<int>(archives.size()))) {
        return FileManagerCompressionController::fullMessage;
    }
    compression_->submitExtractions(archives, threadCount(model_->performance()));
    return std::nullopt;
}

bool ApplicationLifecycle::requestQuit() {
    // The quit is held: terminate is not called, and the model is told to close once its work
    // ends. Calling again while held only repeats this.
    if (workIsRunning()) {
        waitingForTermination_ = true;
        model_->setClosingAfterWork();
        return false;
    }
    dependencies_.terminate();
    return true;
}

void ApplicationLifecycle::finishTerminationIfReady() {
    if (waitingForTermination_ && !workIsRunning()) {
        // The flag is cleared before terminate, so a change arriving during termination cannot
        // terminate a second time.
        waitingForTermination_ = false;
        dependencies_.terminate();
    }
}

void ApplicationLifecycle::queueBecameIdle() {
    // The queue may have taken a new job between the idle callback and this posted call.
    if (compression_->hasActiveWork() || compression_->currentJob() != nullptr) {
        return;
    }
    if (waitingForTermination_) {
        finishTerminationIfReady();
    } else if (normalSession_) {
        updates_.resumePendingInstallationIfIdle();
    } else {
        // A session started only for the file manager ends by itself once its queue is done.
        requestQuit();
    }
}

} // namespace corvid::app
