// marlet: the desktop application.
//
//   marlet [--] [FILE...]                  show the window; open one archive, or add files
//   marlet --service compress [--] ITEM... compress the items next to themselves, no window
//   marlet --service extract [--] ARCHIVE... extract each archive next to itself, no window
//   marlet --gapplication-service          started by the session bus; wait for its requests
//
// The first marlet of a desktop session becomes the instance; a later one hands its request to
// it over the session bus and ends (0 when accepted, 1 with the reason when refused).
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include "app/desktop/ApplicationLifecycle.hpp"
#include "app/desktop/CommandLine.hpp"
#include "app/desktop/DesktopNotification.hpp"
#include "app/desktop/DesktopService.hpp"
#include "app/desktop/ServiceRequest.hpp"
#include "app/ui/FileManagerProgressView.hpp"
#include "app/ui/Icons.hpp"
#include "app/ui/QtFilePanels.hpp"
#include "app/ui/QtTranslations.hpp"
#include "app/ui/Style.hpp"
#include "core/UnicodeText.hpp"

#include <unistd.h>

namespace {

using namespace corvid;
using namespace corvid::app;

constexpr int exitAccepted = 0;
constexpr int exitRefused = 1;
constexpr int exitUsage = 2;
// A process the session bus started waits this long for a request before it ends.
constexpr int activationWaitMilliseconds = 30'000;

// A refusal on standard error with no control character raw: one the bus hands back was written
// by whichever process holds the application's name, and may quote what it was asked.
void printRefusal(const QString& refusal) {
    std::fprintf(stderr, "%s\n",
                 UnicodeText::escapedControls(refusal.toUtf8().toStdString()).c_str());
}

// Hands the request to the running instance. The exit status, or nothing when none answered.
std::optional<int> handOver(const CommandLine& request) {
    std::optional<QString> refusal;
    switch (request.kind) {
    case CommandLine::Kind::show:
    case CommandLine::Kind::serviceOnly:
        refusal = DesktopService::activate();
        break;
    case CommandLine::Kind::open: {
        QStringList uris;
        for (const QString& item : request.items) {
            uris.append(item.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(item).toString()
                                                          : item);
        }
        refusal = DesktopService::open(uris);
        break;
    }
    case CommandLine::Kind::compress:
        refusal = DesktopService::activateAction(QStringLiteral("compress"), request.items);
        break;
    case CommandLine::Kind::extract:
        refusal = DesktopService::activateAction(QStringLiteral("extract"), request.items);
        break;
    }
    if (!refusal) {
        return std::nullopt;
    }
    if (!refusal->isEmpty()) {
        printRefusal(*refusal);
        return exitRefused;
    }
    return exitAccepted;
}

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// Runs as the instance: carries out the request, then the event loop.
int runInstance(QApplication& application, ApplicationLifecycle& lifecycle,
                const CommandLine& request) {
    switch (request.kind) {
    case CommandLine::Kind::show:
        lifecycle.showMainWindow();
        break;
    case CommandLine::Kind::open:
        lifecycle.openFiles(ServiceRequest::openedLocations(request.items));
        break;
    case CommandLine::Kind::compress:
        if (const std::optional<QString> refusal = lifecycle.compressFiles(request.items)) {
            printRefusal(*refusal);
            lifecycle.waitForNotifications();
            return exitRefused;
        }
        break;
    case CommandLine::Kind::extract:
        if (const std::optional<QString> refusal = lifecycle.extractFiles(request.items)) {
            printRefusal(*refusal);
            lifecycle.waitForNotifications();
            return exitRefused;
        }
        break;
    case CommandLine::Kind::serviceOnly:
        QTimer::singleShot(activationWaitMilliseconds, &lifecycle, [&lifecycle] {
            if (!lifecycle.isNormalSession() && !lifecycle.hasActiveWork()) {
                lifecycle.requestQuit();
            }
        });
        break;
    }
    return application.exec();
}

// Runs the newly installed version in place of this process, as a plain start: this process's
// session bus connection, and with it the application's name, goes, and the new one takes it.
void relaunch(const QString& program) {
    const QByteArray path = QFile::encodeName(program);
    char name[] = "marlet";
    char* const arguments[] = {name, nullptr};
    execv(path.constData(), arguments);
    std::fprintf(stderr, "marlet: the new version could not be started (%s): %s\n",
                 path.constData(), std::strerror(errno));
}

} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int index = 1; index < argc; ++index) {
        arguments.append(QString::fromLocal8Bit(argv[index]));
    }
    const std::optional<CommandLine> request = CommandLine::parse(arguments, QDir::currentPath());
    if (!request) {
        std::fprintf(stderr, "%s\n", CommandLine::usage.toUtf8().constData());
        return exitUsage;
    }

    // Qt takes options such as "-platform" from any argument it is given, so it gets the
    // program's name alone; they live as long as the application object must.
    char fallbackName[] = "marlet";
    int qtArgumentCount = 1;
    char* qtArguments[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, nullptr};

    if (const std::optional<QString> refusal = ServiceRequest::sizeRefusal(request->items)) {
        printRefusal(*refusal);
        if (request->kind == CommandLine::Kind::compress ||
            request->kind == CommandLine::Kind::extract) {
            // A file manager asked, and it shows nothing of what went wrong.
            QCoreApplication core(qtArgumentCount, qtArguments);
            DesktopNotification::show(request->kind == CommandLine::Kind::extract
                                          ? DesktopNotification::extractRefusedSummary
                                          : DesktopNotification::compressRefusedSummary,
                                      *refusal)
                .waitForFinished();
            // Torn down at exit, Qt's bus thread may still deliver into types already gone and
            // print about it after the refusal. This process has said all it had to say and
            // holds nothing to release: it ends here, without that teardown.
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(exitRefused);
        }
        return exitRefused;
    }

    if (!hasDisplay()) {
        // Another instance on this session may still take the request.
        QCoreApplication core(qtArgumentCount, qtArguments);
        if (const std::optional<int> status = handOver(*request)) {
            return *status;
        }
        std::fputs("marlet: no display to show a window on; run it on a desktop, or as "
                   "`xvfb-run -a marlet`, or use `corvid` for archive work without a window.\n",
                   stderr);
        return exitRefused;
    }

    QApplication::setOrganizationName(QStringLiteral("Marlet"));
    QApplication::setApplicationName(QStringLiteral("Marlet"));
    QApplication::setDesktopFileName(DesktopService::applicationId);
    QApplication application(qtArgumentCount, qtArguments);
    // Quitting is the lifecycle's decision: closing the window asks it, and it waits for work.
    QApplication::setQuitOnLastWindowClosed(false);
    if (!installQtTranslations()) {
        std::fprintf(stderr,
                     "marlet: %s cannot be read (Debian package qt6-translations-l10n); Qt's "
                     "own dialog buttons will be in English\n",
                     qtTranslationCatalogue().c_str());
    }
    selectIconTheme();
    application.setStyleSheet(applicationStyleSheet());

    const ApplicationInfo info = ApplicationInfo::main();
    const ArchiveEngineExecutionPolicy policy =
        ArchiveEngineExecutionPolicy::forApplicationInfo(info);
    QSettings settings;
    QtFilePanels panels;
    ApplicationLifecycle lifecycle(ApplicationLifecycle::Dependencies{
        &settings, &panels, info,
        [policy] { return std::make_unique<EngineBackend>(std::nullopt, policy); },
        [](FileManagerCompressionController& controller) -> std::unique_ptr<CompressionPanel> {
            return std::make_unique<FileManagerProgressView>(controller);
        },
        nullptr, std::nullopt, nullptr});

    DesktopService service(lifecycle);
    switch (service.registerOnBus()) {
    case DesktopService::Registration::registered:
        break;
    case DesktopService::Registration::taken:
        if (const std::optional<int> status = handOver(*request)) {
            return *status;
        }
        std::fputs("marlet: another Marlet holds the session bus name but does not answer\n",
                   stderr);
        return exitRefused;
    case DesktopService::Registration::noBus:
        std::fputs("marlet: no session bus; running on its own (other marlet processes cannot "
                   "hand their files to this one)\n",
                   stderr);
        break;
    }
    // The installed program, named before an update can replace it.
    const QString program = QCoreApplication::applicationFilePath();
    const int status = runInstance(application, lifecycle, *request);
    if (lifecycle.relaunchRequested()) {
        settings.sync();
        relaunch(program);
    }
    return status;
}
