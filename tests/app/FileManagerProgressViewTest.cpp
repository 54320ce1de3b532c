// The file manager's floating progress panel on the offscreen platform, driven by the real queue,
// the real engine and, for a job held open while the test looks at it, a scripted one: its
// window, and what it shows and offers in every phase of a job.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "CompressionQueueTestSupport.hpp"
#include "app/model/FileManagerCompressionController.hpp"
#include "app/ui/FileManagerProgressView.hpp"

namespace corvid::app {

namespace {

namespace fs = std::filesystem;
using Job = FileManagerCompressionJob;
using Phase = FileManagerCompressionJob::Phase;

// Fixture that registers a FileManagerProgressView as the controller's panel, so each test submits
// work through the queue and then reads the view's widgets, found by object name under the view's
// window.
class FileManagerProgressViewTest : public testing::CompressionQueueTest {
protected:
    // Adds notes.txt for the tests that compress a plain file. The controller has to exist before
    // the view, because the view is built from it, and setPanel then hands that view back to the
    // controller.
    void SetUp() override {
        CompressionQueueTest::SetUp();
        testing::writeFile(files / "notes.txt", "notes");
        controller = std::make_unique<FileManagerCompressionController>(
            folderAccess, [this] { return nextEngine(); });
        view = std::make_unique<FileManagerProgressView>(*controller);
        controller->setPanel(view.get());
    }

    // The view is released before the controller it was built from, the reverse of construction
    // order, so it never outlives that controller. Only then does the base fixture check that
    // nothing was left behind.
    void TearDown() override {
        view.reset();
        controller.reset();
        expectNothingLeftBehind();
    }

    // Looks a widget up by object name among the window's descendants and records a non-fatal
    // failure when none matches. A child that exists but is not of type Widget also comes back
    // null. Callers use the result directly, so they rely on the name being present.
    template <typename Widget = QWidget>
    Widget* find(const char* identifier) {
        Widget* widget = window().findChild<Widget*>(QLatin1String(identifier));
        EXPECT_NE(widget, nullptr) << identifier;
        return widget;
    }

    // Shown within the panel (the panel itself may be hidden).
    bool shows(const char* identifier) { return find(identifier)->isVisibleTo(&window()); }

    // The panel's top-level window: every lookup searches under it, and the tests read its flags,
    // title and visibility from it.
    QWidget& window() { return view->window(); }
    // Picks the header label by matching its tooltip to the current job's outputName. It
    // dereferences currentJob(), so it is only called while a job is current, and it returns null
    // when no label carries that tooltip. Matching on the tooltip still works when the label's
    // text is shortened, as in the long-name test.
    QLabel* nameLabel() {
        // The header's name: the one label that speaks the archive's name.
        for (QLabel* label : window().findChildren<QLabel*>()) {
            if (label->toolTip() == controller->currentJob()->outputName()) {
                return label;
            }
        }
        return nullptr;
    }
    // Returns the first label that carries an "iconName" property. The tests read that property to
    // see which icon the header shows: package-x-generic while working and dialog-warning on
    // failure.
    QLabel* iconLabel() {
        for (QLabel* label : window().findChildren<QLabel*>()) {
            if (label->property("iconName").isValid()) {
                return label;
            }
        }
        return nullptr;
    }
    // find<QLabel> fails the test when the name is missing or names some other widget type.
    QString text(const char* identifier) { return find<QLabel>(identifier)->text(); }

    std::unique_ptr<FileManagerProgressView> view;
};

// Checks the window before any job exists. It is a Qt::Tool window that stays on top and shows
// without taking activation. It has a title and a close button but no minimize or maximize button.
// Its size is fixed at 440 by 176 because the minimum and maximum are equal, and it stays hidden
// until work arrives.
TEST_F(FileManagerProgressViewTest, FloatsAboveOtherWindowsWithoutTakingTheFocus) {
    const Qt::WindowFlags flags = window().windowFlags();
    // WindowType_Mask keeps only the window-type bits, so this compares the type alone and not the
    // hints tested below.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(window().testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Marlet · ZIP 압축"));
    EXPECT_EQ(window().objectName(), QStringLiteral("finderCompressionProgress"));
    EXPECT_EQ(window().minimumSize(), QSize(440, 176));
    EXPECT_EQ(window().maximumSize(), QSize(440, 176));
    EXPECT_FALSE(window().isVisible());

    // queuedText is static, so its wording is checked without a queue: 12 gives "대기 중 12개".
    EXPECT_EQ(FileManagerProgressView::queuedText(12), QStringLiteral("대기 중 12개"));
}

TEST_F(FileManagerProgressViewTest, ARunningJobShowsItsProgressAndCanBeCancelled) {
    // One held engine keeps the first job running until the test settles it, so the preparing,
    // progress and cancelling states can each be inspected.
    enginesToHold = 1;
    fs::create_directory(files / "big");
    testing::writeFile(files / "big" / "big.bin", "held open by the scripted engine");
    submit({files / "big" / "big.bin"});
    const QPointer<Job> job = controller->currentJob();
    ASSERT_TRUE(job);
    EXPECT_TRUE(window().isVisible());
    // Centred on the screen.
    const QRect screen = window().screen()->availableGeometry();
    // The Manhattan distance allows up to 4 pixels of rounding between the window's centre and the
    // centre of the screen's available area.
    EXPECT_LE((window().geometry().center() - screen.center()).manhattanLength(), 4);

    // Just started: an indeterminate bar, the preparing message, no percentage, "취소".
    ASSERT_NE(iconLabel(), nullptr);
    EXPECT_EQ(iconLabel()->property("iconName").toString(), QStringLiteral("package-x-generic"));
    QLabel* name = nameLabel();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->accessibleName(), QStringLiteral("big.zip"));
    EXPECT_EQ(name->font().pixelSize(), 13);
    EXPECT_EQ(name->font().weight(), QFont::DemiBold);
    auto* bar = window().findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisibleTo(&window()));
    EXPECT_EQ(bar->minimum(), 0);
    // A bar whose minimum and maximum are both 0 is Qt's busy, indeterminate mode.
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_TRUE(shows("finderCompressionStatus"));
    EXPECT_EQ(text("finderCompressionStatus"), QStringLiteral("압축을 준비하는 중…"));
    EXPECT_EQ(find("finderCompressionStatus")->accessibleName(),
              QStringLiteral("압축을 준비하는 중…"));
    EXPECT_EQ(find("finderCompressionStatus")->font().pixelSize(), 11);
    EXPECT_FALSE(shows("finderCompressionPercent"));
    EXPECT_FALSE(shows("finderCompressionError"));
    EXPECT_FALSE(shows("finderQueueCount"));
    EXPECT_FALSE(shows("closeFinderProgress"));
    ASSERT_TRUE(shows("cancelFinderCompression"));
    auto* cancel = find<QPushButton>("cancelFinderCompression");
    EXPECT_EQ(cancel->text(), QStringLiteral("취소"));
    EXPECT_EQ(cancel->accessibleName(), QStringLiteral("취소"));
    EXPECT_TRUE(cancel->isEnabled());

    // A report with a fraction: the percentage and a determinate bar.
    ASSERT_NO_FATAL_FAILURE(report(*heldEngines.front(), job, {0.4237, "압축하는 중…"}));
    EXPECT_TRUE(shows("finderCompressionPercent"));
    EXPECT_EQ(text("finderCompressionPercent"), QStringLiteral("42%"));
    // The digits are asked for at a fixed pitch: what the font requests, not what this machine's
    // installed fonts happen to give.
    const QFont digits = find("finderCompressionPercent")->font();
    EXPECT_EQ(digits.pixelSize(), 12);
    EXPECT_TRUE(digits.fixedPitch());
    EXPECT_EQ(digits.styleHint(), QFont::TypeWriter);
    // The bar runs in 1000 steps and the value drops the fraction: 0.4237 × 1000 = 423.7 gives
    // 423, while the label shows 42%.
    EXPECT_EQ(bar->maximum(), 1000);
    EXPECT_EQ(bar->value(), 423);
    EXPECT_EQ(text("finderCompressionStatus"), QStringLiteral("압축하는 중…"));

    // Cancelling: "취소 중…", disabled, no percentage, until the job has ended.
    cancel->click();
    // The click only requests cancellation, and the job keeps running here. Until settle sees the
    // job end, the button stays a disabled "취소 중…" and the bar returns to busy mode (maximum 0).
    EXPECT_TRUE(job->isCancellationRequested());
    EXPECT_EQ(cancel->text(), QStringLiteral("취소 중…"));
    EXPECT_EQ(cancel->accessibleName(), QStringLiteral("취소 중…"));
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_FALSE(shows("finderCompressionPercent"));
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_EQ(text("finderCompressionStatus"),
              QStringLiteral("작업을 취소하고 임시 파일을 정리하는 중…"));

    ASSERT_NO_FATAL_FAILURE(settle(job));
    EXPECT_EQ(job->phase(), Phase::cancelled);
    // The stop reached the engine's call (the job, and so its engine, is still there).
    EXPECT_EQ(heldEngines.front()->stoppedCalls(), 1U);
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(text("finderCompressionStatus"), QStringLiteral("작업을 취소했습니다"));
    EXPECT_TRUE(shows("closeFinderProgress"));
    EXPECT_FALSE(shows("cancelFinderCompression"));
    // Only settleQueue, with nothing left to run, hides the panel: a settled cancellation alone
    // leaves it visible with its close button. The big folder then holds only big.bin, so no
    // partial big.zip remains.
    ASSERT_NO_FATAL_FAILURE(settleQueue());
    EXPECT_FALSE(window().isVisible());
    EXPECT_EQ(testing::folderNames(files / "big"), std::vector<std::string>{"big.bin"});
}

// No engine is held, so settle waits for a real compression of the Photos folder into Photos.zip.
TEST_F(FileManagerProgressViewTest, ACompletedJobShowsAFullBarAndCloses) {
    submit({files / "Photos"});
    const QPointer<Job> job = controller->currentJob();
    ASSERT_NO_FATAL_FAILURE(settle(job));
    ASSERT_EQ(job->phase(), Phase::completed);
    EXPECT_TRUE(shows("finderCompressionPercent"));
    EXPECT_EQ(text("finderCompressionPercent"), QStringLiteral("100%"));
    auto* bar = window().findChild<QProgressBar*>();
    EXPECT_TRUE(bar->isVisibleTo(&window()));
    EXPECT_EQ(bar->maximum(), 1000);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(text("finderCompressionStatus"), QStringLiteral("압축 완료"));
    EXPECT_EQ(nameLabel()->text(), QStringLiteral("Photos.zip"));
    EXPECT_FALSE(shows("cancelFinderCompression"));
    ASSERT_TRUE(shows("closeFinderProgress"));
    auto* close = find<QPushButton>("closeFinderProgress");
    EXPECT_EQ(close->text(), QStringLiteral("닫기"));
    EXPECT_EQ(close->accessibleName(), QStringLiteral("닫기"));

    // Closing a finished job removes it: the controller has no current job, and the QPointer reads
    // null, so the job object has been deleted and not just hidden.
    close->click();
    EXPECT_EQ(controller->currentJob(), nullptr);
    EXPECT_FALSE(job);
    EXPECT_FALSE(window().isVisible());
    EXPECT_TRUE(fs::is_regular_file(files / "Photos.zip"));
}

TEST_F(FileManagerProgressViewTest, AFailureShowsTheWarningAndItsSelectableReason) {
    // A FIFO is neither a regular file nor a folder. The job is already failed when submit
    // returns, so the test inspects it without settling.
    ASSERT_EQ(::mkfifo((files / "pipe").c_str(), 0600), 0);
    submit({files / "pipe"});
    const QPointer<Job> job = controller->currentJob();
    ASSERT_TRUE(job);
    ASSERT_EQ(job->phase(), Phase::failed);
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(iconLabel()->property("iconName").toString(), QStringLiteral("dialog-warning"));
    ASSERT_TRUE(shows("finderCompressionError"));
    auto* error = find<QPlainTextEdit>("finderCompressionError");
    EXPECT_TRUE(error->isReadOnly());
    // The reason sits in a read-only text edit that can be selected with the mouse so it can be
    // copied. Its text equals errorMessage and ends with the file's name.
    EXPECT_TRUE(error->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_EQ(error->toPlainText(), *job->errorMessage());
    EXPECT_TRUE(error->toPlainText().endsWith(QStringLiteral("pipe")));
    EXPECT_EQ(error->font().pixelSize(), 12);
    EXPECT_FALSE(window().findChild<QProgressBar*>()->isVisibleTo(&window()));
    EXPECT_FALSE(shows("finderCompressionStatus"));
    EXPECT_FALSE(shows("finderCompressionPercent"));
    EXPECT_FALSE(shows("cancelFinderCompression"));
    EXPECT_TRUE(shows("closeFinderProgress"));

    // The failure stays while the next job waits behind it.
    submit({files / "Photos"});
    // A new submit does not replace a failed job. The failure stays current, and the new job shows
    // only in the queue count until the failure is dismissed.
    EXPECT_EQ(controller->currentJob(), job.data());
    EXPECT_TRUE(shows("finderQueueCount"));
    EXPECT_EQ(text("finderQueueCount"), QStringLiteral("대기 중 1개"));
    EXPECT_EQ(find("finderQueueCount")->accessibleName(), QStringLiteral("대기 중 1개"));

    // Dismissing the failure starts the waiting job. The header returns to the package icon, and
    // the error and the count are hidden.
    find<QPushButton>("closeFinderProgress")->click();
    const QPointer<Job> next = controller->currentJob();
    ASSERT_TRUE(next);
    EXPECT_NE(next, job);
    EXPECT_EQ(iconLabel()->property("iconName").toString(), QStringLiteral("package-x-generic"));
    EXPECT_FALSE(shows("finderCompressionError"));
    EXPECT_FALSE(shows("finderQueueCount"));
    ASSERT_NO_FATAL_FAILURE(settleQueue());
}

TEST_F(FileManagerProgressViewTest, ClosingTheWindowCancelsAndKeepsItOpen) {
    enginesToHold = 1;
    fs::create_directory(files / "big");
    testing::writeFile(files / "big" / "big.bin", "held open by the scripted engine");
    submit({files / "big" / "big.bin"});
    // The first job is held, so these two wait behind it, which gives "대기 중 2개".
    submit({files / "Photos"});
    submit({files / "notes.txt"});
    const QPointer<Job> job = controller->currentJob();
    EXPECT_TRUE(shows("finderQueueCount"));
    EXPECT_EQ(text("finderQueueCount"), QStringLiteral("대기 중 2개"));
    EXPECT_EQ(find("finderQueueCount")->font().pixelSize(), 11);

    // close() returns false: while a job runs, the window stays open and asks the job to cancel,
    // just as the cancel button does.
    EXPECT_FALSE(window().close());
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(job->isCancellationRequested());
    auto* cancel = find<QPushButton>("cancelFinderCompression");
    EXPECT_EQ(cancel->text(), QStringLiteral("취소 중…"));
    EXPECT_FALSE(cancel->isEnabled());

    ASSERT_NO_FATAL_FAILURE(settle(job));
    EXPECT_EQ(job->phase(), Phase::cancelled);
    EXPECT_TRUE(window().isVisible());
    // The queue moves on to the others by itself, then hides the panel.
    ASSERT_TRUE(testing::waitFor(controller.get(), &FileManagerCompressionController::changed,
                                 [&] { return controller->currentJob() != job.data(); }));
    ASSERT_NO_FATAL_FAILURE(settleQueue());
    EXPECT_FALSE(window().isVisible());
    EXPECT_TRUE(fs::is_regular_file(files / "Photos.zip"));
    EXPECT_TRUE(fs::is_regular_file(files / "notes.zip"));
    // The cancelled big.bin job left no archive beside its file, while both queued jobs ran to
    // completion.
    EXPECT_EQ(testing::folderNames(files / "big"), std::vector<std::string>{"big.bin"});
}

// A 120-character folder name yields an archive name too wide for the 440-pixel panel. The label
// elides it in the middle with U+2026 and keeps "-end.zip" at the end. The full name stays in
// accessibleName.
TEST_F(FileManagerProgressViewTest, ALongNameIsShortenedInTheMiddle) {
    const std::string longName(120, 'a');
    fs::create_directory(files / (longName + "-end"));
    testing::writeFile(files / (longName + "-end") / "x.txt", "x");
    submit({files / (longName + "-end")});
    QLabel* name = nameLabel();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->accessibleName(), QString::fromStdString(longName + "-end.zip"));
    EXPECT_TRUE(name->text().contains(QChar(0x2026))) << name->text().toStdString();
    EXPECT_TRUE(name->text().endsWith(QStringLiteral("-end.zip")));
    EXPECT_LT(name->fontMetrics().horizontalAdvance(name->text()), 440);
    ASSERT_NO_FATAL_FAILURE(settleQueue());
}

TEST_F(FileManagerProgressViewTest, EnterAnswersTheFocusedButtonAndEscBacksOut) {
    // Esc on a running job asks it to stop, as the close button does.
    enginesToHold = 1;
    fs::create_directory(files / "big");
    testing::writeFile(files / "big" / "big.bin", "held open by the scripted engine");
    submit({files / "big" / "big.bin"});
    const QPointer<Job> running = controller->currentJob();
    // The Escape key sent to the window requests cancellation of the running job.
    QTest::keyClick(&window(), Qt::Key_Escape);
    EXPECT_TRUE(running->isCancellationRequested());
    ASSERT_NO_FATAL_FAILURE(settle(running));
    ASSERT_NO_FATAL_FAILURE(settleQueue());

    // Enter on the focused close button dismisses a failure.
    ASSERT_EQ(::mkfifo((files / "pipe").c_str(), 0600), 0);
    submit({files / "pipe"});
    ASSERT_EQ(controller->currentJob()->phase(), Phase::failed);
    auto* close = find<QPushButton>("closeFinderProgress");
    // Return on the close button dismisses the failure, and settleQueue then finds nothing left to
    // run.
    QTest::keyClick(close, Qt::Key_Return);
    ASSERT_NO_FATAL_FAILURE(settleQueue());
}

// An extraction sets both the window title and its accessibleName to extractionWindowTitle. The
// archive is unpacked into a new folder named after it without the extension, "여행 사진".
TEST_F(FileManagerProgressViewTest, AnExtractionIsTitledAsOneAndNamesItsArchive) {
    ASSERT_EQ(testing::shell("cd " + testing::quoted(files) +
                             " && 7zz a -tzip -bd '여행 사진.zip' notes.txt >/dev/null"),
              0);
    controller->submitExtractions({files / "여행 사진.zip"}, 1);
    EXPECT_EQ(window().windowTitle(), FileManagerProgressView::extractionWindowTitle);
    EXPECT_EQ(window().accessibleName(), FileManagerProgressView::extractionWindowTitle);
    QLabel* name = nameLabel();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->accessibleName(), QStringLiteral("여행 사진.zip"));
    ASSERT_NO_FATAL_FAILURE(settleQueue());
    EXPECT_EQ(testing::readFile(files / "여행 사진" / "notes.txt"), "notes");

    // A compression after it is titled as one again.
    submit({files / "notes.txt"});
    // The title follows the kind of the current job, so the next compression brings windowTitle
    // back.
    EXPECT_EQ(window().windowTitle(), FileManagerProgressView::windowTitle);
    ASSERT_NO_FATAL_FAILURE(settleQueue());
}

} // namespace
} // namespace corvid::app
