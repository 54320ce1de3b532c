// The update dialog "Marlet 업데이트": shows the update back-end's state (checking, up to date, a
// new version with its release notes, the download's progress, waiting for archive work, the
// installation, a failure) and offers the one or two commands that state allows. It decides
// nothing itself.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextBrowser;

namespace corvid::app {

class UpdateService;

class UpdateDialog : public QDialog {
    Q_OBJECT

public:
    explicit UpdateDialog(UpdateService& service, QWidget* parent = nullptr);

    // Brings the dialog forward with the current state.
    void present();

private:
    void showStatus();

    UpdateService& service_;
    QLabel* headline_ = nullptr;
    QLabel* detail_ = nullptr;
    QTextBrowser* notes_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* install_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* close_ = nullptr;
};

} // namespace corvid::app
