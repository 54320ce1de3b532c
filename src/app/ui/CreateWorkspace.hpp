// The create workspace: the drop area or the sources' list, and the compression settings.
// A pane of ContentView, which alone includes it.
#pragma once

#include "app/ui/ContentControls.hpp"
#include "app/ui/ContentView.hpp"
#include "app/ui/CreationPasswordFields.hpp"

namespace corvid::app {

// The create pane. On the left, a stack shows either the drop area or the sources' table; on the
// right is a fixed-width settings column that ends in the create button. The widgets are built
// once. refresh copies the model's state into them, and every control calls one model setter or
// command. table_ is a table built from model.sources() and reloaded on sourcesChanged; icons_
// lays the kind icons over it for the view.
class CreateWorkspace : public QWidget {
public:
    CreateWorkspace(ArchiveViewModel& model, QWidget* parent)
        : QWidget(parent), model_(model), table_(model.sources()), icons_(this) {
        // The table view reads through icons_, never directly from table_.
        icons_.setSourceModel(&table_);
        auto* layout = new QHBoxLayout(this);
        // Index 0 is the drop area and index 1 the sources' list; refresh and
        // ContentView::showDropTarget both rely on this order.
        pages_ = new QStackedWidget(this);
        pages_->addWidget(makeDropArea());
        pages_->addWidget(makeSourceList());
        layout->addWidget(pages_, 1);
        layout->addWidget(makeSettings());
        // A change to the sources rebuilds the rows; a new size report only updates the sizes
        // shown.
        connect(&model_, &ArchiveViewModel::sourcesChanged, this, [this] { table_.reload(); });
        connect(&model_, &ArchiveViewModel::sourceSizesChanged, this,
                [this] { table_.refreshSizes(); });
    }

    // unpolish and polish make the style sheet reapply its rule for the "targeted" property.
    void setDropTargeted(bool targeted) {
        dropArea_->setProperty("targeted", targeted);
        dropArea_->style()->unpolish(dropArea_);
        dropArea_->style()->polish(dropArea_);
        dropArea_->update();
    }

    // What Enter starts here: choosing items while there are none, then making the archive.
    QPushButton* defaultButton() const { return model_.sources().empty() ? choose_ : create_; }

    void refresh() {
        // The drop area shows while no source is listed; after the first one is added, the list
        // replaces it.
        pages_->setCurrentIndex(model_.sources().empty() ? 0 : 1);
        count_->setText(countText(model_.sources().size()));
        // Example: a lower-bound total while folders are still being measured reads totalSize, the
        // size, " 이상", then " · 폴더 크기 계산 중…".
        total_->setText(texts::totalSize + fileSizeText(model_.sourceSize()) +
                        (model_.isSourceSizeLowerBound() ? texts::totalIsLowerBound : QString()) +
                        (model_.isMeasuringSources() ? texts::measuringFolders : QString()));
        // The remove button is enabled only when at least one source is selected; the Delete and
        // Backspace shortcuts are not gated here.
        remove_->setEnabled(!model_.selectedSources().empty());
        // Matches the picker only while allArchiveFormats lists zip first and one other format
        // after it, the order the picker was filled in.
        format_->setCurrentIndex(model_.format() == ArchiveFormat::zip ? 0 : 1);
        formatDescription_->setText(model_.format() == ArchiveFormat::zip
                                        ? texts::zipDescription
                                        : texts::sevenZipDescription);
        // The level's position in allCompressionLevels, the same order makeSettings used to fill
        // the picker.
        level_->setCurrentIndex(static_cast<int>(
            std::find(allCompressionLevels.begin(), allCompressionLevels.end(), model_.level()) -
            allCompressionLevels.begin()));
        // Uses the enum's value as the row, so PerformanceMode values must equal their positions
        // in allPerformanceModes.
        performance_->setCurrentIndex(static_cast<int>(model_.performance()));
        // Example: if threadCount gives 8, the line reads "최대 ", then 8 as countText formats it,
        // then "개 스레드 사용".
        threads_->setText(QStringLiteral("최대 ") +
                          countText(static_cast<std::uint64_t>(threadCount(model_.performance()))) +
                          QStringLiteral("개 스레드 사용"));
        passwordFields_->refresh();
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
        // The default look marks the button; Enter reaches it through ContentView::keyPressEvent,
        // which asks defaultButton().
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
            // WidgetShortcut fires only while the table has the keyboard, so Backspace typed in
            // other controls is not taken; each key gets its own shortcut.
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
        // The selection is handed to the model as source ids, not row numbers; a row for which
        // sourceAt returns null is skipped.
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
        auto* frame = new QFrame(this);
        frame->setObjectName(QStringLiteral("settings"));
        // Fixed width, so the source list takes all the width the window gains.
        frame->setFixedWidth(300);
        auto* outer = new QVBoxLayout(frame);
        // The settings scroll when a short window cannot hold them all (a password being typed
        // under a banner); the create button stays in view below them.
        auto* scroll = new QScrollArea(frame);
        scroll->setFrameShape(QFrame::NoFrame);
        // The scroll area itself is no Tab stop; only the controls inside it are.
        scroll->setFocusPolicy(Qt::NoFocus);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // No horizontal bar, and the panel is resized to the viewport, so it always fits the
        // column's width.
        scroll->setWidgetResizable(true);
        auto* panel = new QWidget(scroll);
        panel->setAutoFillBackground(false);
        // Both the panel and the viewport stay transparent, so the settings frame's own background
        // shows through.
        scroll->viewport()->setAutoFillBackground(false);
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        format_ = picker(panel, layout, texts::formatCaption, "archiveFormat");
        // Items are added in allArchiveFormats order, so an activated row indexes back into the
        // same array.
        for (const ArchiveFormat format : allArchiveFormats) {
            format_->addItem(QString::fromUtf8(title(format).data()));
        }
        // activated fires only on a user's choice, not on setCurrentIndex, so refresh does not
        // send its own value back to the model.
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
        passwordFields_ = new CreationPasswordFields(model_, panel);
        layout->addWidget(passwordFields_);
        layout->addStretch();
        scroll->setWidget(panel);
        outer->addWidget(scroll, 1);
        // Placed in the outer column below the scroll area, so the button stays visible however
        // far the settings scroll.
        create_ = button(texts::createArchive, Symbol::archiveboxFill, "createArchive", frame);
        create_->setProperty("prominent", true);
        create_->setDefault(true);
        connect(create_, &QPushButton::clicked, &model_,
                &ArchiveViewModel::chooseArchiveDestination);
        outer->addWidget(create_);
        return frame;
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
    CreationPasswordFields* passwordFields_ = nullptr;
    QPushButton* create_ = nullptr;
};

} // namespace corvid::app
