// The single main window: the content for the shared model, a small toolbar whose items follow
// the workspace and the busy state, and drops of files anywhere on the window.
#pragma once

#include <functional>

#include <QAction>
#include <QMainWindow>
#include <QToolBar>

namespace corvid::app {

class ArchiveViewModel;
class ContentView;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static inline const QString openItemIdentifier = QStringLiteral("Corvid.openArchive");
    static inline const QString addItemIdentifier = QStringLiteral("Corvid.addSources");

    explicit MainWindow(ArchiveViewModel& model, QWidget* parent = nullptr);

    ContentView& content() { return *content_; }
    QToolBar& toolbar() { return *toolbar_; }
    // Asked when the window is about to close: false keeps it open (work is still running and
    // the application will end once it has).
    void setCloseRequest(std::function<bool()> closeRequest) {
        closeRequest_ = std::move(closeRequest);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void updateToolbar();
    void updateTitle();
    void validateToolbar();

    ArchiveViewModel& model_;
    ContentView* content_;
    QToolBar* toolbar_;
    QAction* openAction_;
    QAction* addAction_;
    std::function<bool()> closeRequest_;
};

} // namespace corvid::app
