// The code-page question against a scripted engine: names the engine cannot read make the model
// ask (no alert), the chosen page reaches every later call on that archive, declining leaves the
// window as it was, and the choice goes when another archive opens.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "ScriptedEngine.hpp"
#include "ScriptedModelTest.hpp"
#include "app/model/ArchiveViewModel.hpp"
#include "core/ArchiveNameEncoding.hpp"
#include "core/ArchivePathSafety.hpp"

namespace corvid::app {
namespace {

namespace fs = std::filesystem;
using testing::urlOf;

// "Мир" and "Мир/Привет.txt" as a DOS or Russian Windows PC stores them (CP866).
const std::vector<std::string> cyrillicNames = {"\x8C\xA8\xE0",
                                                "\x8C\xA8\xE0/\x8F\xE0\xA8\xA2\xA5\xE2.txt"};

class ArchiveViewModelCodePageTest : public testing::ScriptedModelTest {
protected:
    void SetUp() override {
        for (const char* name : {"russian.zip", "other.zip"}) {
            testing::writeFile(files / name, "read only by the scripted engine");
        }
        engine->listing.format = "zip";
        engine->listing.namesEncoding = "cp866";
        engine->listing.entries = {
            ArchiveEntry{"Мир", 0, std::nullopt, true, cyrillicNames[0]},
            ArchiveEntry{"Мир/Привет.txt", 5, std::nullopt, false, cyrillicNames[1]}};
    }

    // Opens russian.zip, whose names the engine cannot read without a code page.
    void openUnreadable() {
        engine->fail(std::make_exception_ptr(
            UndecodableNames(ArchivePathSafety::invalidUtf8NameMessage, cyrillicNames)));
        model->openArchive(urlOf(files / "russian.zip"));
        ASSERT_NO_FATAL_FAILURE(settle());
    }
};

TEST_F(ArchiveViewModelCodePageTest, UnreadableNamesAskAndTheChosenPageReadsEveryLaterCall) {
    ASSERT_NO_FATAL_FAILURE(openUnreadable());
    // A question, not a failure: no alert, no archive yet.
    EXPECT_FALSE(model->presentedError());
    EXPECT_FALSE(model->summary());
    ASSERT_TRUE(model->codePageQuestion());
    const CodePageQuestion question = *model->codePageQuestion();
    EXPECT_EQ(question.archive, files / "russian.zip");
    EXPECT_FALSE(question.isReopening());
    EXPECT_EQ(model->progressMessage(), ArchiveViewModel::codePageMessage);
    EXPECT_EQ(model->lastOutcome(), OperationOutcome::none);

    // The preview is the engine's own decoding of the stored names.
    EXPECT_EQ(question.preview(QStringLiteral("cp866")),
              (std::vector<std::optional<QString>>{QStringLiteral("Мир"),
                                                   QStringLiteral("Мир/Привет.txt")}));
    EXPECT_FALSE(question.reads(QStringLiteral("cp932")));
    EXPECT_TRUE(question.reads(QStringLiteral("cp866")));

    model->chooseCodePage(QStringLiteral("cp866"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_FALSE(model->codePageQuestion());
    ASSERT_TRUE(model->summary());
    EXPECT_EQ(model->chosenCodePage(), "cp866");

    panels.openAnswers.push_back({files});
    model->chooseExtractionDestination();
    ASSERT_NO_FATAL_FAILURE(settle());
    model->setSelectedEntries({"Мир/Привет.txt"});
    panels.openAnswers.push_back({files});
    model->chooseSelectionDestination();
    ASSERT_NO_FATAL_FAILURE(settle());
    panels.openAnswers.push_back({files});
    model->chooseSalvageDestination();
    ASSERT_NO_FATAL_FAILURE(settle());
    model->testArchive();
    ASSERT_NO_FATAL_FAILURE(settle());
    model->openEntry("Мир/Привет.txt");
    ASSERT_NO_FATAL_FAILURE(settle());

    const std::vector<testing::ScriptedEngine::Call> calls = engine->calls();
    std::vector<std::string> operations;
    for (std::size_t index = 1; index < calls.size(); ++index) {
        operations.push_back(calls[index].operation);
        EXPECT_EQ(calls[index].namesEncoding, "cp866") << calls[index].operation;
    }
    EXPECT_EQ(operations, (std::vector<std::string>{"list", "extract", "extractEntries", "salvage",
                                                    "test", "extractEntries"}));
    EXPECT_EQ(calls.front().namesEncoding, std::nullopt);
}

TEST_F(ArchiveViewModelCodePageTest, DecliningLeavesTheWindowAsItWas) {
    // Nothing shown before: nothing shown after.
    ASSERT_NO_FATAL_FAILURE(openUnreadable());
    ASSERT_TRUE(model->codePageQuestion());
    model->declineCodePage();
    EXPECT_FALSE(model->codePageQuestion());
    EXPECT_FALSE(model->summary());
    EXPECT_FALSE(model->presentedError());
    EXPECT_EQ(model->lastOutcome(), OperationOutcome::cancelled);
    EXPECT_EQ(engine->calls().size(), 1U);
    // An answer that comes after the question went is no command.
    model->chooseCodePage(QStringLiteral("cp866"));
    EXPECT_FALSE(model->isBusy());
    EXPECT_EQ(engine->calls().size(), 1U);

    // Rereading a shown archive in another page, declined: the archive stays as it was.
    model->openArchive(urlOf(files / "russian.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(model->canReopenWithCodePage());
    model->askForCodePage();
    ASSERT_TRUE(model->codePageQuestion());
    EXPECT_TRUE(model->codePageQuestion()->isReopening());
    EXPECT_EQ(model->codePageQuestion()->storedNames, cyrillicNames);
    EXPECT_EQ(model->codePageQuestion()->suggested(), QStringLiteral("cp866"));
    model->declineCodePage();
    EXPECT_FALSE(model->codePageQuestion());
    ASSERT_TRUE(model->summary());
    EXPECT_EQ(model->summary()->entries.size(), 2U);
    EXPECT_EQ(model->archivePath(), files / "russian.zip");
    EXPECT_EQ(engine->calls().size(), 2U);

    // An archive shown, searched, then another one asking: declining shows the first again,
    // read as before, and the next call on it reads it so.
    model->setSearchText(QStringLiteral("Привет"));
    ASSERT_NO_FATAL_FAILURE(openUnreadable());
    ASSERT_TRUE(model->codePageQuestion());
    EXPECT_FALSE(model->summary());
    model->declineCodePage();
    ASSERT_TRUE(model->summary());
    EXPECT_EQ(model->archivePath(), files / "russian.zip");
    EXPECT_EQ(model->searchText(), QStringLiteral("Привет"));
    EXPECT_EQ(model->visibleEntries().size(), 1U);
    EXPECT_EQ(model->mode(), WorkspaceMode::open);
    EXPECT_EQ(model->lastOutcome(), OperationOutcome::cancelled);
    model->testArchive();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(engine->calls().back().operation, "test");
    EXPECT_EQ(engine->calls().back().namesEncoding, std::nullopt);
}

TEST_F(ArchiveViewModelCodePageTest, TheChoiceGoesWhenAnotherArchiveOpens) {
    ASSERT_NO_FATAL_FAILURE(openUnreadable());
    model->chooseCodePage(QStringLiteral("cp866"));
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_EQ(model->chosenCodePage(), "cp866");

    model->openArchive(urlOf(files / "other.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(model->chosenCodePage(), std::nullopt);
    model->testArchive();
    ASSERT_NO_FATAL_FAILURE(settle());
    const std::vector<testing::ScriptedEngine::Call> calls = engine->calls();
    ASSERT_EQ(calls.size(), 4U);
    EXPECT_EQ(calls[2].operation, "list");
    EXPECT_EQ(calls[2].namesEncoding, std::nullopt);
    EXPECT_EQ(calls[3].namesEncoding, std::nullopt);
}

// Every page offered is one the engine knows, and the one whose reading looks most like names is
// offered first.
TEST_F(ArchiveViewModelCodePageTest, EveryOfferedPageIsKnownAndTheLikeliestComesFirst) {
    for (const CodePage& page : CodePageQuestion::commonCodePages()) {
        EXPECT_NO_THROW(ArchiveNameEncoding{page.name.toStdString()}) << page.name.toStdString();
    }
    const std::pair<std::vector<std::string>, QString> cases[] = {
        {{"\x93\xFA\x96\x7B/\x83\x5C\x83\x74\x83\x67.txt"}, QStringLiteral("cp932")},
        {{"\xD6\xD0\xCE\xC4.txt"}, QStringLiteral("gb18030")},
        {cyrillicNames, QStringLiteral("cp866")},
        {{"caf\xE9 au lait.txt"}, QStringLiteral("windows-1252")},
    };
    for (const auto& [names, expected] : cases) {
        EXPECT_EQ(CodePageQuestion({QUuid::createUuid(), "x.zip", names}).suggested(), expected)
            << names.front();
    }
    const CodePageQuestion nothing{QUuid::createUuid(), "x.zip", {"\xFF\xFF\xFF"}};
    EXPECT_TRUE(nothing.preview(QStringLiteral("bogus")).empty());
}

} // namespace
} // namespace corvid::app
