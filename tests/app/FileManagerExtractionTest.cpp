// "여기에 압축 풀기" from the file manager, as its queue runs it: each archive extracted by a job
// of its own into a new folder beside it, never into one that exists; a failure names the
// archive; the folder request of the app sandbox answered before the engine runs; a cancellation
// leaves nothing behind.
#include <QPointer>

#include <gtest/gtest.h>

#include "CompressionQueueTestSupport.hpp"
#include "app/model/FileManagerCompressionController.hpp"
#include "app/model/FileManagerCompressionJob.hpp"
#include "core/ArchiveProcessRunner.hpp"

namespace corvid::app {
namespace {

namespace fs = std::filesystem;
using Job = FileManagerCompressionJob;
using Phase = FileManagerCompressionJob::Phase;

class FileManagerExtractionTest : public testing::CompressionQueueTest {
protected:
    void SetUp() override {
        CompressionQueueTest::SetUp();
        // "Photos.zip" beside a folder "Photos" that already holds a file of the same name.
        ASSERT_EQ(testing::shell("cd " + testing::quoted(files) +
                                 " && mkdir s && echo new > s/beach.jpg && echo memo > s/메모.txt"
                                 " && cd s && 7zz a -tzip -bd ../Photos.zip . >/dev/null"
                                 " && 7zz a -t7z -bd ../자료.7z . >/dev/null && cd .. && rm -r s"),
                  0);
        controller = makeController(folderAccess);
    }

    void TearDown() override {
        controller.reset();
        expectNothingLeftBehind();
    }

    std::unique_ptr<FileManagerCompressionController> makeController(SandboxFileAccess& access) {
        return std::make_unique<FileManagerCompressionController>(access,
                                                                  [this] { return nextEngine(); });
    }

    void extract(const std::vector<fs::path>& archives) {
        ASSERT_TRUE(controller->hasRoomFor(archives, static_cast<int>(archives.size())));
        controller->submitExtractions(archives, 1);
    }
};

TEST_F(FileManagerExtractionTest, EachArchiveGetsANewFolderBesideItNeverAnExistingOne) {
    extract({files / "Photos.zip", files / "자료.7z", files / "Photos.zip"});
    EXPECT_EQ(controller->queuedCount(), 2);
    QPointer<Job> job = controller->currentJob();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->kind(), Job::Kind::extract);
    EXPECT_EQ(job->outputName(), QStringLiteral("Photos.zip"));
    ASSERT_NO_FATAL_FAILURE(settleQueue());

    EXPECT_EQ(testing::folderNames(files),
              (std::vector<std::string>{"Photos", "Photos (2)", "Photos (3)", "Photos.zip", "자료",
                                        "자료.7z"}));
    // The folder that was there keeps exactly what it held.
    EXPECT_EQ(testing::folderNames(files / "Photos"), (std::vector<std::string>{"beach.jpg"}));
    EXPECT_EQ(testing::readFile(files / "Photos" / "beach.jpg"), std::string(3000, 'b'));
    for (const char* folder : {"Photos (2)", "Photos (3)", "자료"}) {
        EXPECT_EQ(testing::readFile(files / folder / "beach.jpg"), "new\n") << folder;
        EXPECT_EQ(testing::readFile(files / folder / "메모.txt"), "memo\n") << folder;
    }
}

TEST_F(FileManagerExtractionTest, AFailureNamesTheArchiveAndHoldsTheQueue) {
    ASSERT_EQ(testing::shell("cd " + testing::quoted(files) +
                             " && echo secret > s.txt && 7zz a -tzip -psecret -bd 비밀.zip s.txt"
                             " >/dev/null && rm s.txt && echo plain > 메모.zip"),
              0);
    const std::vector<std::string> before = testing::folderNames(files);
    // (the expected refusal, the archive)
    const std::vector<std::pair<std::string_view, const char*>> cases = {
        {passwordProtectedMessage, "비밀.zip"},
        {"", "메모.zip"},
        {"", "없는 파일.zip"},
    };
    for (const auto& [refusal, name] : cases) {
        extract({files / name});
        QPointer<Job> job = controller->currentJob();
        ASSERT_NO_FATAL_FAILURE(settle(job));
        ASSERT_TRUE(job);
        EXPECT_EQ(job->phase(), Phase::failed) << name;
        EXPECT_EQ(job->message(), Job::extractionFailedMessage);
        EXPECT_EQ(job->outputName(), QString::fromUtf8(name));
        ASSERT_TRUE(job->errorMessage());
        if (!refusal.empty()) {
            EXPECT_EQ(job->errorMessage()->toStdString(), refusal);
        } else {
            EXPECT_FALSE(job->errorMessage()->isEmpty()) << name;
        }
        // A failure stays until the person has read it.
        extract({files / "Photos.zip"});
        EXPECT_EQ(controller->currentJob(), job.data());
        EXPECT_EQ(testing::folderNames(files), before);
        controller->closePanel();
        ASSERT_NO_FATAL_FAILURE(settleQueue());
        ASSERT_TRUE(fs::exists(files / "Photos (2)"));
        fs::remove_all(files / "Photos (2)");
    }
}

TEST_F(FileManagerExtractionTest, TheArchivesFolderIsAskedForBeforeTheEngineRuns) {
    SandboxFileAccess sandboxed{*settings, ArchiveEngineExecutionPolicy::appSandbox, panels};
    controller = makeController(sandboxed);

    // Declined: cancelled, nothing written.
    extract({files / "자료.7z"});
    ASSERT_EQ(panels.requests.size(), 1U);
    EXPECT_EQ(panels.requests.front().startFolder, files);
    QPointer<Job> job = controller->currentJob();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->phase(), Phase::cancelled);
    ASSERT_NO_FATAL_FAILURE(settleQueue());
    EXPECT_FALSE(fs::exists(files / "자료"));

    // The archive's folder: remembered, and the archive is extracted beside itself.
    panels.openAnswers.push_back({files});
    extract({files / "자료.7z"});
    job = controller->currentJob();
    ASSERT_NO_FATAL_FAILURE(settle(job));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->phase(), Phase::completed)
        << job->errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(job->destination(), files / "자료");
    EXPECT_EQ(testing::readFile(files / "자료" / "메모.txt"), "memo\n");
    EXPECT_EQ(sandboxed.rememberedFolders().size(), 1);
    controller.reset();
}

TEST_F(FileManagerExtractionTest, CancellingLeavesNothingAndTheNextArchiveRuns) {
    enginesToHold = 1;
    extract({files / "Photos.zip", files / "자료.7z"});
    QPointer<Job> job = controller->currentJob();
    // The engine's word for any run becomes the panel's word for this one.
    ArchiveProgress progress;
    progress.fraction = 0.3;
    progress.message = std::string(ArchiveProcessRunner::progressMessage);
    ASSERT_NO_FATAL_FAILURE(report(*heldEngines.back(), job, progress));
    EXPECT_EQ(job->message(), Job::extractingMessage);
    controller->closePanel();
    EXPECT_EQ(job->message(), Job::cancellingMessage);
    ASSERT_NO_FATAL_FAILURE(settle(job));
    EXPECT_EQ(job->phase(), Phase::cancelled);
    ASSERT_NO_FATAL_FAILURE(settleQueue());
    EXPECT_EQ(testing::folderNames(files),
              (std::vector<std::string>{"Photos", "Photos.zip", "자료", "자료.7z"}));
}

} // namespace
} // namespace corvid::app
