/*
 * Shows bundled text documents, read from a resource folder, each in its own top-level window,
 * with at most one window per document path. A second request for the same path brings that window
 * forward. Each line of the text becomes a plain label, and two heading prefixes choose larger
 * bold fonts. The footer carries either a button that opens the licence folder or a link to the
 * privacy policy.
 */
#include "app/ui/AppInformationController.hpp"

#include <utility>

#include <QDesktopServices>
#include <QFile>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStringList>
#include <QStyle>
#include <QVBoxLayout>

#include "core/Platform.hpp"

namespace corvid::app {
namespace {

constexpr int bodyPixelSize = 13;
// The title and headline sizes follow the body size, so the three keep their proportions.
constexpr int titlePixelSize = bodyPixelSize * 16 / 10;
// With a body of 13 pixels, integer division gives 14 here and 20 for the title (208 / 10).
constexpr int headlinePixelSize = bodyPixelSize * 115 / 100;
constexpr int headlinePadding = 8;
constexpr int emptyLineSpacing = 6;
constexpr int documentPadding = 20;

const QString licensesButtonText = QStringLiteral("전체 라이선스 및 엔진 소스 보기");
const QString privacyLinkText = QStringLiteral("공개 개인정보처리방침");

// Every failure gives the same unreadableText: no resource folder, a file that will not open, or a
// read error. A window is built all the same. Bytes that were read are decoded as UTF-8.
QString readDocument(const std::optional<std::filesystem::path>& resources, const QString& path) {
    if (!resources) {
        return AppInformationController::unreadableText;
    }
    QFile file(QString::fromStdString((*resources / path.toStdString()).string()));
    if (!file.open(QIODevice::ReadOnly)) {
        return AppInformationController::unreadableText;
    }
    const QByteArray bytes = file.readAll();
    // Opening can succeed while the read still fails, so the error is checked after readAll.
    if (file.error() != QFileDevice::NoError) {
        return AppInformationController::unreadableText;
    }
    return QString::fromUtf8(bytes);
}

// Only size and weight change, so the family follows the application font.
QFont documentFont(int pixelSize, bool bold) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// Every line is shown as plain text: a document is never read as markup beyond its two heading
// prefixes, whatever angle brackets it holds. The label keeps its own size policy: word wrap marks
// it height-for-width, which lets the column take the height the text needs at its real width.
QLabel* textElement(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QScrollArea* documentText(const QString& document, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("documentText"));
    // A resizable widget keeps the column at the viewport's width. With the horizontal bar off,
    // long lines wrap instead of scrolling.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* column = new QWidget(scroll);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(documentPadding, documentPadding, documentPadding, documentPadding);
    layout->setSpacing(4);

    // For example, "# A\n\nb\n" splits into "# A", "", "b" and "". The trailing empty piece is
    // dropped, leaving a title, a gap and a body line.
    QStringList lines = document.split(QLatin1Char('\n'));
    // The newline that ends the last line does not start another one.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    for (QString line : std::as_const(lines)) {
        // Files with CRLF endings leave a carriage return on each piece, which is cut off here.
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        // A prefix counts only with its space: "#A" stays body text, and "## B" does not match "#
        // " because its second character is '#'.
        if (line.startsWith(QLatin1String("# "))) {
            layout->addWidget(textElement(line.mid(2), documentFont(titlePixelSize, true), column));
        } else if (line.startsWith(QLatin1String("## "))) {
            QLabel* headline =
                textElement(line.mid(3), documentFont(headlinePixelSize, true), column);
            headline->setContentsMargins(0, headlinePadding, 0, 0);
            layout->addWidget(headline);
        } else if (line.isEmpty()) {
            // An empty line becomes a fixed gap, not an empty label.
            layout->addSpacing(emptyLineSpacing);
        } else {
            layout->addWidget(textElement(line, documentFont(bodyPixelSize, false), column));
        }
    }
    // The stretch keeps a short document at the top of the area.
    layout->addStretch(1);
    scroll->setWidget(column);
    return scroll;
}

void bringToFront(QWidget* window) {
    // Only the minimized bit is cleared, so a maximized window stays maximized when shown again.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

// A resource folder passed in wins. Otherwise platform::resourceDirectory() is used, and without
// one every document reads as unreadable.
AppInformationController::AppInformationController(std::optional<std::filesystem::path> resources,
                                                   ApplicationInfo info, QObject* parent)
    : QObject(parent), resources_(resources ? std::move(resources) : platform::resourceDirectory()),
      info_(std::move(info)) {}

// The windows have no parent (each is a window of its own), so they live exactly as long as the
// controller that keeps them.
AppInformationController::~AppInformationController() {
    for (auto& [path, window] : windows_) {
        delete window.data();
    }
}

void AppInformationController::show(const QString& title, const QString& path, bool licenses) {
    // An entry whose window pointer is empty falls through, and the new window replaces it in the
    // map.
    if (const auto found = windows_.find(path); found != windows_.end() && found->second) {
        bringToFront(found->second);
        return;
    }

    auto* window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(QStringLiteral("Corvid.document"));
    // Closing only hides the window. It stays in the map and is reused by the next show for the
    // same path.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(QStringLiteral("Marlet · ") + title);
    window->setAccessibleName(title);
    window->setMinimumSize(480, 360);
    window->resize(680, 600);

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The document is read only when a window is built. An existing window is brought forward
    // without reading again.
    QScrollArea* text = documentText(readDocument(resources_, path), window);
    text->setAccessibleName(title);
    layout->addWidget(text, 1);

    auto* divider = new QFrame(window);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(documentPadding, 10, documentPadding, 12);
    if (licenses) {
        auto* button = new QPushButton(licensesButtonText, window);
        button->setObjectName(QStringLiteral("openLicenses"));
        button->setAccessibleName(licensesButtonText);
        if (resources_) {
            const QUrl folder =
                QUrl::fromLocalFile(QString::fromStdString((*resources_ / "Licenses").string()));
            // The window is the connection's context, so the connection ends when the window is
            // deleted.
            connect(button, &QPushButton::clicked, window,
                    [folder] { QDesktopServices::openUrl(folder); });
        } else {
            // Without a resource folder there is no licence folder to show.
            button->setEnabled(false);
        }
        footer->addWidget(button);
    } else if (const std::optional<QUrl> privacy = publicPrivacyURL(info_)) {
        auto* link = new QLabel(window);
        link->setObjectName(QStringLiteral("privacyLink"));
        link->setTextFormat(Qt::RichText);
        // The label is rich text, so both the address and the wording are escaped before they go
        // into the anchor.
        link->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                          .arg(privacy->toString(QUrl::FullyEncoded).toHtmlEscaped(),
                               privacyLinkText.toHtmlEscaped()));
        link->setTextInteractionFlags(Qt::TextBrowserInteraction);
        link->setOpenExternalLinks(true);
        link->setAccessibleName(privacyLinkText);
        link->setToolTip(privacy->toDisplayString());
        footer->addWidget(link);
    }
    footer->addStretch(1);
    layout->addLayout(footer);

    // The window is centred on the primary screen's free area. With no screen it keeps its default
    // position.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(),
                                                screen->availableGeometry()));
    }

    // The main window's menu is not this window's, so its "닫기" key is given here, with Esc.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        // Each shortcut belongs to the window, so it acts only while that window is active.
        auto* close = new QShortcut(keys, window);
        connect(close, &QShortcut::activated, window, &QWidget::close);
    }

    // Windows are keyed by path alone, so a later call with the same path and another title reuses
    // this window.
    windows_[path] = window;
    bringToFront(window);
}

QWidget* AppInformationController::windowFor(const QString& path) const {
    const auto found = windows_.find(path);
    return found == windows_.end() ? nullptr : found->second.data();
}

std::optional<QUrl> AppInformationController::publicPrivacyURL(const ApplicationInfo& info) {
    const std::optional<std::string> value = info.string("MarletPrivacyPolicyURL");
    if (!value) {
        return std::nullopt;
    }
    const QString text = QString::fromStdString(*value);
    // QUrl lowers the case of a scheme it parses, so the exact "https" is checked on the text.
    if (!text.startsWith(QLatin1String("https:"))) {
        return std::nullopt;
    }
    QUrl url(text, QUrl::StrictMode);
    // Strict parsing, the lower-case scheme and a host are all required. For example, "https:x"
    // parses with a path but no host and is rejected.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

} // namespace corvid::app
