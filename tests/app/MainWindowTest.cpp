// The real main window and menu on the offscreen platform, driven through the model with the real
// engine (held open by a scripted one in front of it where a test needs a running operation) and
// through the keyboard: identifiers, the toolbar and menu enabling rules, the keys, drops, the
// status bar, the banner and the alert.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <sys/prctl.h>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "EngineTestSupport.hpp"
#include "ScriptedEngine.hpp"
#include "app/model/AppUpdateController.hpp"
#include "app/model/ArchiveViewModel.hpp"
#include "app/ui/AppInformationController.hpp"
#include "app/ui/ApplicationMenu.hpp"
#include "app/ui/CodePageDialog.hpp"
#include "app/ui/ContentView.hpp"
#include "app/ui/FileManagerReveal.hpp"
#include "app/ui/MainWindow.hpp"

// Failures show the texts, not their code units.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace corvid::app {
namespace {

namespace fs = std::filesystem;
using Policy = ArchiveEngineExecutionPolicy;

using testing::urlOf;

// Members are built in declaration order, and the initialisers depend on it. `folderAccess` needs
// `settings` and `panels`; `model` takes `scripted` by move, together with `folderAccess`; `menu`
// takes `model` and the two controllers; `window` takes `model`. `SetUp` installs the menu on the
// window's menu bar and shows the window. `TearDown` closes leftover message boxes.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A canonical path lets paths built here compare equal to the paths the model reports.
        files = fs::canonical(fileFolder.path());
        fs::create_directories(files / "tree");
        testing::writeFile(files / "tree" / "a.txt", "alpha");
        // Builds tree.zip from inside tree, so a.txt sits at the archive's root rather than under
        // tree/. It also writes empty.zip, a valid archive with no entries, using Python's
        // `zipfile`. The command must exit with 0 or the test stops.
        ASSERT_EQ(testing::shell("cd " + testing::quoted(files) +
                                 " && (cd tree && 7zz a -tzip -bd ../tree.zip . >/dev/null) && "
                                 "python3 -c \"import zipfile; zipfile.ZipFile('empty.zip', "
                                 "'w').close()\""),
                  0);
        // The menu is installed before the window is shown, so its actions exist for every test.
        menu.install(*window.menuBar());
        window.show();
    }

    void TearDown() override {
        // Message boxes are top-level widgets of the whole application. An alert one test leaves
        // open would otherwise be found by the next.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(top) != nullptr) {
                top->close();
            }
        }
    }

    void settle() {
        // Waits until the model is no longer busy, then processes events once more. Signals queued
        // by the finished work then reach the widgets before the test checks them.
        ASSERT_TRUE(testing::processUntil([this] { return !model.isBusy(); }));
        QApplication::processEvents();
    }

    // Searches the window's children by object name. The result is `nullptr` if none matches, and
    // the type defaults to `QWidget`.
    template <typename Widget = QWidget>
    Widget* find(const char* identifier) {
        return window.findChild<Widget*>(QLatin1String(identifier));
    }

    // The window has the keyboard, as when a person works in it.
    void activate() {
        // Shortcuts and key handling need the active window. The fatal assertion stops the test if
        // the window never becomes active.
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // One key pressed and released where the focus is, through the application's shortcuts, as
    // a person types it.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focused = QApplication::focusWidget();
        // Sends to the focused widget, or to the window when nothing has focus, so the window's
        // shortcuts still get the key.
        QTest::keyClick(focused != nullptr ? focused : &window, key, modifiers);
    }

    QString focusedIdentifier() {
        QWidget* focused = QApplication::focusWidget();
        // An empty string stands for "no focus" in the chains compared below.
        return focused != nullptr ? focused->objectName() : QString();
    }

    // The identifiers the focus visits from `start`, pressing `key` after each.
    QStringList focusChain(const char* start, int steps, Qt::Key key = Qt::Key_Tab,
                           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The start gets focus with `TabFocusReason`, as if reached by Tab. The result has `steps
        // + 1` entries: the start, then one entry after each key.
        find(start)->setFocus(Qt::TabFocusReason);
        QStringList visited{focusedIdentifier()};
        for (int step = 0; step < steps; ++step) {
            press(key, modifiers);
            visited.append(focusedIdentifier());
        }
        return visited;
    }

    // Three sources, the first row selected, so that every control of the list takes commands.
    void addSelectedSources() {
        testing::writeFile(files / "b.txt", "beta");
        // Three sources of different kinds: a folder, an archive and a plain file. Row 0 is the
        // folder.
        model.addSources(
            {urlOf(files / "tree"), urlOf(files / "tree.zip"), urlOf(files / "b.txt")});
        // Lets the table show the new rows before row 0 is selected.
        QApplication::processEvents();
        find<QTableView>("sourceFilesTable")->selectRow(0);
    }

    testing::PrivateTemporaryDirectory temporary;
    testing::TemporaryFolder fileFolder;
    fs::path files;
    testing::TestSettings settings;
    testing::ScriptedPanels panels;
    // The file access uses the test's settings and scripted panels, under the direct execution
    // policy.
    SandboxFileAccess folderAccess{*settings, Policy::direct, panels};
    // The real engine, behind a scripted one that holds a call open when the test asks.
    std::unique_ptr<testing::ScriptedEngine> scripted = std::make_unique<testing::ScriptedEngine>(
        std::make_unique<app::EngineBackend>(std::nullopt, Policy::direct, testing::launcher));
    // The raw pointer is taken before `scripted` is moved into `model`. It stays usable while the
    // model owns the engine, so tests can hold, release and report through it.
    testing::ScriptedEngine* engine = scripted.get();
    // The files the model handed to the desktop to open.
    std::vector<fs::path> opened;
    // The open-file callback records each file and returns true. Opening therefore counts as
    // success and no application is started.
    ArchiveViewModel model{ArchiveViewModel::Dependencies{
        settings.get(), &panels, &folderAccess, std::move(scripted), [this](const fs::path& file) {
            opened.push_back(file);
            return true;
        }}};
    AppUpdateController updates{ApplicationInfo(), nullptr};
    AppInformationController information{std::nullopt, ApplicationInfo()};
    // When set, the question callback starts opening tree.zip while the question is shown. This is
    // how work begins between asking and answering.
    bool workStartedWhileAsking = false;
    // Records each question's message, in the order asked.
    std::vector<QString> questions;
    // The dependencies pass `nullptr` for three entries and `true` for one. The question callback
    // always answers yes.
    ApplicationMenu menu{ApplicationMenu::Dependencies{
        &model, &updates, &information, &folderAccess, nullptr, nullptr, true,
        [this](const QString& message, const QString&, const QString&) {
            questions.push_back(message);
            if (workStartedWhileAsking) {
                model.openArchive(urlOf(files / "tree.zip"));
            }
            return true;
        },
        nullptr}};
    // The window is built last, over the model that is already complete.
    MainWindow window{model};
};

TEST_F(MainWindowTest, EveryControlHasItsIdentifierAndASpokenName) {
    EXPECT_EQ(window.objectName(), QStringLiteral("Corvid.main"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Marlet"));
    // The window opens at 1040 by 720 and cannot shrink below 900 by 620.
    EXPECT_EQ(window.size(), QSize(1040, 720));
    EXPECT_EQ(window.minimumSize(), QSize(900, 620));
    EXPECT_EQ(window.toolbar().objectName(), QStringLiteral("Corvid.mainToolbar"));
    for (const char* identifier :
         {"sourceFilesTable", "addSources", "removeSources", "archiveFormat", "compressionLevel",
          "performanceMode", "encryptArchive", "createArchive", "archiveSearch",
          "archiveContentsTable", "extractArchive", "testArchive", "cancelOperation",
          "revealResult"}) {
        // Each listed control must exist and carry a non-empty accessible name. The identifier is
        // printed on failure.
        QWidget* control = find(identifier);
        ASSERT_NE(control, nullptr) << identifier;
        EXPECT_FALSE(control->accessibleName().isEmpty()) << identifier;
    }
    EXPECT_NE(find("operationStatus"), nullptr);
    EXPECT_FALSE(find<QLabel>("architecture")->text().isEmpty());
    // Elapsed time is minutes and seconds with no hour field: 75 minutes read 75:00, not 1:15:00.
    EXPECT_EQ(ContentView::elapsedText(QDateTime::fromSecsSinceEpoch(0),
                                       QDateTime::fromSecsSinceEpoch(75 * 60)),
              QStringLiteral("75:00"));
    // An end before its start (100 to 50 seconds) gives 00:00, not a negative time.
    EXPECT_EQ(ContentView::elapsedText(QDateTime::fromSecsSinceEpoch(100),
                                       QDateTime::fromSecsSinceEpoch(50)),
              QStringLiteral("00:00"));
}

// The prompt only shows the model's request and hands it what was typed: a wrong password
// brings it back saying why, Enter answers, Esc declines and the archive shown before is back.
// From the moment it shows, no core is written for the process its field's strings live in.
TEST_F(MainWindowTest, PasswordPromptAsksOverTheWindowUntilTheArchiveOpens) {
    // Dumpable as a process starts, whatever an earlier password in this one left.
    ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
    // `-mhe=on` encrypts the archive's headers as well, so even listing the entries needs the
    // password. The password contains a space, which the single quotes keep together in the shell.
    ASSERT_EQ(testing::shell("cd " + testing::quoted(files / "tree") +
                             " && 7zz a -bd -mhe=on -p'pass word' ../secret.7z . >/dev/null"),
              0);
    // The visible top-level widget named `passwordPrompt` is searched for afresh on each call,
    // since the prompt can close and show again during a test. The result is `nullptr` when none
    // is shown.
    const auto prompt = [] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->objectName() == QLatin1String("passwordPrompt")) {
                return top;
            }
        }
        return static_cast<QWidget*>(nullptr);
    };
    // Dereferences `prompt()`, so it is called only while a prompt is shown.
    const auto field = [&] {
        return prompt()->findChild<QLineEdit*>(QStringLiteral("passwordField"));
    };
    model.openArchive(urlOf(files / "secret.7z"));
    // The archive is read outside the event loop's current round, so the test polls until the
    // prompt appears.
    ASSERT_TRUE(testing::processUntil([&] { return prompt() != nullptr; }));
    // Once the prompt shows, the process is no longer dumpable: `PR_GET_DUMPABLE` returns 0.
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    EXPECT_EQ(prompt()->windowTitle(), QStringLiteral("암호 입력"));
    EXPECT_TRUE(prompt()
                    ->findChild<QLabel*>(QStringLiteral("passwordMessage"))
                    ->text()
                    .contains(QStringLiteral("‘secret.7z’")));
    EXPECT_EQ(field()->echoMode(), QLineEdit::Password);
    // The check box switches the field from `Password` to `Normal` echo.
    prompt()->findChild<QCheckBox*>(QStringLiteral("showPassword"))->click();
    EXPECT_EQ(field()->echoMode(), QLineEdit::Normal);
    // No problem is shown before the first answer.
    EXPECT_FALSE(prompt()->findChild<QLabel*>(QStringLiteral("passwordProblem"))->isVisible());

    field()->setText(QStringLiteral("wrong"));
    // A wrong answer makes the model try again and bring the prompt back with the problem label
    // visible. The test polls for that state.
    prompt()->findChild<QPushButton*>(QStringLiteral("confirmPassword"))->click();
    ASSERT_TRUE(testing::processUntil([&] {
        return prompt() != nullptr &&
               prompt()->findChild<QLabel*>(QStringLiteral("passwordProblem"))->isVisible();
    }));
    EXPECT_EQ(prompt()->findChild<QLabel*>(QStringLiteral("passwordProblem"))->text().toStdString(),
              wrongPasswordOrDamagedMessage);
    // The wrong answer is cleared from the field.
    EXPECT_TRUE(field()->text().isEmpty());
    field()->setText(QStringLiteral("pass word"));
    // Return in the field confirms. The open then finishes and the prompt goes away.
    QTest::keyClick(field(), Qt::Key_Return);
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(testing::processUntil([&] { return prompt() == nullptr; }));
    EXPECT_EQ(model.archivePath(), files / "secret.7z");
    // The title names the opened archive.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("secret.7z — Marlet"));

    // Opening the same archive again asks again. This time Escape declines.
    model.openArchive(urlOf(files / "secret.7z"));
    ASSERT_TRUE(testing::processUntil([&] { return prompt() != nullptr; }));
    QTest::keyClick(field(), Qt::Key_Escape);
    ASSERT_TRUE(testing::processUntil([&] { return prompt() == nullptr; }));
    // After declining, no request is pending and no error is presented. The archive opened before
    // is still shown, and its password is still held.
    EXPECT_FALSE(model.passwordRequest());
    EXPECT_EQ(model.archivePath(), files / "secret.7z");
    EXPECT_TRUE(model.holdsArchivePassword());
    EXPECT_FALSE(model.presentedError());
}

TEST_F(MainWindowTest, CreateButtonWaitsUntilThePasswordWasTypedTheSameTwice) {
    addSelectedSources();
    auto* encrypt = find<QCheckBox>("encryptArchive");
    auto* typed = find<QLineEdit>("creationPassword");
    auto* repeated = find<QLineEdit>("creationPasswordRepeat");
    auto* problem = find<QLabel>("creationPasswordProblem");
    // The password fields stay hidden until encryption is switched on.
    EXPECT_FALSE(typed->isVisible());
    encrypt->click();
    EXPECT_TRUE(typed->isVisible() && repeated->isVisible());
    EXPECT_EQ(typed->echoMode(), QLineEdit::Password);
    typed->setText(QStringLiteral("secret"));
    repeated->setText(QStringLiteral("secreT"));
    // The two entries differ only in the case of the last letter. The comparison is
    // case-sensitive, so they mismatch and creating stays disabled.
    EXPECT_EQ(problem->text(), CreationPassword::mismatchMessage);
    EXPECT_FALSE(find("createArchive")->isEnabled());
    // Matching entries hide the problem and enable creating.
    repeated->setText(QStringLiteral("secret"));
    EXPECT_FALSE(problem->isVisible());
    EXPECT_TRUE(find("createArchive")->isEnabled());
    // Turned off, what was typed goes.
    encrypt->click();
    // Switching encryption off clears it in the model and empties both fields.
    EXPECT_FALSE(model.encryptsCreation());
    EXPECT_TRUE(typed->text().isEmpty() && repeated->text().isEmpty());
}

TEST_F(MainWindowTest, TheSidebarSwitchesWorkspacesWhetherItsButtonsAreClickedOrToggled) {
    auto* create = find<QToolButton>("workspace.create");
    auto* open = find<QToolButton>("workspace.open");
    // A click on the open button switches the model to the open workspace.
    open->click();
    EXPECT_EQ(model.mode(), WorkspaceMode::open);
    // A screen reader toggles a check box; the other one goes off, as a click leaves it.
    create->toggle();
    // `toggle` switches workspaces just as a click does.
    EXPECT_EQ(model.mode(), WorkspaceMode::create);
    EXPECT_FALSE(open->isChecked());
    // The button of the shown workspace stays on, clicked or toggled.
    create->click();
    // After a click and a toggle on the current workspace's button, it is still checked and the
    // mode is unchanged.
    create->toggle();
    EXPECT_TRUE(create->isChecked());
    EXPECT_EQ(model.mode(), WorkspaceMode::create);
    // A change in the model moves the checked state the other way, from model to buttons.
    model.setMode(WorkspaceMode::open);
    EXPECT_TRUE(open->isChecked());
    EXPECT_FALSE(create->isChecked());
}

TEST_F(MainWindowTest, TheAddItemFollowsTheWorkspace) {
    // Collects the object names of the toolbar's named actions, in toolbar order. Unnamed actions
    // are skipped.
    const auto identifiers = [this] {
        QStringList names;
        for (QAction* item : window.toolbar().actions()) {
            if (!item->objectName().isEmpty()) {
                names.append(item->objectName());
            }
        }
        return names;
    };
    // The window starts in the create workspace, where the toolbar has both the open item and the
    // add item.
    EXPECT_EQ(identifiers(),
              (QStringList{MainWindow::openItemIdentifier, MainWindow::addItemIdentifier}));
    // The open workspace leaves only the open item. Going back to create restores both.
    model.setMode(WorkspaceMode::open);
    EXPECT_EQ(identifiers(), QStringList{MainWindow::openItemIdentifier});
    model.setMode(WorkspaceMode::create);
    EXPECT_EQ(identifiers(),
              (QStringList{MainWindow::openItemIdentifier, MainWindow::addItemIdentifier}));
}

TEST_F(MainWindowTest, ToolbarAndMenuDisableWhileBusyAndComeBackByThemselves) {
    model.openArchive(urlOf(files / "tree.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    // Once tree.zip is open, extract and test are enabled. Add is disabled because the open
    // workspace is shown, and cancel is disabled because nothing runs.
    EXPECT_TRUE(menu.action(QStringLiteral("extractArchive"))->isEnabled());
    EXPECT_TRUE(menu.action(QStringLiteral("testArchive"))->isEnabled());
    EXPECT_FALSE(menu.action(QStringLiteral("addSources"))->isEnabled()); // open workspace
    EXPECT_FALSE(menu.action(QStringLiteral("cancelOperation"))->isEnabled());

    // `hold` keeps the next engine call open until `release`, so the extraction stays running.
    engine->hold();
    // Queues the folder the scripted panel answers with when the destination is asked.
    panels.openAnswers.push_back({files});
    // Triggering extract asks the panel for a destination, then calls the engine, which is held.
    menu.action(QStringLiteral("extractArchive"))->trigger();
    ASSERT_TRUE(model.isBusy());
    QApplication::processEvents();
    // While busy, every named toolbar item is disabled, and so are the listed menu commands.
    for (QAction* item : window.toolbar().actions()) {
        if (!item->objectName().isEmpty()) {
            EXPECT_FALSE(item->isEnabled()) << item->objectName().toStdString();
        }
    }
    for (const char* command :
         {"extractArchive", "testArchive", "openArchive", "newArchive", "resetPreferences"}) {
        EXPECT_FALSE(menu.action(QLatin1String(command))->isEnabled()) << command;
    }
    // Cancel is the one command enabled, and its button is shown.
    EXPECT_TRUE(menu.action(QStringLiteral("cancelOperation"))->isEnabled());
    EXPECT_TRUE(find<QPushButton>("cancelOperation")->isVisible());

    // A report reaches the status bar's progress, and only it: the state is unchanged.
    ASSERT_TRUE(engine->waitForCalls(2));
    // The spies are created only after the engine has seen two calls: the earlier open and the
    // held extraction. They count only signals from here on.
    QSignalSpy progressed(&model, &ArchiveViewModel::progressChanged);
    QSignalSpy changed(&model, &ArchiveViewModel::changed);
    // A fraction of 0.42 shows as "42%", and the message is shown as reported.
    engine->report(ArchiveProgress{0.42, "푸는 중…", ArchiveProgress::Kind::engine});
    // `QSignalSpy::wait` returns true once `progressChanged` arrives within its timeout.
    ASSERT_TRUE(progressed.wait());
    EXPECT_TRUE(find("progressPercent")->isVisible());
    EXPECT_EQ(find<QLabel>("progressPercent")->text(), QStringLiteral("42%"));
    EXPECT_EQ(find<QLabel>("progressMessage")->text(), QStringLiteral("푸는 중…"));
    // `changed` never fired: progress goes through its own signal and leaves the rest of the state
    // alone.
    EXPECT_EQ(changed.count(), 0);

    // The held call finishes, and the commands enable again without the test doing anything more.
    engine->release();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_TRUE(menu.action(QStringLiteral("extractArchive"))->isEnabled());
    EXPECT_TRUE(menu.action(QStringLiteral("testArchive"))->isEnabled());
    // The toolbar's last action is enabled again.
    EXPECT_TRUE(window.toolbar().actions().back()->isEnabled());
    EXPECT_FALSE(menu.action(QStringLiteral("cancelOperation"))->isEnabled());
    // The result banner offers to show the new folder; closing it clears the result.
    EXPECT_TRUE(find("resultBanner")->isVisible());
    // The banner offers the reveal button for the finished extraction.
    EXPECT_TRUE(find<QPushButton>("revealResult")->isVisible());
    // Closing the banner clears the model's result, and the banner hides.
    find<QToolButton>("closeResult")->click();
    EXPECT_FALSE(model.result());
    EXPECT_FALSE(find("resultBanner")->isVisible());
}

TEST_F(MainWindowTest, AQuitWaitingForWorkLeavesNoCommandEnabled) {
    model.openArchive(urlOf(files / "tree.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(find<QPushButton>("extractArchive")->isEnabled());
    // Asking to close after work disables every command even while idle. The event round lets the
    // window apply it.
    model.setClosingAfterWork();
    QApplication::processEvents();
    for (const char* button : {"extractArchive", "testArchive"}) {
        EXPECT_FALSE(find<QPushButton>(button)->isEnabled()) << button;
    }
    for (const char* command : {"extractArchive", "testArchive", "openArchive", "newArchive"}) {
        EXPECT_FALSE(menu.action(QLatin1String(command))->isEnabled()) << command;
    }
    for (QAction* item : window.toolbar().actions()) {
        if (!item->objectName().isEmpty()) {
            EXPECT_FALSE(item->isEnabled()) << item->objectName().toStdString();
        }
    }
}

TEST_F(MainWindowTest, CancelIsChosenOnceAndShowsThatItIsCancelling) {
    model.openArchive(urlOf(files / "tree.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    engine->hold();
    // The panel answers with `files`, and the extraction starts through the model. The held engine
    // keeps it running.
    panels.openAnswers.push_back({files});
    model.chooseExtractionDestination();
    // Checked before the event loop runs again: a cancellation that lands before the engine
    // started may end the operation in the very next round of events.
    menu.action(QStringLiteral("cancelOperation"))->trigger();
    // Right after the cancel is triggered, before events run, both the menu item and the button
    // are disabled. The button's text changes to say it is cancelling, so cancel can be chosen
    // only once.
    EXPECT_FALSE(menu.action(QStringLiteral("cancelOperation"))->isEnabled());
    auto* cancel = find<QPushButton>("cancelOperation");
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_EQ(cancel->text(), QStringLiteral("취소 중…"));
    // After settling, the model reports the cancelled message and cancel stays disabled.
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(model.progressMessage(), ArchiveViewModel::cancelledMessage);
    EXPECT_FALSE(menu.action(QStringLiteral("cancelOperation"))->isEnabled());
}

TEST_F(MainWindowTest, ResetAsksAndDoesNothingWhenWorkStartedMeanwhile) {
    // Stores one remembered folder under the file access's key, so a reset has something to
    // forget.
    settings->setValue(QString::fromLatin1(SandboxFileAccess::storeKey),
                       QStringList{QString::fromStdString(files.string())});
    // A non-default level, so a reset shows as a change back to normal.
    model.setLevel(CompressionLevel::maximum);
    workStartedWhileAsking = true;
    // The reset asks once. During the question the callback starts opening tree.zip, so the reset
    // changes nothing: the level stays maximum and the folder stays remembered.
    menu.action(QStringLiteral("resetPreferences"))->trigger();
    ASSERT_EQ(questions.size(), 1U);
    EXPECT_EQ(questions.front(), QStringLiteral("개인 설정을 초기화할까요?"));
    EXPECT_EQ(model.level(), CompressionLevel::maximum);
    EXPECT_FALSE(folderAccess.rememberedFolders().isEmpty());
    // Lets the open started during the question finish before the second attempt.
    ASSERT_NO_FATAL_FAILURE(settle());

    workStartedWhileAsking = false;
    // With no work started meanwhile, the reset sets the level back to normal and forgets the
    // folder. A second question was asked.
    menu.action(QStringLiteral("resetPreferences"))->trigger();
    EXPECT_EQ(model.level(), CompressionLevel::normal);
    EXPECT_TRUE(folderAccess.rememberedFolders().isEmpty());
    EXPECT_EQ(questions.size(), 2U);
}

TEST_F(MainWindowTest, DroppedFilesGoToTheModelAndTheDropAreaShowsTheDrag) {
    QMimeData data;
    data.setUrls({urlOf(files / "tree"), urlOf(files / "tree.zip")});
    // A drag entering with file URLs is accepted, and the content view marks itself as the drop
    // target.
    QDragEnterEvent enter(QPoint(500, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(window.content().isDropTargeted());
    // The drop clears the mark and adds both URLs as sources. The list then shows two rows and
    // creating is enabled.
    QDropEvent drop(QPointF(500, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    EXPECT_FALSE(window.content().isDropTargeted());
    EXPECT_EQ(model.sources().size(), 2U);
    EXPECT_TRUE(find("sourceFilesTable")->isVisible());
    EXPECT_EQ(find<QTableView>("sourceFilesTable")->model()->rowCount(), 2);
    EXPECT_TRUE(find<QPushButton>("createArchive")->isEnabled());
}

TEST_F(MainWindowTest, EmptyArchiveAndEmptySearchSayWhy) {
    // An archive with no entries shows a text saying the archive is empty.
    model.openArchive(urlOf(files / "empty.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    auto* text = find<QLabel>("entriesEmptyText");
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->text(), QStringLiteral("이 압축파일에는 항목이 없습니다."));
    // A search with no matches in that archive shows a different text, about the search.
    model.setSearchText(QStringLiteral("x"));
    EXPECT_EQ(text->text(), QStringLiteral("검색 결과가 없습니다."));
    // tree.zip has one entry, a.txt at its root, so the table shows one row and the empty text
    // hides.
    model.openArchive(urlOf(files / "tree.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_FALSE(text->isVisible());
    EXPECT_EQ(find<QTableView>("archiveContentsTable")->model()->rowCount(), 1);
}

TEST_F(MainWindowTest, AnErrorIsShownInAnAlertThatClearsItWhenDismissed) {
    // A plain text file opened as an archive fails, and the model presents an error.
    model.openArchive(urlOf(files / "tree" / "a.txt"));
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(model.presentedError());
    QMessageBox* alert = nullptr;
    // The alert is searched for as a child of the window by object name. The test polls until it
    // is visible.
    ASSERT_TRUE(testing::processUntil([&] {
        alert = window.findChild<QMessageBox*>(QStringLiteral("errorAlert"));
        return alert != nullptr && alert->isVisible();
    }));
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("작업 안내"));
    EXPECT_EQ(alert->text(), model.presentedError()->message);
    // The engine's own words wait behind the details button.
    EXPECT_FALSE(model.presentedError()->detail.isEmpty());
    // The engine's detail goes into the detailed text, not the main text.
    EXPECT_EQ(alert->detailedText(), model.presentedError()->detail);
    QAbstractButton* confirm = nullptr;
    // Exactly one button has the accept role, and its text is the Korean for OK.
    for (QAbstractButton* button : alert->buttons()) {
        if (alert->buttonRole(button) == QMessageBox::AcceptRole) {
            EXPECT_EQ(confirm, nullptr) << "a second button to confirm";
            confirm = button;
        }
    }
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("확인"));
    confirm->click();
    // Clicking it clears the model's presented error.
    ASSERT_TRUE(testing::processUntil([this] { return !model.presentedError(); }));
}

TEST_F(MainWindowTest, AnItemNamedLikeMarkupIsShownAsItsName) {
    // The name contains markup characters. A message box left at `Qt::AutoText` would judge such
    // text as rich text and render the tag rather than show it.
    const fs::path named = files / "<img src=x>.zip";
    testing::writeFile(named, "not an archive");
    model.openArchive(urlOf(named));
    ASSERT_NO_FATAL_FAILURE(settle());
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(testing::processUntil([&] {
        alert = window.findChild<QMessageBox*>(QStringLiteral("errorAlert"));
        return alert != nullptr && alert->isVisible();
    }));
    EXPECT_TRUE(alert->text().contains(QStringLiteral("‘<img src=x>.zip’")))
        << alert->text().toStdString();
    // The alert quotes the name literally and uses plain text.
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
}

TEST_F(MainWindowTest, AnArchiveBeingOpenedSaysSoAtOnce) {
    model.openArchive(urlOf(files / "tree.zip"));
    // Before the event loop runs again: the change itself shows it.
    EXPECT_TRUE(find<QLabel>("readingArchive")->isVisible());
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_FALSE(find<QLabel>("readingArchive")->isVisible());
}

TEST_F(MainWindowTest, SizesShowInKoreanAndFoldersAreCounted) {
    // "thirteen byte" is 13 bytes, and tree holds only a.txt with "alpha", 5 bytes.
    testing::writeFile(files / "note.txt", "thirteen byte");
    model.addSources({urlOf(files / "note.txt"), urlOf(files / "tree")});
    auto* table = find<QTableView>("sourceFilesTable");
    const auto sizeAt = [table](int row) {
        // Column 2 of the sources table holds the size text.
        return table->model()->index(row, 2).data().toString();
    };
    EXPECT_EQ(sizeAt(0), QStringLiteral("13 바이트"));
    // A folder shows a measuring note until it has been measured, and the total then mentions that
    // too.
    EXPECT_EQ(sizeAt(1), QStringLiteral("크기 계산 중…"));
    EXPECT_EQ(find<QLabel>("sourcesTotal")->text(),
              QStringLiteral("합계 파일 크기 13 바이트 · 폴더 크기 계산 중…"));
    ASSERT_TRUE(testing::processUntil([this] { return !model.isMeasuringSources(); }));
    EXPECT_EQ(sizeAt(1), QStringLiteral("5 바이트"));
    // After measuring, the folder shows 5 bytes and the total is 13 + 5 = 18.
    EXPECT_EQ(find<QLabel>("sourcesTotal")->text(), QStringLiteral("합계 파일 크기 18 바이트"));
}

// Stands in for the desktop's default handler of local files.
class OpenedLocations : public QObject {
    Q_OBJECT
public:
    // URLs received, in order of arrival.
    QList<QUrl> opened;
public slots:
    // Registered by its name, `open`, through `setUrlHandler`. That requires it to be a slot,
    // hence `Q_OBJECT` and the moc include at the end of the file.
    void open(const QUrl& url) { opened.append(url); }
};

TEST_F(MainWindowTest, RevealOpensTheContainingFolderWhenNoFileManagerAnswers) {
    OpenedLocations handler;
    // `file:` URLs passed to `QDesktopServices::openUrl` go to the handler until it is unset.
    // Later tests get the default handling back.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &handler, "open");
    // This test runs without a file manager on any session bus.
    EXPECT_EQ(FileManagerReveal::reveal(files / "tree" / "a.txt"),
              FileManagerReveal::Outcome::folderOpened);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // Exactly one URL was opened: the folder containing a.txt, not the file itself.
    EXPECT_EQ(handler.opened, QList<QUrl>{urlOf(files / "tree")});
}

TEST_F(MainWindowTest, WhenNothingCanShowTheResultThePersonReadsWhereItIs) {
    // The offscreen platform has no default handler for folders, and no file manager answers.
    fs::create_directories(files / "out");
    model.openArchive(urlOf(files / "tree.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    // Extracts tree.zip into out. The result carries the path of the new folder.
    panels.openAnswers.push_back({files / "out"});
    model.chooseExtractionDestination();
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(model.result() && model.result()->path);
    // With no file manager and no folder handler, the reveal button ends in a note rather than in
    // a window.
    find<QPushButton>("revealResult")->click();
    QMessageBox* note = nullptr;
    ASSERT_TRUE(testing::processUntil([&] {
        note = window.findChild<QMessageBox*>(QStringLiteral("revealFailed"));
        return note != nullptr && note->isVisible();
    }));
    // The note names the item and then says where it is, with the full path of out in plain text.
    EXPECT_TRUE(note->text().startsWith(
        QStringLiteral("‘tree’의 위치를 파일 관리자로 열지 못했습니다.\n\n이 항목은 ")));
    EXPECT_TRUE(note->text().contains(QString::fromStdString((files / "out").string())));
    EXPECT_EQ(note->textFormat(), Qt::PlainText);
}

TEST_F(MainWindowTest, TabVisitsEveryControlInReadingOrderAndLeavesTheTables) {
    ASSERT_NO_FATAL_FAILURE(activate());
    addSelectedSources();
    // With a row selected, Tab passes through the sidebar, the list and each control once. The
    // tenth Tab wraps back to the start, so the list has 11 entries.
    const QStringList create{"workspace.create", "workspace.open",  "sourceFilesTable",
                             "addSources",       "removeSources",   "archiveFormat",
                             "compressionLevel", "performanceMode", "encryptArchive",
                             "createArchive",    "workspace.create"};
    EXPECT_EQ(focusChain("workspace.create", 10), create);
    // Shift+Backtab from the same start visits the same controls in reverse order.
    QStringList backwards = create;
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(focusChain("workspace.create", 10, Qt::Key_Backtab, Qt::ShiftModifier), backwards);
    // Ctrl+Tab leaves a table as well, as it leaves any control that might use Tab itself.
    EXPECT_EQ(focusChain("sourceFilesTable", 1, Qt::Key_Tab, Qt::ControlModifier),
              (QStringList{"sourceFilesTable", "addSources"}));

    // With an archive open, the open workspace's controls form a chain of 8 entries, which wraps
    // after seven Tabs.
    model.openArchive(urlOf(files / "tree.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(
        focusChain("workspace.create", 7),
        (QStringList{"workspace.create", "workspace.open", "chooseOtherArchive", "archiveSearch",
                     "archiveContentsTable", "testArchive", "extractArchive", "workspace.create"}));
}

TEST_F(MainWindowTest, EnterPressesTheFocusedButtonOrElseTheWorkspacesDefaultButton) {
    ASSERT_NO_FATAL_FAILURE(activate());
    // Focuses `focused`, clears the recorded panel requests and presses Return. Returns the title
    // of the last panel asked for, or an empty string when none was asked for.
    const auto panelAfterEnter = [this](const char* focused) {
        find(focused)->setFocus(Qt::TabFocusReason);
        panels.requests.clear();
        press(Qt::Key_Return);
        return panels.requests.empty() ? QString() : panels.requests.back().title;
    };
    // No items yet: Enter chooses them.
    EXPECT_EQ(panelAfterEnter("archiveFormat"), QStringLiteral("압축할 파일과 폴더 선택"));
    // With sources present, the default button becomes create. Enter on format, level or the list
    // now asks where to save.
    addSelectedSources();
    // A focused button takes Enter itself: add still opens the chooser.
    EXPECT_EQ(panelAfterEnter("addSources"), QStringLiteral("압축할 파일과 폴더 선택"));
    EXPECT_EQ(panelAfterEnter("compressionLevel"), QStringLiteral("압축파일 저장"));
    EXPECT_EQ(panelAfterEnter("sourceFilesTable"), QStringLiteral("압축파일 저장"));
    // A focused sidebar button is pressed, not the default one.
    EXPECT_EQ(panelAfterEnter("workspace.open"), QString());
    // Enter on the focused sidebar button switched to the open workspace and asked for no panel.
    EXPECT_EQ(model.mode(), WorkspaceMode::open);

    model.openArchive(urlOf(files / "tree.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    // In the entries, Enter opens the current file; with no current row it is the window's.
    EXPECT_EQ(panelAfterEnter("archiveContentsTable"), QString());
    // Enter on the entries opened the current file's copy and asked for no panel. The settle lets
    // that open finish.
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(opened.size(), 1U);
    // With no current row, Enter in the entries falls through to the window's default, which asks
    // where to extract.
    find<QTableView>("archiveContentsTable")->setCurrentIndex(QModelIndex());
    find("archiveContentsTable")->setFocus(Qt::OtherFocusReason);
    panels.requests.clear();
    press(Qt::Key_Return);
    ASSERT_FALSE(panels.requests.empty());
    EXPECT_EQ(panels.requests.back().title, QStringLiteral("압축을 풀 위치 선택"));
    // Enter on a focused test button runs the test and asks for no panel.
    EXPECT_EQ(panelAfterEnter("testArchive"), QString());
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(model.operationTitle(), QStringLiteral("압축파일 검사 중"));
}

TEST_F(MainWindowTest, TheKeyboardWaitsOnCancelWhileWorkRunsAndThenGoesBackToItsButton) {
    ASSERT_NO_FATAL_FAILURE(activate());
    model.openArchive(urlOf(files / "tree.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    // The button that started the work is disabled while it runs: Enter on it must not leave the
    // keyboard on the sidebar, where the next Enter would switch workspaces.
    engine->hold();
    // Return on test starts it with the engine held. The button disables, and the focus moves to
    // cancel instead of passing to the sidebar.
    find("testArchive")->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    ASSERT_TRUE(model.isBusy());
    EXPECT_EQ(QApplication::focusWidget(), find("cancelOperation"));
    engine->release();
    ASSERT_NO_FATAL_FAILURE(settle());
    // When the work ends, the focus returns to the button that started it.
    EXPECT_EQ(QApplication::focusWidget(), find("testArchive"));

    // Cancelled, "취소" is disabled as well; the keyboard still comes back to the button.
    engine->hold();
    engine->holdThroughStop();
    // The focus is back on test, so Return starts the second test.
    press(Qt::Key_Return);
    // The engine has seen the open and the first test, so a third call means the second test has
    // reached it.
    ASSERT_TRUE(engine->waitForCalls(3));
    // The focus is now on cancel, so the second Return asks to cancel.
    press(Qt::Key_Return);
    ASSERT_TRUE(model.isCancellationRequested());
    engine->release();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(model.progressMessage(), ArchiveViewModel::cancelledMessage);
    // Even after a cancellation, the focus returns to the test button.
    EXPECT_EQ(QApplication::focusWidget(), find("testArchive"));
}

TEST_F(MainWindowTest, DeleteAndBackspaceTakeTheSelectedItemsOffTheList) {
    ASSERT_NO_FATAL_FAILURE(activate());
    addSelectedSources();
    auto* table = find<QTableView>("sourceFilesTable");
    table->setFocus(Qt::TabFocusReason);
    // Delete removes the selected row 0, the tree folder. tree.zip is now first.
    press(Qt::Key_Delete);
    ASSERT_EQ(model.sources().size(), 2U);
    EXPECT_EQ(model.sources().front().path.filename(), "tree.zip");
    // Row 1 is now b.txt, and Backspace removes it.
    table->selectRow(1);
    press(Qt::Key_Backspace);
    ASSERT_EQ(model.sources().size(), 1U);
    EXPECT_EQ(model.sources().front().path.filename(), "tree.zip");
    // Only the list's own keys: elsewhere Delete removes nothing.
    table->selectRow(0);
    // With the focus outside the list, Delete removes no source, and the file on disk is
    // untouched.
    find("archiveFormat")->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Delete);
    EXPECT_EQ(model.sources().size(), 1U);
    EXPECT_TRUE(fs::exists(files / "b.txt"));
}

TEST_F(MainWindowTest, CtrlFFindsEscClearsAndTheWindowsCommandsPassTheSearchField) {
    ASSERT_NO_FATAL_FAILURE(activate());
    testing::writeFile(files / "tree" / "b.txt", "beta");
    // two.zip holds a.txt and b.txt at its root.
    ASSERT_EQ(testing::shell("cd " + testing::quoted(files / "tree") +
                             " && 7zz a -tzip -bd ../two.zip . >/dev/null"),
              0);
    model.openArchive(urlOf(files / "two.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    auto* search = find<QLineEdit>("archiveSearch");
    auto* entries = find<QTableView>("archiveContentsTable");
    find("workspace.open")->setFocus(Qt::TabFocusReason);
    // Ctrl+F moves the focus from the sidebar to the search field.
    press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), search);
    // Typing "b" filters the entries down to b.txt, one row.
    QTest::keyClicks(search, QStringLiteral("b"));
    EXPECT_EQ(model.searchText(), QStringLiteral("b"));
    EXPECT_EQ(entries->model()->rowCount(), 1);

    // Enter goes on to the results, not to "전체 풀기…".
    panels.requests.clear();
    // Return in the field moves the focus to the results and asks for no panel.
    press(Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), entries);
    EXPECT_TRUE(panels.requests.empty());
    // Esc clears the search, from the results or from the field.
    press(Qt::Key_Escape);
    // Escape from the results clears the search, and both rows are back.
    EXPECT_EQ(model.searchText(), QString());
    EXPECT_EQ(entries->model()->rowCount(), 2);
    // Escape pressed in the field clears both the model's search and the field's text.
    press(Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(search, QStringLiteral("a"));
    press(Qt::Key_Escape);
    EXPECT_EQ(model.searchText(), QString());
    EXPECT_EQ(search->text(), QString());

    // Ctrl+E is "전체 풀기…" even inside the field; Ctrl+A stays the field's.
    QTest::keyClicks(search, QStringLiteral("tx"));
    // Ctrl+A in the field selects the field's text and no table rows.
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(search->selectedText(), QStringLiteral("tx"));
    // Ctrl+E still reaches the window's extract-all command from inside the field.
    press(Qt::Key_E, Qt::ControlModifier);
    ASSERT_FALSE(panels.requests.empty());
    EXPECT_EQ(panels.requests.back().title, QStringLiteral("압축을 풀 위치 선택"));
}

TEST_F(MainWindowTest, ChosenRowsAreExtractedByTheMenuItsKeyAndTheContextMenu) {
    fs::create_directories(files / "two");
    testing::writeFile(files / "two" / "a.txt", "alpha");
    testing::writeFile(files / "two" / "b.txt", "bravo");
    ASSERT_EQ(testing::shell("cd " + testing::quoted(files / "two") +
                             " && 7zz a -tzip -bd ../two.zip . >/dev/null"),
              0);
    fs::create_directories(files / "out");
    model.openArchive(urlOf(files / "two.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_NO_FATAL_FAILURE(activate());
    QAction* item = menu.action(QStringLiteral("extractSelection"));
    ASSERT_NE(item, nullptr);
    // The item's shortcut is Ctrl+Shift+E. It stays disabled while no entry is chosen.
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    EXPECT_FALSE(item->isEnabled());

    auto* entries = find<QTableView>("archiveContentsTable");
    entries->setFocus(Qt::TabFocusReason);
    // Ctrl+A in the table chooses every row.
    press(Qt::Key_A, Qt::ControlModifier);
    // Ctrl+A in the table chooses both entries.
    EXPECT_EQ(model.selectedEntries(), (std::set<std::string>{"a.txt", "b.txt"}));
    // Clearing and then selecting row 1 leaves only b.txt chosen.
    entries->clearSelection();
    entries->selectRow(1);
    // Lets the selection reach the menu before its enabled state is checked.
    QApplication::processEvents();
    EXPECT_TRUE(item->isEnabled());
    panels.openAnswers.push_back({files / "out"});
    // The destination is out. The extraction makes a folder named after the archive, holding only
    // b.txt.
    press(Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(testing::treeSnapshot(files / "out"),
              (std::map<std::string, std::string>{{"two", "folder"}, {"two/b.txt", "file bravo"}}));

    // The table's context menu offers the same command on the rows under the pointer.
    entries->selectionModel()->select(entries->model()->index(0, 0),
                                      QItemSelectionModel::ClearAndSelect |
                                          QItemSelectionModel::Rows);
    // out/two now exists, so the next extraction goes to "two (2)".
    panels.openAnswers.push_back({files / "out"});
    QStringList offered;
    // Queued before the request so that it runs while the menu is shown. It records each action's
    // name, with " off" added for a disabled one. It then triggers extraction of the selection and
    // closes the menu.
    QTimer::singleShot(0, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == QStringLiteral("entryContextMenu") && top->isVisible()) {
                for (QAction* action : top->actions()) {
                    offered.append(action->objectName() +
                                   (action->isEnabled() ? QString() : QStringLiteral(" off")));
                }
                top->findChild<QAction*>(QStringLiteral("extractSelectionFromEntries"))->trigger();
                qobject_cast<QMenu*>(top)->close();
            }
        }
    });
    // Emits the request directly, at the centre of the current row.
    emit entries->customContextMenuRequested(entries->visualRect(entries->currentIndex()).center());
    ASSERT_NO_FATAL_FAILURE(settle());
    // Both commands were offered, both enabled. The new folder holds only a.txt, the row chosen
    // before the menu.
    EXPECT_EQ(offered, (QStringList{"extractSelectionFromEntries", "extractAllFromEntries"}));
    EXPECT_EQ(testing::treeSnapshot(files / "out" / "two (2)"),
              (std::map<std::string, std::string>{{"a.txt", "file alpha"}}));

    // Shift+F10 opens it from the keyboard.
    QString shown;
    // Records the menu's object name when it shows, then closes it.
    QTimer::singleShot(0, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == QStringLiteral("entryContextMenu") && top->isVisible()) {
                shown = top->objectName();
                top->close();
            }
        }
    });
    // Shift+F10 on the entries opens the same context menu.
    QTest::keyClick(entries, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(shown, QStringLiteral("entryContextMenu"));
}

TEST_F(MainWindowTest, DoubleClickOrEnterOnAFileOpensItsPrivateCopy) {
    model.openArchive(urlOf(files / "tree.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_NO_FATAL_FAILURE(activate());
    auto* entries = find<QTableView>("archiveContentsTable");
    const QPoint row = entries->visualRect(entries->model()->index(0, 0)).center();
    // A double-click is a click and then the second press.
    QTest::mouseClick(entries->viewport(), Qt::LeftButton, Qt::NoModifier, row);
    // Preceded by a single click, as in a real double-click. The double-click opens a.txt once.
    QTest::mouseDClick(entries->viewport(), Qt::LeftButton, Qt::NoModifier, row);
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_EQ(opened.size(), 1U);
    // The last engine call asked for a.txt alone.
    EXPECT_EQ(engine->calls().back().entries, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(testing::readFile(opened.back()), "alpha");
    // The copy lies one folder below the model's folder of opened copies.
    EXPECT_EQ(opened.back().parent_path().parent_path(), *model.openedCopiesFolder());

    entries->setFocus(Qt::TabFocusReason);
    entries->setCurrentIndex(entries->model()->index(0, 0));
    panels.requests.clear();
    // Return on the current row opens a second copy at a different path, with the same contents,
    // and asks for no panel.
    press(Qt::Key_Return);
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_EQ(opened.size(), 2U);
    EXPECT_NE(opened.back(), opened.front());
    EXPECT_EQ(testing::readFile(opened.back()), "alpha");
    EXPECT_TRUE(panels.requests.empty());
}

// Shift-JIS names: the window asks with a preview in the engine's own decoding, a page that
// cannot read them cannot be accepted, and the chosen one opens the archive; the menu item asks
// again for an archive that is shown, and Esc leaves it shown.
TEST_F(MainWindowTest, UnreadableNamesAskForACodePageWhosePreviewDecidesWhatOpens) {
    // The Python helper writes japan.zip with its names encoded in cp932. A decoder other than
    // cp932 cannot read them.
    ASSERT_EQ(testing::shell("cd " + testing::quoted(files) + " && python3 -c " +
                             testing::quoted(testing::legacyArchiveWriters +
                                             "legacy_zip('japan.zip', 'cp932', "
                                             "[('表/ソフト.txt', b'soft')])\n")),
              0);
    model.openArchive(urlOf(files / "japan.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    // Instead of an error, the window shows the code page dialog.
    auto* dialog = window.findChild<CodePageDialog*>(QStringLiteral("codePageDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(model.presentedError());
    auto* choice = dialog->findChild<QComboBox*>(QStringLiteral("codePageChoice"));
    auto* preview = dialog->findChild<QListWidget*>(QStringLiteral("codePagePreview"));
    auto* accept = dialog->findChild<QPushButton*>(QStringLiteral("codePageAccept"));
    ASSERT_TRUE(choice != nullptr && preview != nullptr && accept != nullptr);
    EXPECT_EQ(choice->accessibleName(), QStringLiteral("코드 페이지"));
    // The first page that reads every name is offered first.
    EXPECT_EQ(dialog->chosen(), QStringLiteral("cp932"));
    // The preview lists the single name as decoded in cp932.
    ASSERT_EQ(preview->count(), 1);
    EXPECT_EQ(preview->item(0)->text(), QStringLiteral("表/ソフト.txt"));
    EXPECT_TRUE(accept->isEnabled());

    // cp949 cannot read the name. The preview shows the unreadable placeholder and accept
    // disables.
    choice->setCurrentIndex(choice->findData(QStringLiteral("cp949")));
    EXPECT_EQ(preview->item(0)->text(), codePageTexts::unreadableName);
    EXPECT_FALSE(accept->isEnabled());
    choice->setCurrentIndex(choice->findData(QStringLiteral("cp932")));
    // Accepting cp932 reopens the archive. The last engine call asked for cp932, and the details
    // end with the name encoding.
    accept->click();
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(model.summary());
    EXPECT_EQ(model.summary()->entries.back().path, "表/ソフト.txt");
    EXPECT_EQ(engine->calls().back().namesEncoding, "cp932");
    EXPECT_EQ(window.windowTitle(), QStringLiteral("japan.zip — Marlet"));
    EXPECT_TRUE(find<QLabel>("archiveDetails")->text().endsWith(QStringLiteral(" · 이름 CP932")));

    QAction* reopen = menu.action(QStringLiteral("reopenWithCodePage"));
    ASSERT_NE(reopen, nullptr);
    // `validate` brings the menu's enabled states up to date before the check.
    menu.validate();
    ASSERT_TRUE(reopen->isEnabled());
    // The menu item asks again, with cp932 preselected. An event round is needed for the dialog to
    // appear.
    reopen->trigger();
    QApplication::processEvents();
    dialog = window.findChild<CodePageDialog*>(QStringLiteral("codePageDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->chosen(), QStringLiteral("cp932"));
    // Escape closes the question and leaves the archive shown as before.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(model.codePageQuestion());
    ASSERT_TRUE(model.summary());
    EXPECT_EQ(model.summary()->entries.back().path, "表/ソフト.txt");
}

TEST_F(MainWindowTest, MenusHaveMnemonicsAndF10OpensTheFirst) {
    ASSERT_NO_FATAL_FAILURE(activate());
    QMenuBar* bar = window.menuBar();
    // Matches a capital letter after an ampersand inside parentheses, such as "(&F)", and captures
    // the letter.
    const QRegularExpression mnemonic(QStringLiteral("\\(&([A-Z])\\)"));
    QSet<QChar> titleKeys;
    for (QAction* title : bar->actions()) {
        const QRegularExpressionMatch match = mnemonic.match(title->text());
        ASSERT_TRUE(match.hasMatch()) << title->text().toStdString();
        // Menu titles must not share a key, and the items within each menu must not either.
        EXPECT_FALSE(titleKeys.contains(match.captured(1).front())) << title->text().toStdString();
        titleKeys.insert(match.captured(1).front());
        QSet<QChar> itemKeys;
        for (QAction* item : title->menu()->actions()) {
            if (item->isSeparator() || item->objectName().isEmpty()) {
                continue; // the update items carry the update controller's own titles
            }
            const QRegularExpressionMatch itemMatch = mnemonic.match(item->text());
            ASSERT_TRUE(itemMatch.hasMatch()) << item->text().toStdString();
            EXPECT_FALSE(itemKeys.contains(itemMatch.captured(1).front()))
                << item->text().toStdString();
            itemKeys.insert(itemMatch.captured(1).front());
        }
    }
    // The first menu carries the application's name and the second is File, with their keys M and
    // F.
    EXPECT_EQ(bar->actions().front()->text(), QStringLiteral("Marlet(&M)"));
    EXPECT_EQ(bar->actions().at(1)->text(), QStringLiteral("파일(&F)"));

    find("workspace.create")->setFocus(Qt::TabFocusReason);
    // F10 makes the first menu active and opens it. It is closed afterwards so no popup outlives
    // the test.
    press(Qt::Key_F10);
    EXPECT_EQ(bar->activeAction(), bar->actions().front());
    ASSERT_TRUE(testing::processUntil([&] { return bar->actions().front()->menu()->isVisible(); }));
    bar->actions().front()->menu()->close();
}

TEST_F(MainWindowTest, TheTitleNamesTheArchiveTheWindowShows) {
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Marlet"));
    model.openArchive(urlOf(files / "tree.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("tree.zip — Marlet"));
    // The create workspace's title names no archive.
    model.setMode(WorkspaceMode::create);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Marlet"));
    model.setMode(WorkspaceMode::open);
    // A failed open leaves the title without a name.
    model.openArchive(urlOf(files / "tree" / "a.txt"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Marlet"));
}

TEST_F(MainWindowTest, TheStatusMarkIsACheckOnlyForWorkThatWasDone) {
    const auto mark = [this] {
        // The mark's state is read from its `iconName` property.
        return find("operationOutcome")->property("iconName").toString();
    };
    // Idle shows a circle, a success shows a check, a failure a warning and a cancellation a
    // cancel mark.
    EXPECT_EQ(mark(), QStringLiteral("draw-circle"));
    model.openArchive(urlOf(files / "tree.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(model.progressMessage(), QStringLiteral("압축파일을 열었습니다"));
    EXPECT_EQ(mark(), QStringLiteral("emblem-success"));

    model.openArchive(urlOf(files / "tree" / "a.txt"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(model.progressMessage(), ArchiveViewModel::failedMessage);
    EXPECT_EQ(mark(), QStringLiteral("emblem-warning"));

    // Cancelled before the engine started.
    model.openArchive(urlOf(files / "tree.zip"));
    // Cancelled right after the request, before the engine could start.
    model.cancel();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(model.progressMessage(), ArchiveViewModel::cancelledMessage);
    EXPECT_EQ(mark(), QStringLiteral("dialog-cancel"));

    // Starting a new archive takes the mark back to the circle.
    model.startNewArchive();
    EXPECT_EQ(mark(), QStringLiteral("draw-circle"));
}

TEST_F(MainWindowTest, ADragMarksTheWholeWorkspaceWhenTheDropAreaIsNotShown) {
    QMimeData data;
    data.setUrls({urlOf(files / "tree")});
    const auto drag = [&] {
        // Returns whether the window accepted the drag.
        QDragEnterEvent enter(QPoint(500, 400), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        return enter.isAccepted();
    };
    const auto leave = [&] {
        QDragLeaveEvent left;
        QApplication::sendEvent(&window, &left);
    };
    const auto marked = [this](const char* identifier) {
        // Reads the `targeted` property the named area sets while a drag is over it.
        return find(identifier)->property("targeted").toBool();
    };
    // Nothing to compress yet: the drop area itself is marked.
    ASSERT_TRUE(drag());
    // With no sources, the drop area is shown and takes the mark alone. Leaving clears it.
    EXPECT_TRUE(marked("dropArea"));
    EXPECT_FALSE(marked("workspaces"));
    leave();
    EXPECT_FALSE(marked("dropArea"));

    // With a source, the drop area is no longer shown, and the whole workspace area is marked
    // instead.
    model.addSources({urlOf(files / "tree.zip")});
    ASSERT_TRUE(drag());
    EXPECT_TRUE(marked("workspaces"));
    leave();
    EXPECT_FALSE(marked("workspaces"));

    // The open workspace also marks the whole workspace area.
    model.setMode(WorkspaceMode::open);
    ASSERT_TRUE(drag());
    EXPECT_TRUE(marked("workspaces"));
    QDropEvent drop(QPointF(500, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // A drop clears both marks.
    QApplication::sendEvent(&window, &drop);
    EXPECT_FALSE(marked("workspaces"));
    EXPECT_FALSE(marked("dropArea"));
}

} // namespace
} // namespace corvid::app

#include "MainWindowTest.moc"
