// The file manager's compression queue and its jobs against the real engine and real files, and
// a scripted engine where a job must be held open: the order and pause between jobs, the names
// they choose, progress that never claims the end too early, failures that wait for the person,
// and cancellations that leave nothing behind.
#include <cmath>
#include <limits>
#include <thread>

#include <QElapsedTimer>
#include <QPointer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "CompressionQueueTestSupport.hpp"
#include "app/model/FileManagerCompressionController.hpp"
#include "app/model/FileManagerCompressionJob.hpp"
#include "core/InPlaceArchivePlan.hpp"

namespace corvid::app {

// Reads two members of a job that its public interface does not expose. Tests can then hold the
// live progress handler and check whether the job still keeps access to its sources.
class FileManagerCompressionJobTestAccess {
public:
    // The handler of the job's running creation, as its engine call holds it.
    static ProgressHandler progressHandler(FileManagerCompressionJob& job) {
        // Returned by value, so the caller keeps its own handler. The end of the
        // never-shows-the-end test calls it from another thread after the job has finished and
        // again after the job is destroyed.
        return job.operation_.progressHandler();
    }
    static bool holdsSourceAccess(const FileManagerCompressionJob& job) {
        // Set on a fresh waiting job. The tests expect it cleared once the job completes, fails or
        // is cancelled.
        return job.sourceAccess_ != nullptr;
    }
};

// Reads the controller's waiting list and pause. Its public interface only sums these up through
// queuedCount, currentJob and hasActiveWork.
class FileManagerCompressionControllerTestAccess {
public:
    static FileManagerCompressionJob& pending(FileManagerCompressionController& controller,
                                              std::size_t index) {
        // at() throws for an index past the end, so a test that expected a waiting job fails
        // instead of reading past the list. Index 0 is the earliest submitted job that still
        // waits.
        return *controller.pending_.at(index);
    }
    static bool isPausing(const FileManagerCompressionController& controller) {
        // Active while a finished job stays on screen before the next is taken. A new submit
        // during the pause ends it at once.
        return controller.pause_.isActive();
    }
};

namespace {

namespace fs = std::filesystem;
using Job = FileManagerCompressionJob;
using Phase = FileManagerCompressionJob::Phase;
using JobAccess = FileManagerCompressionJobTestAccess;
using QueueAccess = FileManagerCompressionControllerTestAccess;
using Policy = ArchiveEngineExecutionPolicy;

// The same word in two encodings. The suggested-name test makes a folder spelled with hangulNfd
// and expects hangulNfc plus ".zip" back, so names reach the person in the composed form.
const std::string hangulNfc = "\xED\x95\x9C\xEA\xB8\x80"; // 한글
const std::string hangulNfd =
    "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB\xE1\x84\x80\xE1\x85\xB3\xE1\x86\xAF";

// The panel as the queue drives it, writing down every call.
class RecordingPanel : public CompressionPanel {
public:
    // Also keeps the job's id, so a test can count how many jobs reached the screen. A job
    // cancelled while waiting is never shown.
    void show(FileManagerCompressionJob& job) override {
        calls.emplace_back("show");
        shown.push_back(job.id());
        visible = true;
    }
    // The queue raises the panel when a job is submitted while another is already on screen, as
    // seen in the first two calls of the pause test.
    void raise() override { calls.emplace_back("raise"); }
    // Clears visible, which the tests read to tell whether a failed or cancelled job is still on
    // screen.
    void hide() override {
        calls.emplace_back("hide");
        visible = false;
    }

    // Every call in order. Submitting during the pause gives "show", "show" with no raise, since
    // the finished job is replaced rather than joined.
    std::vector<std::string> calls;
    std::vector<QUuid> shown;
    bool visible = false;
};

// Lets the event loop run for `milliseconds`, whatever happens.
void processFor(int milliseconds) {
    // Pumps events instead of sleeping, so the queue's pause, queued reports and job completions
    // can happen during the wait.
    QElapsedTimer clock;
    clock.start();
    // The condition looks only at the clock: the wait is not cut short when the queue goes idle,
    // and the result is not checked.
    testing::processUntil([&] { return clock.elapsed() >= milliseconds; });
}

class FileManagerCompressionControllerTest : public testing::CompressionQueueTest {
protected:
    void SetUp() override {
        CompressionQueueTest::SetUp();
        // Adds a nested folder and a second top-level file, so folder listings and multi-item
        // requests have more than one entry to work with.
        fs::create_directories(files / "Photos" / "trip");
        testing::writeFile(files / "Photos" / "trip" / (hangulNfc + ".jpg"), "hangul");
        testing::writeFile(files / "notes.txt", std::string(5000, 'n'));
        // Every engine the controller builds goes through makeEngine, so enginesMade counts them
        // all.
        controller = makeController(folderAccess);
        controller->setPanel(&panel);
        // Each test expects one idle call once the queue has emptied for the last time, not one
        // per job.
        controller->setOnIdle([this] { ++idleCount; });
    }

    void TearDown() override {
        // The leftover check needs the queue gone first. Destroying it cancels a running job and
        // waits for its engine call to end, as the last test shows.
        controller.reset();
        expectNothingLeftBehind();
    }

    std::unique_ptr<app::ArchiveBackend> makeEngine() {
        // Counted when made, not when run. The pause test expects two engines right after two
        // submits, though one job only waits.
        ++enginesMade;
        return nextEngine();
    }

    // Takes the folder access as a parameter so the sandbox test can build a controller on an
    // access with a different policy.
    std::unique_ptr<FileManagerCompressionController> makeController(SandboxFileAccess& access) {
        return std::make_unique<FileManagerCompressionController>(access,
                                                                  [this] { return makeEngine(); });
    }

    // A job built outside any controller, with its own engine. It stays waiting until start() is
    // called.
    std::unique_ptr<Job> makeJob(std::vector<fs::path> sources) {
        return std::make_unique<Job>(std::move(sources), CompressionLevel::normal, 1, makeEngine(),
                                     folderAccess);
    }

    // A file in a folder of its own, for a job whose held engine keeps it running.
    void makeHeldSource() {
        // A tiny file: the test keeps the job running through the scripted engine, not through the
        // file's size.
        fs::create_directory(files / "big");
        testing::writeFile(files / "big" / "big.bin", "held open by the scripted engine");
    }

    // Until the held engine has the running job's call.
    void waitForTheEngine(const QPointer<Job>& job) {
        // ASSERT in a helper returns only from the helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test.
        ASSERT_FALSE(heldEngines.empty());
        ASSERT_TRUE(heldEngines.back()->waitForCalls());
        ASSERT_TRUE(job);
        // The job must still be running: a job that failed or finished early would make the later
        // reports meaningless.
        ASSERT_EQ(job->phase(), Phase::running);
    }

    RecordingPanel panel;
    int enginesMade = 0;
    // Bumped by the controller's idle callback set in SetUp.
    int idleCount = 0;
};

TEST_F(FileManagerCompressionControllerTest, SuggestsANameBeforeThePlanExists) {
    const auto suggested = [this](std::vector<fs::path> sources) {
        // Each suggestion builds a whole job and throws it away. The folder listing at the end
        // checks that doing so wrote nothing.
        return makeJob(std::move(sources))->suggestedName().toStdString();
    };
    const std::unique_ptr<Job> photos = makeJob({files / "Photos", files / "notes.txt"});
    EXPECT_EQ(photos->suggestedName(), QStringLiteral("Photos.zip"));
    // Before a plan exists, outputName falls back to the suggested name. Only a started job fixes
    // its destination.
    EXPECT_EQ(photos->outputName(), QStringLiteral("Photos.zip"));
    EXPECT_FALSE(photos->destination());
    EXPECT_EQ(photos->phase(), Phase::waiting);
    EXPECT_EQ(photos->message(), QStringLiteral("차례를 기다리는 중…"));
    EXPECT_FALSE(photos->fraction());
    EXPECT_FALSE(photos->errorMessage());
    EXPECT_FALSE(photos->isCancellationRequested());
    // A job holds its source access from construction, before it is ever started.
    EXPECT_TRUE(JobAccess::holdsSourceAccess(*photos));

    EXPECT_EQ(suggested({files / "notes.txt"}), "notes.zip");
    // The trailing slash is ignored; the name comes from the folder itself, not from an empty last
    // component.
    EXPECT_EQ(suggested({files / "Photos/"}), "Photos.zip");
    // A folder keeps its whole name; a file, or an item that cannot be read, loses its extension.
    fs::create_directory(files / "v1.2");
    EXPECT_EQ(suggested({files / "v1.2"}), "v1.2.zip");
    // Only the last extension is dropped: "missing.tar.gz" becomes "missing.tar.zip". An
    // unreadable item is treated like a file.
    EXPECT_EQ(suggested({files / "missing.tar.gz"}), "missing.tar.zip");
    EXPECT_EQ(suggested({}), "압축파일.zip");
    // Both an empty request and the root, which has no name of its own, fall back to the default
    // name.
    EXPECT_EQ(suggested({"/"}), "압축파일.zip");
    fs::create_directory(files / hangulNfd);
    EXPECT_EQ(suggested({files / hangulNfd}), hangulNfc + ".zip");
    // Suggesting a name writes nothing.
    EXPECT_EQ(testing::folderNames(files),
              (std::vector<std::string>{"Photos", "notes.txt", "v1.2", hangulNfd}));
}

TEST_F(FileManagerCompressionControllerTest, RunsQueuedJobsInTurnWithAPauseBetween) {
    // The first submit starts the job before it returns: it is already running with the preparing
    // message.
    submit({files / "Photos"});
    const QPointer<Job> first = controller->currentJob();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->phase(), Phase::running);
    EXPECT_EQ(first->message(), QStringLiteral("압축을 준비하는 중…"));
    EXPECT_EQ(first->outputName(), QStringLiteral("Photos.zip"));
    // Same source again: the second job waits and still suggests Photos.zip, since the name is
    // only settled when it runs.
    submit({files / "Photos"});
    const QPointer<Job> second = &QueueAccess::pending(*controller, 0);
    EXPECT_EQ(second->phase(), Phase::waiting);
    EXPECT_EQ(second->suggestedName(), QStringLiteral("Photos.zip"));
    EXPECT_EQ(controller->queuedCount(), 1);
    EXPECT_TRUE(controller->hasActiveWork());
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"show", "raise"}));
    EXPECT_EQ(enginesMade, 2);

    QElapsedTimer clock;
    std::optional<qint64> completedAt;
    std::optional<qint64> secondStartedAt;
    clock.start();
    // Times the first job's finish and the second's first step out of waiting, to measure the
    // pause between them.
    QObject::connect(first.data(), &Job::changed, [&] {
        if (first->isFinished() && !completedAt) {
            completedAt = clock.elapsed();
        }
    });
    QObject::connect(second.data(), &Job::changed, [&] {
        if (second->phase() != Phase::waiting && !secondStartedAt) {
            secondStartedAt = clock.elapsed();
        }
    });

    ASSERT_NO_FATAL_FAILURE(settle(first));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->phase(), Phase::completed) << first->errorMessage().value_or("").toStdString();
    EXPECT_EQ(first->message(), QStringLiteral("압축 완료"));
    EXPECT_EQ(first->fraction(), 1.0);
    EXPECT_EQ(first->destination(), files / "Photos.zip");
    EXPECT_EQ(first->outputName(), QStringLiteral("Photos.zip"));
    EXPECT_FALSE(JobAccess::holdsSourceAccess(*first));
    EXPECT_TRUE(fs::is_regular_file(files / "Photos.zip"));
    // The finished job stays on screen for the pause; the next one waits for it.
    processFor(300);
    EXPECT_EQ(controller->currentJob(), first.data());
    EXPECT_EQ(second->phase(), Phase::waiting);
    EXPECT_TRUE(panel.visible);
    EXPECT_TRUE(controller->hasActiveWork());

    ASSERT_TRUE(testing::processUntil([&] { return secondStartedAt.has_value(); },
                                      std::chrono::seconds(5)));
    ASSERT_TRUE(completedAt);
    // At least 300 ms pass between the first job finishing and the second leaving its waiting
    // phase.
    EXPECT_GE(*secondStartedAt - *completedAt, 300);
    // The queue destroys a job it has moved past, so the QPointer goes null.
    EXPECT_FALSE(first) << "a job that was moved past is gone";
    EXPECT_EQ(controller->currentJob(), second.data());
    ASSERT_NO_FATAL_FAILURE(settle(second));
    EXPECT_EQ(second->phase(), Phase::completed);
    // Photos.zip now exists, so the second job picks "Photos (2).zip" rather than overwrite it.
    EXPECT_EQ(second->destination(), files / "Photos (2).zip");
    EXPECT_EQ(second->outputName(), QStringLiteral("Photos (2).zip"));

    ASSERT_NO_FATAL_FAILURE(settleQueue());
    EXPECT_EQ(idleCount, 1);
    EXPECT_FALSE(panel.visible);
    // The second show is the next job replacing the first on screen; hide comes only once the
    // queue has run empty.
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"show", "raise", "show", "hide"}));
    EXPECT_FALSE(controller->hasActiveWork());
    EXPECT_EQ(testing::folderNames(files),
              (std::vector<std::string>{"Photos", "Photos (2).zip", "Photos.zip", "notes.txt"}));
    // 7-Zip's test command reads the archive back; exit status 0 means it is whole.
    EXPECT_EQ(
        testing::shell("7zz t -bd " + testing::quoted(files / "Photos (2).zip") + " >/dev/null"),
        0);
}

TEST_F(FileManagerCompressionControllerTest, SubmittingDuringThePauseMovesOnAtOnce) {
    submit({files / "Photos"});
    const QPointer<Job> first = controller->currentJob();
    ASSERT_NO_FATAL_FAILURE(settle(first));
    ASSERT_EQ(first->phase(), Phase::completed);
    // A completed job in its pause is not active work when nothing waits behind it.
    EXPECT_TRUE(QueueAccess::isPausing(*controller));
    EXPECT_FALSE(controller->hasActiveWork());

    // Submitting during the pause drops the finished job and starts the new one at once, without
    // waiting out the pause.
    submit({files / "notes.txt"});
    EXPECT_FALSE(first);
    const QPointer<Job> second = controller->currentJob();
    ASSERT_TRUE(second);
    EXPECT_NE(second->phase(), Phase::waiting);
    EXPECT_EQ(controller->queuedCount(), 0);
    EXPECT_FALSE(QueueAccess::isPausing(*controller));
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"show", "show"}));
    ASSERT_NO_FATAL_FAILURE(settle(second));
    EXPECT_EQ(second->destination(), files / "notes.zip");
    ASSERT_NO_FATAL_FAILURE(settleQueue());
    EXPECT_EQ(idleCount, 1);
}

TEST_F(FileManagerCompressionControllerTest, ARunningJobNeverShowsTheEndBeforeItHasEnded) {
    enginesToHold = 1;
    ASSERT_NO_FATAL_FAILURE(makeHeldSource());
    submit({files / "big" / "big.bin"});
    const QPointer<Job> job = controller->currentJob();
    ASSERT_TRUE(job);
    ASSERT_NO_FATAL_FAILURE(waitForTheEngine(job));
    testing::ScriptedEngine& engine = *heldEngines.front();
    std::vector<std::optional<double>> runningFractions;
    // Records each fraction seen while running, so the loop below can check that none reaches the
    // end.
    QObject::connect(job.data(), &Job::changed, [&] {
        if (job->phase() == Phase::running) {
            runningFractions.push_back(job->fraction());
        }
    });

    // A report of 1.0 shows as 0.99 while running; 1.0 is shown only once the job has completed.
    ASSERT_NO_FATAL_FAILURE(
        report(engine, job, {1.0, "압축하는 중…", ArchiveProgress::Kind::engine}));
    EXPECT_EQ(job->fraction(), 0.99);
    EXPECT_EQ(job->message(), QStringLiteral("압축하는 중…"));
    // A negative fraction shows as 0.0, and an empty message keeps the previous one.
    ASSERT_NO_FATAL_FAILURE(report(engine, job, {-0.5, ""}));
    EXPECT_EQ(job->fraction(), 0.0);
    EXPECT_EQ(job->message(), QStringLiteral("압축하는 중…"));
    // NaN is also shown as 0.0, not passed on to the panel.
    ASSERT_NO_FATAL_FAILURE(report(engine, job, {std::numeric_limits<double>::quiet_NaN(), ""}));
    EXPECT_EQ(job->fraction(), 0.0);
    ASSERT_NO_FATAL_FAILURE(report(engine, job, {0.42, "단계"}));
    EXPECT_EQ(job->fraction(), 0.42);
    EXPECT_EQ(job->message(), QStringLiteral("단계"));
    // No fraction means progress is unknown; the message still stays.
    ASSERT_NO_FATAL_FAILURE(report(engine, job, {std::nullopt, ""}));
    EXPECT_FALSE(job->fraction());
    EXPECT_EQ(job->message(), QStringLiteral("단계"));
    // The archive in place is not the end yet: the engine still removes its staging folders.
    engine.publish(*job->destination());
    // Even with the archive published, 0.995 stays under the cap, because the engine call has not
    // returned yet.
    ASSERT_NO_FATAL_FAILURE(report(engine, job, {0.995, ""}));

    engine.release();
    ASSERT_NO_FATAL_FAILURE(settle(job));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->phase(), Phase::completed) << job->errorMessage().value_or("").toStdString();
    EXPECT_EQ(job->fraction(), 1.0);
    EXPECT_EQ(runningFractions.size(), 7U);
    // Every recorded running fraction, from the six reports and the publish alike, stays at or
    // below 0.99.
    for (const std::optional<double>& fraction : runningFractions) {
        if (fraction) {
            EXPECT_LE(*fraction, 0.99);
        }
    }

    // Reports that arrive after the end are dropped, and so are those of a job that is gone.
    const ProgressHandler late = JobAccess::progressHandler(*job);
    // A report from another thread after completion is delivered through the event loop. It must
    // leave the finished job's fraction and message alone.
    std::thread([&] { late({0.5, "늦은 보고"}); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(job->fraction(), 1.0);
    EXPECT_EQ(job->message(), QStringLiteral("압축 완료"));
    // advance moves past the finished job and destroys it.
    controller->advance();
    EXPECT_FALSE(job);
    // The same handler now points at a job that no longer exists; the report must be dropped
    // without touching it.
    std::thread([&] { late({0.5, "늦은 보고"}); }).join();
    QCoreApplication::processEvents();
}

TEST_F(FileManagerCompressionControllerTest, AFailureStaysUntilThePanelIsClosed) {
    // A named pipe is neither a file nor a folder, so planning fails before submit returns and no
    // engine work starts.
    ASSERT_EQ(::mkfifo((files / "pipe").c_str(), 0600), 0);
    submit({files / "pipe"});
    const QPointer<Job> failed = controller->currentJob();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->phase(), Phase::failed);
    EXPECT_EQ(failed->message(), QStringLiteral("압축하지 못했습니다"));
    // The plan's sentence is followed by the item's name.
    EXPECT_EQ(failed->errorMessage(),
              QString::fromUtf8(InPlaceArchivePlan::notFileOrFolderMessage.data()) +
                  QStringLiteral("pipe"));
    EXPECT_FALSE(failed->fraction());
    EXPECT_FALSE(JobAccess::holdsSourceAccess(*failed));

    // A failure is not replaced by new work: the new job waits behind it, and the panel is raised.
    submit({files / "Photos"});
    EXPECT_EQ(controller->currentJob(), failed.data());
    EXPECT_EQ(controller->queuedCount(), 1);
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"show", "raise"}));
    // Longer than the pause after a completed job: a failure does not time out on its own.
    processFor(1200);
    EXPECT_EQ(controller->currentJob(), failed.data());
    EXPECT_EQ(QueueAccess::pending(*controller, 0).phase(), Phase::waiting);
    EXPECT_TRUE(panel.visible);

    // Closing the panel drops the failed job and starts the waiting one at once.
    controller->closePanel();
    EXPECT_FALSE(failed);
    const QPointer<Job> next = controller->currentJob();
    ASSERT_TRUE(next);
    EXPECT_NE(next->phase(), Phase::waiting);
    ASSERT_NO_FATAL_FAILURE(settle(next));
    EXPECT_EQ(next->phase(), Phase::completed);

    // A source that has gone away fails with the system's own description.
    submit({files / "missing"});
    const QPointer<Job> missing = controller->currentJob();
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->phase(), Phase::failed);
    ASSERT_TRUE(missing->errorMessage());
    EXPECT_TRUE(missing->errorMessage()->contains(QStringLiteral("missing")))
        << missing->errorMessage()->toStdString();
    controller->closePanel();
    EXPECT_EQ(controller->currentJob(), nullptr);
    // Only one idle call: the first close went straight on to the next job, so the queue only
    // emptied after the second close.
    EXPECT_EQ(idleCount, 1);
    // The pipe is left as it was, and failed jobs leave no archive or staging folder behind.
    EXPECT_EQ(testing::folderNames(files),
              (std::vector<std::string>{"Photos", "Photos.zip", "notes.txt", "pipe"}));
}

TEST_F(FileManagerCompressionControllerTest, AnEmptyRequestFails) {
    submit({});
    const QPointer<Job> job = controller->currentJob();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->phase(), Phase::failed);
    EXPECT_EQ(job->errorMessage(), QStringLiteral("압축할 항목을 선택해 주세요."));
    EXPECT_EQ(job->outputName(), QStringLiteral("압축파일.zip"));
    EXPECT_TRUE(panel.visible);
    // Not active work, yet the failure stays on screen until the person closes it.
    EXPECT_FALSE(controller->hasActiveWork());
    processFor(1000);
    EXPECT_EQ(controller->currentJob(), job.data());
    controller->closePanel();
    EXPECT_EQ(controller->currentJob(), nullptr);
    EXPECT_FALSE(panel.visible);
    EXPECT_EQ(idleCount, 1);
}

TEST_F(FileManagerCompressionControllerTest, ClosingThePanelCancelsTheRunningJobCleanly) {
    enginesToHold = 1;
    ASSERT_NO_FATAL_FAILURE(makeHeldSource());
    submit({files / "big" / "big.bin"});
    const QPointer<Job> job = controller->currentJob();
    ASSERT_NO_FATAL_FAILURE(waitForTheEngine(job));
    heldEngines.front()->holdThroughStop();

    // Closing while running only requests cancellation. The job stays running until its engine
    // call returns, with its fraction cleared and the cleanup message.
    controller->closePanel();
    EXPECT_EQ(controller->currentJob(), job.data());
    EXPECT_EQ(job->phase(), Phase::running);
    EXPECT_TRUE(job->isCancellationRequested());
    EXPECT_FALSE(job->fraction());
    EXPECT_EQ(job->message(), QStringLiteral("작업을 취소하고 임시 파일을 정리하는 중…"));
    EXPECT_TRUE(controller->hasActiveWork());
    // Reports still on their way do not hide the cancellation.
    heldEngines.front()->report({0.5, "압축하는 중…"});
    QCoreApplication::processEvents();
    EXPECT_FALSE(job->fraction());
    EXPECT_EQ(job->message(), QStringLiteral("작업을 취소하고 임시 파일을 정리하는 중…"));
    // A second close while cancelling neither drops the job nor starts anything new.
    controller->closePanel();
    EXPECT_EQ(controller->currentJob(), job.data());
    // The engine has removed what it staged.
    heldEngines.front()->release();

    ASSERT_NO_FATAL_FAILURE(settle(job));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->phase(), Phase::cancelled);
    EXPECT_EQ(job->message(), QStringLiteral("작업을 취소했습니다"));
    EXPECT_FALSE(job->isCancellationRequested());
    EXPECT_FALSE(job->errorMessage());
    // The cancelled job stays on screen for the pause like a completed one, then the queue hides
    // the panel.
    EXPECT_TRUE(panel.visible);
    EXPECT_FALSE(controller->hasActiveWork());
    ASSERT_NO_FATAL_FAILURE(settleQueue());
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"show", "hide"}));
    EXPECT_EQ(idleCount, 1);
    // Only the source is left in the folder: nothing staged remains after the cancellation.
    EXPECT_EQ(testing::folderNames(files / "big"), std::vector<std::string>{"big.bin"});
}

TEST_F(FileManagerCompressionControllerTest, AWaitingJobCancelsWithoutItsEngine) {
    const std::unique_ptr<Job> job = makeJob({files / "Photos"});
    int completions = 0;
    int changes = 0;
    job->setOnCompletion([&] { ++completions; });
    QObject::connect(job.get(), &Job::changed, [&] { ++changes; });
    // A waiting job has no engine call to wait for, so it becomes cancelled at once. It calls its
    // completion callback and signals a change once each.
    job->cancel();
    EXPECT_EQ(job->phase(), Phase::cancelled);
    EXPECT_EQ(job->message(), QStringLiteral("작업을 취소했습니다"));
    EXPECT_FALSE(job->fraction());
    EXPECT_FALSE(job->isCancellationRequested());
    EXPECT_FALSE(JobAccess::holdsSourceAccess(*job));
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(changes, 1);
    // Cancelling again or starting a cancelled job does nothing: the counts, destination and
    // folder stay as they were.
    job->cancel();
    job->start();
    processFor(200);
    EXPECT_EQ(job->phase(), Phase::cancelled);
    EXPECT_FALSE(job->destination());
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(testing::folderNames(files), (std::vector<std::string>{"Photos", "notes.txt"}));
}

TEST_F(FileManagerCompressionControllerTest, QueuedCountCountsOnlyTheWaitingJobs) {
    enginesToHold = 1;
    ASSERT_NO_FATAL_FAILURE(makeHeldSource());
    submit({files / "big" / "big.bin"});
    const QPointer<Job> running = controller->currentJob();
    submit({files / "Photos"});
    submit({files / "notes.txt"});
    EXPECT_EQ(controller->queuedCount(), 2);
    const QPointer<Job> skipped = &QueueAccess::pending(*controller, 0);
    const QPointer<Job> last = &QueueAccess::pending(*controller, 1);
    // A job cancelled while waiting stays in the list but no longer counts as queued.
    skipped->cancel();
    EXPECT_EQ(skipped->phase(), Phase::cancelled);
    EXPECT_EQ(controller->queuedCount(), 1);

    // Cancels the running job; once it ends, the queue passes over the skipped job without running
    // its engine.
    controller->closePanel();
    ASSERT_NO_FATAL_FAILURE(settle(running));
    // The job cancelled while it waited is passed over: its engine never ran.
    ASSERT_TRUE(testing::waitFor(controller.get(), &FileManagerCompressionController::changed,
                                 [&] { return controller->currentJob() == last.data(); }));
    EXPECT_FALSE(skipped);
    EXPECT_EQ(controller->queuedCount(), 0);
    ASSERT_NO_FATAL_FAILURE(settleQueue());
    // Only the running job and the last one reached the screen; the skipped job was never shown.
    EXPECT_EQ(panel.shown.size(), 2U);
    EXPECT_EQ(idleCount, 1);
    // Only notes.zip is made: the cancelled big job and the skipped Photos job wrote nothing.
    EXPECT_EQ(testing::folderNames(files),
              (std::vector<std::string>{"Photos", "big", "notes.txt", "notes.zip"}));
    EXPECT_EQ(testing::folderNames(files / "big"), std::vector<std::string>{"big.bin"});
}

TEST_F(FileManagerCompressionControllerTest, TheFolderRequestIsAnsweredBeforeTheEngineRuns) {
    // With the sandbox policy, the job asks for the destination folder before its engine runs.
    SandboxFileAccess sandboxed{*settings, Policy::appSandbox, panels};
    controller = makeController(sandboxed);
    controller->setPanel(&panel);

    // Declined: cancelled, nothing written.
    submit({files / "Photos"});
    ASSERT_EQ(panels.requests.size(), 1U);
    EXPECT_EQ(panels.requests.front().title, QStringLiteral("저장 폴더 접근 허용"));
    // The request opens in the folder that will hold the archive.
    EXPECT_EQ(panels.requests.front().startFolder, files);
    QPointer<Job> job = controller->currentJob();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->phase(), Phase::cancelled);
    EXPECT_FALSE(job->destination());

    // Another folder picked: failed with the folder request's own sentence.
    fs::create_directory(files / "elsewhere");
    // Picking a folder other than the destination fails the job with a sentence naming the folder
    // it needs.
    panels.openAnswers.push_back({files / "elsewhere"});
    submit({files / "Photos"});
    job = controller->currentJob();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->phase(), Phase::failed);
    EXPECT_EQ(job->errorMessage(), QStringLiteral("저장 위치인 ‘") +
                                       QString::fromStdString(files.filename().string()) +
                                       QStringLiteral("’ 폴더를 선택해 주세요."));
    // Clears the failure so the next submit runs at once instead of waiting behind it.
    controller->closePanel();

    // The right folder: remembered, and the archive is made.
    panels.openAnswers.push_back({files});
    submit({files / "Photos"});
    job = controller->currentJob();
    ASSERT_NO_FATAL_FAILURE(settle(job));
    EXPECT_EQ(job->phase(), Phase::completed);
    // A granted folder is remembered once the right folder is picked.
    EXPECT_EQ(sandboxed.rememberedFolders().size(), 1);
    EXPECT_EQ(testing::folderNames(files),
              (std::vector<std::string>{"Photos", "Photos.zip", "elsewhere", "notes.txt"}));
    EXPECT_TRUE(fs::is_empty(files / "elsewhere"));
    // The controller uses sandboxed, which goes out of scope at the end of the test, so it is
    // destroyed first.
    controller.reset();
}

TEST_F(FileManagerCompressionControllerTest, DestroyingTheQueueCancelsItsRunningJob) {
    enginesToHold = 1;
    ASSERT_NO_FATAL_FAILURE(makeHeldSource());
    submit({files / "big" / "big.bin"});
    // A second job waits behind the held one; destroying the queue must drop it without running
    // it.
    submit({files / "Photos"});
    const QPointer<Job> job = controller->currentJob();
    ASSERT_NO_FATAL_FAILURE(waitForTheEngine(job));
    // Returns only once the held call has ended: the job's stop reached it.
    controller.reset();
    EXPECT_FALSE(job);
    QCoreApplication::processEvents();
    // Neither the cancelled job nor the unstarted one left anything in the folder.
    EXPECT_EQ(testing::folderNames(files / "big"), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(testing::folderNames(files),
              (std::vector<std::string>{"Photos", "big", "notes.txt"}));
}

} // namespace
} // namespace corvid::app
