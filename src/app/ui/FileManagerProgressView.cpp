/*
 * Builds and drives the floating panel of the file manager's queue. The constructor creates the
 * window and its widgets once, and closing it or pressing Esc goes to the controller instead of
 * closing it. show() ties the panel to one job's changed signal, replacing any earlier job's. That
 * signal and the controller's own both lead to refresh(), which redraws everything from the job
 * and the controller. hide() drops the job, so refresh() and the buttons do nothing until the next
 * show().
 */
#include "app/ui/FileManagerProgressView.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/model/ModelTypes.hpp"
#include "app/ui/Icons.hpp"
#include "app/ui/ProgressDisplay.hpp"

namespace corvid::app {
namespace {

// The icon label is fixed to this size and its pixmap is requested at the same size, so the theme
// icon is never scaled by the label.
constexpr int iconSize = 22;
// A fixed height keeps the header and footer in place when the body switches between the progress
// page and the error page.
constexpr int bodyHeight = 58;

// The panel's window: closing it is a request to the queue, never the end of the window.
class PanelWindow : public QWidget {
public:
    // The window has no parent: the view owns it through a unique_ptr, and `onClose` decides what
    // a close means.
    explicit PanelWindow(std::function<void()> onClose) : onClose_(std::move(onClose)) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        // Ignoring the event keeps the window open and visible; only the callback's side (the
        // controller) ever hides it.
        event->ignore();
        onClose_();
    }
    // Esc backs out as the close button does: cancels a running job, or moves on.
    void keyPressEvent(QKeyEvent* event) override {
        // Only a bare Esc backs out; Esc with any modifier goes on to the base handler.
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            onClose_();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> onClose_;
};

// Starts from the widget's current font so its family is kept, then replaces the size with a pixel
// size and sets the weight.
void setPixelFont(QWidget* widget, int pixels, QFont::Weight weight = QFont::Normal) {
    QFont font = widget->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    widget->setFont(font);
}

void setSecondaryColour(QWidget* widget) {
    QPalette palette = widget->palette();
    // QLabel draws its text in WindowText, so copying the palette's placeholder colour there gives
    // the label the muted look of hint text.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    widget->setPalette(palette);
}

QPushButton* footerButton(const QString& text, const char* identifier, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // The object name makes the button findable by name; the accessible name repeats the visible
    // text.
    button->setObjectName(QLatin1String(identifier));
    button->setAccessibleName(text);
    // A focused button answers Enter as well as Space.
    button->setAutoDefault(true);
    return button;
}

} // namespace

// A one-line label that shortens its text in the middle to fit, so both the start of a name and
// its ending stay readable.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;

    void setFullText(const QString& text) {
        // refresh() calls this on every change signal; the early return stops the text from being
        // re-elided and the tooltip reset when the name has not changed.
        if (text == fullText_) {
            return;
        }
        fullText_ = text;
        setAccessibleName(text);
        setToolTip(text);
        elide();
    }
    const QString& fullText() const { return fullText_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        // The base handler runs first so that width() already holds the new width when the text is
        // elided again.
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() {
        // The clamp keeps the width passed to elidedText at zero or more.
        setText(fontMetrics().elidedText(fullText_, Qt::ElideMiddle, std::max(0, width())));
    }

    QString fullText_;
};

// controller_ is declared before window_, so it is already bound when the close callback is
// created.
FileManagerProgressView::FileManagerProgressView(FileManagerCompressionController& controller)
    : controller_(controller),
      window_(std::make_unique<PanelWindow>([this] { controller_.closePanel(); })) {
    window_->setObjectName(QStringLiteral("finderCompressionProgress"));
    // CustomizeWindowHint drops the default title-bar buttons, so only the title and the close
    // button come back; Tool with StaysOnTop keeps the panel small and above the main window.
    window_->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                            Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Showing the panel must not take the keyboard focus from whatever the person is typing into.
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
    window_->setWindowTitle(windowTitle);
    window_->setAccessibleName(windowTitle);
    window_->setFixedSize(width, height);
    build();
    // window_ is the context object, so this connection ends when the window is destroyed.
    QObject::connect(&controller_, &FileManagerCompressionController::changed, window_.get(),
                     [this] { refresh(); });
    centre();
}

FileManagerProgressView::~FileManagerProgressView() {
    // The job may outlive this view; breaking the link here keeps its changed signal from calling
    // refresh() on a destroyed view.
    QObject::disconnect(jobConnection_);
}

// Builds, from top to bottom: a header row (icon, name, percent), a body stack, a stretch, and a
// footer (queue count, close, cancel). ProgressDisplay is created last because it needs the bar,
// percent and status widgets built before it.
void FileManagerProgressView::build() {
    QWidget* window = window_.get();
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    icon_ = new QLabel(window);
    icon_->setFixedSize(iconSize, iconSize);
    header->addWidget(icon_);
    name_ = new ElidedLabel(window);
    setPixelFont(name_, 13, QFont::DemiBold);
    name_->setWordWrap(false);
    // Any width will do: the name is shortened to whatever the row leaves it.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(name_, 1);
    percent_ = new QLabel(window);
    percent_->setObjectName(QStringLiteral("finderCompressionPercent"));
    // Fixed-width digits, so the number does not shift as it grows. The request says so itself,
    // whatever family the desktop names as its fixed font.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setFixedPitch(true);
    digits.setStyleHint(QFont::TypeWriter);
    digits.setPixelSize(12);
    percent_->setFont(digits);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    header->addWidget(percent_);
    layout->addLayout(header);

    // Page 0 is the progress page and page 1 the error text; refresh() chooses between them.
    body_ = new QStackedWidget(window);
    body_->setFixedHeight(bodyHeight);
    auto* progress = new QWidget(body_);
    auto* progressLayout = new QVBoxLayout(progress);
    progressLayout->setContentsMargins(0, 4, 0, 0);
    progressLayout->setSpacing(6);
    bar_ = new QProgressBar(progress);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(10);
    progressLayout->addWidget(bar_);
    status_ = new QLabel(progress);
    status_->setObjectName(QStringLiteral("finderCompressionStatus"));
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setPixelFont(status_, 11);
    setSecondaryColour(status_);
    progressLayout->addWidget(status_, 1);
    body_->addWidget(progress);
    error_ = new QPlainTextEdit(body_);
    error_->setObjectName(QStringLiteral("finderCompressionError"));
    error_->setReadOnly(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setPixelFont(error_, 12);
    body_->addWidget(error_);
    layout->addWidget(body_);

    layout->addStretch(1);
    auto* footer = new QHBoxLayout();
    queued_ = new QLabel(window);
    queued_->setObjectName(QStringLiteral("finderQueueCount"));
    setPixelFont(queued_, 11);
    setSecondaryColour(queued_);
    footer->addWidget(queued_);
    footer->addStretch(1);
    close_ = footerButton(closeText, "closeFinderProgress", window);
    QObject::connect(close_, &QPushButton::clicked, window, [this] {
        // The job may have moved on by the time the click arrives.
        if (job_ && job_->isFinished()) {
            controller_.advance();
        }
    });
    footer->addWidget(close_);
    cancel_ = footerButton(cancelText, "cancelFinderCompression", window);
    QObject::connect(cancel_, &QPushButton::clicked, window, [this] {
        // job_ is a QPointer, so it is null once the job is destroyed or after hide().
        if (job_) {
            job_->cancel();
        }
    });
    footer->addWidget(cancel_);
    layout->addLayout(footer);
    progress_ =
        std::make_unique<ProgressDisplay>(bar_, percent_, status_, ProgressDisplay::Unknown::moving);
}

// Called for each new job: the earlier job's connection goes first, so only the current job can
// trigger a refresh.
void FileManagerProgressView::show(FileManagerCompressionJob& job) {
    QObject::disconnect(jobConnection_);
    job_ = &job;
    jobConnection_ = QObject::connect(&job, &FileManagerCompressionJob::changed, window_.get(),
                                      [this] { refresh(); });
    // The widgets are filled before the window is shown, so its first frame already shows this
    // job.
    refresh();
    if (window_->isVisible()) {
        // An already visible panel is only raised and not centred again, so it stays where the
        // person moved it.
        window_->raise();
        return;
    }
    // A window that appears is already in front.
    centre();
    window_->show();
}

void FileManagerProgressView::raise() {
    refresh();
    window_->raise();
}

void FileManagerProgressView::hide() {
    QObject::disconnect(jobConnection_);
    // With job_ cleared, refresh() returns at once and both button handlers do nothing.
    job_ = nullptr;
    window_->hide();
}

// Prefers the screen the window is on and falls back to the primary screen; with neither, the
// window keeps its position. Example: an available area of 1920×1040 at (0,0) has its centre at
// (959,519), so the top-left corner goes to (739,431).
void FileManagerProgressView::centre() {
    QScreen* screen = window_->screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    window_->move(area.center() - QPoint(width / 2, height / 2));
}

QString FileManagerProgressView::queuedText(int count) {
    return QStringLiteral("대기 중 ") + QString::number(count) + QStringLiteral("개");
}

// Redraws the whole panel from the job and the controller each time, so any number of calls in any
// order give the same result. Setters whose value has not changed are skipped where rewriting
// would reset state.
void FileManagerProgressView::refresh() {
    if (!job_) {
        return;
    }
    const FileManagerCompressionJob& job = *job_;
    const bool failed = job.phase() == FileManagerCompressionJob::Phase::failed;
    // Extraction jobs get their own title; every other kind uses the compression title.
    const QString& title = job.kind() == FileManagerCompressionJob::Kind::extract
                               ? extractionWindowTitle
                               : windowTitle;
    if (window_->windowTitle() != title) {
        window_->setWindowTitle(title);
        window_->setAccessibleName(title);
    }

    // Only a failed job shows the warning symbol; running, finished and cancelled jobs keep the
    // archive box.
    const Symbol symbol = failed ? Symbol::exclamationmarkTriangle : Symbol::archivebox;
    icon_->setPixmap(icon(symbol).pixmap(iconSize, iconSize));
    const std::string_view symbolName = iconName(symbol);
    // The pixmap alone does not say which icon it is, so its freedesktop name is kept as a dynamic
    // property.
    icon_->setProperty("iconName", QString::fromLatin1(symbolName.data(),
                                                       static_cast<qsizetype>(symbolName.size())));
    name_->setFullText(job.outputName());

    if (failed) {
        // A job without a separate error message shows its ordinary message on the error page.
        const QString text = job.errorMessage().value_or(job.message());
        // Rewriting the same text would drop the person's selection and scroll position.
        if (error_->toPlainText() != text) {
            error_->setPlainText(text);
            error_->setAccessibleName(text);
        }
        body_->setCurrentWidget(error_);
    } else {
        // The progress page is the bar's parent widget.
        body_->setCurrentWidget(bar_->parentWidget());
    }
    // The bar, percent and status are updated even while the error page hides them.
    progress_->show(job.fraction(), job.message());

    const int queued = controller_.queuedCount();
    // At zero the label is hidden, but its text is still set, so it is already correct when the
    // count rises.
    queued_->setVisible(queued > 0);
    queued_->setText(queuedText(queued));
    queued_->setAccessibleName(queued_->text());

    const bool finished = job.isFinished();
    close_->setVisible(finished);
    cancel_->setVisible(!finished);
    const QString cancelLabel = job.isCancellationRequested() ? cancellingText : cancelText;
    cancel_->setText(cancelLabel);
    cancel_->setAccessibleName(cancelLabel);
    // Once cancellation is requested the button reads "취소 중…" and is disabled, so the request
    // cannot be repeated.
    cancel_->setEnabled(!job.isCancellationRequested());
    // The buttons and labels shown above take their places now rather than on the next pass of
    // the event loop, so the panel never shows a button where the other one was.
    window_->layout()->activate();
}

} // namespace corvid::app
