// The window's model asking for an archive's password and taking one for a new archive, against
// a scripted engine that refuses an archive as the real engine does when it is encrypted: without
// a password, or with another one.
#include <functional>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "ScriptedEngine.hpp"
#include "ScriptedModelTest.hpp"
#include "app/model/ArchiveEntryTableModel.hpp"
#include "app/model/ArchiveViewModel.hpp"

namespace corvid::app {
namespace {

namespace fs = std::filesystem;
using testing::urlOf;

// Builds the QString from the view's pointer and explicit length, so a std::string_view message
// constant compares equal to the model's QString problem text without needing a terminating null.
QString textOf(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Each test decides whether the scripted engine refuses an archive by setting
// engine->archivePassword; with it unset, every archive opens without a password. SetUp writes
// real files only so that the URLs the model is given name existing paths; their contents are
// never read as archives.
class ArchiveViewModelPasswordTest : public testing::ScriptedModelTest {
protected:
    void SetUp() override {
        testing::writeFile(files / "notes.txt", "notes");
        testing::writeFile(files / "plain.zip", "read only by the scripted engine");
        testing::writeFile(files / "secret.7z", "read only by the scripted engine");
        engine->listing.format = "7z";
        engine->listing.entries = {ArchiveEntry{"a.txt", 1, std::nullopt, false}};
    }

    // The password the last engine call was given; empty when none.
    std::string lastPassword() const { return engine->calls().back().password; }
};

TEST_F(ArchiveViewModelPasswordTest, AsksForThePasswordAgainAfterAWrongOneAndOpensWithTheRight) {
    // With a password set before the first open, the open call carries none and is refused, so the
    // request appears with an empty problem.
    engine->archivePassword = "열려라 참깨";
    model->openArchive(urlOf(files / "secret.7z"));
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(model->passwordRequest());
    EXPECT_EQ(model->passwordRequest()->archiveName, QStringLiteral("secret.7z"));
    EXPECT_TRUE(model->passwordRequest()->problem.isEmpty());
    EXPECT_FALSE(model->presentedError());
    // A pending request blocks every other command until it is answered or declined.
    EXPECT_FALSE(model->acceptsCommands()) << "nothing else runs while the person is asked";

    // A wrong answer runs the open again and is refused again: the request stays, now carrying the
    // engine's refusal text as its problem instead of an alert, and no archive has been opened.
    model->answerPassword("wrong");
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(model->passwordRequest());
    EXPECT_EQ(model->passwordRequest()->problem, textOf(wrongPasswordOrDamagedMessage));
    EXPECT_FALSE(model->archivePath());

    // The right answer runs the open a third time; the model then holds the password, which the
    // later test call carries as well.
    model->answerPassword("열려라 참깨");
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_FALSE(model->passwordRequest());
    EXPECT_FALSE(model->presentedError());
    EXPECT_EQ(model->archivePath(), files / "secret.7z");
    EXPECT_TRUE(model->holdsArchivePassword());
    EXPECT_EQ(lastPassword(), "열려라 참깨");

    // The archive's password goes with every command on it.
    model->testArchive();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(engine->calls().back().operation, "test");
    EXPECT_EQ(lastPassword(), "열려라 참깨");
    EXPECT_EQ(model->lastOutcome(), OperationOutcome::done);
}

// Each password here is rejected by the model itself before any engine call: the count taken after
// the first refusal must be unchanged at the end. The 1025-character answer is one the password
// rules reject as too long.
TEST_F(ArchiveViewModelPasswordTest, PasswordTheEngineCannotTakeIsRefusedInsideTheRequest) {
    engine->archivePassword = "pw";
    model->openArchive(urlOf(files / "secret.7z"));
    ASSERT_NO_FATAL_FAILURE(settle());
    const std::size_t calls = engine->calls().size();
    const std::pair<std::string, std::string_view> refused[] = {
        {"", ArchivePassword::emptyMessage},
        {"two\nlines", ArchivePassword::controlCharacterMessage},
        {std::string(1025, 'x'), ArchivePassword::tooLongMessage},
    };
    for (const auto& [typed, message] : refused) {
        // No settle is needed: the refusal is immediate, and the request stays open with the
        // rule's message as its problem.
        model->answerPassword(typed);
        ASSERT_TRUE(model->passwordRequest());
        EXPECT_EQ(model->passwordRequest()->problem, textOf(message));
    }
    EXPECT_EQ(engine->calls().size(), calls) << "nothing ran";
}

// The window is first put into a full state (open archive, selection, search text, test banner,
// status line); the declined password for secret.7z must leave every part of that state exactly as
// it was.
TEST_F(ArchiveViewModelPasswordTest, DecliningThePasswordLeavesTheWindowAsItWasBeforeTheOpen) {
    model->openArchive(urlOf(files / "plain.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    model->setSelectedEntries({"a.txt"});
    model->setSearchText(QStringLiteral("a"));
    model->testArchive();
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(model->result());
    const QString status = model->progressMessage();

    engine->archivePassword = "pw";
    model->openArchive(urlOf(files / "secret.7z"));
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(model->passwordRequest());
    // Declining works at once, without an engine call, so nothing needs to settle before the
    // checks.
    model->cancelPasswordRequest();

    EXPECT_FALSE(model->passwordRequest());
    EXPECT_FALSE(model->presentedError());
    EXPECT_EQ(model->archivePath(), files / "plain.zip");
    ASSERT_TRUE(model->summary());
    EXPECT_EQ(model->entryTable().rowCount(), 1);
    EXPECT_EQ(model->selectedEntries(), std::set<std::string>{"a.txt"});
    EXPECT_EQ(model->searchText(), QStringLiteral("a"));
    EXPECT_TRUE(model->result()) << "the test's banner is still shown";
    EXPECT_EQ(model->progressMessage(), status);
    EXPECT_EQ(model->lastOutcome(), OperationOutcome::done);
    EXPECT_TRUE(model->canUseArchive());
}

// An archive whose names are readable but whose contents are encrypted: the extraction that
// needs the password asks for it and runs again into the folder chosen, without a second panel.
TEST_F(ArchiveViewModelPasswordTest,
       ExtractionThatNeedsThePasswordAsksAndRunsAgainIntoTheSameFolder) {
    // plain.zip opens because no password is set yet; setting one afterwards makes only the
    // extraction refuse it, which is how readable names with encrypted contents are modelled here.
    model->openArchive(urlOf(files / "plain.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    engine->archivePassword = "pw";
    panels.openAnswers.push_back({files});
    model->chooseExtractionDestination();
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(model->passwordRequest());
    EXPECT_EQ(model->passwordRequest()->archiveName, QStringLiteral("plain.zip"));

    model->answerPassword("pw");
    ASSERT_NO_FATAL_FAILURE(settle());
    const auto calls = engine->calls();
    EXPECT_EQ(calls.back().operation, "extract");
    EXPECT_EQ(calls.back().items, (std::vector<fs::path>{files / "plain.zip", files}));
    EXPECT_EQ(calls.back().password, "pw");
    // The single folder answer queued above was used by the first run; the rerun after the
    // password took no second panel answer.
    EXPECT_TRUE(panels.openAnswers.empty());
    ASSERT_TRUE(model->result());
    EXPECT_EQ(model->lastOutcome(), OperationOutcome::done);

    // Declining it ends the command cancelled, without an alert; the archive stays open.
    engine->archivePassword = "other";
    // The model still holds "pw" from the extraction, so this test call sends it, the engine
    // refuses it, and the request arrives already carrying the wrong-password problem.
    model->testArchive();
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(model->passwordRequest());
    EXPECT_EQ(model->passwordRequest()->problem, textOf(wrongPasswordOrDamagedMessage));
    model->cancelPasswordRequest();
    EXPECT_EQ(model->lastOutcome(), OperationOutcome::cancelled);
    EXPECT_FALSE(model->presentedError());
    EXPECT_TRUE(model->canUseArchive());
}

TEST_F(ArchiveViewModelPasswordTest, PasswordIsDroppedWhenAnotherArchiveOpens) {
    // secret.7z is opened with its password first so that the model holds one; clearing the
    // engine's password then lets plain.zip open, and neither that open nor the later test may
    // carry the old password.
    engine->archivePassword = "pw";
    model->openArchive(urlOf(files / "secret.7z"));
    ASSERT_NO_FATAL_FAILURE(settle());
    model->answerPassword("pw");
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(model->holdsArchivePassword());

    engine->archivePassword.reset();
    model->openArchive(urlOf(files / "plain.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_FALSE(model->holdsArchivePassword());
    EXPECT_EQ(lastPassword(), "");
    model->testArchive();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(lastPassword(), "") << "the earlier archive's password reached another one";
}

// Each case sets the format and the two typed fields, then checks the problem text and whether
// creating is offered. "secret" against "secreT" counts as a mismatch, so the comparison is
// case-sensitive; the same Korean password is refused for zip yet accepted for 7z, so the check
// depends on the format. The last case leaves encryption on with "secret" and zip, which the
// create call below uses.
TEST_F(ArchiveViewModelPasswordTest, NewArchiveIsEncryptedOnlyOnceThePasswordWasTypedTheSameTwice) {
    model->addSources({urlOf(files / "notes.txt")});
    struct Case {
        bool encrypt;
        std::string typed;
        std::string repeated;
        ArchiveFormat format;
        QString problem;
    };
    const Case cases[] = {
        {false, "", "", ArchiveFormat::zip, {}},
        {true, "", "", ArchiveFormat::zip, textOf(ArchivePassword::emptyMessage)},
        {true, "secret", "", ArchiveFormat::zip, CreationPassword::repeatMessage},
        {true, "secret", "secreT", ArchiveFormat::zip, CreationPassword::mismatchMessage},
        {true, "비밀", "비밀", ArchiveFormat::zip, textOf(ArchiveEngine::zipPasswordMessage)},
        {true, "비밀", "비밀", ArchiveFormat::sevenZip, {}},
        {true, "secret", "secret", ArchiveFormat::zip, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed + " / " + c.repeated);
        model->setFormat(c.format);
        model->setCreationPassword(c.encrypt, c.typed, c.repeated);
        EXPECT_EQ(model->encryptsCreation(), c.encrypt);
        EXPECT_EQ(model->creationPasswordProblem(), c.problem);
        EXPECT_EQ(model->canCreateArchive(), c.problem.isEmpty());
    }

    panels.saveAnswers.push_back(files / "notes.zip");
    model->chooseArchiveDestination();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(engine->calls().back().operation, "create");
    EXPECT_EQ(lastPassword(), "secret");
    EXPECT_EQ(model->lastOutcome(), OperationOutcome::done);
    // Joining every key name and looking for "assword" matches both "Password" and "password" in
    // any stored key.
    EXPECT_FALSE(settings->allKeys().join(' ').contains(QStringLiteral("assword")))
        << "a creation password reached the preferences";

    // With encryption turned off, the typed fields are ignored and the create call goes out with
    // no password.
    model->setCreationPassword(false, "secret", "secret");
    panels.saveAnswers.push_back(files / "plain-notes.zip");
    model->chooseArchiveDestination();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(lastPassword(), "");
}

} // namespace
} // namespace corvid::app
