// The dialogs a person answers, on the offscreen platform, driven with keys and clicks as a person
// drives them: the chooser of files and folders, the save panel, and Qt's own dialogs in Korean.
#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "app/ui/FileAndFolderChooser.hpp"
#include "app/ui/QtFilePanels.hpp"
#include "app/ui/QtTranslations.hpp"

namespace corvid::app {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

// Sends the press and then the release straight to `widget` through `sendEvent`. This skips both
// focus routing and the event queue, so the handlers have run by the time the call returns. The
// next line of a test can then check the result without processing events first.
void press(QWidget& widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(&widget, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(&widget, &up);
}

// Builds one left-button event at `where`, given in the widget's own coordinates. The global
// position comes from `mapToGlobal`, so a handler that reads either coordinate sees the same spot.
// The left button is passed both as the button that acts and as the set of held buttons.
void mouse(QWidget& widget, QEvent::Type type, const QPoint& where) {
    QMouseEvent event(type, where, widget.mapToGlobal(where), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// Each test gets a fresh temporary folder holding one folder with a subfolder, one text file and
// one file with a Korean name. `open` stores the new chooser's list view and name field in `items`
// and `names`. The helpers `row`, `waitForListing` and `doubleClick` then act on that chooser.
class FileAndFolderChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // `canonical` resolves links and relative parts of the temporary location. Paths built
        // from `folder` can then be compared for equality with the paths the chooser reports.
        folder = fs::canonical(temporary.path());
        // `create_directories` makes Photos and Photos/2024 in one call. After `SetUp` the folder
        // lists three items: Photos, notes.txt and the Korean-named PDF.
        fs::create_directories(folder / "Photos" / "2024");
        testing::writeFile(folder / "Photos" / "a.jpg", "a");
        testing::writeFile(folder / "notes.txt", "notes");
        testing::writeFile(folder / "보고서.pdf", "report");
    }

    // A chooser showing `start`, with its listing read.
    std::unique_ptr<FileAndFolderChooser> open(const fs::path& start) {
        // The request asks for both files and folders and for several items at once. The first
        // test needs this to accept one folder and one file in a single answer.
        FilePanelRequest request;
        request.title = QStringLiteral("압축할 파일과 폴더 선택");
        request.prompt = QStringLiteral("추가");
        request.chooseFolders = true;
        request.multipleSelection = true;
        request.startFolder = start;
        // The chooser is shown before its controls are looked up and before the listing is
        // awaited.
        auto chooser = std::make_unique<FileAndFolderChooser>(request);
        chooser->show();
        // Each call overwrites `items` and `names`. They therefore point into the chooser returned
        // by the latest `open` and are valid only while it lives.
        items = control<QTreeView>(*chooser, FileAndFolderChooser::itemsIdentifier);
        names = control<QLineEdit>(*chooser, FileAndFolderChooser::namesIdentifier);
        // `EXPECT_TRUE` is used because a fatal assertion cannot stop a function that returns a
        // value. A listing that never arrives is recorded as a failure while the chooser is still
        // returned.
        EXPECT_TRUE(waitForListing(start));
        return chooser;
    }

    template <typename Widget>
    static Widget* control(QWidget& chooser, const QString& identifier) {
        // Looks up the child by object name and makes two checks. The control must exist, and it
        // must carry an accessible name unless it is a `QLabel`. The identifier is streamed into
        // both failure messages so the report names the control.
        auto* found = chooser.findChild<Widget*>(identifier);
        EXPECT_NE(found, nullptr) << identifier.toStdString();
        // A label speaks its text; every other control needs a spoken name.
        EXPECT_FALSE(found == nullptr ||
                     (qobject_cast<QLabel*>(found) == nullptr && found->accessibleName().isEmpty()))
            << identifier.toStdString();
        return found;
    }

    // The list shows every item of `shown` (the file system model reads in the background).
    bool waitForListing(const fs::path& shown) {
        // Counts what `directory_iterator` yields, which is every entry except "." and "..". At
        // `folder` the count is 3; in Photos it is 2 (a.jpg and 2024).
        std::size_t expected = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(shown)) {
            ++expected;
        }
        // Processes events until the row count under the view's root equals the count on disk. The
        // view's model fills its rows later, so the rows cannot be checked straight after showing
        // or entering a folder.
        return testing::processUntil([&] {
            return static_cast<std::size_t>(items->model()->rowCount(items->rootIndex())) ==
                   expected;
        });
    }

    // Searches the root's children linearly, comparing the display text of column 0. With no match
    // it records a non-fatal failure and returns an invalid index, so the test goes on with a row
    // that selects nothing.
    QModelIndex row(const QString& name) const {
        const QModelIndex root = items->rootIndex();
        for (int index = 0; index < items->model()->rowCount(root); ++index) {
            const QModelIndex candidate = items->model()->index(index, 0, root);
            if (candidate.data().toString() == name) {
                return candidate;
            }
        }
        ADD_FAILURE() << "no row " << name.toStdString();
        return {};
    }

    // Item views take mouse input on their viewport, so the events go there, at the centre of the
    // row's rectangle in viewport coordinates.
    void doubleClick(const QModelIndex& index) {
        QWidget& area = *items->viewport();
        const QPoint where = items->visualRect(index).center();
        // Replays the four events a real double-click produces: press, release, double-click,
        // release.
        mouse(area, QEvent::MouseButtonPress, where);
        mouse(area, QEvent::MouseButtonRelease, where);
        mouse(area, QEvent::MouseButtonDblClick, where);
        mouse(area, QEvent::MouseButtonRelease, where);
    }

    // Reads the label's text afresh on each call. `control` also checks that the label exists.
    QString message(FileAndFolderChooser& chooser) {
        return control<QLabel>(chooser, FileAndFolderChooser::messageIdentifier)->text();
    }

    // `temporary` owns the folder on disk. It is declared first, so it is destroyed last, after
    // the pointers and the path.
    testing::TemporaryFolder temporary;
    fs::path folder;
    // These point at child widgets owned by the chooser, not by the fixture.
    QTreeView* items = nullptr;
    QLineEdit* names = nullptr;
};

TEST_F(FileAndFolderChooserTest, AFileAndAFolderSelectedTogetherAreAddedWithEnter) {
    const auto chooser = open(folder);
    for (const QString& identifier :
         {FileAndFolderChooser::locationIdentifier, FileAndFolderChooser::upIdentifier,
          FileAndFolderChooser::homeIdentifier, FileAndFolderChooser::hiddenIdentifier,
          FileAndFolderChooser::cancelIdentifier}) {
        // Called only for its checks: each listed control must exist and carry a spoken name.
        control<QWidget>(*chooser, identifier);
    }
    // Focus must already be in the name field right after showing.
    EXPECT_EQ(QApplication::focusWidget(), names) << "typing a path needs no click first";
    // With nothing selected or typed, the accept button starts disabled.
    EXPECT_FALSE(
        control<QPushButton>(*chooser, FileAndFolderChooser::acceptIdentifier)->isEnabled());
    // `Select` adds to the selection rather than replacing it. After both calls the name field
    // lists both names, each in quotes, separated by a space, in the order they were selected.
    items->selectionModel()->select(row(QStringLiteral("Photos")),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    items->selectionModel()->select(row(QStringLiteral("보고서.pdf")),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(names->text(), QStringLiteral("\"Photos\" \"보고서.pdf\""));
    EXPECT_TRUE(
        control<QPushButton>(*chooser, FileAndFolderChooser::acceptIdentifier)->isEnabled());
    // Return in the name field accepts a folder and a file together.
    press(*names, Qt::Key_Return);
    EXPECT_EQ(chooser->result(), QDialog::Accepted);
    // `chosen` holds absolute paths in the order of the selection.
    EXPECT_EQ(chooser->chosen(), (Paths{folder / "Photos", folder / "보고서.pdf"}));
}

TEST_F(FileAndFolderChooserTest, TypedNamesAreAddedOrEnteredOrRefusedInPlace) {
    // Each case opens a fresh chooser, so what one case enters or types cannot reach the next.
    // `shown` and `message` matter only for cases whose `chosen` is empty.
    const struct {
        QString typed;
        Paths chosen;    // empty: the dialog stays open
        fs::path shown;  // the folder shown afterwards, when it stays open
        QString message; // part of the sentence shown, when it stays open
    } cases[] = {
        {QStringLiteral("notes.txt"), {folder / "notes.txt"}, {}, {}},
        // A folder's name or whole path adds the folder: typing it is choosing it.
        {QStringLiteral("Photos"), {folder / "Photos"}, {}, {}},
        {QString::fromStdString((folder / "Photos" / "a.jpg").string()),
         {folder / "Photos" / "a.jpg"},
         {},
         {}},
        {QStringLiteral("\"notes.txt\" \"Photos/2024\""),
         {folder / "notes.txt", folder / "Photos" / "2024"},
         {},
         {}},
        // A name ending in "/", or "..", points into a folder: it is entered.
        {QStringLiteral("Photos/"), {}, folder / "Photos", {}},
        {QStringLiteral(".."), {}, folder.parent_path(), {}},
        // A name that names nothing keeps the dialog open and says so.
        {QStringLiteral("없는 파일.txt"),
         {},
         folder,
         QStringLiteral("‘없는 파일.txt’ 항목을 찾을 수 없습니다")},
        {QStringLiteral("\"notes.txt\" \"gone\""), {}, folder, QStringLiteral("‘gone’ 항목을")},
        {QStringLiteral("notes.txt/"), {}, folder, QStringLiteral("폴더를 열 수 없습니다")},
    };
    // The structured binding calls the fourth field `sentence`.
    for (const auto& [typed, chosen, shown, sentence] : cases) {
        SCOPED_TRACE(typed.toStdString());
        const auto chooser = open(folder);
        // The text is set in one step rather than typed key by key; only the Return press is a key
        // event.
        names->setText(typed);
        press(*names, Qt::Key_Return);
        // A non-empty `chosen` means the dialog must have accepted with exactly those paths.
        if (!chosen.empty()) {
            EXPECT_EQ(chooser->result(), QDialog::Accepted);
            EXPECT_EQ(chooser->chosen(), chosen);
            continue;
        }
        // A case that refuses, or that enters a folder, leaves the dialog visible, showing
        // `shown`.
        EXPECT_TRUE(chooser->isVisible());
        EXPECT_EQ(chooser->folder(), shown);
        // `QString::contains` with an empty argument is true. The entering cases, whose message is
        // empty, therefore check only the folder. The refusing cases must show the quoted part of
        // their sentence.
        EXPECT_TRUE(message(*chooser).contains(sentence)) << message(*chooser).toStdString();
    }
}

TEST_F(FileAndFolderChooserTest, InTheListAFolderIsEnteredAndAFileAdded) {
    // With the keyboard: Enter on a folder enters it, Backspace goes back up, Enter on a file
    // adds it. The dialog's default button must not add the folder on the same key.
    auto chooser = open(folder);
    // Focus goes to the list so that Return reaches the view and not the name field. This is the
    // case where the dialog's default button could otherwise accept the folder.
    items->setFocus();
    items->setCurrentIndex(row(QStringLiteral("Photos")));
    // Return on a folder row enters it. The dialog stays open and shows Photos.
    press(*items, Qt::Key_Return);
    EXPECT_TRUE(chooser->isVisible());
    EXPECT_EQ(chooser->folder(), folder / "Photos");
    // This is fatal on failure because the next steps look up rows of the new listing.
    ASSERT_TRUE(waitForListing(folder / "Photos"));
    // Backspace in the list goes up to the parent folder.
    press(*items, Qt::Key_Backspace);
    EXPECT_EQ(chooser->folder(), folder);
    ASSERT_TRUE(waitForListing(folder));
    // Once the listing is back, the current row moves to a file. Return on it accepts that file
    // alone.
    items->setCurrentIndex(row(QStringLiteral("notes.txt")));
    press(*items, Qt::Key_Return);
    EXPECT_EQ(chooser->result(), QDialog::Accepted);
    EXPECT_EQ(chooser->chosen(), (Paths{folder / "notes.txt"}));

    // With the mouse: a double-click does the same.
    chooser = open(folder);
    // The reassignment destroyed the earlier chooser, and `open` has updated `items` and `names`.
    // A double-click on a folder enters it.
    doubleClick(row(QStringLiteral("Photos")));
    EXPECT_EQ(chooser->folder(), folder / "Photos");
    ASSERT_TRUE(waitForListing(folder / "Photos"));
    // A double-click on a file accepts it, the way Return does.
    doubleClick(row(QStringLiteral("a.jpg")));
    EXPECT_EQ(chooser->result(), QDialog::Accepted);
    EXPECT_EQ(chooser->chosen(), (Paths{folder / "Photos" / "a.jpg"}));
}

// Each test opens a save dialog over its own empty folder. The fixture keeps the dialog's name
// field in `field` for `type`.
class SavePanelTest : public ::testing::Test {
protected:
    void SetUp() override { folder = fs::canonical(temporary.path()); }

    // Builds the dialog from `saveArchive` with the format's suffix, the proposed name and the
    // test folder, and shows it.
    std::unique_ptr<SavePanelDialog> open(const QString& suffix, const QString& proposed) {
        auto dialog = std::make_unique<SavePanelDialog>(
            FilePanelRequest::saveArchive(suffix, proposed, folder));
        dialog->show();
        // `fileNameEdit` is the object name Qt's widget-based file dialog gives its name field.
        field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        EXPECT_NE(field, nullptr);
        return dialog;
    }

    // Types `name` into the name field and presses Enter.
    void type(const QString& name) {
        // Focus goes to the field first, where a person's typing would put it. The text is then
        // set in one step and Return is sent.
        field->setFocus();
        field->setText(name);
        press(*field, Qt::Key_Return);
    }

    testing::TemporaryFolder temporary;
    fs::path folder;
    QLineEdit* field = nullptr;
};

TEST_F(SavePanelTest, ANameTypedWithoutExtensionGetsTheFormatsOne) {
    // Each case opens a new dialog, checks the proposed name, types a name and checks the single
    // path returned.
    const struct {
        QString suffix;
        QString typed;
        std::string saved;
    } cases[] = {
        {QStringLiteral("zip"), QStringLiteral("backup"), "backup.zip"},
        {QStringLiteral("7z"), QStringLiteral("백업"), "백업.7z"},
        // A name typed with an extension is kept as typed.
        {QStringLiteral("zip"), QStringLiteral("backup.7z"), "backup.7z"},
        {QStringLiteral("zip"), QStringLiteral("backup.zip"), "backup.zip"},
    };
    for (const auto& [suffix, typed, saved] : cases) {
        SCOPED_TRACE(typed.toStdString());
        // The proposed name is a fixed Korean stem plus "." and the suffix, for example the stem
        // followed by ".zip".
        const auto dialog = open(suffix, QStringLiteral("새 압축파일.") + suffix);
        EXPECT_EQ(field->text(), QStringLiteral("새 압축파일.") + suffix);
        type(typed);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        // `selectedFiles` is one absolute path in the test folder. For example, suffix zip and
        // typed "backup" give folder/backup.zip. Typed "backup.7z" under suffix zip stays
        // backup.7z.
        EXPECT_EQ(dialog->selectedFiles(),
                  QStringList{QString::fromStdString((folder / saved).string())});
    }
}

TEST_F(SavePanelTest, ATakenNameIsRefusedInsideThePanelWithTheNextFreeName) {
    // Both backup.zip and backup (2).zip exist. The next free name therefore skips (2) and becomes
    // backup (3).zip.
    testing::writeFile(folder / "backup.zip", "mine");
    testing::writeFile(folder / "backup (2).zip", "mine too");
    const auto dialog = open(QStringLiteral("zip"), QStringLiteral("backup.zip"));
    QString alert;
    // Queues a zero-delay timer that runs in the next round of processed events. If the alert runs
    // its own event loop, that round happens while it is shown. The timer finds the alert by
    // object name among the top-level widgets, records its text and informative text joined by a
    // space, and accepts it.
    const auto answerAlert = [&alert] {
        QTimer::singleShot(0, [&alert] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(top);
                    box != nullptr && box->objectName() == QLatin1String("nameTakenAlert")) {
                    alert = box->text() + QLatin1Char(' ') + box->informativeText();
                    box->accept();
                }
            }
        });
    };
    // The timer is queued before typing because `type` returns only after the Return press has
    // been handled.
    answerAlert();
    type(QStringLiteral("backup"));
    // The refused name keeps the panel open and unaccepted.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    // The alert names backup.zip even though "backup" was typed. The suffix is added before the
    // name is checked.
    EXPECT_TRUE(alert.startsWith(SavePanelDialog::takenMessage(QStringLiteral("backup.zip"))))
        << alert.toStdString();
    EXPECT_TRUE(alert.contains(QStringLiteral("‘backup (3).zip’"))) << alert.toStdString();
    // After the refusal the field holds the next free name, so a second Return takes it.
    EXPECT_EQ(field->text(), QStringLiteral("backup (3).zip"));

    // The proposed name is taken with a second Enter; nothing was written meanwhile.
    press(*field, Qt::Key_Return);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->selectedFiles(),
              QStringList{QString::fromStdString((folder / "backup (3).zip").string())});
    // Only the two files from the start are in the folder. Accepting the panel created nothing,
    // and the taken file keeps its contents.
    EXPECT_EQ(testing::folderNames(folder),
              (std::vector<std::string>{"backup (2).zip", "backup.zip"}));
    EXPECT_EQ(testing::readFile(folder / "backup.zip"), "mine");
}

TEST(QtTranslationsTest, QtsOwnDialogsSpeakKorean) {
    // On failure the catalogue location is printed, to tell where the translations were looked
    // for.
    ASSERT_TRUE(installQtTranslations()) << qtTranslationCatalogue();
    // The texts of the standard buttons come from Qt's own translation catalogue. They are Korean
    // only when that catalogue is installed.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Marlet"), QStringLiteral("문장"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("확인"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("취소"));

    QFileDialog dialog;
    // Without this option the platform could show a native dialog, which has no `QDialogButtonBox`
    // child to find.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("취소"));
    // The Save text carries its mnemonic as a parenthesised letter after the word, since a Korean
    // word has no Latin letter to underline.
    EXPECT_EQ(buttons->button(QDialogButtonBox::Save)->text(), QStringLiteral("저장(&S)"));
}

} // namespace
} // namespace corvid::app
