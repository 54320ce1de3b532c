#include "app/ui/ContentView.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QSysInfo>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/model/ArchiveEntryTableModel.hpp"
#include "app/model/ArchiveViewModel.hpp"
#include "app/model/SourceTableModel.hpp"
#include "app/ui/FileManagerReveal.hpp"
#include "app/ui/Icons.hpp"

namespace corvid::app {

// Texts of the window's content, in one place.
namespace texts {
const QString tagline = QStringLiteral("가볍고 편한 압축");
const QString localNote = QStringLiteral("파일은 이 컴퓨터에서 처리됩니다.");
const QString createDescription =
    QStringLiteral("파일과 폴더를 하나로 묶고, 어디서나 편하게 공유하세요.");
const QString openDescription =
    QStringLiteral("압축 속 파일을 확인하고, 원하는 위치에 안전하게 풀어보세요.");
const QString dropTitle = QStringLiteral("파일을 여기에 놓으세요");
const QString dropHint = QStringLiteral("파일이나 폴더를 끌어오거나, 파일 추가를 눌러 시작하세요.");
const QString chooseSources = QStringLiteral("파일 및 폴더 선택");
const QString sourcesHeading = QStringLiteral("압축할 항목");
const QString sourcesCount = QStringLiteral("개 항목 · 파일을 더 끌어 놓아 추가");
const QString totalSize = QStringLiteral("합계 파일 크기 ");
const QString totalIsLowerBound = QStringLiteral(" 이상");
const QString measuringFolders = QStringLiteral(" · 폴더 크기 계산 중…");
const QString addSources = QStringLiteral("파일 추가");
const QString removeSources = QStringLiteral("삭제");
const QString removeSourcesHelp = QStringLiteral("선택한 항목을 목록에서 제거");
const QString formatCaption = QStringLiteral("압축 형식");
const QString zipDescription =
    QStringLiteral("Windows 기본 압축 프로그램과 호환되는 ZIP으로 저장합니다.");
const QString sevenZipDescription = QStringLiteral(
    "7z는 높은 압축률에 적합합니다. 받는 기기에 7z 지원 프로그램이 필요할 수 있습니다.");
const QString levelCaption = QStringLiteral("압축 수준");
const QString performanceCaption = QStringLiteral("CPU 사용");
const QString threadsHelp =
    QStringLiteral("실제 병렬 처리 정도는 압축 형식과 파일 구성에 따라 달라집니다.");
const QString createArchive = QStringLiteral("압축 만들기…");
const QString openEmptyTitle = QStringLiteral("압축파일을 열어보세요");
const QString openEmptyHint =
    QStringLiteral("압축을 풀기 전에 내부 파일과 폴더를 확인할 수 있습니다.");
const QString moreFormats = QStringLiteral("등 지원");
const QString chooseArchive = QStringLiteral("압축파일 선택");
const QString reading = QStringLiteral("압축파일을 확인하고 있습니다");
const QString otherArchive = QStringLiteral("다른 파일");
const QString contentsHeading = QStringLiteral("압축파일 내용");
const QString searchPrompt = QStringLiteral("파일 이름 검색");
const QString searchHelp = QStringLiteral("파일 이름 검색 (Ctrl+F)");
const QString clearSearch = QStringLiteral("검색 지우기");
const QString noResults = QStringLiteral("검색 결과가 없습니다.");
const QString emptyArchive = QStringLiteral("이 압축파일에는 항목이 없습니다.");
const QString extractAll = QStringLiteral("전체 풀기…");
const QString extractHelp = QStringLiteral("새 폴더를 만들어 압축을 풉니다.");
const QString testArchive = QStringLiteral("압축파일 검사");
const QString localProcessing = QStringLiteral("로컬 처리");
const QString cancel = QStringLiteral("취소");
const QString cancelling = QStringLiteral("취소 중…");
const QString closingNotice =
    QStringLiteral("작업을 마친 뒤 종료합니다. 바로 중단하려면 작업 취소를 눌러 주세요.");
const QString reveal = QStringLiteral("파일 관리자에서 보기");
// %1 the produced item's name; then the folder it is in.
const QString revealFailed = QStringLiteral("‘%1’의 위치를 파일 관리자로 열지 못했습니다.");
const QString revealFailedDetail =
    QStringLiteral("이 항목은 %1 폴더에 있습니다. 파일 관리자에서 이 폴더를 직접 열어 주세요.");
const QString closeBanner = QStringLiteral("완료 안내 닫기");
const QString alertTitle = QStringLiteral("작업 안내");
const QString alertButton = QStringLiteral("확인");
} // namespace texts

namespace {

QLabel* label(const QString& text, QWidget* parent, const char* role = nullptr) {
    auto* result = new QLabel(text, parent);
    result->setWordWrap(true);
    if (role != nullptr) {
        result->setProperty("role", role);
    }
    return result;
}

QLabel* iconLabel(Symbol symbol, int size, QWidget* parent) {
    auto* result = new QLabel(parent);
    result->setPixmap(icon(symbol).pixmap(size, size));
    result->setFixedSize(size, size);
    return result;
}

QPushButton* button(const QString& text, Symbol symbol, const char* identifier, QWidget* parent) {
    auto* result = new QPushButton(icon(symbol), text, parent);
    if (identifier != nullptr) {
        result->setObjectName(QLatin1String(identifier));
    }
    result->setAccessibleName(text);
    return result;
}

// The centred icon, title and hint of a workspace that has nothing to show yet.
void addEmptyState(QVBoxLayout* layout, Symbol symbol, const QString& title, const QString& hint,
                   QWidget* parent) {
    layout->addWidget(iconLabel(symbol, 48, parent), 0, Qt::AlignHCenter);
    auto* titleLabel = label(title, parent, "emptyTitle");
    titleLabel->setAlignment(Qt::AlignHCenter);
    layout->addWidget(titleLabel);
    auto* hintLabel = label(hint, parent, "secondary");
    hintLabel->setAlignment(Qt::AlignHCenter);
    layout->addWidget(hintLabel);
}

// A table is one stop of the Tab chain, as every other control: Tab and Shift+Tab leave it, the
// arrow keys move inside it.
void keepTabForTheWindow(QTableView* view) {
    view->setTabKeyNavigation(false);
}

// Enter or Return without modifiers (the keypad's Enter counts).
bool isEnter(const QKeyEvent& event) {
    return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) &&
           (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// The archive's search field. Its line-editing keys never take a key that one of the window's
// commands answers (on X11 a field reads Ctrl+E as "end of line", which would swallow "전체
// 풀기"); the editing keys themselves (cut, copy, paste, undo, redo, select all) stay the field's.
// Enter moves on to the results instead of reaching the window's default button.
class SearchField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride &&
            isWindowCommand(*static_cast<QKeyEvent*>(event))) {
            event->ignore();
            return true;
        }
        return QLineEdit::event(event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        QLineEdit::keyPressEvent(event);
        if (isEnter(*event)) {
            event->accept();
        }
    }

private:
    bool isWindowCommand(const QKeyEvent& key) const {
        for (const QKeySequence::StandardKey editing :
             {QKeySequence::Cut, QKeySequence::Copy, QKeySequence::Paste, QKeySequence::Undo,
              QKeySequence::Redo, QKeySequence::SelectAll}) {
            if (key.matches(editing)) {
                return false;
            }
        }
        const QKeySequence pressed(key.keyCombination());
        for (const QAction* action : window()->findChildren<QAction*>()) {
            if (action->shortcuts().contains(pressed)) {
                return true;
            }
        }
        return false;
    }
};

} // namespace

// ---- Sidebar -----------------------------------------------------------------------------------

class Sidebar : public QFrame {
public:
    Sidebar(ArchiveViewModel& model, QWidget* parent) : QFrame(parent), model_(model) {
        setObjectName(QStringLiteral("sidebar"));
        setFixedWidth(220);
        auto* layout = new QVBoxLayout(this);
        auto* appIcon = iconLabel(Symbol::archivebox, 40, this);
        appIcon->setAccessibleName(QStringLiteral("Marlet 앱 아이콘"));
        layout->addWidget(appIcon);
        auto* title = label(QStringLiteral("Marlet"), this, "appTitle");
        layout->addWidget(title);
        layout->addWidget(label(texts::tagline, this, "secondary"));
        layout->addSpacing(16);
        for (const WorkspaceMode mode : allWorkspaceModes) {
            auto* modeButton = new QToolButton(this);
            modeButton->setObjectName(QStringLiteral("workspace.") +
                                      QLatin1String(rawValue(mode).data()));
            modeButton->setText(title_(mode));
            modeButton->setAccessibleName(title_(mode));
            modeButton->setIcon(
                icon(mode == WorkspaceMode::create ? Symbol::archivebox : Symbol::trayAndArrowUp));
            modeButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            modeButton->setCheckable(true);
            modeButton->setAutoRaise(true);
            modeButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            // A screen reader toggles a check box rather than clicking it, so the workspace
            // follows the button's state however it changed, and the button of the workspace
            // shown stays on. (Not a button group: Tab would then reach only the one that is on.)
            connect(modeButton, &QToolButton::toggled, this,
                    [this, mode, modeButton](bool checked) {
                        if (checked && model_.mode() != mode) {
                            model_.setMode(mode);
                        } else if (!checked && model_.mode() == mode) {
                            modeButton->setChecked(true);
                        }
                    });
            modeButtons_.push_back({mode, modeButton});
            layout->addWidget(modeButton);
        }
        layout->addStretch();
        auto* footer = new QHBoxLayout();
        footer->addWidget(iconLabel(Symbol::cpu, 16, this));
        auto* architecture = label(ContentView::architectureName(), this, "medium");
        architecture->setObjectName(QStringLiteral("architecture"));
        footer->addWidget(architecture, 1);
        layout->addLayout(footer);
        layout->addWidget(label(texts::localNote, this, "secondary"));
    }

    void refresh() {
        for (const auto& [mode, modeButton] : modeButtons_) {
            const bool current = mode == model_.mode();
            modeButton->setChecked(current);
            QFont font = modeButton->font();
            font.setWeight(current ? QFont::DemiBold : QFont::Normal);
            modeButton->setFont(font);
        }
    }

private:
    static QString title_(WorkspaceMode mode) { return title(mode); }

    ArchiveViewModel& model_;
    std::vector<std::pair<WorkspaceMode, QToolButton*>> modeButtons_;
};

// Adds the folder or document icon to a table's first column, and shows the kind column in the
// secondary colour.
class KindIcons : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DecorationRole && index.column() == ArchiveEntryTableModel::nameColumn) {
            const bool folder = QIdentityProxyModel::data(index, isDirectoryRole).toBool();
            return folder ? folderIcon_ : fileIcon_;
        }
        if (role == Qt::ForegroundRole && index.column() == ArchiveEntryTableModel::kindColumn) {
            return QPalette().color(QPalette::PlaceholderText);
        }
        return QIdentityProxyModel::data(index, role);
    }

private:
    // Made once: the view asks for one for every row it paints.
    const QIcon folderIcon_ = icon(Symbol::folderFill);
    const QIcon fileIcon_ = icon(Symbol::doc);
};

// ---- Create workspace --------------------------------------------------------------------------

class CreateWorkspace : public QWidget {
public:
    CreateWorkspace(ArchiveViewModel& model, QWidget* parent)
        : QWidget(parent), model_(model), table_(model.sources()), icons_(this) {
        icons_.setSourceModel(&table_);
        auto* layout = new QHBoxLayout(this);
        pages_ = new QStackedWidget(this);
        pages_->addWidget(makeDropArea());
        pages_->addWidget(makeSourceList());
        layout->addWidget(pages_, 1);
        layout->addWidget(makeSettings());
        connect(&model_, &ArchiveViewModel::sourcesChanged, this, [this] { table_.reload(); });
        connect(&model_, &ArchiveViewModel::sourceSizesChanged, this,
                [this] { table_.refreshSizes(); });
    }

    void setDropTargeted(bool targeted) {
        dropArea_->setProperty("targeted", targeted);
        dropArea_->style()->unpolish(dropArea_);
        dropArea_->style()->polish(dropArea_);
        dropArea_->update();
    }

    // What Enter starts here: choosing items while there are none, then making the archive.
    QPushButton* defaultButton() const { return model_.sources().empty() ? choose_ : create_; }

    void refresh() {
        pages_->setCurrentIndex(model_.sources().empty() ? 0 : 1);
        count_->setText(countText(model_.sources().size()));
        total_->setText(texts::totalSize + fileSizeText(model_.sourceSize()) +
                        (model_.isSourceSizeLowerBound() ? texts::totalIsLowerBound : QString()) +
                        (model_.isMeasuringSources() ? texts::measuringFolders : QString()));
        remove_->setEnabled(!model_.selectedSources().empty());
        format_->setCurrentIndex(model_.format() == ArchiveFormat::zip ? 0 : 1);
        formatDescription_->setText(model_.format() == ArchiveFormat::zip
                                        ? texts::zipDescription
                                        : texts::sevenZipDescription);
        level_->setCurrentIndex(static_cast<int>(
            std::find(allCompressionLevels.begin(), allCompressionLevels.end(), model_.level()) -
            allCompressionLevels.begin()));
        performance_->setCurrentIndex(static_cast<int>(model_.performance()));
        threads_->setText(QStringLiteral("최대 ") +
                          countText(static_cast<std::uint64_t>(threadCount(model_.performance()))) +
                          QStringLiteral("개 스레드 사용"));
        create_->setEnabled(model_.canCreateArchive());
    }

private:
    QWidget* makeDropArea() {
        dropArea_ = new QFrame(this);
        dropArea_->setObjectName(QStringLiteral("dropArea"));
        auto* layout = new QVBoxLayout(dropArea_);
        layout->addStretch();
        addEmptyState(layout, Symbol::squareAndArrowDown, texts::dropTitle, texts::dropHint,
                      dropArea_);
        choose_ = button(texts::chooseSources, Symbol::plus, "chooseSources", dropArea_);
        choose_->setDefault(true);
        connect(choose_, &QPushButton::clicked, &model_, &ArchiveViewModel::chooseSources);
        layout->addWidget(choose_, 0, Qt::AlignHCenter);
        layout->addStretch();
        return dropArea_;
    }

    QWidget* makeSourceList() {
        auto* page = new QWidget(this);
        auto* layout = new QVBoxLayout(page);
        auto* heading = new QHBoxLayout();
        heading->addWidget(label(texts::sourcesHeading, page, "heading"));
        count_ = label(QString(), page, "badge");
        count_->setWordWrap(false);
        heading->addWidget(count_);
        heading->addWidget(label(texts::sourcesCount, page, "secondary"), 1);
        layout->addLayout(heading);
        total_ = label(QString(), page, "secondary");
        total_->setObjectName(QStringLiteral("sourcesTotal"));
        layout->addWidget(total_);
        auto* view = new QTableView(page);
        view->setObjectName(QStringLiteral("sourceFilesTable"));
        view->setAccessibleName(texts::sourcesHeading);
        view->setModel(&icons_);
        keepTabForTheWindow(view);
        // Delete and Backspace take the selected rows off the list (the items stay where they
        // are), as the "삭제" button does.
        for (const QKeySequence& keys :
             {QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)}) {
            auto* remove = new QShortcut(keys, view, nullptr, nullptr, Qt::WidgetShortcut);
            connect(remove, &QShortcut::activated, &model_,
                    &ArchiveViewModel::removeSelectedSources);
        }
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->verticalHeader()->hide();
        view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
        view->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
        view->setShowGrid(false);
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, view] {
            std::set<QUuid> selection;
            for (const QModelIndex& row : view->selectionModel()->selectedRows()) {
                if (const SourceFile* source = table_.sourceAt(row.row())) {
                    selection.insert(source->id);
                }
            }
            model_.setSelectedSources(std::move(selection));
        });
        layout->addWidget(view, 1);
        auto* buttons = new QHBoxLayout();
        auto* add = button(texts::addSources, Symbol::plus, "addSources", page);
        connect(add, &QPushButton::clicked, &model_, &ArchiveViewModel::chooseSources);
        remove_ = button(texts::removeSources, Symbol::minus, "removeSources", page);
        remove_->setToolTip(texts::removeSourcesHelp);
        connect(remove_, &QPushButton::clicked, &model_, &ArchiveViewModel::removeSelectedSources);
        buttons->addWidget(add);
        buttons->addWidget(remove_);
        buttons->addStretch();
        layout->addLayout(buttons);
        return page;
    }

    QWidget* makeSettings() {
        auto* panel = new QFrame(this);
        panel->setObjectName(QStringLiteral("settings"));
        panel->setFixedWidth(300);
        auto* layout = new QVBoxLayout(panel);
        format_ = picker(panel, layout, texts::formatCaption, "archiveFormat");
        for (const ArchiveFormat format : allArchiveFormats) {
            format_->addItem(QString::fromUtf8(title(format).data()));
        }
        connect(format_, &QComboBox::activated, this,
                [this](int index) { model_.setFormat(allArchiveFormats[index]); });
        formatDescription_ = label(QString(), panel, "secondary");
        layout->addWidget(formatDescription_);
        level_ = picker(panel, layout, texts::levelCaption, "compressionLevel");
        for (const CompressionLevel level : allCompressionLevels) {
            level_->addItem(QString::fromUtf8(title(level).data()));
        }
        connect(level_, &QComboBox::activated, this,
                [this](int index) { model_.setLevel(allCompressionLevels[index]); });
        performance_ = picker(panel, layout, texts::performanceCaption, "performanceMode");
        for (const PerformanceMode mode : allPerformanceModes) {
            performance_->addItem(title(mode));
        }
        connect(performance_, &QComboBox::activated, this,
                [this](int index) { model_.setPerformance(allPerformanceModes[index]); });
        auto* threads = new QHBoxLayout();
        threads->addWidget(iconLabel(Symbol::cpu, 16, panel));
        threads_ = label(QString(), panel, "secondary");
        threads_->setToolTip(texts::threadsHelp);
        threads->addWidget(threads_, 1);
        layout->addLayout(threads);
        layout->addStretch();
        create_ = button(texts::createArchive, Symbol::archiveboxFill, "createArchive", panel);
        create_->setProperty("prominent", true);
        create_->setDefault(true);
        connect(create_, &QPushButton::clicked, &model_,
                &ArchiveViewModel::chooseArchiveDestination);
        layout->addWidget(create_);
        return panel;
    }

    static QComboBox* picker(QWidget* parent, QVBoxLayout* layout, const QString& caption,
                             const char* identifier) {
        QLabel* captionLabel = label(caption, parent, "caption");
        layout->addWidget(captionLabel);
        auto* combo = new QComboBox(parent);
        combo->setObjectName(QLatin1String(identifier));
        combo->setAccessibleName(caption);
        // A screen reader names a picker by its caption (it speaks the choice as the name).
        captionLabel->setBuddy(combo);
        layout->addWidget(combo);
        return combo;
    }

    ArchiveViewModel& model_;
    SourceTableModel table_;
    KindIcons icons_;
    QStackedWidget* pages_ = nullptr;
    QFrame* dropArea_ = nullptr;
    QPushButton* choose_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* total_ = nullptr;
    QPushButton* remove_ = nullptr;
    QComboBox* format_ = nullptr;
    QLabel* formatDescription_ = nullptr;
    QComboBox* level_ = nullptr;
    QComboBox* performance_ = nullptr;
    QLabel* threads_ = nullptr;
    QPushButton* create_ = nullptr;
};

// ---- Open workspace ----------------------------------------------------------------------------

class OpenWorkspace : public QStackedWidget {
public:
    OpenWorkspace(ArchiveViewModel& model, QWidget* parent)
        : QStackedWidget(parent), model_(model), icons_(this) {
        icons_.setSourceModel(&model_.entryTable());
        addWidget(makeEmpty());
        auto* reading = label(texts::reading, this, "emptyTitle");
        reading->setObjectName(QStringLiteral("readingArchive"));
        reading->setAlignment(Qt::AlignCenter);
        addWidget(reading);
        addWidget(makeArchive());
    }

    // What Enter starts here: choosing an archive while none is shown, then extracting it.
    QPushButton* defaultButton() const { return model_.summary() ? extract_ : choose_; }

    // Esc backs out of a search: true when there was one to clear.
    bool clearSearch() {
        if (!model_.summary() || model_.searchText().isEmpty()) {
            return false;
        }
        model_.setSearchText(QString());
        return true;
    }

    void refresh() {
        setCurrentIndex(model_.summary() ? 2 : model_.isOpeningArchive() ? 1 : 0);
        if (!model_.summary() || !model_.archivePath()) {
            return;
        }
        const ArchiveSummary& summary = *model_.summary();
        name_->setText(QString::fromStdString(model_.archivePath()->filename().string()));
        details_->setText(QString::fromStdString(summary.format).toUpper() +
                          QStringLiteral(" · 파일 ") + countText(model_.fileCount()) +
                          QStringLiteral("개 · 폴더 ") + countText(model_.folderCount()) +
                          QStringLiteral("개 · 원본 ") + fileSizeText(model_.totalSize()));
        if (search_->text() != model_.searchText()) {
            search_->setText(model_.searchText());
        }
        clear_->setVisible(!model_.searchText().isEmpty());
        const bool empty = model_.entryTable().rowCount() == 0;
        emptyText_->setText(model_.searchText().isEmpty() ? texts::emptyArchive : texts::noResults);
        entries_->setCurrentIndex(empty ? 1 : 0);
        extract_->setEnabled(model_.canUseArchive());
        test_->setEnabled(model_.canUseArchive());
    }

private:
    QWidget* makeEmpty() {
        auto* page = new QWidget(this);
        auto* layout = new QVBoxLayout(page);
        layout->addStretch();
        addEmptyState(layout, Symbol::docZipper, texts::openEmptyTitle, texts::openEmptyHint, page);
        auto* badges = new QHBoxLayout();
        badges->addStretch();
        for (const char* format : {"ZIP", "7z", "RAR", "TAR", "GZ", "XZ"}) {
            auto* badge = label(QLatin1String(format), page, "formatBadge");
            badge->setWordWrap(false);
            badges->addWidget(badge);
        }
        auto* more = label(texts::moreFormats, page, "tertiary");
        more->setWordWrap(false);
        badges->addWidget(more);
        badges->addStretch();
        layout->addLayout(badges);
        choose_ = button(texts::chooseArchive, Symbol::folder, "chooseArchive", page);
        choose_->setDefault(true);
        connect(choose_, &QPushButton::clicked, &model_, &ArchiveViewModel::chooseArchive);
        layout->addWidget(choose_, 0, Qt::AlignHCenter);
        layout->addStretch();
        return page;
    }

    QWidget* makeArchive() {
        auto* page = new QWidget(this);
        auto* layout = new QVBoxLayout(page);
        auto* header = new QHBoxLayout();
        header->addWidget(iconLabel(Symbol::docZipper, 32, page));
        auto* names = new QVBoxLayout();
        name_ = label(QString(), page, "heading");
        name_->setWordWrap(false);
        name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        names->addWidget(name_);
        details_ = label(QString(), page, "secondary");
        names->addWidget(details_);
        header->addLayout(names, 1);
        auto* other = button(texts::otherArchive, Symbol::folder, "chooseOtherArchive", page);
        connect(other, &QPushButton::clicked, &model_, &ArchiveViewModel::chooseArchive);
        header->addWidget(other);
        layout->addLayout(header);
        layout->addWidget(makeSearchRow(page));
        layout->addWidget(makeEntries(page), 1);
        auto* actions = new QHBoxLayout();
        actions->addStretch();
        test_ = button(texts::testArchive, Symbol::checkmarkShield, "testArchive", page);
        connect(test_, &QPushButton::clicked, &model_, &ArchiveViewModel::testArchive);
        extract_ = button(texts::extractAll, Symbol::folderBadgePlus, "extractArchive", page);
        extract_->setToolTip(texts::extractHelp);
        extract_->setProperty("prominent", true);
        extract_->setDefault(true);
        connect(extract_, &QPushButton::clicked, &model_,
                &ArchiveViewModel::chooseExtractionDestination);
        actions->addWidget(test_);
        actions->addWidget(extract_);
        layout->addLayout(actions);
        return page;
    }

    QWidget* makeSearchRow(QWidget* page) {
        auto* row = new QWidget(page);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(label(texts::contentsHeading, row, "heading"), 1);
        search_ = new SearchField(row);
        search_->setObjectName(QStringLiteral("archiveSearch"));
        search_->setAccessibleName(texts::searchPrompt);
        search_->setPlaceholderText(texts::searchPrompt);
        search_->setToolTip(texts::searchHelp);
        search_->addAction(icon(Symbol::magnifyingglass), QLineEdit::LeadingPosition);
        search_->setAcceptDrops(false);
        search_->setMinimumWidth(260);
        connect(search_, &QLineEdit::textEdited, &model_, &ArchiveViewModel::setSearchText);
        connect(search_, &QLineEdit::returnPressed, this, [this] { showResults(); });
        // Ctrl+F finds wherever the focus is, while an archive is shown (the shortcut lives only
        // while the field is visible).
        auto* find = new QShortcut(QKeySequence::Find, search_);
        connect(find, &QShortcut::activated, this, [this] {
            search_->setFocus(Qt::ShortcutFocusReason);
            search_->selectAll();
        });
        layout->addWidget(search_);
        clear_ = new QToolButton(row);
        clear_->setObjectName(QStringLiteral("clearSearch"));
        clear_->setIcon(icon(Symbol::xmarkCircleFill));
        clear_->setAccessibleName(texts::clearSearch);
        clear_->setToolTip(texts::clearSearch);
        clear_->setAutoRaise(true);
        connect(clear_, &QToolButton::clicked, this, [this] { model_.setSearchText(QString()); });
        layout->addWidget(clear_);
        return row;
    }

    QWidget* makeEntries(QWidget* page) {
        entries_ = new QStackedWidget(page);
        auto* view = new QTableView(entries_);
        entriesView_ = view;
        view->setObjectName(QStringLiteral("archiveContentsTable"));
        view->setAccessibleName(texts::contentsHeading);
        view->setModel(&icons_);
        keepTabForTheWindow(view);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->verticalHeader()->hide();
        // Fixed row heights: a table of 100,000 rows never measures each one.
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view->verticalHeader()->setDefaultSectionSize(24);
        view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
        view->horizontalHeader()->resizeSection(1, 120);
        view->horizontalHeader()->resizeSection(2, 100);
        view->setShowGrid(false);
        view->setWordWrap(false);
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, view] {
            std::set<std::string> selection;
            for (const QModelIndex& row : view->selectionModel()->selectedRows()) {
                if (const ArchiveEntry* entry = model_.entryTable().entryAt(row.row())) {
                    selection.insert(entry->path);
                }
            }
            model_.setSelectedEntries(std::move(selection));
        });
        entries_->addWidget(view);
        emptyText_ = label(QString(), entries_, "secondary");
        emptyText_->setObjectName(QStringLiteral("entriesEmptyText"));
        emptyText_->setAlignment(Qt::AlignCenter);
        entries_->addWidget(emptyText_);
        return entries_;
    }

    // Enter in the search: on to the first result, when there is one.
    void showResults() {
        if (entries_->currentIndex() != 0 || icons_.rowCount() == 0) {
            return;
        }
        if (!entriesView_->currentIndex().isValid()) {
            entriesView_->setCurrentIndex(icons_.index(0, 0));
        }
        entriesView_->setFocus(Qt::OtherFocusReason);
    }

    ArchiveViewModel& model_;
    KindIcons icons_;
    QPushButton* choose_ = nullptr;
    QTableView* entriesView_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* details_ = nullptr;
    SearchField* search_ = nullptr;
    QToolButton* clear_ = nullptr;
    QStackedWidget* entries_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QPushButton* extract_ = nullptr;
    QPushButton* test_ = nullptr;
};

// ---- Status bar --------------------------------------------------------------------------------

class OperationStatusBar : public QFrame {
public:
    OperationStatusBar(ArchiveViewModel& model, QWidget* parent) : QFrame(parent), model_(model) {
        setObjectName(QStringLiteral("operationStatus"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 6, 24, 6);
        closing_ = new QWidget(this);
        auto* closing = new QHBoxLayout(closing_);
        closing->setContentsMargins(0, 0, 0, 0);
        closing->addWidget(iconLabel(Symbol::clock, 14, closing_));
        auto* notice = label(texts::closingNotice, closing_, "status");
        notice->setObjectName(QStringLiteral("closingNotice"));
        closing->addWidget(notice, 1);
        layout->addWidget(closing_);
        auto* row = new QHBoxLayout();
        layout->addLayout(row);
        stateIcon_ = new QLabel(this);
        stateIcon_->setObjectName(QStringLiteral("operationOutcome"));
        row->addWidget(stateIcon_);
        spinner_ = new QProgressBar(this);
        spinner_->setRange(0, 0);
        spinner_->setFixedSize(48, 8);
        spinner_->setTextVisible(false);
        row->addWidget(spinner_);
        title_ = label(QString(), this, "statusTitle");
        title_->setWordWrap(false);
        row->addWidget(title_);
        message_ = label(QString(), this, "status");
        message_->setWordWrap(false);
        message_->setObjectName(QStringLiteral("progressMessage"));
        message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(message_, 1);
        bar_ = new QProgressBar(this);
        bar_->setRange(0, 1000);
        bar_->setTextVisible(false);
        bar_->setFixedSize(160, 8);
        row->addWidget(bar_);
        percent_ = label(QString(), this, "monospacedStatus");
        percent_->setObjectName(QStringLiteral("progressPercent"));
        percent_->setWordWrap(false);
        row->addWidget(percent_);
        elapsed_ = label(QString(), this, "monospacedStatus");
        elapsed_->setWordWrap(false);
        elapsed_->setObjectName(QStringLiteral("elapsed"));
        row->addWidget(elapsed_);
        cancel_ = new QPushButton(texts::cancel, this);
        cancel_->setObjectName(QStringLiteral("cancelOperation"));
        cancel_->setAccessibleName(texts::cancel);
        connect(cancel_, &QPushButton::clicked, &model_, &ArchiveViewModel::cancel);
        row->addWidget(cancel_);
        local_ = label(texts::localProcessing, this, "secondary");
        local_->setWordWrap(false);
        row->addWidget(local_);
        clock_.setInterval(1000);
        connect(&clock_, &QTimer::timeout, this, [this] { showElapsed(); });
    }

    void refresh() {
        const bool busy = model_.isBusy();
        closing_->setVisible(model_.isClosingAfterWork());
        stateIcon_->setVisible(!busy);
        const Symbol mark = outcomeMark(model_.lastOutcome());
        const std::string_view markName = iconName(mark);
        stateIcon_->setPixmap(icon(mark).pixmap(14, 14));
        stateIcon_->setProperty(
            "iconName",
            QString::fromLatin1(markName.data(), static_cast<qsizetype>(markName.size())));
        spinner_->setVisible(busy);
        title_->setVisible(busy);
        title_->setText(model_.operationTitle());
        message_->setText(model_.progressMessage());
        const std::optional<double> fraction = model_.progressFraction();
        bar_->setVisible(busy && fraction.has_value());
        percent_->setVisible(busy && fraction.has_value());
        if (fraction) {
            bar_->setValue(static_cast<int>(*fraction * 1000));
            percent_->setText(percentText(*fraction));
        }
        elapsed_->setVisible(busy);
        cancel_->setVisible(busy);
        cancel_->setEnabled(!model_.isCancellationRequested());
        cancel_->setText(model_.isCancellationRequested() ? texts::cancelling : texts::cancel);
        local_->setVisible(!busy);
        if (busy && !clock_.isActive()) {
            clock_.start();
        } else if (!busy) {
            clock_.stop();
        }
        showElapsed();
    }

private:
    // A check only for work that was done: a failure is a warning, a cancellation its own mark,
    // and nothing finished yet a neutral one.
    static Symbol outcomeMark(OperationOutcome outcome) {
        switch (outcome) {
        case OperationOutcome::done:
            return Symbol::checkmarkCircleFill;
        case OperationOutcome::failed:
            return Symbol::exclamationmarkTriangleFill;
        case OperationOutcome::cancelled:
            return Symbol::slashCircle;
        case OperationOutcome::none:
            break;
        }
        return Symbol::circleDotted;
    }

    void showElapsed() {
        if (const std::optional<QDateTime> start = model_.operationStart()) {
            elapsed_->setText(ContentView::elapsedText(*start, QDateTime::currentDateTime()));
        }
    }

    ArchiveViewModel& model_;
    QWidget* closing_;
    QLabel* stateIcon_;
    QProgressBar* spinner_;
    QLabel* title_;
    QLabel* message_;
    QProgressBar* bar_;
    QLabel* percent_;
    QLabel* elapsed_;
    QPushButton* cancel_;
    QLabel* local_;
    QTimer clock_;
};

// ---- Result banner -----------------------------------------------------------------------------

class ResultBanner : public QFrame {
public:
    ResultBanner(ArchiveViewModel& model, QWidget* parent) : QFrame(parent), model_(model) {
        setObjectName(QStringLiteral("resultBanner"));
        auto* layout = new QHBoxLayout(this);
        layout->addWidget(iconLabel(Symbol::checkmarkCircleFill, 22, this));
        auto* textColumn = new QVBoxLayout();
        title_ = label(QString(), this, "heading");
        textColumn->addWidget(title_);
        detail_ = label(QString(), this, "secondary");
        detail_->setObjectName(QStringLiteral("resultDetail"));
        // A long path may be selected and copied, and breaks at its slashes.
        detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        textColumn->addWidget(detail_);
        note_ = label(QString(), this, "secondary");
        note_->setObjectName(QStringLiteral("resultNote"));
        textColumn->addWidget(note_);
        layout->addLayout(textColumn, 1);
        reveal_ = button(texts::reveal, Symbol::folder, "revealResult", this);
        connect(reveal_, &QPushButton::clicked, this, [this] {
            if (model_.result() && model_.result()->path) {
                const std::filesystem::path item = *model_.result()->path;
                if (FileManagerReveal::reveal(item) == FileManagerReveal::Outcome::notShown) {
                    tellWhereItIs(item);
                }
            }
        });
        layout->addWidget(reveal_);
        auto* close = new QToolButton(this);
        close->setObjectName(QStringLiteral("closeResult"));
        close->setIcon(icon(Symbol::xmark));
        close->setAccessibleName(texts::closeBanner);
        close->setToolTip(texts::closeBanner);
        close->setAutoRaise(true);
        connect(close, &QToolButton::clicked, &model_, &ArchiveViewModel::clearResult);
        layout->addWidget(close);
    }

    void refresh() {
        const std::optional<OperationResult>& result = model_.result();
        setVisible(result.has_value());
        if (!result) {
            return;
        }
        title_->setText(result->title);
        detail_->setText(result->detail);
        note_->setText(result->note);
        note_->setVisible(!result->note.isEmpty());
        // Every item left out, for whoever points at the note or asks a screen reader.
        note_->setToolTip(result->noteItems);
        note_->setAccessibleDescription(result->noteItems);
        reveal_->setVisible(result->path.has_value());
    }

private:
    // Nothing on this desktop could show the item: the person reads where it is instead, in a
    // text they can select and copy.
    void tellWhereItIs(const std::filesystem::path& item) {
        auto* note = new QMessageBox(
            QMessageBox::Information, texts::alertTitle,
            texts::revealFailed.arg(QString::fromStdString(item.filename().string())) +
                QStringLiteral("\n\n") +
                texts::revealFailedDetail.arg(QString::fromStdString(item.parent_path().string())),
            QMessageBox::NoButton, window());
        note->setObjectName(QStringLiteral("revealFailed"));
        // Names are anyone's text: never read as markup.
        note->setTextFormat(Qt::PlainText);
        note->setTextInteractionFlags(Qt::TextSelectableByMouse);
        note->addButton(texts::alertButton, QMessageBox::AcceptRole);
        note->setAttribute(Qt::WA_DeleteOnClose);
        note->open();
    }

    ArchiveViewModel& model_;
    QLabel* title_;
    QLabel* detail_;
    QLabel* note_;
    QPushButton* reveal_;
};

// ---- The whole content -------------------------------------------------------------------------

ContentView::ContentView(ArchiveViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model), sidebar_(new Sidebar(model, this)) {
    setObjectName(QStringLiteral("content"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(sidebar_);
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    header_ = new QWidget(page);
    auto* header = new QVBoxLayout(header_);
    header->setContentsMargins(24, 18, 24, 6);
    auto* title = label(QString(), header_, "pageTitle");
    title->setObjectName(QStringLiteral("pageTitle"));
    header->addWidget(title);
    auto* description = label(QString(), header_, "secondary");
    description->setObjectName(QStringLiteral("pageDescription"));
    header->addWidget(description);
    column->addWidget(header_);
    banner_ = new ResultBanner(model, page);
    column->addWidget(banner_);
    auto* workspaces = new QStackedWidget(page);
    workspaces->setObjectName(QStringLiteral("workspaces"));
    create_ = new CreateWorkspace(model, workspaces);
    open_ = new OpenWorkspace(model, workspaces);
    workspaces->addWidget(create_);
    workspaces->addWidget(open_);
    column->addWidget(workspaces, 1);
    status_ = new OperationStatusBar(model, page);
    column->addWidget(status_);
    layout->addWidget(page, 1);

    workspaces_ = workspaces;
    pageTitle_ = title;
    pageDescription_ = description;
    connect(&model_, &ArchiveViewModel::changed, this, &ContentView::refresh);
    connect(&model_, &ArchiveViewModel::summaryChanged, this, [this] { open_->refresh(); });
    refresh();
}

void ContentView::refresh() {
    const bool creating = model_.mode() == WorkspaceMode::create;
    workspaces_->setCurrentIndex(creating ? 0 : 1);
    pageTitle_->setText(title(model_.mode()));
    pageDescription_->setText(creating ? texts::createDescription : texts::openDescription);
    sidebar_->refresh();
    create_->refresh();
    open_->refresh();
    banner_->refresh();
    status_->refresh();
    showDropTarget();
    presentError();
}

void ContentView::keyPressEvent(QKeyEvent* event) {
    const bool creating = model_.mode() == WorkspaceMode::create;
    if (isEnter(*event)) {
        auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        QAbstractButton* target =
            focused != nullptr && isAncestorOf(focused)
                ? focused
                : (creating ? create_->defaultButton() : open_->defaultButton());
        if (target != nullptr && target->isVisible() && target->isEnabled()) {
            target->click();
            event->accept();
            return;
        }
    } else if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (!creating && open_->clearSearch()) {
            event->accept();
            return;
        }
    } else if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
               event->modifiers().testFlag(Qt::ControlModifier)) {
        const bool backwards =
            event->key() == Qt::Key_Backtab || event->modifiers().testFlag(Qt::ShiftModifier);
        focusNextPrevChild(!backwards);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ContentView::setDropTargeted(bool targeted) {
    dropTargeted_ = targeted;
    showDropTarget();
}

// While a drag hovers, the area it will land in is marked: the drop area when it is shown, the
// whole workspace otherwise.
void ContentView::showDropTarget() {
    const bool dropAreaShown = model_.mode() == WorkspaceMode::create && model_.sources().empty();
    create_->setDropTargeted(dropTargeted_ && dropAreaShown);
    const bool workspaceTargeted = dropTargeted_ && !dropAreaShown;
    if (workspaces_->property("targeted").toBool() != workspaceTargeted) {
        workspaces_->setProperty("targeted", workspaceTargeted);
        workspaces_->style()->unpolish(workspaces_);
        workspaces_->style()->polish(workspaces_);
        workspaces_->update();
    }
}

void ContentView::presentError() {
    const std::optional<PresentedError>& error = model_.presentedError();
    if (!error || shownError_ == error->id) {
        return;
    }
    shownError_ = error->id;
    auto* alert = new QMessageBox(QMessageBox::Warning, texts::alertTitle, error->message,
                                  QMessageBox::NoButton, window());
    alert->setObjectName(QStringLiteral("errorAlert"));
    // The sentence names an item, whose name anyone may have chosen: never read as markup.
    alert->setTextFormat(Qt::PlainText);
    // The engine's own words, for whoever asks for them.
    if (!error->detail.isEmpty()) {
        alert->setDetailedText(error->detail);
    }
    alert->addButton(texts::alertButton, QMessageBox::AcceptRole);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    const QUuid id = error->id;
    connect(alert, &QMessageBox::finished, this, [this, id] {
        if (model_.presentedError() && model_.presentedError()->id == id) {
            model_.clearPresentedError();
        }
    });
    alert->open();
}

QString ContentView::elapsedText(const QDateTime& start, const QDateTime& now) {
    const qint64 seconds = std::max<qint64>(0, start.secsTo(now));
    return QString::asprintf("%02lld:%02lld", static_cast<long long>(seconds / 60),
                             static_cast<long long>(seconds % 60));
}

QString ContentView::architectureName() {
    const QString architecture = QSysInfo::currentCpuArchitecture();
    if (architecture == QLatin1String("x86_64")) {
        return QStringLiteral("x86-64");
    }
    if (architecture == QLatin1String("arm64")) {
        return QStringLiteral("ARM64");
    }
    if (architecture == QLatin1String("i386")) {
        return QStringLiteral("x86");
    }
    return architecture.toUpper();
}

} // namespace corvid::app
