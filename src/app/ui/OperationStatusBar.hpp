// The status bar: the running operation's title, progress and cancel button, or how the last
// one ended.
// A pane of ContentView, which alone includes it.
#pragma once

#include "app/ui/ContentControls.hpp"
#include "app/ui/ContentView.hpp"
#include "app/ui/ProgressDisplay.hpp"

namespace corvid::app {

// Shows either the running operation (spinner, title, message, bar, percent, elapsed time, cancel
// button) or, when idle, the outcome mark and the local-processing label. refresh recomputes all
// of it from the model on each call.
class OperationStatusBar : public QFrame {
public:
    // Builds two stacked rows: the closing notice and then the main row, with widgets left to
    // right in the order added.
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
        // A 0..0 range makes the spinner an indeterminate animation, whatever the fraction is.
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
        // The Ignored horizontal policy lets a long message shrink below its text width, so it
        // cannot push the bar, percent and cancel button out of the row. Its stretch of 1 takes
        // the leftover space.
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
        // Clicks go straight to the model. refresh then disables the button once cancellation has
        // been requested.
        connect(cancel_, &QPushButton::clicked, &model_, &ArchiveViewModel::cancel);
        row->addWidget(cancel_);
        local_ = label(texts::localProcessing, this, "secondary");
        local_->setWordWrap(false);
        row->addWidget(local_);
        // Ticks once a second only while refresh keeps the clock running, to advance the elapsed
        // text.
        clock_.setInterval(1000);
        connect(&clock_, &QTimer::timeout, this, [this] { showElapsed(); });
        // Emplaced last because ProgressDisplay needs bar_, percent_ and message_ to exist
        // already. With Unknown::hidden, a missing fraction hides the bar and percent instead of
        // animating them.
        progress_.emplace(bar_, percent_, message_, ProgressDisplay::Unknown::hidden);
    }

    // The running operation's report: the bar, the percentage and the message, nothing else.
    void showProgress() {
        progress_->show(model_.progressFraction(), model_.progressMessage(), model_.isBusy());
    }

    // "취소" while work runs: where the keyboard waits when the button that started it goes.
    QPushButton* cancelButton() const { return cancel_; }

    // Reads every value from the model on each call, so calling it twice in a row gives the same
    // result.
    void refresh() {
        const bool busy = model_.isBusy();
        closing_->setVisible(model_.isClosingAfterWork());
        stateIcon_->setVisible(!busy);
        const Symbol mark = outcomeMark(model_.lastOutcome());
        const std::string_view markName = iconName(mark);
        stateIcon_->setPixmap(icon(mark).pixmap(14, 14));
        // Stores the mark's name next to its pixmap, so the shown mark can be read by name.
        stateIcon_->setProperty(
            "iconName",
            QString::fromLatin1(markName.data(), static_cast<qsizetype>(markName.size())));
        spinner_->setVisible(busy);
        title_->setVisible(busy);
        title_->setText(model_.operationTitle());
        showProgress();
        elapsed_->setVisible(busy);
        cancel_->setVisible(busy);
        // Example: after the cancel button is clicked, it stays visible but is disabled and shows
        // the cancelling text until busy turns false.
        cancel_->setEnabled(!model_.isCancellationRequested());
        cancel_->setText(model_.isCancellationRequested() ? texts::cancelling : texts::cancel);
        local_->setVisible(!busy);
        // Starting an active QTimer restarts its interval, so a refresh every half second would
        // hold off every tick; this only starts it when idle.
        if (busy && !clock_.isActive()) {
            clock_.start();
        } else if (!busy) {
            clock_.stop();
        }
        // Updates the elapsed text right away instead of waiting up to a second for the first
        // tick.
        showElapsed();
    }

private:
    // A check only for work that was done: a failure is a warning, a cancellation its own mark,
    // and nothing finished yet a neutral one.
    static Symbol outcomeMark(OperationOutcome outcome) {
        // none, and any value not listed, ends after the switch with the dotted circle.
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
        // With no start time the label keeps its previous text.
        if (const std::optional<QDateTime> start = model_.operationStart()) {
            elapsed_->setText(ContentView::elapsedText(*start, QDateTime::currentDateTime()));
        }
    }

    // The model is held by reference and must outlive the bar.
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
    std::optional<ProgressDisplay> progress_;
};

} // namespace corvid::app
