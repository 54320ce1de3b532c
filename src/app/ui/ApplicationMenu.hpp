// The main menu: every command routed to the model, the document windows and the update
// controller, and one rule per item for whether it is enabled, checked whenever the model changes
// and whenever a menu opens.
#pragma once

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <QAction>
#include <QMenuBar>
#include <QObject>
#include <QString>

#include "app/model/AppUpdateController.hpp"

namespace corvid::app {

class AppInformationController;
class ArchiveViewModel;
class SandboxFileAccess;

class ApplicationMenu : public QObject {
    Q_OBJECT

public:
    // Asks a yes-or-no question; true when the first (accepting) button was chosen.
    using Confirmation =
        std::function<bool(const QString& message, const QString& detail, const QString& accept)>;

    struct Dependencies {
        ArchiveViewModel* model = nullptr;
        AppUpdateController* updates = nullptr;
        AppInformationController* information = nullptr;
        SandboxFileAccess* folderAccess = nullptr;
        std::function<void()> showMainWindow;
        // Whether any archive work (main window or file manager) is running or waiting.
        std::function<bool()> hasActiveWork;
        // Whether this build is the confined distribution that remembers folders.
        bool remembersFolders = false;
        // A modal question; a message box unless a test answers.
        Confirmation confirm;
        // The quit command; closing every window unless the application holds quits.
        std::function<void()> quit;
    };

    explicit ApplicationMenu(Dependencies dependencies, QObject* parent = nullptr);

    // Builds the menus into `bar`.
    void install(QMenuBar& bar);
    // The item that runs `command` ("openArchive", "extractArchive", …), for tests.
    QAction* action(const QString& command) const;
    // Re-applies every item's enabling rule.
    void validate();

private:
    QAction* add(QMenu& menu, const QString& command, const QString& title,
                 const QKeySequence& shortcut, std::function<void()> run);
    // Keeps `item` enabled exactly while `rule` holds.
    void enableWhen(QAction* item, std::function<bool()> rule);
    // A command of the main window's: enabled while `rule` holds and, when chosen then, run
    // with the main window in front.
    void addCommand(QMenu& menu, const QString& command, const QString& title,
                    const QKeySequence& shortcut, std::function<bool()> rule,
                    std::function<void()> run);
    void buildApplicationMenu(QMenuBar& bar);
    void buildArchiveMenus(QMenuBar& bar);
    void buildWindowMenu(QMenuBar& bar);
    void resetPreferences();
    void forgetFolders();
    void showAbout();

    Dependencies dependencies_;
    ArchiveViewModel& model_;
    std::map<QString, QAction*> actions_;
    std::vector<std::pair<QAction*, std::function<bool()>>> rules_;
    std::map<AppUpdateController::Item, QAction*> updateActions_;
};

} // namespace corvid::app
