/*
 * Builds the update dialog once and then redraws it from UpdateService's status on every
 * statusChanged signal. showStatus reads the phase, sentences, notes and byte counts, then sets
 * which widgets and buttons are visible, their texts, which are enabled and which button Enter
 * presses. The buttons only forward to the service: install, or a new check after a failure;
 * cancel; and close, which rejects the dialog. present refreshes the dialog and then brings it to
 * the front.
 */
#include "app/ui/UpdateDialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include "app/update/UpdateService.hpp"

namespace corvid::app {
namespace {

using Phase = UpdateStatus::Phase;

// The dialog's own texts; the state's sentences come from the back-end.
const QString dialogTitle = QStringLiteral("Marlet 업데이트");
const QString notesTitle = QStringLiteral("이번 버전에서 달라진 점");
const QString installTitle = QStringLiteral("내려받아 설치");
const QString laterTitle = QStringLiteral("나중에");
const QString cancelTitle = QStringLiteral("취소");
const QString closeTitle = QStringLiteral("닫기");
const QString retryTitle = QStringLiteral("다시 확인");

// Release notes are shown as text: whatever markup they carry, nothing is fetched or run.
QString plainNotes(const QString& notes) {
    // mightBeRichText is only a guess. Text it judges plain is shown unchanged; HTML is flattened
    // so the tags vanish but their words stay.
    if (Qt::mightBeRichText(notes)) {
        return QTextDocumentFragment::fromHtml(notes).toPlainText();
    }
    return notes;
}

} // namespace

UpdateDialog::UpdateDialog(UpdateService& service, QWidget* parent)
    : QDialog(parent), service_(service) {
    setObjectName(QStringLiteral("updateDialog"));
    setWindowTitle(dialogTitle);
    setAccessibleName(dialogTitle);
    setMinimumWidth(460);

    headline_ = new QLabel(this);
    headline_->setObjectName(QStringLiteral("updateMessage"));
    headline_->setWordWrap(true);
    headline_->setTextFormat(Qt::PlainText);
    headline_->setProperty("role", QStringLiteral("heading"));
    detail_ = new QLabel(this);
    detail_->setObjectName(QStringLiteral("updateDetail"));
    detail_->setWordWrap(true);
    detail_->setTextFormat(Qt::PlainText);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detail_->setProperty("role", QStringLiteral("secondary"));
    notes_ = new QTextBrowser(this);
    notes_->setObjectName(QStringLiteral("updateNotes"));
    notes_->setAccessibleName(notesTitle);
    // Clicking an anchor in the notes does not make the browser load another document in their
    // place.
    notes_->setOpenLinks(false);
    notes_->setMinimumHeight(140);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("updateProgress"));
    progress_->setAccessibleName(QStringLiteral("업데이트 진행"));

    install_ = new QPushButton(installTitle, this);
    install_->setObjectName(QStringLiteral("updateInstall"));
    cancel_ = new QPushButton(cancelTitle, this);
    cancel_->setObjectName(QStringLiteral("updateCancel"));
    close_ = new QPushButton(closeTitle, this);
    close_->setObjectName(QStringLiteral("updateClose"));
    // Enter always takes the step the state offers, whichever button had the focus when the
    // state changed (the dialog opens while checking, with only the close button to focus).
    for (QPushButton* button : {install_, cancel_, close_}) {
        button->setAutoDefault(false);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_);
    buttons->addWidget(close_);
    // Install comes last, so it sits furthest right, after the stretch.
    buttons->addWidget(install_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(headline_);
    layout->addWidget(detail_);
    // With stretch 1 the notes take the spare height whenever they are visible.
    layout->addWidget(notes_, 1);
    // Without notes the sentence stays at the top.
    layout->addStretch();
    layout->addWidget(progress_);
    layout->addLayout(buttons);

    connect(install_, &QPushButton::clicked, this, [this] {
        // After a failure, showStatus relabels this button "다시 확인", so it starts a new check
        // instead of installing.
        if (service_.status().phase == Phase::failed) {
            service_.checkForUpdates();
        } else {
            service_.installNow();
        }
    });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        // The status is read again right after cancel. Any phase other than idle keeps the dialog
        // open, and statusChanged will redraw it.
        service_.cancel();
        // A stopped check has nothing left to show.
        if (service_.status().phase == Phase::idle) {
            reject();
        }
    });
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    // The dialog keeps no state of its own besides its widgets: every change of status redraws it
    // from the service.
    connect(&service_, &UpdateService::statusChanged, this, &UpdateDialog::showStatus);
    // Draws the current state right away, so the dialog is correct before any signal arrives.
    showStatus();
}

void UpdateDialog::present() {
    showStatus();
    show();
    raise();
    activateWindow();
}

void UpdateDialog::showStatus() {
    const UpdateStatus& status = service_.status();
    headline_->setText(status.message);
    detail_->setText(status.detail);
    detail_->setVisible(!status.detail.isEmpty());
    // Notes appear only while a version is offered, and only when it has some. Their text is still
    // set in every other phase, just hidden.
    const bool offered = status.phase == Phase::available;
    notes_->setVisible(offered && !status.notes.isEmpty());
    notes_->setPlainText(plainNotes(status.notes));

    switch (status.phase) {
    case Phase::downloading:
        progress_->setRange(0, 1000);
        // The range of 0 to 1000 gives tenths of a percent. For example, received 512000 of total
        // 1024000 sets 500 and reads "500 / 1000 KiB". A total of zero sets 0 and avoids dividing
        // by zero.
        progress_->setValue(status.total > 0 ? int(status.received * 1000 / status.total) : 0);
        progress_->setFormat(QStringLiteral("%1 / %2 KiB")
                                 .arg(status.received / 1024)
                                 .arg(status.total / 1024));
        progress_->setVisible(true);
        break;
    case Phase::checking:
    case Phase::verifying:
    case Phase::installing:
        // A range of 0 to 0 makes QProgressBar show a busy indicator with no value.
        progress_->setRange(0, 0);
        progress_->setVisible(true);
        break;
    default:
        // Every other phase, such as available, failed or waitingForIdle, hides the bar.
        progress_->setVisible(false);
        break;
    }

    const bool failed = status.phase == Phase::failed;
    install_->setVisible(offered || failed);
    install_->setText(failed ? retryTitle : installTitle);
    // Both Install and Retry follow canCheckForUpdates, so both are greyed out whenever the
    // service refuses to start.
    install_->setEnabled(service_.canCheckForUpdates());
    const bool stoppable = status.phase == Phase::checking || status.phase == Phase::downloading ||
                           status.phase == Phase::waitingForIdle;
    cancel_->setVisible(stoppable);
    close_->setText(offered ? laterTitle : closeTitle);
    // During installation the dialog cannot be closed from this button.
    close_->setEnabled(status.phase != Phase::installing);
    // Enter takes the step the state offers; Esc closes, as the close button does.
    QPushButton* preferred = install_->isVisible() ? install_ : close_;
    // Exactly one of the two buttons is default. The other is cleared, so a default left over from
    // the previous phase does not linger.
    install_->setDefault(preferred == install_);
    close_->setDefault(preferred == close_);
}

} // namespace corvid::app
