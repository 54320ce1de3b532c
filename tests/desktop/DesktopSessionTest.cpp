// Marlet on a desktop session, end to end: a private session bus (dbus-run-session) and a real X
// server (xvfb-run) around this test program. The test holds a real instance (lifecycle and bus
// service) in its own process and starts the real `marlet` program as a second process that
// hands its request over; or lets `marlet` be the instance itself.
#include <algorithm>
#include <deque>
#include <fstream>
#include <sstream>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QPushButton>

#include <gtest/gtest.h>

#include "DesktopTestSupport.hpp"
#include "app/desktop/ApplicationLifecycle.hpp"
#include "app/desktop/CommandLine.hpp"
#include "app/desktop/DesktopNotification.hpp"
#include "app/desktop/DesktopService.hpp"
#include "app/desktop/ServiceRequest.hpp"
#include "app/ui/FileManagerProgressView.hpp"
#include "app/ui/MainWindow.hpp"

namespace corvid::app {
namespace {

namespace fs = std::filesystem;
const std::string marlet = CORVID_TEST_MARLET;
const fs::path hostilePlugin = CORVID_TEST_HOSTILE_PLUGIN;

// Something on this machine listens on the port of Qt's VNC platform (5900), by /proc/net.
bool vncPortIsListenedOn() {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream lines(table);
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (local.ends_with(":170C") && state == "0A") {
                return true;
            }
        }
    }
    return false;
}

// The names a ZIP holds, sorted, as unzip lists them.
std::vector<std::string> zipNames(const fs::path& archive) {
    testing::TemporaryFolder listing;
    EXPECT_EQ(testing::shell("unzip -Z1 " + testing::quoted(archive) + " > " +
                             testing::quoted(listing.path() / "names")),
              0);
    std::istringstream lines(testing::readFile(listing.path() / "names"));
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        names.push_back(line);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A notification service of the test's own on the session bus, on a connection of its own as
// a desktop's would be: it keeps what it was asked to show.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown {
        QString application;
        QString icon;
        QString summary;
        QString body;
        QVariantMap hints;
    };
    std::vector<Shown> shown;

public slots:
    uint Notify(const QString& application, uint, const QString& icon, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int) {
        shown.push_back({application, icon, summary, body, hints});
        return static_cast<uint>(shown.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
};

class DesktopSessionTest : public testing::LifecycleTest {
protected:
    void SetUp() override {
        LifecycleTest::SetUp();
        for (const char* folder : {"Photos", "Music"}) {
            fs::create_directories(files / folder);
            testing::writeFile(files / folder / "a.txt", "alpha");
        }
        ASSERT_EQ(testing::shell("cd " + testing::quoted(files) +
                                 " && mkdir b && echo x > b/x.txt && tar -czf Backup.TAR.GZ b && "
                                 "7zz a -tzip -bd second.zip b >/dev/null && rm -r b"),
                  0);
    }

    void TearDown() override {
        QDBusConnection::disconnectFromBus(anotherProgram);
        QDBusConnection::disconnectFromBus(notificationProgram);
        service.reset();
        LifecycleTest::TearDown();
    }

    // An instance in this process, on the session bus.
    void becomeTheInstance() {
        makeLifecycle([this] { ++terminations; });
        service = std::make_unique<DesktopService>(*lifecycle);
        ASSERT_EQ(service->registerOnBus(), DesktopService::Registration::registered);
    }

    // Runs marlet with `arguments` to its end while this process answers it.
    testing::ProgramRun& marletRun(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), marlet);
        runs.push_back(
            std::make_unique<testing::ProgramRun>(arguments, outputs.emplace_back().path()));
        return *runs.back();
    }
    // The same from `folder` as its working folder, and, when asked, without a display.
    testing::ProgramRun& marletRunIn(const fs::path& folder, std::vector<std::string> arguments,
                                     bool withoutDisplay = false) {
        std::vector<std::string> prefix = {"/usr/bin/env", "-C", folder.string()};
        if (withoutDisplay) {
            prefix.insert(prefix.end(), {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                                         "QT_QPA_PLATFORM"});
        }
        prefix.push_back(marlet);
        arguments.insert(arguments.begin(), prefix.begin(), prefix.end());
        runs.push_back(
            std::make_unique<testing::ProgramRun>(arguments, outputs.emplace_back().path()));
        return *runs.back();
    }
    int finished(testing::ProgramRun& run) {
        std::optional<int> status;
        EXPECT_TRUE(testing::processUntil([&] {
            vncServed = vncServed || vncPortIsListenedOn();
            status = run.poll();
            return status.has_value();
        }));
        const std::string output = run.output() + run.error();
        vncServed = vncServed || output.find("QVncServer") != std::string::npos;
        return status.value_or(-1);
    }

    // A request from another program on the session bus, over a connection of its own, while
    // this process answers it. The refusal's message, or an empty string when accepted.
    QString callFromAnotherProgram(const QString& method, const QVariantList& arguments) {
        QDBusConnection caller =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, anotherProgram);
        QDBusMessage message = QDBusMessage::createMethodCall(
            DesktopService::applicationId, DesktopService::objectPath,
            DesktopService::interfaceName, method);
        message.setArguments(arguments);
        const QDBusPendingCall pending = caller.asyncCall(message, 60'000);
        EXPECT_TRUE(testing::processUntil([&] { return pending.isFinished(); }));
        if (!pending.isError()) {
            return QString();
        }
        EXPECT_EQ(pending.error().name(), DesktopService::refusedError);
        return pending.error().message();
    }
    QString compressFromAnotherProgram(const QVariantList& parameter) {
        return callFromAnotherProgram(QStringLiteral("ActivateAction"),
                                      {QStringLiteral("compress"), parameter, QVariantMap()});
    }
    QString extractFromAnotherProgram(const QStringList& items) {
        return callFromAnotherProgram(QStringLiteral("ActivateAction"),
                                      {QStringLiteral("extract"),
                                       QVariantList{QVariant::fromValue(QDBusVariant(items))},
                                       QVariantMap()});
    }

    // A folder holding files named like Qt's options and a platform plugin, as an extracted
    // archive may: "-platform vnc" would serve the desktop to the network,
    // "-platformpluginpath plugins -platform hostile" would run the plugin's code.
    fs::path optionLikeNames() {
        const fs::path folder = files / "names";
        fs::create_directories(folder / "plugins");
        for (const char* name : {"-platform", "vnc", "-platformpluginpath", "hostile"}) {
            testing::writeFile(folder / name, name);
        }
        fs::copy_file(hostilePlugin, folder / "plugins" / "libqxcb-helper.so");
        return folder;
    }

    void settle() {
        ASSERT_TRUE(testing::processUntil([this] { return !lifecycle->hasActiveWork(); }));
    }

    // Serves the session's notifications from here on.
    void showNotifications() {
        QDBusConnection server =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, notificationProgram);
        ASSERT_TRUE(server.registerObject(DesktopNotification::objectPath, &notifications,
                                          QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(server.registerService(DesktopNotification::service));
    }

    // The notification shown after `count` others, with Marlet's name and icon.
    QString notified(std::size_t count,
                     const QString& summary = DesktopNotification::compressRefusedSummary) {
        EXPECT_TRUE(testing::processUntil([&] { return notifications.shown.size() > count; }));
        if (notifications.shown.size() <= count) {
            return {};
        }
        const NotificationServer::Shown& shown = notifications.shown[count];
        EXPECT_EQ(shown.application, QStringLiteral("Marlet"));
        EXPECT_EQ(shown.icon, DesktopService::applicationId);
        EXPECT_EQ(shown.hints.value(QStringLiteral("desktop-entry")).toString(),
                  DesktopService::applicationId);
        EXPECT_EQ(shown.summary, summary);
        return shown.body;
    }

    const QString anotherProgram = QStringLiteral("another program");
    const QString notificationProgram = QStringLiteral("notification program");
    NotificationServer notifications;
    std::unique_ptr<DesktopService> service;
    // A VNC server was seen while a marlet ran: in its output or on the port.
    bool vncServed = false;
    std::deque<testing::TemporaryFolder> outputs;
    std::vector<std::unique_ptr<testing::ProgramRun>> runs;
    int terminations = 0;
};

TEST_F(DesktopSessionTest, ASecondMarletHandsItsRequestOverAndEnds) {
    ASSERT_NO_FATAL_FAILURE(becomeTheInstance());
    for (const char* expected : {"Photos.zip", "Photos (2).zip"}) {
        testing::ProgramRun& run = marletRun(
            {"--service", "compress", (files / "Photos").string(), (files / "Music").string()});
        EXPECT_EQ(finished(run), 0) << run.error();
        ASSERT_TRUE(testing::processUntil([&] { return fs::exists(files / expected); }))
            << expected;
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    EXPECT_FALSE(lifecycle->isNormalSession()) << "the window was shown for a service request";
    EXPECT_EQ(testing::shell("unzip -l " + testing::quoted(files / "Photos (2).zip") +
                             " | grep -q Music/a.txt"),
              0);

    // A request that is not made of file locations is refused as a whole.
    testing::ProgramRun& malformed =
        marletRun({"--service", "compress", (files / "Photos").string(), "http://example.com/x"});
    EXPECT_EQ(finished(malformed), 1);
    EXPECT_EQ(malformed.error(), ApplicationLifecycle::selectItemsMessage.toStdString() + "\n");
}

TEST_F(DesktopSessionTest, FilesHandedOverOpenOneArchiveOrAddSeveral) {
    ASSERT_NO_FATAL_FAILURE(becomeTheInstance());
    testing::ProgramRun& one = marletRun({(files / "Backup.TAR.GZ").string()});
    EXPECT_EQ(finished(one), 0) << one.error();
    ASSERT_TRUE(testing::processUntil(
        [&] { return lifecycle->model().archivePath() && !lifecycle->model().isBusy(); }));
    EXPECT_EQ(lifecycle->model().archivePath(), files / "Backup.TAR.GZ");
    ASSERT_TRUE(lifecycle->model().summary());
    EXPECT_EQ(lifecycle->model().summary()->format, "tar + gzip");
    ASSERT_NE(lifecycle->mainWindow(), nullptr);
    EXPECT_TRUE(lifecycle->mainWindow()->isVisible());

    testing::ProgramRun& two =
        marletRun({(files / "Backup.TAR.GZ").string(), (files / "second.zip").string()});
    EXPECT_EQ(finished(two), 0) << two.error();
    ASSERT_TRUE(testing::processUntil([&] { return lifecycle->model().sources().size() == 2; }));
    EXPECT_EQ(lifecycle->model().mode(), WorkspaceMode::create);

    // An address of another kind beside a file is left out; the file is what was handed over.
    const QString second =
        QUrl::fromLocalFile(QString::fromStdString((files / "second.zip").string())).toString();
    EXPECT_EQ(callFromAnotherProgram(QStringLiteral("Open"),
                                     {QStringList{QStringLiteral("https://example.com/a.zip"),
                                                  second},
                                      QVariantMap()}),
              QString());
    ASSERT_TRUE(testing::processUntil([&] {
        return lifecycle->model().archivePath() == files / "second.zip" &&
               !lifecycle->model().isBusy();
    }));
    EXPECT_EQ(lifecycle->model().mode(), WorkspaceMode::open);
}

TEST_F(DesktopSessionTest, ARefusedCompressRequestIsShownAsANotification) {
    ASSERT_NO_FATAL_FAILURE(becomeTheInstance());
    ASSERT_NO_FATAL_FAILURE(showNotifications());
    // Handed over by a second marlet; the instance refuses and says so on the desktop.
    testing::ProgramRun& malformed =
        marletRun({"--service", "compress", (files / "Photos").string(), "http://example.com/x"});
    EXPECT_EQ(finished(malformed), 1);
    EXPECT_EQ(notified(0), ApplicationLifecycle::selectItemsMessage);
    // Called by another program on the bus.
    const QStringList tooMany(ServiceRequest::maximumItems + 1, QStringLiteral("/x/a"));
    EXPECT_EQ(compressFromAnotherProgram({QVariant::fromValue(QDBusVariant(tooMany))}),
              ServiceRequest::tooManyItemsMessage);
    EXPECT_EQ(notified(1), ServiceRequest::tooManyItemsMessage);
    // Refused by the marlet that was asked, before it hands anything over.
    std::vector<std::string> arguments = {"--service", "compress", "--"};
    arguments.resize(arguments.size() + ServiceRequest::maximumItems + 1, "/x/a");
    testing::ProgramRun& tooManyArguments = marletRun(arguments);
    EXPECT_EQ(finished(tooManyArguments), 1);
    EXPECT_EQ(notified(2), ServiceRequest::tooManyItemsMessage);
    EXPECT_EQ(notifications.shown.size(), 3U) << "one notification for each refusal";
    EXPECT_EQ(lifecycle->compression().currentJob(), nullptr);
}

TEST_F(DesktopSessionTest, AServiceSessionThatRefusesSaysSoBeforeItEnds) {
    // No instance in this process: marlet becomes the instance, refuses and ends.
    ASSERT_NO_FATAL_FAILURE(showNotifications());
    testing::ProgramRun& run =
        marletRun({"--service", "compress", "--", "https://example.com/shared/a.txt"});
    EXPECT_EQ(finished(run), 1);
    EXPECT_EQ(run.error(), ApplicationLifecycle::selectItemsMessage.toStdString() + "\n");
    EXPECT_EQ(notified(0), ApplicationLifecycle::selectItemsMessage);
}

TEST_F(DesktopSessionTest, ARequestWhileAQuitIsHeldIsRefused) {
    ASSERT_NO_FATAL_FAILURE(becomeTheInstance());
    ASSERT_EQ(testing::shell("head -c 268435456 /dev/zero > " + testing::quoted(files / "big.bin")),
              0);
    EXPECT_EQ(lifecycle->compressFiles({QString::fromStdString((files / "big.bin").string())}),
              std::nullopt);
    EXPECT_FALSE(lifecycle->requestQuit());
    EXPECT_TRUE(lifecycle->isWaitingForTermination());
    EXPECT_TRUE(lifecycle->model().isClosingAfterWork());

    testing::ProgramRun& refused =
        marletRun({"--service", "compress", (files / "Photos").string()});
    EXPECT_EQ(finished(refused), 1);
    EXPECT_EQ(refused.error(), ApplicationLifecycle::terminatingMessage.toStdString() + "\n");
    testing::ProgramRun& refusedExtraction =
        marletRun({"--service", "extract", (files / "second.zip").string()});
    EXPECT_EQ(finished(refusedExtraction), 1);
    EXPECT_EQ(refusedExtraction.error(),
              ApplicationLifecycle::terminatingMessage.toStdString() + "\n");
    EXPECT_FALSE(fs::exists(files / "second"));
    EXPECT_EQ(terminations, 0);
    lifecycle->compression().currentJob()->cancel();
    ASSERT_TRUE(testing::processUntil([this] { return terminations == 1; }));
}

TEST_F(DesktopSessionTest, AServiceSessionEndsByItselfAfterItsLastJob) {
    // No instance in this process: marlet becomes the instance, compresses and ends.
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        DesktopService::applicationId));
    testing::ProgramRun& run = marletRun({"--service", "compress", (files / "Music").string()});
    EXPECT_EQ(finished(run), 0) << run.error();
    EXPECT_TRUE(fs::exists(files / "Music.zip"));
}

TEST_F(DesktopSessionTest, FilesNamedLikeQtOptionsAreCompressedNeverObeyed) {
    ASSERT_FALSE(vncPortIsListenedOn()) << "port 5900 was taken before the test";
    const fs::path folder = optionLikeNames();
    // No instance in this process: marlet becomes the instance and shows its panel on a display.
    testing::ProgramRun& run =
        marletRunIn(folder, {"--service", "compress", "--", "-platform", "vnc"});
    EXPECT_EQ(finished(run), 0) << run.error();
    EXPECT_EQ(zipNames(folder / "-platform.zip"), (std::vector<std::string>{"-platform", "vnc"}));
    EXPECT_FALSE(vncServed) << run.output() << run.error();
}

TEST_F(DesktopSessionTest, FilesNamedLikeQtOptionsAreHandedOverNeverObeyed) {
    ASSERT_FALSE(vncPortIsListenedOn()) << "port 5900 was taken before the test";
    const fs::path folder = optionLikeNames();
    ASSERT_NO_FATAL_FAILURE(becomeTheInstance());
    // Handed over from a marlet with a display (a QApplication exists by then) and without one.
    const std::vector<std::string> items = {"-platformpluginpath", "plugins", "-platform",
                                            "hostile"};
    for (const bool withoutDisplay : {false, true}) {
        std::vector<std::string> arguments = {"--service", "compress", "--"};
        arguments.insert(arguments.end(), items.begin(), items.end());
        testing::ProgramRun& run = marletRunIn(folder, arguments, withoutDisplay);
        EXPECT_EQ(finished(run), 0) << run.error();
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    for (const char* archive : {"-platformpluginpath.zip", "-platformpluginpath (2).zip"}) {
        EXPECT_EQ(zipNames(folder / archive),
                  (std::vector<std::string>{"-platform", "-platformpluginpath", "hostile",
                                            "plugins/libqxcb-helper.so"}))
            << archive;
    }

    // Opened, a file named "-platform" is a file to add to the window.
    testing::ProgramRun& open = marletRunIn(folder, {"--", "-platform", "vnc"});
    EXPECT_EQ(finished(open), 0) << open.error();
    ASSERT_TRUE(testing::processUntil([&] { return lifecycle->model().sources().size() == 2; }));
    EXPECT_EQ(lifecycle->model().sources().front().path, folder / "-platform");

    // Before "--" they are not marlet's options: refused, and nothing reaches the instance.
    const std::vector<std::vector<std::string>> misuses = {
        {"-platform", "vnc"},
        {"--service", "compress", "-platformpluginpath", "plugins", "-platform", "hostile"}};
    for (const std::vector<std::string>& arguments : misuses) {
        testing::ProgramRun& run = marletRunIn(folder, arguments);
        EXPECT_EQ(finished(run), 2);
        EXPECT_EQ(run.error(), CommandLine::usage.toStdString() + "\n");
    }
    // No archive but the two, and no mark of the plugin's code.
    EXPECT_EQ(testing::folderNames(folder),
              (std::vector<std::string>{"-platform", "-platformpluginpath",
                                        "-platformpluginpath (2).zip", "-platformpluginpath.zip",
                                        "hostile", "plugins", "vnc"}));
    EXPECT_EQ(lifecycle->model().sources().size(), 2U);
    EXPECT_FALSE(vncServed);
}

// `count` different paths as deep as a path can be: 2,045 levels in 4,096 characters.
QStringList deepPaths(int count) {
    QString folder;
    while (folder.size() < 4088) {
        folder += QStringLiteral("/a");
    }
    QStringList paths;
    for (int index = 0; index < count; ++index) {
        paths.append(folder + QStringLiteral("/%1").arg(index, 7, 10, QLatin1Char('0')));
    }
    return paths;
}

TEST_F(DesktopSessionTest, RequestsBeyondTheBoundsAreRefusedBeforeAnythingIsQueued) {
    ASSERT_NO_FATAL_FAILURE(becomeTheInstance());
    const QStringList tooMany(ServiceRequest::maximumItems + 1, QStringLiteral("/x/a"));
    // Fewer items than the bound, but more characters, or more levels.
    const QStringList tooLong(257, QStringLiteral("/") + QString(4095, QLatin1Char('a')));
    const QStringList tooDeep = deepPaths(49);
    QVariantList oneByOne;
    for (const QString& item : tooMany) {
        oneByOne.append(QVariant::fromValue(QDBusVariant(item)));
    }
    EXPECT_EQ(compressFromAnotherProgram({QVariant::fromValue(QDBusVariant(tooMany))}),
              ServiceRequest::tooManyItemsMessage);
    EXPECT_EQ(compressFromAnotherProgram(oneByOne), ServiceRequest::tooManyItemsMessage);
    for (const QStringList& items : {tooLong, tooDeep}) {
        EXPECT_EQ(compressFromAnotherProgram({QVariant::fromValue(QDBusVariant(items))}),
                  ServiceRequest::tooLongMessage);
    }
    EXPECT_EQ(callFromAnotherProgram(QStringLiteral("Open"), {tooMany, QVariantMap()}),
              ServiceRequest::tooManyItemsMessage);
    // The command line is held to the same bounds before it is handed over.
    std::vector<std::string> arguments = {"--service", "compress", "--"};
    arguments.resize(arguments.size() + ServiceRequest::maximumItems + 1, "/x/a");
    testing::ProgramRun& tooManyArguments = marletRun(arguments);
    EXPECT_EQ(finished(tooManyArguments), 1);
    EXPECT_EQ(tooManyArguments.error(), ServiceRequest::tooManyItemsMessage.toStdString() + "\n");
    EXPECT_EQ(lifecycle->compression().currentJob(), nullptr);
    EXPECT_EQ(lifecycle->mainWindow(), nullptr);

    // A request at the bounds is taken. Its items are gone, so its job fails, and a failure holds
    // the queue until the person has read it.
    QStringList missing;
    for (int index = 0; index < ServiceRequest::maximumItems; ++index) {
        missing.append(QStringLiteral("/missing/%1").arg(index));
    }
    EXPECT_EQ(compressFromAnotherProgram({QVariant::fromValue(QDBusVariant(missing))}), QString());
    FileManagerCompressionController& queue = lifecycle->compression();
    ASSERT_TRUE(testing::processUntil([&] {
        return queue.currentJob() != nullptr &&
               queue.currentJob()->phase() == FileManagerCompressionJob::Phase::failed;
    }));

    // Behind it wait at most a few requests of deep paths, whose levels take the memory ...
    const QStringList deep = deepPaths(48);
    EXPECT_EQ(lifecycle->compressFiles(deep), std::nullopt);
    EXPECT_EQ(lifecycle->compressFiles(deep), FileManagerCompressionController::fullMessage);
    // ... and at most 32 requests; `marlet --service compress` prints the refusal.
    const QString gone = QStringLiteral("/missing/again");
    for (int index = 1; index < FileManagerCompressionController::maximumWaitingJobs; ++index) {
        EXPECT_EQ(lifecycle->compressFiles({gone}), std::nullopt);
    }
    EXPECT_EQ(queue.queuedCount(), FileManagerCompressionController::maximumWaitingJobs);
    testing::ProgramRun& full = marletRun({"--service", "compress", "--", gone.toStdString()});
    EXPECT_EQ(finished(full), 1);
    EXPECT_EQ(full.error(), FileManagerCompressionController::fullMessage.toStdString() + "\n");
    EXPECT_EQ(queue.queuedCount(), FileManagerCompressionController::maximumWaitingJobs);

    // Once the failure is read, the queue moves on and takes a request again.
    queue.closePanel();
    testing::ProgramRun& again = marletRun({"--service", "compress", "--", gone.toStdString()});
    EXPECT_EQ(finished(again), 0) << again.error();
}

// ---- "여기에 압축 풀기" ----------------------------------------------------------------

TEST_F(DesktopSessionTest, ArchivesHandedOverAreExtractedBesideThemselvesEachIntoANewFolder) {
    ASSERT_NO_FATAL_FAILURE(becomeTheInstance());
    // A name starting with "-" is an archive like any other, never an option of marlet or Qt.
    fs::copy_file(files / "second.zip", files / "-platform.zip");
    for (int round = 0; round < 2; ++round) {
        testing::ProgramRun& run = marletRunIn(
            files, {"--service", "extract", "--", "Backup.TAR.GZ", "-platform.zip", "second.zip"});
        EXPECT_EQ(finished(run), 0) << run.error();
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    EXPECT_FALSE(lifecycle->isNormalSession()) << "the window was shown for a service request";
    EXPECT_EQ(testing::folderNames(files),
              (std::vector<std::string>{"-platform", "-platform (2)", "-platform.zip", "Backup",
                                        "Backup (2)", "Backup.TAR.GZ", "Music", "Photos", "second",
                                        "second (2)", "second.zip"}));
    for (const char* folder :
         {"-platform", "-platform (2)", "Backup", "Backup (2)", "second", "second (2)"}) {
        EXPECT_EQ(testing::readFile(files / folder / "b" / "x.txt"), "x\n") << folder;
    }
}

TEST_F(DesktopSessionTest, AnExtractRequestNamingAnythingButLocalFilesIsRefusedAsAWhole) {
    ASSERT_NO_FATAL_FAILURE(becomeTheInstance());
    ASSERT_NO_FATAL_FAILURE(showNotifications());
    const std::vector<std::string> before = testing::folderNames(files);
    testing::ProgramRun& run = marletRun(
        {"--service", "extract", "--", (files / "second.zip").string(), "sftp://host/a.zip"});
    EXPECT_EQ(finished(run), 1);
    EXPECT_EQ(run.error(), ApplicationLifecycle::selectArchivesMessage.toStdString() + "\n");
    EXPECT_EQ(notified(0, DesktopNotification::extractRefusedSummary),
              ApplicationLifecycle::selectArchivesMessage);
    // From another program on the bus: a relative path, a file URL of another host.
    for (const QString& item : {QStringLiteral("second.zip"),
                                QStringLiteral("file://elsewhere") +
                                    QString::fromStdString((files / "second.zip").string())}) {
        EXPECT_EQ(extractFromAnotherProgram({item}), ApplicationLifecycle::selectArchivesMessage);
    }
    EXPECT_EQ(extractFromAnotherProgram({}), ApplicationLifecycle::selectArchivesMessage);
    EXPECT_EQ(lifecycle->compression().currentJob(), nullptr);
    EXPECT_EQ(testing::folderNames(files), before);
}

TEST_F(DesktopSessionTest, CancellingAnExtractionFromThePanelLeavesNothing) {
    ASSERT_NO_FATAL_FAILURE(becomeTheInstance());
    ASSERT_EQ(testing::shell("cd " + testing::quoted(files) +
                             " && head -c 536870912 /dev/zero > big.bin && 7zz a -tzip -mx0 -bd "
                             "big.zip big.bin >/dev/null && rm big.bin"),
              0);
    const std::vector<std::string> before = testing::folderNames(files);
    EXPECT_EQ(
        extractFromAnotherProgram(
            {QUrl::fromLocalFile(QString::fromStdString((files / "big.zip").string())).toString()}),
        QString());
    FileManagerCompressionController& queue = lifecycle->compression();
    ASSERT_TRUE(testing::processUntil([&] {
        const FileManagerCompressionJob* job = queue.currentJob();
        return job != nullptr && (job->fraction().has_value() || job->isFinished());
    }));
    const QPointer<FileManagerCompressionJob> job = queue.currentJob();
    ASSERT_FALSE(job->isFinished()) << "the extraction ended before it could be cancelled";
    EXPECT_EQ(job->kind(), FileManagerCompressionJob::Kind::extract);

    QWidget* panel = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QStringLiteral("finderCompressionProgress") && top->isVisible()) {
            panel = top;
        }
    }
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowTitle(), FileManagerProgressView::extractionWindowTitle);
    auto* cancel = panel->findChild<QPushButton*>(QStringLiteral("cancelFinderCompression"));
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(job);
    EXPECT_EQ(job->phase(), FileManagerCompressionJob::Phase::cancelled);
    EXPECT_EQ(testing::folderNames(files), before);
}

TEST_F(DesktopSessionTest, AnExtractRequestTheQueueHasNoRoomForIsRefusedAsAWhole) {
    ASSERT_NO_FATAL_FAILURE(becomeTheInstance());
    // A failure holds the queue until the person has read it.
    EXPECT_EQ(lifecycle->extractFiles({QStringLiteral("/missing/first.zip")}), std::nullopt);
    FileManagerCompressionController& queue = lifecycle->compression();
    ASSERT_TRUE(testing::processUntil([&] {
        return queue.currentJob() != nullptr &&
               queue.currentJob()->phase() == FileManagerCompressionJob::Phase::failed;
    }));
    // One job for each archive: a request of more archives than may wait is refused whole.
    QStringList archives;
    for (int index = 0; index <= FileManagerCompressionController::maximumWaitingJobs; ++index) {
        archives.append(QStringLiteral("/missing/%1.zip").arg(index));
    }
    EXPECT_EQ(lifecycle->extractFiles(archives), FileManagerCompressionController::fullMessage);
    EXPECT_EQ(queue.queuedCount(), 0);
    archives.removeLast();
    EXPECT_EQ(lifecycle->extractFiles(archives), std::nullopt);
    EXPECT_EQ(queue.queuedCount(), FileManagerCompressionController::maximumWaitingJobs);
    testing::ProgramRun& full =
        marletRun({"--service", "extract", "--", (files / "second.zip").string()});
    EXPECT_EQ(finished(full), 1);
    EXPECT_EQ(full.error(), FileManagerCompressionController::fullMessage.toStdString() + "\n");
    EXPECT_FALSE(fs::exists(files / "second"));
}

} // namespace
} // namespace corvid::app

#include "DesktopSessionTest.moc"
