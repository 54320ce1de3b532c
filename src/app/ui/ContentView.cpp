/*
 * Assembles the main window's content from a sidebar, a page header, a result banner, a stack
 * holding the create and open workspaces, and a status bar, all bound to one ArchiveViewModel.
 * Each changed signal runs refresh, which updates every part in turn and then settles keyboard
 * focus, the drag highlight and any new error alert. Progress and summary signals update only the
 * status bar or the open workspace. Focus lost to a control disabled by running work is parked on
 * the status bar's cancel button and given back when the model is idle again. Errors are tracked
 * by id, so repeated refreshes show each one once.
 */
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
#include <QScrollArea>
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

#include "app/ui/ContentControls.hpp"
#include "app/ui/CreateWorkspace.hpp"
#include "app/ui/OpenWorkspace.hpp"
#include "app/ui/OperationStatusBar.hpp"
#include "app/ui/PasswordPrompt.hpp"
#include "app/ui/ResultBanner.hpp"
#include "app/ui/Sidebar.hpp"

namespace corvid::app {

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
    // The banner sits between the header and the workspaces; the status bar goes below them.
    banner_ = new ResultBanner(model, page);
    column->addWidget(banner_);
    auto* workspaces = new QStackedWidget(page);
    workspaces->setObjectName(QStringLiteral("workspaces"));
    create_ = new CreateWorkspace(model, workspaces);
    open_ = new OpenWorkspace(model, workspaces);
    // Order matters: refresh selects index 0 for create and 1 for open.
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
    // A report of the running operation touches the status bar and nothing else.
    connect(&model_, &ArchiveViewModel::progressChanged, this, [this] { status_->showProgress(); });
    connect(&model_, &ArchiveViewModel::summaryChanged, this, [this] { open_->refresh(); });
    // The archive's password is asked for in a dialog of its own over the window.
    new PasswordPrompt(model_, this);
    // Fills every widget from the model's current state before any change arrives.
    refresh();
}

void ContentView::refresh() {
    // Taken before any pane refreshes, because a refresh may disable or hide the focused control
    // and Qt then moves the keyboard on. Focus outside this view, or on a control already
    // disabled, is not one this refresh took away, so it is ignored.
    QWidget* focused = QApplication::focusWidget();
    if (focused != nullptr && (!isAncestorOf(focused) || !focused->isEnabled())) {
        focused = nullptr;
    }
    const bool creating = model_.mode() == WorkspaceMode::create;
    workspaces_->setCurrentIndex(creating ? 0 : 1);
    pageTitle_->setText(title(model_.mode()));
    pageDescription_->setText(creating ? texts::createDescription : texts::openDescription);
    sidebar_->refresh();
    create_->refresh();
    open_->refresh();
    banner_->refresh();
    status_->refresh();
    // Runs after every pane has refreshed, so visibility and enabled state already reflect the new
    // model state.
    keepKeyboardNearTheWork(focused);
    showDropTarget();
    presentError();
}

// Example: the user starts work with the create button, which becomes disabled. It is remembered
// in returnFocusTo_ and "취소" gets the keyboard. Pressing "취소" disables it too, so wherever Qt put
// the keyboard is kept in displacedFocus_. When the model is idle and the keyboard is still there,
// it goes back to the create button.
void ContentView::keepKeyboardNearTheWork(QWidget* focusedBefore) {
    const auto usable = [](QWidget* control) {
        return control != nullptr && control->isVisible() && control->isEnabled();
    };
    QPushButton* cancel = status_->cancelButton();
    QWidget* after = nullptr;
    if (focusedBefore != nullptr && !usable(focusedBefore)) {
        // "취소" itself is never remembered, so after cancelling the keyboard returns to the control
        // that started the work.
        if (focusedBefore != cancel) {
            returnFocusTo_ = focusedBefore;
        }
        if (usable(cancel)) {
            after = cancel;
        } else if (!model_.isBusy()) {
            // data() turns the QPointer into a plain pointer so both arms of the conditional have
            // the same type.
            after = usable(returnFocusTo_) ? returnFocusTo_.data() : defaultButton();
        }
    } else if (!model_.isBusy() && displacedFocus_ && focusedBefore == displacedFocus_ &&
               usable(returnFocusTo_)) {
        // Cancelling took "취소" away too; the keyboard was put aside until the work ended.
        after = returnFocusTo_;
    }
    if (usable(after)) {
        after->setFocus(Qt::OtherFocusReason);
    } else if (focusedBefore != nullptr && !usable(focusedBefore)) {
        // Remembers where Qt moved the keyboard, so a later refresh can tell that the user has not
        // moved it since.
        displacedFocus_ = QApplication::focusWidget();
    }
    // Once idle, both are forgotten, so the next operation starts with no stale targets.
    if (!model_.isBusy()) {
        returnFocusTo_.clear();
        displacedFocus_.clear();
    }
}

QPushButton* ContentView::defaultButton() const {
    return model_.mode() == WorkspaceMode::create ? create_->defaultButton()
                                                  : open_->defaultButton();
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show moves the keyboard; showing the window again keeps wherever the user
    // left it.
    if (!shownBefore_) {
        shownBefore_ = true;
        QPushButton* button = defaultButton();
        if (button != nullptr && button->isEnabled()) {
            button->setFocus(Qt::OtherFocusReason);
        }
    }
}

void ContentView::keyPressEvent(QKeyEvent* event) {
    const bool creating = model_.mode() == WorkspaceMode::create;
    if (isEnter(*event)) {
        auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        // A focused button outside this view, or focus on anything that is not a button, such as a
        // text field, makes Enter go to the workspace's default button. A hidden or disabled
        // target lets the key pass on to the base class.
        QAbstractButton* target =
            focused != nullptr && isAncestorOf(focused) ? focused : defaultButton();
        if (target != nullptr && target->isVisible() && target->isEnabled()) {
            target->click();
            event->accept();
            return;
        }
    } else if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // clearSearch reports whether there was a search to clear; if not, Esc passes on to the
        // base class.
        if (!creating && open_->clearSearch()) {
            event->accept();
            return;
        }
    } else if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
               event->modifiers().testFlag(Qt::ControlModifier)) {
        // Shift+Tab may arrive as Backtab or as Tab with Shift held, so both count as backwards.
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
    // Same condition under which CreateWorkspace shows its drop area page rather than the sources'
    // list.
    const bool dropAreaShown = model_.mode() == WorkspaceMode::create && model_.sources().empty();
    create_->setDropTargeted(dropTargeted_ && dropAreaShown);
    const bool workspaceTargeted = dropTargeted_ && !dropAreaShown;
    // Restyled only when the value changes. unpolish and polish make the style sheet evaluate the
    // "targeted" property again, which Qt does not do on its own when a dynamic property changes.
    if (workspaces_->property("targeted").toBool() != workspaceTargeted) {
        workspaces_->setProperty("targeted", workspaceTargeted);
        workspaces_->style()->unpolish(workspaces_);
        workspaces_->style()->polish(workspaces_);
        workspaces_->update();
    }
}

void ContentView::presentError() {
    const std::optional<PresentedError>& error = model_.presentedError();
    // refresh runs on every model change; comparing ids shows each error only once.
    if (!error || shownError_ == error->id) {
        return;
    }
    shownError_ = error->id;
    // Parented to the top-level window, so the alert is centred over it; the default buttons are
    // replaced by the single one added below.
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
    // Clears only the error this alert showed; closing an older alert leaves a newer error in
    // place.
    connect(alert, &QMessageBox::finished, this, [this, id] {
        if (model_.presentedError() && model_.presentedError()->id == id) {
            model_.clearPresentedError();
        }
    });
    // open() is window-modal and returns at once, so refresh does not block.
    alert->open();
}

QString ContentView::elapsedText(const QDateTime& start, const QDateTime& now) {
    // secsTo is negative when now is before start; such values become 0. Example: 3725 s gives
    // "62:05".
    const qint64 seconds = std::max<qint64>(0, start.secsTo(now));
    return QString::asprintf("%02lld:%02lld", static_cast<long long>(seconds / 60),
                             static_cast<long long>(seconds % 60));
}

// Qt's names for the three common architectures are rewritten; any other is uppercased as it is,
// e.g. "riscv64" becomes "RISCV64".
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
