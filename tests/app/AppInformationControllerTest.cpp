#include "app/ui/AppInformationController.hpp"

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include "TestSupport.hpp"

namespace corvid::app {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::writeFile;

// Paths are relative to the resources folder given to the controller, and windowFor looks windows
// up by this same string.
const QString privacyPath = QStringLiteral("Documentation/PRIVACY.md");
const QString noticesPath = QStringLiteral("Licenses/THIRD_PARTY_NOTICES.md");

// The document windows alive in the application, whoever made them.
int documentWindowCount() {
    int count = 0;
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        // Counts across every top-level widget, so a second window built for the same document, or
        // one left over beside the kept one, would raise the count.
        count += widget->objectName() == QLatin1String("Corvid.document") ? 1 : 0;
    }
    return count;
}

// The text elements of a window's document, in the order of its lines.
std::vector<QLabel*> documentElements(const QWidget* window) {
    std::vector<QLabel*> elements;
    // Gives an empty vector when the scroll area or its inner widget is absent, so a test that
    // asserts a size fails cleanly instead of dereferencing null.
    const auto* scroll = window->findChild<QScrollArea*>(QStringLiteral("documentText"));
    if (scroll == nullptr || scroll->widget() == nullptr) {
        return elements;
    }
    // Only direct children of the scroll area's widget are taken, and the tests rely on that list
    // following the order the labels were added.
    for (QLabel* label :
         scroll->widget()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        elements.push_back(label);
    }
    return elements;
}

class AppInformationControllerTest : public ::testing::Test {
protected:
    // Both subfolders exist in every test, so a test that writes no file still has the layout and
    // only the document itself is absent.
    AppInformationControllerTest() {
        fs::create_directories(resources / "Documentation");
        fs::create_directories(resources / "Licenses");
    }

    TemporaryFolder resources;
};

TEST_F(AppInformationControllerTest, ShowingADocumentAgainReusesItsOneWindowAlsoAfterClosing) {
    writeFile(resources / "Documentation/PRIVACY.md", "# 개인정보 처리 안내\n본문\n");
    AppInformationController controller(resources.path(), ApplicationInfo());

    // Showing the same path twice must return the same widget pointer and leave exactly one
    // document window.
    controller.show(QStringLiteral("개인정보 처리 안내"), privacyPath, false);
    QWidget* window = controller.windowFor(privacyPath);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindow());

    controller.show(QStringLiteral("개인정보 처리 안내"), privacyPath, false);
    EXPECT_EQ(controller.windowFor(privacyPath), window);
    EXPECT_EQ(documentWindowCount(), 1);

    // A closed window is kept and shown again, not rebuilt.
    window->close();
    // Closing is delivered through events; processing them lets the hide take effect before the
    // window is looked up again.
    QApplication::processEvents();
    ASSERT_EQ(controller.windowFor(privacyPath), window);
    EXPECT_FALSE(window->isVisible());
    controller.show(QStringLiteral("개인정보 처리 안내"), privacyPath, false);
    EXPECT_EQ(controller.windowFor(privacyPath), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(documentWindowCount(), 1);

    // Another document has a window of its own.
    controller.show(QStringLiteral("오픈소스 라이선스"), noticesPath, true);
    EXPECT_NE(controller.windowFor(noticesPath), window);
    EXPECT_EQ(documentWindowCount(), 2);
    // A path that was never shown has no window, so windowFor does not create one as a side
    // effect.
    EXPECT_EQ(controller.windowFor(QStringLiteral("Documentation/OTHER.md")), nullptr);
}

TEST_F(AppInformationControllerTest, EscAndCtrlWCloseTheDocumentWindow) {
    writeFile(resources / "Documentation/PRIVACY.md", "본문\n");
    AppInformationController controller(resources.path(), ApplicationInfo());
    // Runs the show-then-close cycle once per key combination; the second pass reuses the window
    // the first one hid, so it also checks that show brings a hidden window back.
    for (const QKeyCombination keys :
         {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::ControlModifier, Qt::Key_W)}) {
        controller.show(QStringLiteral("개인정보 처리 안내"), privacyPath, false);
        QWidget* window = controller.windowFor(privacyPath);
        ASSERT_NE(window, nullptr);
        // Key events go to the active window, so waiting for activation keeps the click from
        // arriving before the window is raised.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QWidget* focused = QApplication::focusWidget();
        // The key goes to the focus widget if there is one, else to the window, so the shortcut
        // must work from wherever focus sits.
        QTest::keyClick(focused != nullptr ? focused : window, keys.key(),
                        keys.keyboardModifiers());
        // The key sequence's text is printed on failure, naming which of the two combinations
        // failed.
        EXPECT_FALSE(window->isVisible()) << QKeySequence(keys).toString().toStdString();
    }
}

TEST_F(AppInformationControllerTest, WindowHasItsTitleSizesAndSitsInTheMiddleOfTheScreen) {
    writeFile(resources / "Documentation/PRIVACY.md", "본문\n");
    AppInformationController controller(resources.path(), ApplicationInfo());
    controller.show(QStringLiteral("개인정보 처리 안내"), privacyPath, false);
    const QWidget* window = controller.windowFor(privacyPath);
    ASSERT_NE(window, nullptr);

    // The title is a fixed prefix, a middle dot and the title passed to show.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Marlet · 개인정보 처리 안내"));
    EXPECT_EQ(window->minimumSize(), QSize(480, 360));
    EXPECT_EQ(window->size(), QSize(680, 600));
    // With this attribute off, a closed window survives as a hidden widget, which the reuse test
    // depends on.
    EXPECT_FALSE(window->testAttribute(Qt::WA_DeleteOnClose));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The centre may sit up to 2 pixels (Manhattan distance) from the available screen area's
    // centre, which leaves room for rounding when halving sizes.
    EXPECT_LE((window->geometry().center() - screen.center()).manhattanLength(), 2);
}

// No file is written, so the document cannot be read and the window holds exactly one element, the
// controller's unreadableText.
TEST_F(AppInformationControllerTest, MissingDocumentAsksForAReinstall) {
    AppInformationController controller(resources.path(), ApplicationInfo());
    controller.show(QStringLiteral("개인정보 처리 안내"), privacyPath, false);
    const QWidget* window = controller.windowFor(privacyPath);
    ASSERT_NE(window, nullptr);

    const std::vector<QLabel*> elements = documentElements(window);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0]->text(), AppInformationController::unreadableText);
    // Pins the message text itself, so any change to the wording must be made here too.
    EXPECT_EQ(AppInformationController::unreadableText,
              QStringLiteral("문서를 읽을 수 없습니다. Marlet을 다시 설치해 주세요."));
}

TEST_F(AppInformationControllerTest, HeadingsBecomeBoldElementsWithoutTheirPrefix) {
    // The input mixes a CRLF ending, a blank line, a "#" without a space, an indented "#" and HTML
    // tags. Only "# " and "## " at the start of a line mark headings, the blank line makes no
    // element, the carriage return is dropped, and the tags stay as literal text, giving six
    // elements.
    writeFile(resources / "Documentation/PRIVACY.md",
              "# 제목\r\n## 절 제목\n본문 한 줄\n\n#붙은 샵\n  # 들여쓴 샵\n<b>굵게</b> 아님\n");
    AppInformationController controller(resources.path(), ApplicationInfo());
    controller.show(QStringLiteral("개인정보 처리 안내"), privacyPath, false);
    const QWidget* window = controller.windowFor(privacyPath);
    ASSERT_NE(window, nullptr);

    const std::vector<QLabel*> elements = documentElements(window);
    std::vector<QString> texts;
    for (const QLabel* label : elements) {
        texts.push_back(label->text());
    }
    const std::vector<QString> expected = {
        QStringLiteral("제목"),          QStringLiteral("절 제목"),
        QStringLiteral("본문 한 줄"),    QStringLiteral("#붙은 샵"),
        QStringLiteral("  # 들여쓴 샵"), QStringLiteral("<b>굵게</b> 아님"),
    };
    ASSERT_EQ(texts, expected);

    const QFont title = elements[0]->font();
    const QFont headline = elements[1]->font();
    const QFont body = elements[2]->font();
    EXPECT_TRUE(title.bold());
    EXPECT_TRUE(headline.bold());
    EXPECT_FALSE(body.bold());
    // Sizes fall from the title to the section heading to the body, and the body is 13 pixels.
    EXPECT_GT(title.pixelSize(), headline.pixelSize());
    EXPECT_GT(headline.pixelSize(), body.pixelSize());
    EXPECT_EQ(body.pixelSize(), 13);
    for (const QLabel* label : elements) {
        // Plain text keeps markup in a document from being rendered, which is why the "<b>" line
        // shows its tags.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_TRUE(label->wordWrap());
        // Without it the column is laid out at the labels' narrow preferred width and gapes.
        EXPECT_TRUE(label->hasHeightForWidth());
    }
}

// Receives what QDesktopServices would hand to the desktop: the browser's anchorClicked signal
// takes exactly the URL argument a URL handler is called with.
class OpenedURLs {
public:
    // setUrlHandler sends every QDesktopServices::openUrl call for this scheme to anchorClicked by
    // name, and the lambda records the URL, so nothing reaches the real desktop while an instance
    // lives.
    explicit OpenedURLs(const QString& scheme) : scheme_(scheme) {
        QObject::connect(&receiver_, &QTextBrowser::anchorClicked,
                         [this](const QUrl& url) { urls.push_back(url); });
        QDesktopServices::setUrlHandler(scheme_, &receiver_, "anchorClicked");
    }
    // Copying is deleted because the lambda captures this and the destructor unsets the scheme; a
    // copy would unset it twice and record into the original.
    OpenedURLs(const OpenedURLs&) = delete;
    OpenedURLs& operator=(const OpenedURLs&) = delete;
    // Unsetting in the destructor keeps the handler from outliving the receiver it points at, so
    // later tests open URLs normally.
    ~OpenedURLs() { QDesktopServices::unsetUrlHandler(scheme_); }

    std::vector<QUrl> urls;

private:
    QString scheme_;
    QTextBrowser receiver_;
};

TEST_F(AppInformationControllerTest, LicencesFooterOpensTheLicencesFolderAndOnlyThere) {
    writeFile(resources / "Licenses/THIRD_PARTY_NOTICES.md", "# 오픈소스 라이선스\n");
    writeFile(resources / "Documentation/PRIVACY.md", "# 개인정보 처리 안내\n");
    // A valid privacy URL is set so that the notices window's lack of a "privacyLink" shows the
    // link belongs only to the privacy document.
    const ApplicationInfo info =
        ApplicationInfo::parse(R"({"MarletPrivacyPolicyURL": "https://example.com/privacy"})");
    AppInformationController controller(resources.path(), info);

    controller.show(QStringLiteral("오픈소스 라이선스"), noticesPath, true);
    const QWidget* notices = controller.windowFor(noticesPath);
    ASSERT_NE(notices, nullptr);
    auto* button = notices->findChild<QPushButton*>(QStringLiteral("openLicenses"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("전체 라이선스 및 엔진 소스 보기"));
    // The accessible name matches the visible text, so assistive tools announce what is shown.
    EXPECT_EQ(button->accessibleName(), button->text());
    EXPECT_EQ(notices->findChild<QLabel*>(QStringLiteral("privacyLink")), nullptr);

    // Registered after the window is built and before the click, so only the click's URL is
    // recorded.
    OpenedURLs opened(QStringLiteral("file"));
    button->click();
    ASSERT_EQ(opened.urls.size(), 1u);
    // The expected URL is the Licenses folder itself as a file URL, not a file inside it.
    EXPECT_EQ(opened.urls[0],
              QUrl::fromLocalFile(QString::fromStdString((resources / "Licenses").string())));

    controller.show(QStringLiteral("개인정보 처리 안내"), privacyPath, false);
    const QWidget* privacy = controller.windowFor(privacyPath);
    ASSERT_NE(privacy, nullptr);
    // The privacy window, shown with the flag false, has no licences button.
    EXPECT_EQ(privacy->findChild<QPushButton*>(QStringLiteral("openLicenses")), nullptr);
}

TEST(AppInformationControllerPrivacyLink, AppearsOnlyForAnHttpsURLWithAHost) {
    struct Case {
        std::string json;
        bool linked;
    };
    // Only the lowercase https scheme with a non-empty host yields a link. A capitalised scheme,
    // http, an empty host, a non-string value and a missing key all give no URL and no label.
    const std::vector<Case> cases = {
        {R"({"MarletPrivacyPolicyURL": "https://example.com/privacy"})", true},
        {R"({"MarletPrivacyPolicyURL": "HTTPS://example.com"})", false},
        {R"({"MarletPrivacyPolicyURL": "http://example.com"})", false},
        {R"({"MarletPrivacyPolicyURL": "https://"})", false},
        {R"({"MarletPrivacyPolicyURL": "https:///path"})", false},
        {R"({"MarletPrivacyPolicyURL": true})", false},
        {R"({})", false},
    };
    TemporaryFolder resources;
    fs::create_directories(resources / "Documentation");
    writeFile(resources / "Documentation/PRIVACY.md", "# 개인정보 처리 안내\n");

    for (const Case& row : cases) {
        SCOPED_TRACE(row.json);
        const ApplicationInfo info = ApplicationInfo::parse(row.json);
        // The static check and the window must agree: whenever publicPrivacyURL gives a URL the
        // label exists, and otherwise it does not.
        const std::optional<QUrl> url = AppInformationController::publicPrivacyURL(info);
        EXPECT_EQ(url.has_value(), row.linked);

        // A fresh controller per row, because one that already built the window would reuse it
        // with the earlier row's link.
        AppInformationController controller(resources.path(), info);
        controller.show(QStringLiteral("개인정보 처리 안내"), privacyPath, false);
        const QWidget* window = controller.windowFor(privacyPath);
        ASSERT_NE(window, nullptr);
        const auto* link = window->findChild<QLabel*>(QStringLiteral("privacyLink"));
        EXPECT_EQ(link != nullptr, row.linked);
        if (link != nullptr) {
            EXPECT_EQ(*url, QUrl(QStringLiteral("https://example.com/privacy")));
            // openExternalLinks lets the label hand its href to the desktop itself, and the text
            // carries the URL as that href.
            EXPECT_TRUE(link->openExternalLinks());
            EXPECT_TRUE(
                link->text().contains(QStringLiteral("href=\"https://example.com/privacy\"")));
            EXPECT_TRUE(link->text().contains(QStringLiteral("공개 개인정보처리방침")));
            EXPECT_EQ(link->accessibleName(), QStringLiteral("공개 개인정보처리방침"));
        }
    }
}

// The documents that ship: each opens with its title, and every licence file the notices name
// is there to be read.
TEST(AppInformationControllerShippedDocuments, OpenWithATitleAndNameOnlyFilesThatExist) {
    // A path defined by the build, naming the resources that ship.
    const fs::path shipped = CORVID_TEST_SOURCE_RESOURCES;
    AppInformationController controller(shipped, ApplicationInfo());
    for (const QString& path : {privacyPath, noticesPath}) {
        SCOPED_TRACE(path.toStdString());
        // The flag is true only for the notices, matching how the licences button is shown.
        controller.show(QStringLiteral("문서"), path, path == noticesPath);
        const std::vector<QLabel*> elements = documentElements(controller.windowFor(path));
        // More than three elements rules out both the single unreadable-text element and a
        // near-empty file.
        ASSERT_GT(elements.size(), 3u);
        EXPECT_NE(elements[0]->text(), AppInformationController::unreadableText);
        EXPECT_TRUE(elements[0]->font().bold());
        // The first element must be a heading with its "# " removed: bold and without a leading
        // '#'.
        EXPECT_FALSE(elements[0]->text().startsWith(QLatin1Char('#')));
    }

    // The notices name each licence file, and every licence file is named by them.
    const std::string notices = testing::readFile(shipped / noticesPath.toStdString());
    // Any run of letters, digits, dots and hyphens that starts with a letter or digit and ends in
    // ".txt" counts as a named licence file.
    const std::regex licenceFile(R"([A-Za-z0-9][A-Za-z0-9.-]*\.txt)");
    std::set<std::string> named;
    for (std::sregex_iterator it(notices.begin(), notices.end(), licenceFile), end; it != end;
         ++it) {
        named.insert(it->str());
    }
    std::set<std::string> present;
    for (const auto& entry : fs::directory_iterator(shipped / "Licenses")) {
        if (entry.path().extension() == ".txt") {
            present.insert(entry.path().filename().string());
        }
    }
    // Set equality works both ways: no named file is missing, and no shipped licence file goes
    // unnamed.
    EXPECT_EQ(named, present);
    // At least eight files, so an empty notices file matched against an empty folder cannot pass.
    EXPECT_GE(present.size(), 8u);
}

} // namespace
} // namespace corvid::app
