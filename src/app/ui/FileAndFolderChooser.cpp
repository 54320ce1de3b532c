/*
 * Provides a dialog that picks files and folders together. It has a location field with up and
 * home buttons, a list over a QFileSystemModel seen through FileListColumns, a names field and a
 * hidden-items checkbox. showFolder is the single place that changes folder_ and resets the
 * selection and the names, and both PathCompleters read folder_ by reference, so completions
 * follow the folder shown. Selecting rows writes the selection into the names field. accept either
 * takes that selection unchanged or parses the typed text through typedItems, then enters a folder
 * or checks existence before storing chosen_. eventFilter turns Enter and Backspace in the list,
 * the location field and the completion popups into these actions instead of the default button.
 */
#include "app/ui/FileAndFolderChooser.hpp"

#include <algorithm>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>

#include "app/ui/FileListColumns.hpp"
#include "core/FileLocation.hpp"

namespace corvid::app {
namespace fs = std::filesystem;

// Texts of the chooser, in one place.
namespace texts {
const QString location = QStringLiteral("위치(&L):");
const QString locationName = QStringLiteral("위치");
const QString up = QStringLiteral("상위 폴더로 (Alt+↑)");
const QString upName = QStringLiteral("상위 폴더");
const QString home = QStringLiteral("홈 폴더로 (Alt+Home)");
const QString homeName = QStringLiteral("홈 폴더");
const QString items = QStringLiteral("파일과 폴더");
const QString names = QStringLiteral("이름(&N):");
const QString namesName = QStringLiteral("추가할 이름");
const QString showHidden = QStringLiteral("숨긴 항목 보기(&H)");
const QString showHiddenName = QStringLiteral("숨긴 항목 보기");
const QString accept = QStringLiteral("추가");
const QString cancel = QStringLiteral("취소");
const QString hint = QStringLiteral(
    "폴더는 두 번 누르거나 Enter를 눌러 열고, 선택한 뒤 ‘추가’를 누르면 폴더째 추가합니다. 이름 "
    "칸에 경로를 입력해도 됩니다.");
QString missing(const QString& name) {
    return QStringLiteral("‘%1’ 항목을 찾을 수 없습니다. 이름을 확인해 주세요.").arg(name);
}
QString notAFolder(const QString& path) {
    return QStringLiteral("‘%1’ 폴더를 열 수 없습니다. 위치를 확인해 주세요.").arg(path);
}
} // namespace texts

namespace {

// Goes through the path's narrow string, which fromStdString reads as UTF-8.
QString textOf(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// A typed name as a location: "~" is the home folder, a relative name lies in `folder`.
fs::path locationOf(const QString& name, const fs::path& folder) {
    // For example, in folder /home/a, "~/Music" becomes the home path plus "/Music", and "Photos"
    // becomes /home/a/Photos. "~user" is not expanded, so it stays relative and becomes
    // /home/a/~user.
    QString expanded = name;
    if (name == QLatin1String("~") || name.startsWith(QLatin1String("~/"))) {
        expanded = QDir::homePath() + name.mid(1);
    }
    const fs::path path = expanded.toStdString();
    return FileLocation::standardized(path.is_absolute() ? path : folder / path);
}

// Completes names in the folder shown as well as whole paths: Qt's completer over the file
// system model knows only absolute paths.
class PathCompleter : public QCompleter {
public:
    PathCompleter(QFileSystemModel* model, const fs::path& folder, QObject* parent)
        : QCompleter(model, parent), folder_(folder) {}

    // The completer matches path segments from the model's root, so relative text is first made
    // absolute by prefixing the folder shown.
    QStringList splitPath(const QString& path) const override {
        if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('~'))) {
            // A trailing "/" typed by the person is appended again, so the completer lists the
            // folder's children rather than matching the folder's own name.
            return QCompleter::splitPath(
                textOf(locationOf(path, folder_)) +
                (path.endsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString()));
        }
        return QCompleter::splitPath(textOf(folder_) + QLatin1Char('/') + path);
    }

    // Gives a completion back in the same form it was typed. In /home/a, typing "Ph" completes to
    // /home/a/Photos, and the field receives "Photos".
    QString pathFromIndex(const QModelIndex& index) const override {
        const QString path = QCompleter::pathFromIndex(index);
        const QString prefix = textOf(folder_) + QLatin1Char('/');
        const auto* field = qobject_cast<const QLineEdit*>(widget());
        const bool typedRelative = field != nullptr &&
                                   !field->text().startsWith(QLatin1Char('/')) &&
                                   !field->text().startsWith(QLatin1Char('~'));
        if (typedRelative && path.startsWith(prefix)) {
            return path.mid(prefix.size());
        }
        return path;
    }

private:
    // Bound to the dialog's folder_, so each completion uses whatever folder showFolder last set;
    // the completer is a child of the dialog and goes with it.
    const fs::path& folder_;
};

// Accepts Return or keypad Enter; the keypad flag is masked out, so any other modifier such as
// Shift or Ctrl makes it not plain.
bool isPlainEnter(const QKeyEvent& key) {
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
           (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

} // namespace

FileAndFolderChooser::FileAndFolderChooser(const FilePanelRequest& request, QWidget* parent)
    : QDialog(parent), model_(new QFileSystemModel(this)), columns_(new FileListColumns(this)),
      location_(new QLineEdit(this)), up_(new QToolButton(this)), home_(new QToolButton(this)),
      items_(new QTreeView(this)), names_(new QLineEdit(this)),
      showHidden_(new QCheckBox(texts::showHidden, this)), message_(new QLabel(texts::hint, this)),
      buttons_(new QDialogButtonBox(this)) {
    setObjectName(identifier);
    setWindowTitle(request.title);
    setAccessibleName(request.title);
    setSizeGripEnabled(true);
    resize(760, 500);

    // Only what can be compressed is offered: files, folders and links to them, never devices,
    // sockets or pipes.
    model_->setReadOnly(true);
    model_->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot);

    auto* locationLabel = new QLabel(texts::location, this);
    locationLabel->setBuddy(location_);
    location_->setObjectName(locationIdentifier);
    location_->setAccessibleName(texts::locationName);
    // folder_ is still empty here; the completer reads it only when used, after showFolder has set
    // it at the end of the constructor.
    location_->setCompleter(new PathCompleter(model_, folder_, this));
    location_->installEventFilter(this);
    // The popup takes keyboard focus while it is open, so it needs its own filter for the Enter
    // handling in eventFilter.
    location_->completer()->popup()->installEventFilter(this);
    up_->setObjectName(upIdentifier);
    up_->setAccessibleName(texts::upName);
    up_->setToolTip(texts::up);
    up_->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
    up_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
    // up_ is disabled at the root by showFolder, so this never asks for the parent of "/".
    connect(up_, &QToolButton::clicked, this, [this] { showFolder(folder_.parent_path()); });
    home_->setObjectName(homeIdentifier);
    home_->setAccessibleName(texts::homeName);
    home_->setToolTip(texts::home);
    home_->setIcon(style()->standardIcon(QStyle::SP_DirHomeIcon));
    home_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Home));
    connect(home_, &QToolButton::clicked, this,
            [this] { showFolder(QDir::homePath().toStdString()); });

    items_->setObjectName(itemsIdentifier);
    items_->setAccessibleName(texts::items);
    columns_->setSourceModel(model_);
    // The list shows the proxy, so every index from items_ must be mapped through columns_ before
    // it is used with model_.
    items_->setModel(columns_);
    items_->hideColumn(FileListColumns::kindColumn);
    items_->setRootIsDecorated(false);
    items_->setItemsExpandable(false);
    items_->setUniformRowHeights(true);
    items_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    items_->setSelectionBehavior(QAbstractItemView::SelectRows);
    items_->setSelectionMode(request.multipleSelection ? QAbstractItemView::ExtendedSelection
                                                       : QAbstractItemView::SingleSelection);
    items_->setSortingEnabled(true);
    items_->sortByColumn(0, Qt::AscendingOrder);
    items_->header()->resizeSection(FileListColumns::nameColumn, 360);
    items_->header()->resizeSection(FileListColumns::sizeColumn, 100);
    items_->header()->resizeSection(FileListColumns::dateColumn, 170);
    items_->installEventFilter(this);
    // Double-click, never the style's single-click activation: one click selects a folder to add.
    connect(items_, &QAbstractItemView::doubleClicked, this, &FileAndFolderChooser::activate);
    // Rewrites the names field on each selection change, including when showFolder clears the
    // selection.
    connect(items_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FileAndFolderChooser::showSelectionAsNames);

    auto* namesLabel = new QLabel(texts::names, this);
    namesLabel->setBuddy(names_);
    names_->setObjectName(namesIdentifier);
    names_->setAccessibleName(texts::namesName);
    names_->setCompleter(new PathCompleter(model_, folder_, this));
    names_->completer()->popup()->installEventFilter(this);
    // Keeps the add button enabled only while the names field holds non-blank text.
    connect(names_, &QLineEdit::textChanged, this, &FileAndFolderChooser::updateAcceptButton);

    showHidden_->setObjectName(hiddenIdentifier);
    showHidden_->setAccessibleName(texts::showHiddenName);
    connect(showHidden_, &QCheckBox::toggled, this, [this](bool shown) {
        // Hidden entries are added to the same filter only while the box is checked.
        model_->setFilter(shown ? QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                : QDir::AllEntries | QDir::NoDotAndDotDot);
    });
    message_->setObjectName(messageIdentifier);
    message_->setWordWrap(true);

    accept_ = buttons_->addButton(request.prompt.isEmpty() ? texts::accept : request.prompt,
                                  QDialogButtonBox::AcceptRole);
    accept_->setObjectName(acceptIdentifier);
    accept_->setAccessibleName(accept_->text());
    // As the default button, it would take any Enter that eventFilter lets through to the dialog.
    accept_->setDefault(true);
    QPushButton* cancel = buttons_->addButton(texts::cancel, QDialogButtonBox::RejectRole);
    cancel->setObjectName(cancelIdentifier);
    cancel->setAccessibleName(texts::cancel);
    connect(buttons_, &QDialogButtonBox::accepted, this, &FileAndFolderChooser::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &FileAndFolderChooser::reject);

    auto* locationRow = new QHBoxLayout;
    locationRow->addWidget(location_, 1);
    locationRow->addWidget(up_);
    locationRow->addWidget(home_);
    auto* bottomRow = new QHBoxLayout;
    bottomRow->addWidget(showHidden_);
    bottomRow->addStretch(1);
    bottomRow->addWidget(buttons_);
    auto* layout = new QGridLayout(this);
    layout->addWidget(locationLabel, 0, 0);
    layout->addLayout(locationRow, 0, 1);
    layout->addWidget(items_, 1, 0, 1, 2);
    layout->addWidget(namesLabel, 2, 0);
    layout->addWidget(names_, 2, 1);
    layout->addWidget(message_, 3, 0, 1, 2);
    layout->addLayout(bottomRow, 4, 0, 1, 2);
    layout->setRowStretch(1, 1);

    // Reading order: where, what is there, what is chosen, then the buttons.
    setTabOrder(location_, up_);
    setTabOrder(up_, home_);
    setTabOrder(home_, items_);
    setTabOrder(items_, names_);
    setTabOrder(names_, showHidden_);
    setTabOrder(showHidden_, accept_);
    setTabOrder(accept_, cancel);

    // An empty start folder falls back to the home folder.
    showFolder(request.startFolder.empty() ? fs::path(QDir::homePath().toStdString())
                                           : request.startFolder);
    // Runs after showFolder has cleared the names, so the add button starts disabled.
    updateAcceptButton();
    names_->setFocus();
}

FileAndFolderChooser::~FileAndFolderChooser() = default;

void FileAndFolderChooser::showFolder(const fs::path& folder) {
    const fs::path target = FileLocation::standardized(folder);
    const QFileInfo info(textOf(target));
    // Needs both a directory and search permission; a directory without the execute bit cannot be
    // listed, so the folder shown and the message stay as they are apart from the sentence.
    if (!info.isDir() || !info.isExecutable()) {
        say(texts::notAFolder(textOf(target)));
        return;
    }
    folder_ = target;
    // Clearing the selection emits selectionChanged; showSelectionAsNames then empties the names
    // only if they still showed the old selection, and the lines below reset everything anyway.
    items_->selectionModel()->clear();
    // setRootPath returns a source index, which must be mapped into the proxy before it becomes
    // the view's root.
    items_->setRootIndex(columns_->mapFromSource(model_->setRootPath(textOf(target))));
    location_->setText(textOf(target));
    // For "/" the root path equals the path itself, so the up button is disabled there.
    up_->setEnabled(target != target.root_path());
    selection_.clear();
    selectionText_.clear();
    names_->clear();
    say(texts::hint);
}

std::vector<fs::path> FileAndFolderChooser::selectedItems() const {
    // Asks for column 0 only, so each selected row appears once however many columns it spans.
    QModelIndexList rows = items_->selectionModel()->selectedRows(0);
    // The selection model lists rows in the order they were picked; sorting by row gives the
    // list's top-to-bottom order, and row numbers can be compared because every row shares the one
    // root.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<fs::path> paths;
    for (const QModelIndex& row : rows) {
        paths.emplace_back(model_->filePath(columns_->mapToSource(row)).toStdString());
    }
    return paths;
}

void FileAndFolderChooser::showSelectionAsNames() {
    // Checked before the selection is recomputed: text the person typed is never overwritten by an
    // emptied selection, only text the selection itself wrote.
    const bool showingSelection = names_->text() == selectionText_;
    selection_ = selectedItems();
    if (selection_.empty()) {
        selectionText_.clear();
        if (showingSelection) {
            names_->clear();
        }
        return;
    }
    QStringList quoted;
    for (const fs::path& item : selection_) {
        quoted.append(QLatin1Char('"') + textOf(item.filename()) + QLatin1Char('"'));
    }
    // One item is written bare and several are each quoted, so selecting a.txt and b.txt gives
    // "a.txt" "b.txt", which typedItems parses back.
    selectionText_ = selection_.size() == 1 ? textOf(selection_.front().filename())
                                            : quoted.join(QLatin1Char(' '));
    names_->setText(selectionText_);
}

std::vector<fs::path> FileAndFolderChooser::typedItems(bool& entersFolder) const {
    const QString text = names_->text();
    QStringList names;
    // Quoted mode pairs the double quotes in order. For example, "a" "b c" gives a and "b c";
    // empty quotes are skipped, text outside quotes is ignored and an unclosed last quote is
    // dropped.
    if (text.trimmed().startsWith(QLatin1Char('"'))) {
        // Several names, each in double quotes, as the selection writes them.
        qsizetype start = -1;
        for (qsizetype index = 0; index < text.size(); ++index) {
            if (text[index] != QLatin1Char('"')) {
                continue;
            }
            if (start < 0) {
                start = index + 1;
            } else {
                if (index > start) {
                    names.append(text.mid(start, index - start));
                }
                start = -1;
            }
        }
    } else if (!text.trimmed().isEmpty()) {
        // Unquoted text is taken whole and untrimmed, so a single name may contain spaces.
        names.append(text);
    }
    // One name that points into a folder ("Photos/", "..", "~") enters it: that is what such a
    // name says in every file chooser and shell.
    entersFolder =
        names.size() == 1 &&
        (names.front().endsWith(QLatin1Char('/')) || names.front() == QLatin1String(".") ||
         names.front() == QLatin1String("..") || names.front() == QLatin1String("~"));
    std::vector<fs::path> paths;
    for (const QString& name : names) {
        paths.push_back(locationOf(name, folder_));
    }
    return paths;
}

void FileAndFolderChooser::accept() {
    bool entersFolder = false;
    // The selection is used as is only while the field still reads exactly as the selection wrote
    // it; any edit switches to parsing the typed text.
    const std::vector<fs::path> named = !selection_.empty() && names_->text() == selectionText_
                                            ? selection_
                                            : typedItems(entersFolder);
    // Blank or unparseable text does nothing and leaves the dialog open.
    if (named.empty()) {
        return;
    }
    if (entersFolder) {
        // showFolder reports a target that is not a readable folder and keeps the one shown.
        showFolder(named.front());
        return;
    }
    for (const fs::path& item : named) {
        if (!FileLocation::exists(item)) {
            // Uses the whole path when it has no file name, as with "/" or a path ending in "/".
            say(texts::missing(textOf(item.filename().empty() ? item : item.filename())));
            names_->setFocus();
            names_->selectAll();
            return;
        }
    }
    // chosen_ is set before QDialog::accept, so it is complete when the dialog reports Accepted.
    chosen_ = named;
    QDialog::accept();
}

void FileAndFolderChooser::activate(const QModelIndex& index) {
    if (!index.isValid()) {
        return;
    }
    const QModelIndex source = columns_->mapToSource(index);
    const fs::path item = model_->filePath(source).toStdString();
    if (model_->isDir(source)) {
        showFolder(item);
        return;
    }
    // A file: the selection it belongs to, or the file alone.
    std::vector<fs::path> items = selectedItems();
    if (std::find(items.begin(), items.end(), item) == items.end()) {
        items = {item};
    }
    // These paths come straight from the model, so no existence check is made here.
    chosen_ = items;
    QDialog::accept();
}

// Blank text is ignored; anything else is resolved like a typed name, relative to the folder
// shown.
void FileAndFolderChooser::goToTypedLocation() {
    if (!location_->text().trimmed().isEmpty()) {
        showFolder(locationOf(location_->text(), folder_));
    }
}

bool FileAndFolderChooser::eventFilter(QObject* watched, QEvent* event) {
    // Enter in the list or the location field acts there; it must not reach the dialog, whose
    // default button would add as well.
    if (event->type() == QEvent::KeyPress) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        // Enter while completions are offered but none is picked means the text as typed: the
        // completer would only close its list and leave a second Enter to the person.
        for (QLineEdit* field : {names_, location_}) {
            QAbstractItemView* offered = field->completer()->popup();
            if (watched == offered && isPlainEnter(key) && !offered->currentIndex().isValid()) {
                offered->hide();
                // The names popup adds what is typed, while the location popup goes to the typed
                // folder.
                field == names_ ? accept() : goToTypedLocation();
                return true;
            }
        }
        if (watched == items_ && isPlainEnter(key)) {
            // An invalid current index, such as in an empty folder, is ignored by activate.
            activate(items_->currentIndex());
            return true;
        }
        if (watched == items_ && key.key() == Qt::Key_Backspace &&
            key.modifiers() == Qt::NoModifier) {
            // At "/" the parent path is "/" itself, so the same folder is shown again.
            showFolder(folder_.parent_path());
            return true;
        }
        if (watched == location_ && isPlainEnter(key)) {
            goToTypedLocation();
            return true;
        }
    }
    // All other events, and other keys, follow normal handling.
    return QDialog::eventFilter(watched, event);
}

void FileAndFolderChooser::say(const QString& sentence) {
    // The sentence stays until the next say; showFolder puts the hint back.
    message_->setText(sentence);
}

void FileAndFolderChooser::updateAcceptButton() {
    accept_->setEnabled(!names_->text().trimmed().isEmpty());
}

} // namespace corvid::app
