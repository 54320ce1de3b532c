// Marlet on a desktop session, end to end: a private session bus (dbus-run-session) and a real X
// server (xvfb-run) around this test program. The test holds a real instance (lifecycle and bus
// service) in its own process and starts the real `marlet` program as a second process that
// hands its request over; or lets `marlet` be the instance itself.
#include <deque>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

#include "DesktopTestSupport.hpp"
#include "app/desktop/ApplicationLifecycle.hpp"
#include "app/desktop/DesktopService.hpp"
#include "app/ui/FileManagerProgressView.hpp"
#include "app/ui/MainWindow.hpp"

namespace corvid::app {
namespace {

namespace fs = std::filesystem;
const std::string marlet = CORVID_TEST_MARLET;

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
    int finished(testing::ProgramRun& run) {
        std::optional<int> status;
        EXPECT_TRUE(testing::processUntil([&] {
            status = run.poll();
            return status.has_value();
        }));
        return status.value_or(-1);
    }

    void settle() {
        ASSERT_TRUE(testing::processUntil([this] { return !lifecycle->hasActiveWork(); }));
    }

    std::unique_ptr<DesktopService> service;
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

} // namespace
} // namespace corvid::app
