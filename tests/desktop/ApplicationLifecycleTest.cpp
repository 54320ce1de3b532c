// Quitting and service sessions, in this process with the real engine: a quit is held while work
// runs and completed the moment it ends; a session started only to compress ends by itself.
#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include "DesktopTestSupport.hpp"
#include "app/desktop/ApplicationLifecycle.hpp"
#include "app/desktop/ServiceRequest.hpp"
#include "app/ui/FileManagerProgressView.hpp"
#include "app/ui/MainWindow.hpp"

namespace corvid::app {
namespace {

namespace fs = std::filesystem;

QString itemOf(const fs::path& path) {
    return QString::fromStdString(path.string());
}

TEST(ServiceRequestTest, FilesToOpenKeepTheirPlaceBesideAddressesOfOtherKinds) {
    using Paths = std::vector<fs::path>;
    const struct {
        QStringList items;
        Paths compressed; // a compress request: all or nothing
        Paths opened;     // files handed over to open or add
    } cases[] = {
        {{"/x/a", "http://example.com/x", "file:///x/b"}, Paths{}, Paths{"/x/a", "/x/b"}},
        {{"sftp://host/home/a.zip", "/x/a.zip"}, Paths{}, Paths{"/x/a.zip"}},
        {{"trash:///a", "HTTPS://example.com/b"}, Paths{}, Paths{}},
        // A file URL is held to its rules, and a string that is no address at all spoils both.
        {{"/x/a", "file://host/x/b"}, Paths{}, Paths{}},
        {{"/x/a", "file:///x/b%00c"}, Paths{}, Paths{}},
        {{"/x/a", "not a url at all"}, Paths{}, Paths{}},
        {{"/x/a", "relative/path"}, Paths{}, Paths{}},
    };
    for (const auto& [items, compressed, opened] : cases) {
        EXPECT_EQ(ServiceRequest::fileLocations(items), compressed)
            << items.join(" ").toStdString();
        EXPECT_EQ(ServiceRequest::openedLocations(items), opened) << items.join(" ").toStdString();
    }
}

TEST(ServiceRequestTest, FileLocationsOrNothing) {
    using Paths = std::vector<fs::path>;
    const struct {
        QStringList items;
        Paths expected;
    } cases[] = {
        {{"file:///home/a/%ED%95%9C.txt", "/home/a/b/../c"}, Paths{"/home/a/한.txt", "/home/a/c"}},
        // Repeats by standardized form: the first kept, the order kept.
        {{"/x/b", "/x/a", "file:///x/b", "/x/./a/"}, Paths{"/x/b", "/x/a"}},
        // One string that is not a file URL spoils the whole request.
        {{"/x/a", "http://example.com/x"}, Paths{}},
        {{"/x/a", "not a url at all"}, Paths{}},
        {{"/x/a", "file://%zz"}, Paths{}},
        {{}, Paths{}},
        // A file URL names a local absolute path, completely, or nothing.
        {{"file://localhost/x/a"}, Paths{"/x/a"}},
        {{"/x/a", "file:relative"}, Paths{}},
        {{"/x/a", "file://host/x/b"}, Paths{}},
        {{"/x/a", "file:///x/b?c"}, Paths{}},
        {{"/x/a", "file:///x/b#c"}, Paths{}},
        {{"/x/a", "file:///x/b%00c"}, Paths{}},
        {{"/x/a", QStringLiteral("/x/b") + QChar(u'\0') + QStringLiteral("c")}, Paths{}},
    };
    for (const auto& [items, expected] : cases) {
        EXPECT_EQ(ServiceRequest::fileLocations(items), expected) << items.join(" ").toStdString();
    }
}

class ApplicationLifecycleTest : public testing::LifecycleTest {
protected:
    void SetUp() override {
        LifecycleTest::SetUp();
        makeLifecycle([this] {
            ++terminations;
            stateAtTermination = describe();
        });
    }

    void makeFile(const std::string& name, int mebibytes) {
        ASSERT_EQ(testing::shell("head -c " + std::to_string(mebibytes << 20) + " /dev/zero > " +
                                 testing::quoted(files / name)),
                  0);
    }

    // What was done when the application was told to end.
    std::string describe() const {
        std::string state = lifecycle->model().isBusy() ? "busy" : "idle";
        for (const std::string& name : testing::folderNames(files)) {
            state += " " + name;
        }
        return state;
    }

    int terminations = 0;
    std::string stateAtTermination;
};

TEST_F(ApplicationLifecycleTest, QuittingWhileIdleEndsAtOnce) {
    lifecycle->showMainWindow();
    EXPECT_TRUE(lifecycle->requestQuit());
    EXPECT_EQ(terminations, 1);
}

TEST_F(ApplicationLifecycleTest, QuitDuringAnExtractionEndsTheMomentItEnds) {
    ASSERT_NO_FATAL_FAILURE(makeFile("big.bin", 256));
    ASSERT_EQ(testing::shell("cd " + testing::quoted(files) +
                             " && 7zz a -tzip -mx0 -bd big.zip big.bin >/dev/null && rm big.bin"),
              0);
    lifecycle->openFiles({files / "big.zip"});
    ASSERT_TRUE(testing::processUntil([this] { return lifecycle->model().summary().has_value(); }));
    panels.openAnswers.push_back({files});
    lifecycle->model().chooseExtractionDestination();
    ASSERT_TRUE(lifecycle->model().isBusy());

    // Closing the window asks to quit: the window stays and says it will quit after the work.
    EXPECT_FALSE(lifecycle->mainWindow()->close());
    EXPECT_TRUE(lifecycle->mainWindow()->isVisible());
    EXPECT_TRUE(lifecycle->model().isClosingAfterWork());
    QApplication::processEvents();
    EXPECT_TRUE(
        lifecycle->mainWindow()->findChild<QLabel*>(QStringLiteral("closingNotice"))->isVisible());
    EXPECT_EQ(terminations, 0);
    ASSERT_TRUE(testing::processUntil([this] { return terminations == 1; }));
    EXPECT_EQ(stateAtTermination, "idle big big.zip");
}

TEST_F(ApplicationLifecycleTest, QuitWithARunningJobAndTwoQueuedWaitsForAllThree) {
    for (const char* name : {"one.bin", "two.bin", "three.bin"}) {
        ASSERT_NO_FATAL_FAILURE(makeFile(name, 64));
    }
    lifecycle->showMainWindow();
    for (const char* name : {"one.bin", "two.bin", "three.bin"}) {
        EXPECT_EQ(lifecycle->compressFiles({itemOf(files / name)}), std::nullopt);
    }
    EXPECT_EQ(lifecycle->compression().queuedCount(), 2);
    EXPECT_FALSE(lifecycle->requestQuit());
    EXPECT_EQ(lifecycle->compressFiles({itemOf(files / "one.bin")}),
              ApplicationLifecycle::terminatingMessage);
    ASSERT_TRUE(
        testing::processUntil([this] { return terminations == 1; }, std::chrono::seconds(120)));
    EXPECT_EQ(stateAtTermination, "idle one.bin one.zip three.bin three.zip two.bin two.zip");
}

TEST_F(ApplicationLifecycleTest, AServiceSessionEndsByItselfAndANormalOneDoesNot) {
    ASSERT_NO_FATAL_FAILURE(makeFile("a.bin", 1));
    EXPECT_EQ(lifecycle->compressFiles({itemOf(files / "a.bin")}), std::nullopt);
    EXPECT_EQ(lifecycle->mainWindow(), nullptr);
    ASSERT_TRUE(testing::processUntil([this] { return terminations == 1; }));
    EXPECT_TRUE(fs::exists(files / "a.zip"));

    // Once the window has been shown, the session stays when its queue is done.
    lifecycle->showMainWindow();
    EXPECT_EQ(lifecycle->compressFiles({itemOf(files / "a.bin")}), std::nullopt);
    ASSERT_TRUE(testing::processUntil([this] { return fs::exists(files / "a (2).zip"); }));
    testing::processUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(terminations, 1);

    // A refused request: nothing to compress.
    EXPECT_EQ(lifecycle->compressFiles({QStringLiteral("relative/path")}),
              ApplicationLifecycle::selectItemsMessage);
}

} // namespace
} // namespace corvid::app
