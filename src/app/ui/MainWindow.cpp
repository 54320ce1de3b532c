/*
 * Builds the main window around ContentView and keeps its title and toolbar in step with the
 * model. Each change signal from the model re-runs the toolbar's contents, its enabled states and
 * the title. Drops of files from other programs go to the model, and a close can be refused by the
 * close request.
 */
#include "app/ui/MainWindow.hpp"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QSizePolicy>

#include "app/model/ArchiveViewModel.hpp"
#include "app/ui/CodePageDialog.hpp"
#include "app/ui/ContentView.hpp"
#include "app/ui/Icons.hpp"

namespace corvid::app {

MainWindow::MainWindow(ArchiveViewModel& model, QWidget* parent)
    : QMainWindow(parent), model_(model), content_(new ContentView(model, this)) {
    setObjectName(QStringLiteral("Corvid.main"));
    setWindowTitle(QStringLiteral("Marlet"));
    setCentralWidget(content_);
    setMinimumSize(900, 620);
    resize(1040, 720);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // After the resize, rect().center() is (519,359) for 1040×720, so the window's centre
        // lands on the centre of the screen's available area.
        move(screen->availableGeometry().center() - rect().center());
    }
    setAcceptDrops(true);

    toolbar_ = addToolBar(QStringLiteral("Marlet"));
    toolbar_->setObjectName(QStringLiteral("Corvid.mainToolbar"));
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    // With the toggle action hidden and context menus off, the toolbar cannot be hidden from a
    // menu.
    toolbar_->toggleViewAction()->setVisible(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    auto* space = new QWidget(toolbar_);
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The expanding spacer comes first, so the actions added after it sit at the toolbar's right
    // end.
    toolbar_->addWidget(space);

    openAction_ = new QAction(icon(Symbol::folder), QStringLiteral("압축파일 열기"), this);
    openAction_->setObjectName(openItemIdentifier);
    openAction_->setToolTip(QStringLiteral("압축파일 열기 (Ctrl+O)"));
    connect(openAction_, &QAction::triggered, &model_, &ArchiveViewModel::chooseArchive);
    addAction_ = new QAction(icon(Symbol::plus), QStringLiteral("파일 추가"), this);
    addAction_->setObjectName(addItemIdentifier);
    addAction_->setToolTip(QStringLiteral("압축할 파일과 폴더 추가 (Ctrl+Shift+A)"));
    connect(addAction_, &QAction::triggered, this, [this] {
        // Checked again when triggered, not only through the action's enabled state, because the
        // model may have changed since the last validation.
        if (model_.canAddSources()) {
            model_.chooseSources();
        }
    });
    // Only the open action is added here; updateToolbar() adds the add action in the create
    // workspace.
    toolbar_->addAction(openAction_);
    updateToolbar();
    connect(&model_, &ArchiveViewModel::changed, this, [this] {
        updateToolbar();
        validateToolbar();
        updateTitle();
    });
    validateToolbar();
    updateTitle();
    CodePageDialog::presentFor(model_, *this);
}

// The archive shown in the open workspace names the window ("사진.zip — Marlet"), as a document
// names its editor's window.
void MainWindow::updateTitle() {
    QString title = QStringLiteral("Marlet");
    if (model_.mode() == WorkspaceMode::open && model_.summary() && model_.archivePath()) {
        title = QString::fromStdString(model_.archivePath()->filename().string()) +
                QStringLiteral(" — Marlet");
    }
    setWindowTitle(title);
}

void MainWindow::updateToolbar() {
    // The presence check keeps the add action from being added twice or removed when it is absent.
    const bool present = toolbar_->actions().contains(addAction_);
    // In any other mode the toolbar is left as it is.
    if (model_.mode() == WorkspaceMode::create && !present) {
        toolbar_->addAction(addAction_);
    } else if (model_.mode() == WorkspaceMode::open && present) {
        toolbar_->removeAction(addAction_);
    }
}

void MainWindow::validateToolbar() {
    openAction_->setEnabled(model_.acceptsCommands());
    addAction_->setEnabled(model_.canAddSources());
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Entries dragged out of the window's own table are for other programs: dropped back here
    // they would become sources of a new archive.
    if (event->mimeData()->hasUrls() && event->source() == nullptr) {
        event->acceptProposedAction();
        content_->setDropTargeted(true);
    }
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent* event) {
    // Clears the highlight that dragEnterEvent set when the drag leaves without a drop.
    content_->setDropTargeted(false);
    QMainWindow::dragLeaveEvent(event);
}

void MainWindow::dropEvent(QDropEvent* event) {
    content_->setDropTargeted(false);
    // The drop is accepted only if the model takes the URLs; otherwise it is ignored, and the
    // highlight is cleared in both cases.
    if (event->mimeData()->hasUrls() && model_.handleDrop(event->mimeData()->urls())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Without a close request set, the window always closes.
    if (closeRequest_ && !closeRequest_()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

} // namespace corvid::app
