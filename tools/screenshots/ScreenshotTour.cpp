// marlet-screenshots FOLDER: shows the real main window on the display it is given (an X server,
// usually Xvfb), drives the model with the real engine through the states people see, and saves
// each as a PNG taken from the screen.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include "app/model/AppUpdateController.hpp"
#include "app/model/ArchiveViewModel.hpp"
#include "app/model/FileManagerCompressionController.hpp"
#include "app/ui/AppInformationController.hpp"
#include "app/ui/ApplicationMenu.hpp"
#include "app/ui/FileAndFolderChooser.hpp"
#include "app/ui/FileManagerProgressView.hpp"
#include "app/ui/Icons.hpp"
#include "app/ui/MainWindow.hpp"
#include "app/ui/QtFilePanels.hpp"
#include "app/ui/QtTranslations.hpp"
#include "app/ui/Style.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvid;
using namespace corvid::app;

// Answers the dialogs the tour opens from a script; `present`, when set, is shown each request
// first (the real dialog, to be photographed).
class TourPanels : public FilePanels {
public:
    // Each queued entry answers exactly one open call, taken from the front, so a test pushes an
    // answer right before the model call that should consume it.
    std::deque<std::vector<fs::path>> openAnswers;
    std::function<void(const FilePanelRequest&)> present;
    std::deque<fs::path> saveAnswers;
    // When `present` is set, it runs before the answer is picked, so the real dialog can be shown
    // and photographed while the model's call is still pending. Once the queue is empty, the empty
    // list it returns reads to the model as nothing chosen.
    std::vector<fs::path> open(const FilePanelRequest& request) override {
        if (present) {
            present(request);
        }
        if (openAnswers.empty()) {
            return {};
        }
        std::vector<fs::path> answer = openAnswers.front();
        openAnswers.pop_front();
        return answer;
    }
    // This works the same way as open, but an empty queue yields nullopt, a cancelled save. For
    // example, during the first chooseArchiveDestination call below, saveAnswers is still empty,
    // so the panel is shown and nothing is saved.
    std::optional<fs::path> save(const FilePanelRequest& request) override {
        if (present) {
            present(request);
        }
        if (saveAnswers.empty()) {
            return std::nullopt;
        }
        fs::path answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
};

// Keeps the Qt event loop running in 10 ms slices, with a 2 ms sleep between them, until `done`
// returns true or the time runs out (30 s by default). It never reports a timeout, so a late state
// only shows in the next picture or check.
void wait(const std::function<bool()>& done, int milliseconds = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

// Because the predicate is never true, wait always runs the full time. The result is a pause that
// still processes events, letting layouts and repaints finish.
void settle(int milliseconds = 300) {
    wait([] { return false; }, milliseconds);
}

// The main window's part of the screen, with whatever stands in front of it (an alert that
// reaches beyond the window included).
void shoot(const QWidget& window, const fs::path& file) {
    // Lets pending paints reach the screen before its pixels are read.
    settle();
    QScreen* screen = QGuiApplication::primaryScreen();
    // Starts from the window frame and grows it to the union with each visible alert, password
    // prompt or code page dialog. Other top-level windows are not added.
    QRect area = window.frameGeometry();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top != &window && top->isVisible() &&
            (top->objectName() == QLatin1String("errorAlert") ||
             top->objectName() == QLatin1String("passwordPrompt") ||
             top->objectName() == QLatin1String("codePageDialog"))) {
            area = area.united(top->frameGeometry());
        }
    }
    // Window id 0 grabs a region of the whole screen in screen coordinates, so anything drawn over
    // the window is captured too. For that reason the main window is kept at the origin.
    const QPixmap picture = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    // A picture that cannot be written ends the tour with status 1. Each saved path is printed on
    // stdout.
    if (!picture.save(QString::fromStdString(file.string()))) {
        std::fprintf(stderr, "could not save %s\n", file.c_str());
        std::exit(1);
    }
    std::printf("%s\n", file.c_str());
}

// Any nonzero shell status ends the program with 1, so no later step runs without the files it
// expects.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// A small archive with Hangul names, and the pieces for the other states.
fs::path makeFiles() {
    // The fixed folder under the temporary directory is emptied first, so files from an earlier
    // run do not end up in the pictures.
    const fs::path folder = fs::temp_directory_path() / "marlet-screenshots";
    fs::remove_all(folder);
    fs::create_directories(folder / "사진 2024" / "여행");
    // The embedded Python writes three zips: a deflated one with nested folders, a stored one, and
    // one with cp932 names and the UTF-8 flag bit cleared. In the stored zip, entry i holds byte
    // 65+i, so the first 64-byte runs of 'C' and 'E' (entries 03 and 05) are overwritten with 'Z',
    // damaging those two entries. The shell then makes a large store-only zip, a .zip that is
    // plain text, a 7z with encrypted headers, and source files including two hidden-style ones.
    run("cd '" + folder.string() +
        "' && python3 - <<'PY'\n"
        "import zipfile\n"
        "names = ['보고서.pdf', '회의록.docx', '예산안.xlsx', 'README.md', 'notes.txt']\n"
        "with zipfile.ZipFile('프로젝트 자료.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.mkdir('문서'); z.mkdir('사진'); z.mkdir('사진/여행'); z.mkdir('소스')\n"
        "    for i, name in enumerate(names):\n"
        "        z.writestr('문서/' + name, 'x' * (1000 * (i + 1)))\n"
        "    for i in range(12):\n"
        "        z.writestr('사진/여행/제주-%02d.jpg' % (i + 1), b'j' * (50000 + i * 7000))\n"
        "    for name in ['main.cpp', 'engine.cpp', 'engine.hpp', 'CMakeLists.txt', "
        "'빌드 안내.txt', 'LICENSE']:\n"
        "        z.writestr('소스/' + name, 'int main() {}\\n' * 40)\n"
        "    z.writestr('시작하기.txt', '안녕하세요')\n"
        "with zipfile.ZipFile('여행 사진.zip', 'w', zipfile.ZIP_STORED) as z:\n"
        "    for i in range(6):\n"
        "        z.writestr('여행/제주-%02d.jpg' % (i + 1), bytes([65 + i]) * 40000)\n"
        "data = bytearray(open('여행 사진.zip', 'rb').read())\n"
        "for letter in b'CE':\n"
        "    at = data.find(bytes([letter]) * 64)\n"
        "    data[at:at + 64] = b'Z' * 64\n"
        "open('여행 사진.zip', 'wb').write(bytes(data))\n"
        "class ShiftJis(zipfile.ZipInfo):\n"
        "    def _encodeFilenameFlags(self):\n"
        "        return self.filename.encode('cp932'), self.flag_bits & ~0x800\n"
        "with zipfile.ZipFile('거래처 자료.zip', 'w') as z:\n"
        "    for name in ['見積書/2024年度 見積書.xlsx', '見積書/納品書.pdf', "
        "'会議資料/議事録.docx', 'ソフト/表示設定.txt']:\n"
        "        z.writestr(ShiftJis(name), 'x' * 3000)\n"
        "    z.writestr('readme.txt', 'read me')\n"
        "PY\n"
        "head -c 402653184 /dev/zero > 큰파일.bin && 7zz a -tzip -mx0 -bd 큰압축.zip 큰파일.bin "
        ">/dev/null && rm 큰파일.bin && "
        "printf 'not an archive' > 손상된.zip && "
        "mkdir 명세서 && printf '급여' > 명세서/12월.txt && (cd 명세서 && 7zz a -bd -mhe=on "
        "-p'tour password' '../급여 명세서.7z' . >/dev/null) && "
        "for i in 1 2 3; do head -c $((i * 300000)) /dev/urandom > \"사진 2024/여행/사진-$i.jpg\"; "
        "done && printf '회의 내용' > 회의록.txt && head -c 1200000 /dev/urandom > 발표자료.pdf && "
        "printf 'finder' > '사진 2024/.DS_Store' && printf 'fork' > '사진 2024/여행/._사진-1.jpg'");
    // Every later path is built under this folder, and it is removed at the end.
    return folder;
}

// The model takes sources and archives as local-file URLs, the same form a drop delivers.
QUrl urlOf(const fs::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

} // namespace

// Exactly one argument is accepted, the output folder; any other count exits with 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: marlet-screenshots FOLDER\n");
        return 2;
    }
    QApplication::setOrganizationName(QStringLiteral("Marlet"));
    QApplication::setApplicationName(QStringLiteral("Marlet"));
    QApplication application(argc, argv);
    installQtTranslations();
    selectIconTheme();
    application.setStyleSheet(applicationStyleSheet());
    const fs::path output = fs::absolute(argv[1]);
    fs::create_directories(output);
    const fs::path files = makeFiles();

    // Settings are kept in an INI file inside the temporary folder, so the tour neither reads nor
    // changes stored preferences.
    QSettings settings(QString::fromStdString((files / "Marlet.conf").string()),
                       QSettings::IniFormat);
    TourPanels panels;
    // The same TourPanels instance goes to both the folder access and the model, so every chooser
    // or save panel they open is answered from the script.
    SandboxFileAccess folderAccess(settings, ArchiveEngineExecutionPolicy::direct, panels);
    ArchiveViewModel model(
        ArchiveViewModel::Dependencies{&settings, &panels, &folderAccess, nullptr});
    // The factory returns an empty pointer, so no updater object is ever made.
    AppUpdateController updates(ApplicationInfo::main(), [](const AppUpdateConfiguration&) {
        return std::unique_ptr<Updater>();
    });
    AppInformationController information;
    MainWindow window(model);
    ApplicationMenu menu(ApplicationMenu::Dependencies{
        &model, &updates, &information, &folderAccess, nullptr, nullptr, false, nullptr, nullptr});
    menu.install(*window.menuBar());
    // The window sits at the screen origin so its frame geometry, which shoot uses, lies inside
    // the screen.
    window.move(0, 0);
    window.show();
    // Grabbing before the platform window is exposed would capture nothing of it.
    wait([&window] { return window.windowHandle() && window.windowHandle()->isExposed(); });

    shoot(window, output / "1-create-empty.png");

    model.addSources(
        {urlOf(files / "사진 2024"), urlOf(files / "회의록.txt"), urlOf(files / "발표자료.pdf")});
    // Adding sources starts measuring them; the shot waits until measuring ends so their sizes are
    // shown.
    wait([&model] { return !model.isMeasuringSources(); });
    shoot(window, output / "2-create-sources.png");

    // Files dragged over the list: the workspace they will land in is outlined.
    QMimeData dragged;
    // A synthetic drag-enter is sent straight to the window and never followed by a drop. The
    // leave event below removes the outline again.
    dragged.setUrls({urlOf(files / "회의록.txt")});
    QDragEnterEvent enter(QPoint(500, 400), Qt::CopyAction, &dragged, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    shoot(window, output / "2-create-drag-over.png");
    QDragLeaveEvent leave;
    QApplication::sendEvent(&window, &leave);

    // The dialogs, as the model asks for them: a file and a folder chosen together in the
    // chooser, then the save panel with its proposed name, both in Korean.
    panels.present = [&window, &files, &output](const FilePanelRequest& request) {
        // Only a request for files and folders together is photographed as the chooser. Its start
        // folder is replaced with the tour folder so the created files are listed.
        if (request.chooseFiles && request.chooseFolders) {
            FilePanelRequest shown = request;
            shown.startFolder = files;
            FileAndFolderChooser chooser(shown, &window);
            chooser.show();
            // The view fills its rows after showing, so the code waits until the file row exists
            // before selecting.
            auto* items = chooser.findChild<QTreeView*>(FileAndFolderChooser::itemsIdentifier);
            // Searches column 0 of the root's rows and returns an invalid index when no name
            // matches.
            const auto rowNamed = [items](const QString& name) {
                const QModelIndex root = items->rootIndex();
                for (int row = 0; row < items->model()->rowCount(root); ++row) {
                    const QModelIndex index = items->model()->index(row, 0, root);
                    if (index.data().toString() == name) {
                        return index;
                    }
                }
                return QModelIndex();
            };
            wait([&] { return rowNamed(QStringLiteral("회의록.txt")).isValid(); });
            for (const QString& name :
                 {QStringLiteral("사진 2024"), QStringLiteral("회의록.txt")}) {
                // Select combined with Rows adds each row without clearing the previous one, so
                // both stay chosen.
                items->selectionModel()->select(rowNamed(name), QItemSelectionModel::Select |
                                                                    QItemSelectionModel::Rows);
            }
            items->setFocus();
            // The chooser is a local object, so it is photographed while `present` runs and
            // destroyed when it returns.
            shoot(window, output / "12-add-files-and-folders.png");
        } else if (!request.proposedName.isEmpty()) {
            // A request that carries a proposed name is treated as the save panel; any other
            // request shows nothing.
            SavePanelDialog dialog(request, &window);
            dialog.show();
            shoot(window, output / "13-save-panel.png");
        }
    };
    // With no answers queued, both calls show and photograph their dialog, then get nothing back.
    // `present` is cleared afterwards so later requests are answered without being shown.
    model.chooseSources();
    model.chooseArchiveDestination();
    panels.present = nullptr;

    // The banner after a creation: where the archive is, and what was left out of it.
    panels.saveAnswers.push_back(files / "새 압축파일.zip");
    // This time the queued path answers the save, so an archive is created from the sources added
    // earlier.
    model.chooseArchiveDestination();
    wait([&model] { return !model.isBusy(); });
    shoot(window, output / "18-create-banner.png");

    model.openArchive(urlOf(files / "프로젝트 자료.zip"));
    wait([&model] { return !model.isBusy(); });
    shoot(window, output / "3-open-archive.png");

    model.setSearchText(QStringLiteral("제주"));
    shoot(window, output / "4-search.png");
    // A search looks through every folder and says how much it found.
    model.setSearchText(QStringLiteral("txt"));
    shoot(window, output / "41-search-count.png");
    model.setSearchText(QString());

    // One folder at a time, with the path to it; then its photos by size, largest first.
    auto* entries = window.findChild<QTableView*>(QStringLiteral("archiveContentsTable"));
    // The first row is made current so the picture shows a highlighted entry.
    model.showFolder("사진/여행");
    entries->setCurrentIndex(entries->model()->index(0, 0));
    shoot(window, output / "40-folder-view.png");
    entries->sortByColumn(2, Qt::DescendingOrder);
    shoot(window, output / "42-sorted-by-size.png");
    // Name order is restored so that rows 1 and 4 below are counted in name order.
    entries->sortByColumn(0, Qt::AscendingOrder);
    entries->clearSelection();

    // Chosen rows, their context menu, and the banner after extracting only them.
    model.showFolder("문서");
    for (const int row : {1, 4}) {
        entries->selectionModel()->select(entries->model()->index(row, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Scheduled before the signal, because the menu it opens may hold its own event loop until
    // closed. The timer fires inside that loop, takes the picture and closes the active popup, if
    // there is one.
    QTimer::singleShot(500, [&window, &output] {
        shoot(window, output / "19-chosen-entries.png");
        if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            popup->close();
        }
    });
    // The signal is emitted at the centre of row 4, as a right click there would.
    emit entries->customContextMenuRequested(
        entries->visualRect(entries->model()->index(4, 0)).center());
    // The destination must exist before its path is queued as the chooser's answer.
    fs::create_directories(files / "선택 풀기");
    panels.openAnswers.push_back({files / "선택 풀기"});
    model.chooseSelectionDestination();
    wait([&model] { return !model.isBusy(); });
    shoot(window, output / "20-chosen-entries-extracted.png");
    entries->clearSelection();
    // An empty path returns to the archive's top folder before the next archive is opened.
    model.showFolder("");

    model.openArchive(urlOf(files / "큰압축.zip"));
    wait([&model] { return !model.isBusy(); });
    fs::create_directories(files / "풀기");
    panels.openAnswers.push_back({files / "풀기"});
    model.chooseExtractionDestination();
    // A value above 20% means the picture shows real progress. Unknown progress counts as 0, and a
    // finished job also ends the wait.
    wait([&model] { return model.progressFraction().value_or(0) > 0.2 || !model.isBusy(); });
    shoot(window, output / "5-operation-running.png");
    // The large archive gets a 120 s limit instead of the default 30 s.
    wait([&model] { return !model.isBusy(); }, 120000);
    shoot(window, output / "6-result-banner.png");

    model.openArchive(urlOf(files / "손상된.zip"));
    // This file holds only plain text, so opening it ends in the error alert.
    wait([&model] { return !model.isBusy(); });
    // With the engine's own words shown: the alert's details button pressed.
    settle();
    // Clicks every ActionRole button of the error alert before the picture is taken.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* alert = qobject_cast<QMessageBox*>(top);
            alert != nullptr && alert->objectName() == QLatin1String("errorAlert")) {
            for (QAbstractButton* button : alert->buttons()) {
                if (alert->buttonRole(button) == QMessageBox::ActionRole) {
                    button->click();
                }
            }
        }
    }
    shoot(window, output / "7-error-alert.png");
    // The alert is closed so it neither covers nor widens later pictures.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QLatin1String("errorAlert")) {
            top->close();
        }
    }

    // A damaged archive, extracted keeping what is intact: the banner names what was left out.
    model.openArchive(urlOf(files / "여행 사진.zip"));
    wait([&model] { return !model.isBusy(); });
    // This folder was created for the earlier extraction and is reused here.
    panels.openAnswers.push_back({files / "풀기"});
    // Entries 03 and 05, damaged when the files were made, are the ones the banner reports as left
    // out.
    model.chooseSalvageDestination();
    wait([&model] { return !model.isBusy(); });
    shoot(window, output / "21-salvage-banner.png");

    // An archive whose names are encrypted: its password asked for, then asked again after a
    // wrong one, saying why.
    const auto passwordPrompt = [] {
        // Returns the first visible prompt, or null while none is shown.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->objectName() == QLatin1String("passwordPrompt")) {
                return top;
            }
        }
        // The cast gives both returns the same QWidget* type, which lambda return type deduction
        // needs.
        return static_cast<QWidget*>(nullptr);
    };
    // It expects a prompt to be showing; it fills the field and presses confirm.
    const auto answer = [&](const QString& typed) {
        QWidget* prompt = passwordPrompt();
        prompt->findChild<QLineEdit*>(QStringLiteral("passwordField"))->setText(typed);
        prompt->findChild<QPushButton*>(QStringLiteral("confirmPassword"))->click();
    };
    model.openArchive(urlOf(files / "급여 명세서.7z"));
    wait([&] { return passwordPrompt() != nullptr; });
    shoot(window, output / "30-password-prompt.png");
    answer(QStringLiteral("wrong"));
    // The wait ends only once the model's request carries a problem text and the prompt is visible
    // again.
    wait([&] {
        return model.passwordRequest() && !model.passwordRequest()->problem.isEmpty() &&
               passwordPrompt() != nullptr;
    });
    // The right password is typed before the picture, so the field appears filled beside the
    // reason. The answer call below then submits it.
    passwordPrompt()
        ->findChild<QLineEdit*>(QStringLiteral("passwordField"))
        ->setText(QStringLiteral("tour password"));
    shoot(window, output / "31-password-wrong.png");
    answer(QStringLiteral("tour password"));
    // Opening is finished once the model is idle and has a summary.
    wait([&model] { return !model.isBusy() && model.summary().has_value(); });

    // A new archive with a password: the create button waits until it was typed the same twice.
    model.setMode(WorkspaceMode::create);
    // The first click turns encryption on so the two password fields can be used.
    window.findChild<QCheckBox*>(QStringLiteral("encryptArchive"))->click();
    auto* typed = window.findChild<QLineEdit*>(QStringLiteral("creationPassword"));
    auto* repeated = window.findChild<QLineEdit*>(QStringLiteral("creationPasswordRepeat"));
    typed->setText(QStringLiteral("tour password"));
    // The second field differs by one word, which produces the mismatch state.
    repeated->setText(QStringLiteral("tour passwd"));
    shoot(window, output / "32-create-password-mismatch.png");
    repeated->setText(QStringLiteral("tour password"));
    shoot(window, output / "33-create-password.png");
    // The second click turns encryption off again, and the mode returns to open for the next
    // archive.
    window.findChild<QCheckBox*>(QStringLiteral("encryptArchive"))->click();
    model.setMode(WorkspaceMode::open);

    // Names in Shift-JIS: the code page is asked for with a preview, then the names read so.
    model.openArchive(urlOf(files / "거래처 자료.zip"));
    // The model asks the code page question because the names lack the UTF-8 flag.
    wait([&model] { return !model.isBusy() && model.codePageQuestion().has_value(); });
    settle(500);
    // Without a window manager nothing places the dialog: it is put where one would.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QLatin1String("codePageDialog")) {
            // The dialog is centred on the main window.
            top->move(window.geometry().center() - top->rect().center());
        }
    }
    shoot(window, output / "50-code-page-choice.png");
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(top);
            dialog != nullptr && dialog->objectName() == QLatin1String("codePageDialog")) {
            // Accepting the dialog takes the code page it offers; the wait then lasts until the
            // names are read again.
            dialog->accept();
        }
    }
    wait([&model] { return !model.isBusy() && model.summary().has_value(); });
    shoot(window, output / "51-code-page-chosen.png");

    information.show(QStringLiteral("개인정보 처리 안내"),
                     QStringLiteral("Documentation/PRIVACY.md"), false);
    // windowFor can return null, and the window is moved only when one exists.
    if (QWidget* privacy = information.windowFor(QStringLiteral("Documentation/PRIVACY.md"))) {
        privacy->move(180, 60);
    }
    shoot(window, output / "8-privacy-document.png");

    // Every top-level window is hidden, the main window included, so the panel pictures show only
    // the panel. The main window is shown again before the last step.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        top->hide();
    }

    // "압축하기" from the file manager: the floating panel with a running job and two waiting,
    // then a failure that waits for the person.
    FileManagerCompressionController compression(folderAccess,
                                                 [] { return std::make_unique<EngineBackend>(); });
    FileManagerProgressView panel(compression);
    // The panel is handed to the controller after both exist.
    compression.setPanel(&panel);
    // A large zero file, plus a FIFO that cannot be compressed like a regular file and so gives
    // the failure later.
    run("cd '" + files.string() + "' && head -c 402653184 /dev/zero > 큰파일.bin && mkfifo 장치");
    // Three submissions are made, so the first runs and the other two wait; currentJob is the
    // first.
    compression.submit({files / "큰파일.bin"}, CompressionLevel::normal, 1);
    compression.submit({files / "사진 2024"}, CompressionLevel::normal, 1);
    compression.submit({files / "회의록.txt"}, CompressionLevel::normal, 1);
    FileManagerCompressionJob* job = compression.currentJob();
    wait([job] { return job->fraction().value_or(0) > 0.2 || job->isFinished(); });
    shoot(panel.window(), output / "9-file-manager-panel.png");
    // The running job is cancelled, and advance is called only after no work is active.
    job->cancel();
    wait([&compression] { return !compression.hasActiveWork(); }, 120000);
    compression.advance();
    // The FIFO is submitted alone, and the wait lasts until its job is finished, so the failure
    // state is in the picture.
    compression.submit({files / "장치"}, CompressionLevel::normal, 1);
    wait([&compression] { return compression.currentJob()->isFinished(); });
    shoot(panel.window(), output / "10-file-manager-failure.png");
    compression.advance();

    // "여기에 압축 풀기" from the file manager: the same panel extracting one archive of two.
    run("cd '" + files.string() +
        "' && head -c 805306368 /dev/zero > 여행.bin && 7zz a -tzip -mx0 -bd '여행 사진 2024.zip' "
        "여행.bin >/dev/null && rm 여행.bin && 7zz a -tzip -bd 회의록.zip 회의록.txt >/dev/null");
    // Both archives go in one submission; the first, the large one, is the job being watched.
    compression.submitExtractions({files / "여행 사진 2024.zip", files / "회의록.zip"}, 1);
    FileManagerCompressionJob* extraction = compression.currentJob();
    wait([extraction] {
        return extraction->fraction().value_or(0) > 0.2 || extraction->isFinished();
    });
    shoot(panel.window(), output / "60-file-manager-extracting.png");
    extraction->cancel();
    wait([&compression] { return !compression.hasActiveWork(); }, 120000);
    compression.advance();
    // The panel is hidden before the main window returns for the last step.
    panel.window().hide();

    // Last, because it is never undone: a quit that waits for a running extraction, with every
    // command but the cancel button disabled. The archive is large enough (1.5 GiB) for the
    // extraction to outlast the picture.
    window.show();
    run("cd '" + files.string() +
        "' && head -c 1610612736 /dev/zero > 백업.bin && 7zz a -tzip -mx0 -bd 백업.zip 백업.bin "
        ">/dev/null && rm 백업.bin");
    model.openArchive(urlOf(files / "백업.zip"));
    wait([&model] { return !model.isBusy(); });
    // Emptying the destination keeps earlier extracted files from meeting the new ones.
    fs::remove_all(files / "풀기");
    fs::create_directories(files / "풀기");
    panels.openAnswers.push_back({files / "풀기"});
    model.chooseExtractionDestination();
    wait([&model] { return model.progressFraction().has_value() || !model.isBusy(); });
    // Asking to close only once progress exists means the quit request lands while work is
    // running.
    model.setClosingAfterWork();
    shoot(window, output / "11-quit-waiting-for-work.png");
    // If the extraction has already ended, the picture cannot show the waiting quit, so the tour
    // fails with 1.
    if (!model.isBusy()) {
        std::fprintf(stderr, "the extraction ended before the quit could be shown waiting\n");
        return 1;
    }
    // The extraction is cancelled and the code waits for it, so the temporary folder can then be
    // removed.
    model.cancel();
    wait([&model] { return !model.isBusy(); }, 120000);

    fs::remove_all(files);
    return 0;
}
