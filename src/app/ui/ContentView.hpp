// The main window's content: a sidebar with the two workspaces, a page header, the create
// workspace (sources and compression settings) or the open workspace (one archive's entries), a
// status bar for the running operation, a result banner and the error alert. It decides nothing:
// every control calls one model command, every label reads the model's state.
#pragma once

#include <optional>

#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QUuid>
#include <QWidget>

namespace corvid::app {

class ArchiveViewModel;
class CreateWorkspace;
class OpenWorkspace;
class OperationStatusBar;
class ResultBanner;
class Sidebar;

class ContentView : public QWidget {
    Q_OBJECT

public:
    explicit ContentView(ArchiveViewModel& model, QWidget* parent = nullptr);

    // A drag is hovering over the window: the drop area shows that a drop is possible.
    void setDropTargeted(bool targeted);
    bool isDropTargeted() const { return dropTargeted_; }

    // The machine's processor architecture as people write it ("x86-64", "ARM64").
    static QString architectureName();
    // Whole seconds since `start` as "mm:ss", minutes not wrapped at an hour; never negative.
    static QString elapsedText(const QDateTime& start, const QDateTime& now);

protected:
    // The window's keys that no control took: Enter presses the focused button or else the
    // workspace's default button, Esc clears a search, Ctrl+Tab leaves a control as Tab does.
    void keyPressEvent(QKeyEvent* event) override;
    // The first time the window shows, the keyboard starts at the workspace's default button, so
    // that Enter does what the highlighted button says.
    void showEvent(QShowEvent* event) override;

private:
    // What Enter starts in the workspace shown when no button has the keyboard.
    QPushButton* defaultButton() const;

    void refresh();
    // A button that starts work is disabled while it runs, and Qt hands the keyboard on along the
    // chain, out of the workspace to the sidebar: it waits on "취소" instead, and goes back to
    // that button (or else the default one) once the work is over. `focusedBefore` is the
    // control that had the keyboard before the state changed, while it could still take it.
    void keepKeyboardNearTheWork(QWidget* focusedBefore);
    void showDropTarget();
    void presentError();

    ArchiveViewModel& model_;
    Sidebar* sidebar_;
    QWidget* header_;
    QLabel* pageTitle_ = nullptr;
    QLabel* pageDescription_ = nullptr;
    QStackedWidget* workspaces_ = nullptr;
    CreateWorkspace* create_;
    OpenWorkspace* open_;
    ResultBanner* banner_;
    OperationStatusBar* status_;
    bool dropTargeted_ = false;
    bool shownBefore_ = false;
    std::optional<QUuid> shownError_;
    // The control the running work took the keyboard from, and where Qt put it when "취소" could
    // not take it either.
    QPointer<QWidget> returnFocusTo_;
    QPointer<QWidget> displacedFocus_;
};

} // namespace corvid::app
