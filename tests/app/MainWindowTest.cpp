// The real main window and menu on the offscreen platform, driven through the model with the real
// engine: identifiers, the toolbar and menu enabling rules, drops, the status bar, the banner and
// the alert.
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "EngineTestSupport.hpp"
#include "app/model/AppUpdateController.hpp"
#include "app/model/ArchiveViewModel.hpp"
#include "app/ui/AppInformationController.hpp"
#include "app/ui/ApplicationMenu.hpp"
#include "app/ui/ContentView.hpp"
#include "app/ui/FileManagerReveal.hpp"
#include "app/ui/MainWindow.hpp"

namespace corvid::app {
namespace {

namespace fs = std::filesystem;
using Policy = ArchiveEngineExecutionPolicy;

QUrl urlOf(const fs::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        files = fs::canonical(fileFolder.path());
        fs::create_directories(files / "tree");
        testing::writeFile(files / "tree" / "a.txt", "alpha");
        ASSERT_EQ(testing::shell("cd " + testing::quoted(files) +
                                 " && (cd tree && 7zz a -tzip -bd ../tree.zip . >/dev/null) && "
                                 "python3 -c \"import zipfile; zipfile.ZipFile('empty.zip', "
                                 "'w').close()\""),
                  0);
        menu.install(*window.menuBar());
        window.show();
    }

    void TearDown() override {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(top) != nullptr) {
                top->close();
            }
        }
    }

    void settle() {
        ASSERT_TRUE(testing::processUntil([this] { return !model.isBusy(); }));
        QApplication::processEvents();
    }

    void makeBigArchive() {
        ASSERT_EQ(testing::shell("cd " + testing::quoted(files) +
                                 " && head -c 268435456 /dev/zero > big.bin && "
                                 "7zz a -tzip -mx0 -bd big.zip big.bin >/dev/null"),
                  0);
    }

    template <typename Widget = QWidget>
    Widget* find(const char* identifier) {
        return window.findChild<Widget*>(QLatin1String(identifier));
    }

    testing::PrivateTemporaryDirectory temporary;
    testing::TemporaryFolder fileFolder;
    fs::path files;
    testing::TestSettings settings;
    testing::ScriptedPanels panels;
    SandboxFileAccess folderAccess{*settings, Policy::direct, panels};
    ArchiveViewModel model{ArchiveViewModel::Dependencies{
        settings.get(), &panels, &folderAccess,
        std::make_unique<ArchiveEngine>(std::nullopt, Policy::direct, testing::launcher)}};
    AppUpdateController updates{ApplicationInfo(), nullptr};
    AppInformationController information{std::nullopt, ApplicationInfo()};
    bool workStartedWhileAsking = false;
    std::vector<QString> questions;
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
    MainWindow window{model};
};

TEST_F(MainWindowTest, EveryControlHasItsIdentifierAndASpokenName) {
    EXPECT_EQ(window.objectName(), QStringLiteral("Corvid.main"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Marlet"));
    EXPECT_EQ(window.size(), QSize(1040, 720));
    EXPECT_EQ(window.minimumSize(), QSize(900, 620));
    EXPECT_EQ(window.toolbar().objectName(), QStringLiteral("Corvid.mainToolbar"));
    for (const char* identifier :
         {"sourceFilesTable", "addSources", "removeSources", "archiveFormat", "compressionLevel",
          "performanceMode", "createArchive", "archiveSearch", "archiveContentsTable",
          "extractArchive", "testArchive", "cancelOperation", "revealResult"}) {
        QWidget* control = find(identifier);
        ASSERT_NE(control, nullptr) << identifier;
        EXPECT_FALSE(control->accessibleName().isEmpty()) << identifier;
    }
    EXPECT_NE(find("operationStatus"), nullptr);
    EXPECT_FALSE(find<QLabel>("architecture")->text().isEmpty());
    EXPECT_EQ(ContentView::elapsedText(QDateTime::fromSecsSinceEpoch(0),
                                       QDateTime::fromSecsSinceEpoch(75 * 60)),
              QStringLiteral("75:00"));
    EXPECT_EQ(ContentView::elapsedText(QDateTime::fromSecsSinceEpoch(100),
                                       QDateTime::fromSecsSinceEpoch(50)),
              QStringLiteral("00:00"));
}

TEST_F(MainWindowTest, TheAddItemFollowsTheWorkspace) {
    const auto identifiers = [this] {
        QStringList names;
        for (QAction* item : window.toolbar().actions()) {
            if (!item->objectName().isEmpty()) {
                names.append(item->objectName());
            }
        }
        return names;
    };
    EXPECT_EQ(identifiers(),
              (QStringList{MainWindow::openItemIdentifier, MainWindow::addItemIdentifier}));
    model.setMode(WorkspaceMode::open);
    EXPECT_EQ(identifiers(), QStringList{MainWindow::openItemIdentifier});
    model.setMode(WorkspaceMode::create);
    EXPECT_EQ(identifiers(),
              (QStringList{MainWindow::openItemIdentifier, MainWindow::addItemIdentifier}));
}

TEST_F(MainWindowTest, ToolbarAndMenuDisableWhileBusyAndComeBackByThemselves) {
    ASSERT_NO_FATAL_FAILURE(makeBigArchive());
    model.openArchive(urlOf(files / "big.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_TRUE(menu.action(QStringLiteral("extractArchive"))->isEnabled());
    EXPECT_TRUE(menu.action(QStringLiteral("testArchive"))->isEnabled());
    EXPECT_FALSE(menu.action(QStringLiteral("addSources"))->isEnabled()); // open workspace
    EXPECT_FALSE(menu.action(QStringLiteral("cancelOperation"))->isEnabled());

    panels.openAnswers.push_back({files});
    menu.action(QStringLiteral("extractArchive"))->trigger();
    ASSERT_TRUE(model.isBusy());
    QApplication::processEvents();
    for (QAction* item : window.toolbar().actions()) {
        if (!item->objectName().isEmpty()) {
            EXPECT_FALSE(item->isEnabled()) << item->objectName().toStdString();
        }
    }
    for (const char* command :
         {"extractArchive", "testArchive", "openArchive", "newArchive", "resetPreferences"}) {
        EXPECT_FALSE(menu.action(QLatin1String(command))->isEnabled()) << command;
    }
    EXPECT_TRUE(menu.action(QStringLiteral("cancelOperation"))->isEnabled());
    EXPECT_TRUE(find<QPushButton>("cancelOperation")->isVisible());

    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_TRUE(menu.action(QStringLiteral("extractArchive"))->isEnabled());
    EXPECT_TRUE(menu.action(QStringLiteral("testArchive"))->isEnabled());
    EXPECT_TRUE(window.toolbar().actions().back()->isEnabled());
    EXPECT_FALSE(menu.action(QStringLiteral("cancelOperation"))->isEnabled());
    // The result banner offers to show the new folder; closing it clears the result.
    EXPECT_TRUE(find("resultBanner")->isVisible());
    EXPECT_TRUE(find<QPushButton>("revealResult")->isVisible());
    find<QToolButton>("closeResult")->click();
    EXPECT_FALSE(model.result());
    EXPECT_FALSE(find("resultBanner")->isVisible());
}

TEST_F(MainWindowTest, AQuitWaitingForWorkLeavesNoCommandEnabled) {
    model.openArchive(urlOf(files / "tree.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(find<QPushButton>("extractArchive")->isEnabled());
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
    ASSERT_NO_FATAL_FAILURE(makeBigArchive());
    model.openArchive(urlOf(files / "big.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    panels.openAnswers.push_back({files});
    model.chooseExtractionDestination();
    // Checked before the event loop runs again: a cancellation that lands before the engine
    // started may end the operation in the very next round of events.
    menu.action(QStringLiteral("cancelOperation"))->trigger();
    EXPECT_FALSE(menu.action(QStringLiteral("cancelOperation"))->isEnabled());
    auto* cancel = find<QPushButton>("cancelOperation");
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_EQ(cancel->text(), QStringLiteral("취소 중…"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(model.progressMessage(), ArchiveViewModel::cancelledMessage);
    EXPECT_FALSE(menu.action(QStringLiteral("cancelOperation"))->isEnabled());
}

TEST_F(MainWindowTest, ResetAsksAndDoesNothingWhenWorkStartedMeanwhile) {
    settings->setValue(QString::fromLatin1(SandboxFileAccess::storeKey),
                       QStringList{QString::fromStdString(files.string())});
    model.setLevel(CompressionLevel::maximum);
    workStartedWhileAsking = true;
    menu.action(QStringLiteral("resetPreferences"))->trigger();
    ASSERT_EQ(questions.size(), 1U);
    EXPECT_EQ(questions.front(), QStringLiteral("개인 설정을 초기화할까요?"));
    EXPECT_EQ(model.level(), CompressionLevel::maximum);
    EXPECT_FALSE(folderAccess.rememberedFolders().isEmpty());
    ASSERT_NO_FATAL_FAILURE(settle());

    workStartedWhileAsking = false;
    menu.action(QStringLiteral("resetPreferences"))->trigger();
    EXPECT_EQ(model.level(), CompressionLevel::normal);
    EXPECT_TRUE(folderAccess.rememberedFolders().isEmpty());
    EXPECT_EQ(questions.size(), 2U);
}

TEST_F(MainWindowTest, DroppedFilesGoToTheModelAndTheDropAreaShowsTheDrag) {
    QMimeData data;
    data.setUrls({urlOf(files / "tree"), urlOf(files / "tree.zip")});
    QDragEnterEvent enter(QPoint(500, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(window.content().isDropTargeted());
    QDropEvent drop(QPointF(500, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    EXPECT_FALSE(window.content().isDropTargeted());
    EXPECT_EQ(model.sources().size(), 2U);
    EXPECT_TRUE(find("sourceFilesTable")->isVisible());
    EXPECT_EQ(find<QTableView>("sourceFilesTable")->model()->rowCount(), 2);
    EXPECT_TRUE(find<QPushButton>("createArchive")->isEnabled());
}

TEST_F(MainWindowTest, EmptyArchiveAndEmptySearchSayWhy) {
    model.openArchive(urlOf(files / "empty.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    auto* text = find<QLabel>("entriesEmptyText");
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->text(), QStringLiteral("이 압축파일에는 항목이 없습니다."));
    model.setSearchText(QStringLiteral("x"));
    EXPECT_EQ(text->text(), QStringLiteral("검색 결과가 없습니다."));
    model.openArchive(urlOf(files / "tree.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_FALSE(text->isVisible());
    EXPECT_EQ(find<QTableView>("archiveContentsTable")->model()->rowCount(), 1);
}

TEST_F(MainWindowTest, AnErrorIsShownInAnAlertThatClearsItWhenDismissed) {
    model.openArchive(urlOf(files / "tree" / "a.txt"));
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(model.presentedError());
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(testing::processUntil([&] {
        alert = window.findChild<QMessageBox*>(QStringLiteral("errorAlert"));
        return alert != nullptr && alert->isVisible();
    }));
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("작업 안내"));
    EXPECT_EQ(alert->text(), model.presentedError()->message);
    // The engine's own words wait behind the details button.
    EXPECT_FALSE(model.presentedError()->detail.isEmpty());
    EXPECT_EQ(alert->detailedText(), model.presentedError()->detail);
    QAbstractButton* confirm = nullptr;
    for (QAbstractButton* button : alert->buttons()) {
        if (alert->buttonRole(button) == QMessageBox::AcceptRole) {
            EXPECT_EQ(confirm, nullptr) << "a second button to confirm";
            confirm = button;
        }
    }
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("확인"));
    confirm->click();
    ASSERT_TRUE(testing::processUntil([this] { return !model.presentedError(); }));
}

TEST_F(MainWindowTest, AnArchiveBeingOpenedSaysSoAtOnce) {
    model.openArchive(urlOf(files / "tree.zip"));
    // Before the event loop runs again: the change itself shows it.
    EXPECT_TRUE(find<QLabel>("readingArchive")->isVisible());
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_FALSE(find<QLabel>("readingArchive")->isVisible());
}

TEST_F(MainWindowTest, SizesShowInKoreanAndFoldersAreCounted) {
    testing::writeFile(files / "note.txt", "thirteen byte");
    model.addSources({urlOf(files / "note.txt"), urlOf(files / "tree")});
    auto* table = find<QTableView>("sourceFilesTable");
    const auto sizeAt = [table](int row) {
        return table->model()->index(row, 2).data().toString();
    };
    EXPECT_EQ(sizeAt(0), QStringLiteral("13 바이트"));
    EXPECT_EQ(sizeAt(1), QStringLiteral("크기 계산 중…"));
    EXPECT_EQ(find<QLabel>("sourcesTotal")->text(),
              QStringLiteral("합계 파일 크기 13 바이트 · 폴더 크기 계산 중…"));
    ASSERT_TRUE(testing::processUntil([this] { return !model.isMeasuringSources(); }));
    EXPECT_EQ(sizeAt(1), QStringLiteral("5 바이트"));
    EXPECT_EQ(find<QLabel>("sourcesTotal")->text(), QStringLiteral("합계 파일 크기 18 바이트"));
}

// Stands in for the desktop's default handler of local files.
class OpenedLocations : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

TEST_F(MainWindowTest, RevealOpensTheContainingFolderWhenNoFileManagerAnswers) {
    OpenedLocations handler;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &handler, "open");
    // This test runs without a file manager on any session bus.
    EXPECT_FALSE(FileManagerReveal::reveal(files / "tree" / "a.txt"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(handler.opened, QList<QUrl>{urlOf(files / "tree")});
}

} // namespace
} // namespace corvid::app

#include "MainWindowTest.moc"
