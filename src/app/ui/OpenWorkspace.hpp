// The open workspace: the empty state, the archive being read, or its entries with the search
// and the extraction and test buttons.
// A pane of ContentView, which alone includes it.
#pragma once

#include "app/ui/ArchiveEntriesView.hpp"
#include "app/ui/ArchiveLocationBar.hpp"
#include "app/ui/ContentControls.hpp"
#include "app/ui/ContentView.hpp"

namespace corvid::app {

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
        QString details = QString::fromStdString(summary.format).toUpper() +
                          QStringLiteral(" · 파일 ") + countText(model_.fileCount()) +
                          QStringLiteral("개 · 폴더 ") + countText(model_.folderCount()) +
                          QStringLiteral("개 · 원본 ") + fileSizeText(model_.totalSize());
        // Names read in a code page the person chose say so: another may read them better.
        if (const std::optional<std::string>& codePage = model_.chosenCodePage()) {
            details += QStringLiteral(" · 이름 ") + QString::fromStdString(*codePage).toUpper();
        }
        details_->setText(details);
        if (search_->text() != model_.searchText()) {
            search_->setText(model_.searchText());
        }
        clear_->setVisible(!model_.searchText().isEmpty());
        location_->refresh();
        const bool empty = model_.entryTable().rowCount() == 0;
        emptyText_->setText(!model_.searchText().isEmpty() ? texts::noResults
                            : model_.shownFolder().empty() ? texts::emptyArchive
                                                           : texts::emptyFolder);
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
        details_->setObjectName(QStringLiteral("archiveDetails"));
        names->addWidget(details_);
        header->addLayout(names, 1);
        auto* other = button(texts::otherArchive, Symbol::folder, "chooseOtherArchive", page);
        connect(other, &QPushButton::clicked, &model_, &ArchiveViewModel::chooseArchive);
        header->addWidget(other);
        layout->addLayout(header);
        layout->addWidget(makeSearchRow(page));
        location_ = new ArchiveLocationBar(
            model_, [this] { showParentFolder(); }, page);
        layout->addWidget(location_);
        layout->addWidget(makeEntries(page), 1);
        // Alt+Up goes to the folder above from anywhere in the archive's page, as in a file
        // manager; Backspace does so in the entries.
        auto* up = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Up), page);
        up->setContext(Qt::WidgetWithChildrenShortcut);
        connect(up, &QShortcut::activated, this, [this] { showParentFolder(); });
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
        auto* view = new ArchiveEntriesView(model_, entries_);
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
        view->horizontalHeader()->resizeSection(1, 110);
        view->horizontalHeader()->resizeSection(2, 90);
        view->horizontalHeader()->resizeSection(3, 130);
        // A click on a column's header sorts by it (the entries' model sorts only the rows it
        // shows); the model starts sorted by name.
        view->horizontalHeader()->setSortIndicator(model_.entryTable().sortColumn(),
                                                   model_.entryTable().sortOrder());
        view->setSortingEnabled(true);
        view->setShowGrid(false);
        view->setWordWrap(false);
        // A double-click or Enter on a file opens it, on a folder shows what it holds; Enter
        // with no current row is the window's.
        connect(view, &QAbstractItemView::doubleClicked, this,
                [this](const QModelIndex& index) { openEntryAt(index); });
        view->installEventFilter(this);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
            showEntryMenu(view->viewport()->mapToGlobal(at));
        });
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

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != entriesView_ || event->type() != QEvent::KeyPress) {
            return QStackedWidget::eventFilter(watched, event);
        }
        const auto& key = *static_cast<QKeyEvent*>(event);
        if (isEnter(key) && openEntryAt(entriesView_->currentIndex())) {
            return true;
        }
        if (key.key() == Qt::Key_Backspace && key.modifiers() == Qt::NoModifier) {
            showParentFolder();
            return true;
        }
        // Shift+F10 opens the context menu, as on the other desktops' tables, at the current row.
        if (key.key() == Qt::Key_F10 && key.modifiers() == Qt::ShiftModifier) {
            const QRect row = entriesView_->visualRect(entriesView_->currentIndex());
            showEntryMenu(
                entriesView_->viewport()->mapToGlobal(row.isValid() ? row.center() : QPoint(0, 0)));
            return true;
        }
        return QStackedWidget::eventFilter(watched, event);
    }

    // Opens the file entry of the row at `index`, or shows the folder's items; false when there
    // is no such row.
    bool openEntryAt(const QModelIndex& index) {
        const ArchiveEntry* entry =
            index.isValid() ? model_.entryTable().entryAt(index.row()) : nullptr;
        if (entry == nullptr) {
            return false;
        }
        if (entry->isDirectory) {
            model_.showFolder(entry->path);
            showRow(0);
            return true;
        }
        model_.openEntry(entry->path);
        return true;
    }

    // Up one folder, with the folder just left as the current row.
    void showParentFolder() {
        if (!model_.summary() || !model_.searchText().isEmpty()) {
            return;
        }
        const bool fromUp = location_->hasFocusOnUp();
        const std::string left = model_.shownFolder();
        model_.showParentFolder();
        showRow(model_.entryTable().rowOf(left));
        // Pressed from the keyboard, the button may now be disabled (the top level): the
        // keyboard goes on in the entries, at the folder it came out of.
        if (fromUp && entries_->currentIndex() == 0) {
            entriesView_->setFocus(Qt::OtherFocusReason);
        }
    }

    // Makes `row` the current (and chosen) row of the entries, when there is one. An empty
    // folder has none: the focus goes to the button back up, so that Enter never falls through
    // to the window's default button ("전체 풀기…").
    void showRow(int row) {
        if (icons_.rowCount() == 0) {
            location_->focusUp();
            return;
        }
        if (row < 0 || row >= icons_.rowCount()) {
            return;
        }
        entriesView_->setCurrentIndex(icons_.index(row, 0));
        entriesView_->scrollTo(entriesView_->currentIndex());
    }

    // The entries' own commands, on the chosen rows: the same model commands as the menu's.
    void showEntryMenu(const QPoint& at) {
        QMenu menu(this);
        menu.setObjectName(QStringLiteral("entryContextMenu"));
        QAction* chosen = menu.addAction(texts::extractSelection);
        chosen->setObjectName(QStringLiteral("extractSelectionFromEntries"));
        chosen->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
        chosen->setEnabled(model_.canExtractSelection());
        connect(chosen, &QAction::triggered, &model_,
                &ArchiveViewModel::chooseSelectionDestination);
        QAction* all = menu.addAction(texts::extractAll);
        all->setObjectName(QStringLiteral("extractAllFromEntries"));
        all->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
        all->setEnabled(model_.canUseArchive());
        connect(all, &QAction::triggered, &model_, &ArchiveViewModel::chooseExtractionDestination);
        menu.exec(at);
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
    ArchiveLocationBar* location_ = nullptr;
    QPushButton* extract_ = nullptr;
    QPushButton* test_ = nullptr;
};

} // namespace corvid::app
