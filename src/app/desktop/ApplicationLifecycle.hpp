// Ties the application together: the model, the main window (made when first shown), the menu,
// the documents, the update controller and the file manager's queue. It answers the requests a
// desktop hands an application (show yourself, open these files, compress these items, extract
// these archives, quit) and never lets the application end while archive work runs: a quit is held
// until the work has ended, with the window saying so.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDBusPendingCall>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QStringList>

#include "app/model/AppUpdateController.hpp"
#include "app/model/ArchiveViewModel.hpp"
#include "app/model/FileManagerCompressionController.hpp"
#include "app/model/SandboxFileAccess.hpp"
#include "app/ui/AppInformationController.hpp"
#include "app/ui/ApplicationMenu.hpp"
#include "app/update/UpdateService.hpp"
#include "core/ApplicationInfo.hpp"

namespace corvid::app {

class MainWindow;
class UpdateDialog;

class ApplicationLifecycle : public QObject {
    Q_OBJECT

public:
    static inline const QString terminatingMessage =
        QStringLiteral("Marlet이 작업을 정리하고 종료하는 중입니다. 잠시 뒤 다시 시도해 주세요.");
    static inline const QString selectItemsMessage =
        QStringLiteral("파일 관리자에서 압축할 파일이나 폴더를 선택해 주세요.");
    static inline const QString selectArchivesMessage =
        QStringLiteral("파일 관리자에서 이 컴퓨터에 있는 압축 파일을 선택해 주세요.");

    struct Dependencies {
        QSettings* settings = nullptr;
        FilePanels* panels = nullptr;
        ApplicationInfo info;
        // A new engine for the main window and for every compression job.
        std::function<std::unique_ptr<ArchiveBackend>()> makeEngine;
        // The file manager's progress panel; made by the application (a floating window).
        std::function<std::unique_ptr<CompressionPanel>(FileManagerCompressionController&)>
            makePanel;
        // Ends the application; QCoreApplication::quit unless a test watches.
        std::function<void()> terminate;
        // The resource folder of the documents; the running program's when absent.
        std::optional<std::filesystem::path> resources;
        // The reset question; a message box unless a test answers.
        ApplicationMenu::Confirmation confirm;
    };

    explicit ApplicationLifecycle(Dependencies dependencies, QObject* parent = nullptr);
    ~ApplicationLifecycle() override;

    ArchiveViewModel& model() { return *model_; }
    FileManagerCompressionController& compression() { return *compression_; }
    AppUpdateController& updates() { return updates_; }
    MainWindow* mainWindow() const { return window_.get(); }
    bool isNormalSession() const { return normalSession_; }
    bool isWaitingForTermination() const { return waitingForTermination_; }
    // The main window's model or the compression queue is working, or a quit is being held.
    bool hasActiveWork() const;

    // Shows the main window (made on first use) in front; the session becomes a normal one.
    void showMainWindow();
    // Files handed to the application: one archive is opened, anything else is added to compress.
    void openFiles(const std::vector<std::filesystem::path>& files);
    // A compress request from the file manager; the refusal to report, or nothing when accepted.
    // A request beyond the bounds of one request or of the queue is refused before anything is
    // made from it. The main window is not shown: a refusal is shown to the person as a desktop
    // notification, since the file manager that asked shows nothing of it.
    std::optional<QString> compressFiles(const QStringList& items);
    // An extract request from the file manager: each archive is extracted beside itself, one job
    // each, or the whole request is refused, as compressFiles does.
    std::optional<QString> extractFiles(const QStringList& items);
    // Waits until the last notification was taken by the notification service (a few seconds at
    // most): for a process that ends right after refusing.
    void waitForNotifications();
    // Asks the application to end: at once when nothing works, otherwise once the work has ended
    // (the window then refuses new input and says it will quit). True when it ended at once.
    bool requestQuit();

    // What the update back-end is made with (package manager, certificate authorities,
    // relaunch), for a build that updates itself; set before the main window is first shown.
    // By default the system's package manager and store, and a relaunch through requestQuit.
    void setUpdateEnvironment(UpdateService::Environment environment);
    // The back-end, once a configured build's interactive session has started it.
    UpdateService* updateService() const { return updateService_; }
    UpdateDialog* updateDialog() const;
    // A new version was installed: once the application has ended, main() starts it.
    bool relaunchRequested() const { return relaunchRequested_; }

private:
    std::optional<QString> takeCompressRequest(const QStringList& items);
    std::optional<QString> takeExtractRequest(const QStringList& items);
    std::unique_ptr<Updater> makeUpdater(const AppUpdateConfiguration& configuration);
    void showUpdateDialog();
    void finishTerminationIfReady();
    void queueBecameIdle();
    bool workIsRunning() const;

    Dependencies dependencies_;
    ArchiveEngineExecutionPolicy policy_;
    SandboxFileAccess folderAccess_;
    std::unique_ptr<ArchiveViewModel> model_;
    AppUpdateController updates_;
    AppInformationController information_;
    std::unique_ptr<FileManagerCompressionController> compression_;
    std::unique_ptr<CompressionPanel> panel_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<ApplicationMenu> menu_;
    bool normalSession_ = false;
    bool waitingForTermination_ = false;
    bool wasBusy_ = false;
    std::optional<QDBusPendingCall> lastNotification_;
    UpdateService::Environment updateEnvironment_;
    UpdateService* updateService_ = nullptr; // owned by updates_
    QPointer<UpdateDialog> updateDialog_;    // a child of the main window
    bool relaunchRequested_ = false;
};

} // namespace corvid::app
