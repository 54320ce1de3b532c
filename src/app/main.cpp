// marlet: the desktop application. Builds the model, the window, the menu and the documents, and
// runs the event loop.
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QSettings>

#include "app/model/AppUpdateController.hpp"
#include "app/model/ArchiveViewModel.hpp"
#include "app/model/SandboxFileAccess.hpp"
#include "app/ui/AppInformationController.hpp"
#include "app/ui/ApplicationMenu.hpp"
#include "app/ui/Icons.hpp"
#include "app/ui/MainWindow.hpp"
#include "app/ui/QtFilePanels.hpp"
#include "app/ui/Style.hpp"
#include "core/ApplicationInfo.hpp"

int main(int argc, char** argv) {
    using namespace corvid;
    using namespace corvid::app;

    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("marlet: no display to show a window on; run it on a desktop, or as "
                   "`xvfb-run -a marlet`, or use `corvid` for archive work without a window.\n",
                   stderr);
        return 1;
    }
    QApplication::setOrganizationName(QStringLiteral("Marlet"));
    QApplication::setApplicationName(QStringLiteral("Marlet"));
    QApplication application(argc, argv);
    selectIconTheme();
    application.setStyleSheet(applicationStyleSheet());

    const ApplicationInfo info = ApplicationInfo::main();
    const ArchiveEngineExecutionPolicy policy =
        ArchiveEngineExecutionPolicy::forApplicationInfo(info);
    QSettings settings;
    QtFilePanels panels;
    SandboxFileAccess folderAccess(settings, policy, panels);
    ArchiveViewModel model(ArchiveViewModel::Dependencies{
        &settings, &panels, &folderAccess, std::make_unique<ArchiveEngine>(std::nullopt, policy)});
    // There is no update back-end yet: a configured build would still show the items, disabled.
    AppUpdateController updates(
        info, [](const AppUpdateConfiguration&) { return std::unique_ptr<Updater>(); });
    updates.setBusyTest([&model] { return model.isBusy(); });
    AppInformationController information(std::nullopt, info);

    MainWindow window(model);
    ApplicationMenu menu(
        ApplicationMenu::Dependencies{&model, &updates, &information, &folderAccess,
                                      [&window] {
                                          window.show();
                                          window.raise();
                                          window.activateWindow();
                                      },
                                      [&model] { return model.isBusy(); },
                                      policy == ArchiveEngineExecutionPolicy::appSandbox, nullptr});
    menu.install(*window.menuBar());
    updates.startForInteractiveSession();
    window.show();
    return application.exec();
}
