// The main window's model around one operation, against a scripted engine: the test decides when
// each engine call reports, publishes, ends or fails, so no large file has to hold an operation
// open, and no test waits on a clock for the state it checks.
#include <cmath>
#include <functional>
#include <stdexcept>

#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "ScriptedEngine.hpp"
#include "ScriptedModelTest.hpp"
#include "app/model/ArchiveViewModel.hpp"

namespace corvid::app {

class ArchiveViewModelTestAccess {
public:
    // The handler of the model's running operation, as its engine call holds it.
    static ProgressHandler progressHandler(ArchiveViewModel& model) {
        return model.operation_.progressHandler();
    }
};

namespace {

namespace fs = std::filesystem;
using Access = ArchiveViewModelTestAccess;

using testing::urlOf;

class ArchiveViewModelOperationTest : public testing::ScriptedModelTest {
protected:
    void SetUp() override {
        testing::writeFile(files / "notes.txt", "notes");
        testing::writeFile(files / "a.zip", "read only by the scripted engine");
        engine->listing.format = "zip";
        engine->listing.entries = {ArchiveEntry{"a.txt", 1, std::nullopt, false},
                                   ArchiveEntry{"b", 0, std::nullopt, true}};
    }

    void openArchive() {
        model->openArchive(urlOf(files / "a.zip"));
        ASSERT_NO_FATAL_FAILURE(settle());
        ASSERT_TRUE(model->summary());
    }
};

// Every operation ends cancelled, without an alert or a banner, whether the cancel came before
// the engine took the call or while the call ran: a cancel that got lost would leave the held
// call (and so this test) waiting for ever.
TEST_F(ArchiveViewModelOperationTest, CancellingAnyOperationEndsItCancelledWithoutAnAlert) {
    ASSERT_NO_FATAL_FAILURE(openArchive());
    engine->hold();
    const std::function<void()> starts[] = {
        [&] { model->openArchive(urlOf(files / "a.zip")); },
        [&] {
            panels.openAnswers.push_back({files});
            model->chooseExtractionDestination();
        },
        [&] { model->testArchive(); },
        [&] {
            model->setSelectedEntries({"a.txt"});
            panels.openAnswers.push_back({files});
            model->chooseSelectionDestination();
        },
        // Nothing is handed to the desktop: that would show an alert, as the model here has no
        // way to open a file.
        [&] { model->openEntry("a.txt"); },
        [&] {
            model->prepareDrag({"a.txt", "b"});
        },
        [&] {
            model->addSources({urlOf(files / "notes.txt")});
            panels.saveAnswers.push_back(files / "notes.zip");
            model->chooseArchiveDestination();
        },
    };
    std::size_t calls = engine->calls().size();
    for (const bool engineHasTheCall : {false, true}) {
        int index = 0;
        for (const auto& start : starts) {
            SCOPED_TRACE(::testing::Message()
                         << index++ << (engineHasTheCall ? " running" : " early"));
            if (!model->archivePath()) {
                // The cancelled opening left no archive for the others.
                engine->release();
                ASSERT_NO_FATAL_FAILURE(openArchive());
                calls = engine->calls().size();
            }
            start();
            ASSERT_TRUE(model->isBusy());
            if (engineHasTheCall) {
                ASSERT_TRUE(engine->waitForCalls(++calls));
            }
            model->cancel();
            EXPECT_TRUE(model->isCancellationRequested());
            EXPECT_EQ(model->progressMessage(), ArchiveViewModel::cancellingMessage);
            model->cancel(); // a second request changes nothing
            ASSERT_NO_FATAL_FAILURE(settle());
            calls = engine->calls().size();
            EXPECT_EQ(model->progressMessage(), ArchiveViewModel::cancelledMessage);
            EXPECT_EQ(model->lastOutcome(), OperationOutcome::cancelled);
            EXPECT_FALSE(model->presentedError());
            EXPECT_FALSE(model->result());
        }
    }
    EXPECT_GE(engine->stoppedCalls(), 6U);
}

TEST_F(ArchiveViewModelOperationTest, OnlyTheChosenRowsReachTheEngine) {
    ASSERT_NO_FATAL_FAILURE(openArchive());
    // Nothing chosen: the command is not offered, and asks for no folder.
    EXPECT_FALSE(model->canExtractSelection());
    model->chooseSelectionDestination();
    EXPECT_TRUE(panels.requests.empty());
    EXPECT_FALSE(model->isBusy());

    model->setSelectedEntries({"b", "a.txt"});
    EXPECT_TRUE(model->canExtractSelection());
    panels.openAnswers.push_back({files});
    model->chooseSelectionDestination();
    ASSERT_NO_FATAL_FAILURE(settle());
    const testing::ScriptedEngine::Call call = engine->calls().back();
    EXPECT_EQ(call.operation, "extractEntries");
    EXPECT_EQ(call.items, (std::vector<fs::path>{files / "a.zip", files}));
    EXPECT_EQ(call.entries, (std::vector<std::string>{"a.txt", "b"}));
    ASSERT_TRUE(model->result());
    EXPECT_EQ(model->result()->path, files / "a");
    EXPECT_EQ(model->result()->title, QStringLiteral("선택한 항목 2개를 풀었습니다"));
    EXPECT_EQ(model->lastOutcome(), OperationOutcome::done);
}

// The paths of the rows shown, top to bottom.
std::vector<std::string> shownPaths(const ArchiveViewModel& model) {
    std::vector<std::string> paths;
    for (const ArchiveEntry* entry : model.visibleEntries()) {
        paths.push_back(entry->path);
    }
    return paths;
}

TEST_F(ArchiveViewModelOperationTest, BrowsesFolderByFolderAndCountsWhatASearchFinds) {
    engine->listing.entries = {ArchiveEntry{"photos/2024/a.jpg", 10, std::nullopt, false},
                               ArchiveEntry{"photos/2024/b.jpg", 20, std::nullopt, false},
                               ArchiveEntry{"photos/notes.txt", 5, std::nullopt, false},
                               ArchiveEntry{"readme.txt", 1, std::nullopt, false}};
    ASSERT_NO_FATAL_FAILURE(openArchive());
    // The folders extraction makes, though the listing names none of them.
    EXPECT_EQ(model->folderCount(), 2U);
    EXPECT_EQ(model->fileCount(), 4U);
    EXPECT_EQ(model->shownFolder(), "");
    EXPECT_EQ(shownPaths(*model), (std::vector<std::string>{"photos", "readme.txt"}));
    EXPECT_FALSE(model->searchResultCount());

    model->showFolder("photos/2024");
    EXPECT_EQ(model->shownFolder(), "photos/2024");
    EXPECT_EQ(shownPaths(*model),
              (std::vector<std::string>{"photos/2024/a.jpg", "photos/2024/b.jpg"}));
    model->showParentFolder();
    EXPECT_EQ(model->shownFolder(), "photos");
    // A folder only the file paths imply is chosen and extracted by its path, with what it holds.
    model->setSelectedEntries({"photos/2024"});
    panels.openAnswers.push_back({files});
    model->chooseSelectionDestination();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(engine->calls().back().entries, (std::vector<std::string>{"photos/2024"}));

    // A search looks through the whole archive, whatever folder is shown, and says how much
    // it found; it keeps the folder for when it is cleared.
    model->setSearchText(QStringLiteral("JPG"));
    EXPECT_EQ(model->searchResultCount(), 2U);
    EXPECT_EQ(shownPaths(*model),
              (std::vector<std::string>{"photos/2024/a.jpg", "photos/2024/b.jpg"}));
    model->setSearchText(QStringLiteral("nothing like it"));
    EXPECT_EQ(model->searchResultCount(), 0U);
    model->setSearchText(QString());
    EXPECT_EQ(model->shownFolder(), "photos");
    // Entering a folder found by a search leaves the search; the chosen rows, no longer shown,
    // are let go.
    model->setSearchText(QStringLiteral("2024"));
    model->setSelectedEntries({"photos/2024/a.jpg"});
    model->showFolder("photos/2024");
    EXPECT_EQ(model->searchText(), QString());
    EXPECT_TRUE(model->selectedEntries().empty());
    EXPECT_EQ(model->visibleEntries().size(), 2U);

    // Up to the top and no further; a path that is no folder changes nothing.
    model->showParentFolder();
    model->showParentFolder();
    model->showParentFolder();
    EXPECT_EQ(model->shownFolder(), "");
    model->showFolder("readme.txt");
    model->showFolder("photos/20");
    EXPECT_EQ(model->shownFolder(), "");

    // A new listing starts at its top level.
    model->showFolder("photos");
    ASSERT_NO_FATAL_FAILURE(openArchive());
    EXPECT_EQ(model->shownFolder(), "");
}

TEST_F(ArchiveViewModelOperationTest, ProgressIsClampedAndReportsAfterCancellationAreDropped) {
    ASSERT_NO_FATAL_FAILURE(openArchive());
    engine->holdThroughStop();
    model->testArchive();
    ASSERT_TRUE(engine->waitForCalls(2));
    // Reports repaint only the progress: the rest of the state has not changed.
    QSignalSpy progressed(model.get(), &ArchiveViewModel::progressChanged);
    QSignalSpy changed(model.get(), &ArchiveViewModel::changed);
    engine->report(ArchiveProgress{1.7, "처리 중…", ArchiveProgress::Kind::engine});
    ASSERT_TRUE(progressed.wait());
    EXPECT_EQ(model->progressFraction(), 1.0);
    engine->report(ArchiveProgress{-0.2, "", ArchiveProgress::Kind::engine});
    ASSERT_TRUE(progressed.wait());
    EXPECT_EQ(model->progressFraction(), 0.0);
    EXPECT_EQ(model->progressMessage(), QStringLiteral("처리 중…"));
    engine->report(ArchiveProgress{std::nan(""), "다음", ArchiveProgress::Kind::step});
    ASSERT_TRUE(progressed.wait());
    EXPECT_EQ(model->progressMessage(), QStringLiteral("다음"));
    EXPECT_EQ(model->progressFraction(), 0.0);
    EXPECT_EQ(changed.count(), 0);

    // Posted before the cancel, delivered after it: dropped.
    engine->report(ArchiveProgress{0.5, "늦은 보고", ArchiveProgress::Kind::engine});
    const ProgressHandler late = Access::progressHandler(*model);
    model->cancel();
    QCoreApplication::processEvents();
    EXPECT_EQ(model->progressMessage(), ArchiveViewModel::cancellingMessage);
    engine->report(ArchiveProgress{0.7, "정리 중", ArchiveProgress::Kind::step});
    engine->release();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(progressed.count(), 3);
    // A report of an operation that has ended is dropped too.
    late(ArchiveProgress{0.5, "늦은 보고", ArchiveProgress::Kind::engine});
    QCoreApplication::processEvents();
    EXPECT_EQ(model->progressMessage(), ArchiveViewModel::cancelledMessage);
    EXPECT_EQ(progressed.count(), 3);
}

// The banner appears as soon as the engine says the result is in place, while the operation
// still runs; the operation ends only when the engine returns.
TEST_F(ArchiveViewModelOperationTest, APublishedResultShowsWhileTheOperationStillRuns) {
    ASSERT_NO_FATAL_FAILURE(openArchive());
    engine->hold();
    panels.openAnswers.push_back({files});
    model->chooseExtractionDestination();
    ASSERT_TRUE(engine->waitForCalls(2));
    QSignalSpy changed(model.get(), &ArchiveViewModel::changed);
    engine->publish(files / "a");
    ASSERT_TRUE(changed.wait());
    ASSERT_TRUE(model->result());
    EXPECT_EQ(model->result()->path, files / "a");
    EXPECT_TRUE(model->isBusy());
    EXPECT_EQ(model->progressFraction(), 1.0);
    engine->release();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(model->progressMessage(), QStringLiteral("압축 해제 완료"));
    EXPECT_EQ(model->lastOutcome(), OperationOutcome::done);
}

TEST_F(ArchiveViewModelOperationTest, AFailureBecomesTheAlertWithTheEnginesWords) {
    ASSERT_NO_FATAL_FAILURE(openArchive());
    engine->fail(std::make_exception_ptr(
        ArchiveEngineError("압축파일이 손상되었습니다.", "Data Error : a.txt")));
    model->testArchive();
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(model->presentedError());
    EXPECT_EQ(model->presentedError()->message, QStringLiteral("압축파일이 손상되었습니다."));
    EXPECT_EQ(model->presentedError()->detail, QStringLiteral("Data Error : a.txt"));
    EXPECT_EQ(model->progressMessage(), ArchiveViewModel::failedMessage);
    EXPECT_EQ(model->lastOutcome(), OperationOutcome::failed);
}

TEST_F(ArchiveViewModelOperationTest, RefusesInputWhileBusyAndWhileClosing) {
    ASSERT_NO_FATAL_FAILURE(openArchive());
    engine->hold();
    panels.openAnswers.push_back({files});
    model->chooseExtractionDestination();
    ASSERT_TRUE(model->isBusy());

    model->addSources({urlOf(files / "notes.txt")});
    ASSERT_TRUE(model->presentedError());
    EXPECT_EQ(model->presentedError()->message, ArchiveViewModel::busyMessage);
    EXPECT_TRUE(model->sources().empty());
    model->clearPresentedError();
    EXPECT_FALSE(model->handleDrop({urlOf(files / "notes.txt")}));
    EXPECT_EQ(model->presentedError()->message, ArchiveViewModel::busyMessage);

    model->setClosingAfterWork();
    model->openArchive(urlOf(files / "a.zip"));
    EXPECT_EQ(model->presentedError()->message, ArchiveViewModel::closingMessage);
    const std::size_t asked = panels.requests.size();
    model->chooseSources();
    model->chooseArchive();
    model->startNewArchive();
    EXPECT_EQ(panels.requests.size(), asked);
    engine->release();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(model->progressMessage(), QStringLiteral("압축 해제 완료"));
    // Closing is never undone: input stays refused after the work ended.
    EXPECT_FALSE(model->handleDrop({urlOf(files / "notes.txt")}));
    EXPECT_EQ(model->presentedError()->message, ArchiveViewModel::closingMessage);
    EXPECT_EQ(engine->calls().size(), 2U);
}

// The engine works off the main thread: the model returns at once, and the main thread's event
// loop keeps turning while the call is held.
TEST_F(ArchiveViewModelOperationTest, TheEventLoopRunsWhileTheEngineWorks) {
    ASSERT_NO_FATAL_FAILURE(openArchive());
    engine->hold();
    panels.openAnswers.push_back({files});
    model->chooseExtractionDestination();
    ASSERT_TRUE(engine->waitForCalls(2));
    QTimer timer;
    QSignalSpy ticks(&timer, &QTimer::timeout);
    timer.start(1);
    for (int tick = 0; tick < 3; ++tick) {
        ASSERT_TRUE(ticks.wait());
    }
    EXPECT_TRUE(model->isBusy());
    engine->release();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_TRUE(model->result());
}

// A model destroyed while its operation runs stops it and waits for it; nothing it would have
// reported arrives afterwards.
TEST_F(ArchiveViewModelOperationTest, AModelGoneWhileItsOperationRunsStopsIt) {
    ASSERT_NO_FATAL_FAILURE(openArchive());
    engine->hold();
    model->testArchive();
    ASSERT_TRUE(engine->waitForCalls(2));
    const ProgressHandler late = Access::progressHandler(*model);
    engine->report(ArchiveProgress{0.5, "보고", ArchiveProgress::Kind::engine});
    // Returns only once the held call has ended: its stop reached it.
    model.reset();
    late(ArchiveProgress{0.5, "늦은 보고", ArchiveProgress::Kind::engine});
    QCoreApplication::processEvents();
    EXPECT_FALSE(model);
}

} // namespace
} // namespace corvid::app
