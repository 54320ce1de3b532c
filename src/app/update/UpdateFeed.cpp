/*
 * Turns raw feed bytes into UpdateItems only after proving them. read() rejects anything over
 * byteLimit. verifiedPart() then finds the trailing signature comment, checks its exact form and
 * that its length field equals the comment's start, and verifies the bytes before it with
 * UpdateSignature. Only those signed bytes reach StrictReader, a wrapper on QXmlStreamReader that
 * throws on any parse error, document type or entity reference. read() walks rss, then channel,
 * then item, and readItem() checks each item's fields, throwing ArchiveEngineError with
 * unreadableMessage at the first problem. newest() then picks, without throwing, the highest newer
 * version for one architecture.
 */
#include "app/update/UpdateFeed.hpp"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include "app/update/UpdateSignature.hpp"
#include "core/ArchiveModels.hpp"

namespace corvid::app {
namespace {

// The sentence for the person, and the technical words behind it as the error's detail.
[[noreturn]] void refuseWith(std::string_view message, std::string_view detail) {
    // Every refusal in this file leaves through here, as an ArchiveEngineError that carries the
    // sentence and the technical detail.
    throw ArchiveEngineError(std::string(message), std::string(detail));
}

// Elements and attributes of the sparkle vocabulary must carry exactly this namespace URI, because
// is(), attribute() and hasAttribute() compare it exactly.
const QString sparkleNamespace = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");
// Located as raw bytes; the regular expression below then checks the whole trailer from this point
// to the end.
const QByteArray trailerStart = QByteArrayLiteral("<!-- sparkle-signatures:");

constexpr qsizetype longestDisplayVersion = 64;
// Counted in UTF-16 code units by text(), and applied to every text element, not only to the
// release notes.
constexpr qsizetype longestNotes = 256 * 1024;

[[noreturn]] void unreadable(const QString& detail) {
    refuseWith(UpdateFeed::unreadableMessage, detail.toStdString());
}

// The bytes the trailer vouches for, once its signature is proved.
QByteArrayView verifiedPart(const QByteArray& feed, const QByteArray& publicKey) {
    // The last occurrence is taken. The match below is anchored to the end of the feed, so an
    // earlier copy of this text lies inside the signed bytes.
    const qsizetype start = feed.lastIndexOf(trailerStart);
    if (start < 0) {
        refuseWith(UpdateFeed::unsignedMessage, "the feed has no sparkle-signatures comment");
    }
    // The trailer is exactly this, with nothing after it but one line end: a second meaning
    // cannot hide behind the signed bytes.
    static const QRegularExpression trailer(
        QStringLiteral("\\A<!-- sparkle-signatures:\\n"
                       "edSignature: ([A-Za-z0-9+/=]{1,200})\\n"
                       "length: ([0-9]{1,10})\\n"
                       "-->\\n?\\z"));
    // Latin-1 maps each byte to one character, so the match sees the bytes exactly as they are;
    // any byte outside the allowed characters makes the trailer fail.
    const QRegularExpressionMatch match =
        trailer.match(QString::fromLatin1(feed.constData() + start, feed.size() - start));
    if (!match.hasMatch()) {
        refuseWith(UpdateFeed::unsignedMessage, "the sparkle-signatures comment is not well formed");
    }
    bool converted = false;
    const qlonglong length = match.captured(2).toLongLong(&converted);
    // A trailer that starts at byte 4096 must say length: 4096, so bytes added in front of the
    // trailer move start and fail here before any signature work. The pattern allows at most ten
    // digits, so the conversion cannot overflow.
    if (!converted || length != start) {
        refuseWith(UpdateFeed::unsignedMessage,
               "the signed length does not end where the sparkle-signatures comment starts");
    }
    // A view into feed, so feed must stay alive while the view is used; StrictReader copies it.
    const QByteArrayView signedPart(feed.constData(), start);
    // Throws with unsignedMessage when the signature does not hold for these bytes under this key.
    UpdateSignature::verify(signedPart, match.captured(1).toLatin1(), publicKey,
                            UpdateFeed::unsignedMessage);
    return signedPart;
}

// Flags C0 controls, DEL and the C1 range; with allowLineBreaks, newline, carriage return and tab
// pass. For example, 0x7f is flagged and 0xe9 is not.
bool hasControlCharacter(const QString& text, bool allowLineBreaks) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (allowLineBreaks && (u == u'\n' || u == u'\t' || u == u'\r')) {
            continue;
        }
        if (u < 0x20 || (u >= 0x7f && u < 0xa0)) {
            return true;
        }
    }
    return false;
}

QUrl packageURL(const QString& text) {
    // StrictMode makes a malformed address invalid instead of letting QUrl repair it.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.scheme() != QLatin1String("https") ||
        url.host().isEmpty() || !url.userInfo().isNull() || url.hasFragment()) {
        unreadable(QStringLiteral("the enclosure's url is not a plain https address: ") + text);
    }
    return url;
}

qint64 packageLength(const QString& text) {
    // Twelve digits fit well inside qint64, so the conversion cannot overflow. A sign, a space or
    // an empty string fails the match and leaves converted false.
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]{1,12}\\z"));
    bool converted = false;
    const qint64 length = digits.match(text).hasMatch() ? text.toLongLong(&converted) : 0;
    // The text 0 converts but is refused because it is not positive.
    if (!converted || length <= 0) {
        unreadable(QStringLiteral("the enclosure's length is not a positive number: ") + text);
    }
    // The limit of 512 MiB is 536870912 bytes; a length of 536870913 is refused.
    if (length > UpdateFeed::packageByteLimit) {
        unreadable(QStringLiteral("the package would be larger than 512 MiB: ") + text);
    }
    return length;
}

// A reader that refuses everything a feed of ours never holds: a document type (and with it
// every declared entity), an unresolved entity, and any error of form.
class StrictReader {
public:
    explicit StrictReader(QByteArrayView bytes) : xml_(bytes.toByteArray()) {}

    // The next start element inside the current one; false at its end.
    bool nextChild() {
        // Characters, comments and processing instructions between children are passed over.
        // Returning false on an end element makes a caller's loop stop at the end of the element
        // it is in, with the reader just past it.
        while (true) {
            const QXmlStreamReader::TokenType token = xml_.readNext();
            checkError();
            switch (token) {
            case QXmlStreamReader::StartElement:
                return true;
            case QXmlStreamReader::EndElement:
            case QXmlStreamReader::EndDocument:
                return false;
            // unreadable never returns, so neither of these cases falls through.
            case QXmlStreamReader::DTD:
                unreadable(QStringLiteral("the feed declares a document type"));
            case QXmlStreamReader::EntityReference:
                unreadable(QStringLiteral("the feed refers to an entity: ") +
                           xml_.name().toString());
            default:
                break;
            }
        }
    }

    // The text of the current element, which may hold no element.
    QString text() {
        // Text split over several Characters tokens, for example around a CDATA section, is joined
        // here, and the length test runs after each piece.
        QString collected;
        while (true) {
            const QXmlStreamReader::TokenType token = xml_.readNext();
            checkError();
            switch (token) {
            case QXmlStreamReader::Characters:
                collected += xml_.text();
                if (collected.size() > longestNotes) {
                    unreadable(QStringLiteral("an element's text is too long"));
                }
                break;
            case QXmlStreamReader::EndElement:
                return collected;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                break;
            case QXmlStreamReader::EntityReference:
                unreadable(QStringLiteral("the feed refers to an entity: ") +
                           xml_.name().toString());
            // Any other token, above all a child start element, is refused, because these fields
            // hold plain text only.
            default:
                unreadable(QStringLiteral("an element that holds text holds an element: ") +
                           xml_.name().toString());
            }
        }
    }

    // Consumes the current element's whole subtree, which leaves the reader just past that
    // element's end.
    void skip() {
        while (nextChild()) {
            skip();
        }
    }

    // The remaining tokens after the root: only what a document may end with.
    void finish() {
        // After the root, comments, processing instructions and white space are read through. A
        // second element is refused, and any other error is left to checkError.
        while (!xml_.atEnd()) {
            if (xml_.readNext() == QXmlStreamReader::StartElement) {
                unreadable(QStringLiteral("a second root element"));
            }
            checkError();
        }
    }

    bool is(const char* name, const QString& space = {}) const {
        // With no namespace given, the element must be in no namespace at all, so a default
        // namespace declared on it makes the comparison fail.
        return xml_.name() == QLatin1String(name) && xml_.namespaceUri() == space;
    }
    QString attribute(const char* name, const QString& space = {}) const {
        const QXmlStreamAttributes attributes = xml_.attributes();
        // A missing attribute yields an empty string, which the later checks on the value then
        // refuse.
        return space.isEmpty() ? attributes.value(QLatin1String(name)).toString()
                               : attributes.value(space, QLatin1String(name)).toString();
    }
    bool hasAttribute(const char* name, const QString& space = {}) const {
        const QXmlStreamAttributes attributes = xml_.attributes();
        return space.isEmpty() ? attributes.hasAttribute(QLatin1String(name))
                               : attributes.hasAttribute(space, QLatin1String(name));
    }
    QString name() const { return xml_.qualifiedName().toString(); }

private:
    void checkError() {
        // All the bytes are given at once, so a truncated document also ends up here as an error.
        if (xml_.hasError()) {
            unreadable(QStringLiteral("line %1: %2").arg(xml_.lineNumber()).arg(xml_.errorString()));
        }
    }

    QXmlStreamReader xml_;
};

// Each element of an item at most once: a second one could mean either.
void takeOnce(std::optional<QString>& field, StrictReader& reader) {
    if (field) {
        unreadable(QStringLiteral("an item holds two ") + reader.name());
    }
    field = reader.text();
}

UpdateItem readItem(StrictReader& reader) {
    std::optional<QString> version;
    std::optional<QString> displayVersion;
    std::optional<QString> notes;
    std::optional<QString> architecture;
    std::optional<QUrl> url;
    qint64 length = 0;
    QByteArray signature;
    // Unknown children, such as a title or a publication date, are skipped whole.
    while (reader.nextChild()) {
        if (reader.is("version", sparkleNamespace)) {
            takeOnce(version, reader);
        } else if (reader.is("shortVersionString", sparkleNamespace)) {
            takeOnce(displayVersion, reader);
        } else if (reader.is("description")) {
            takeOnce(notes, reader);
        } else if (reader.is("hardwareRequirements", sparkleNamespace)) {
            takeOnce(architecture, reader);
        } else if (reader.is("enclosure")) {
            if (url) {
                unreadable(QStringLiteral("an item holds two enclosures"));
            }
            // The comparison is exact, so a type with parameters or in different case is refused.
            if (reader.attribute("type") != QLatin1String(UpdateFeed::debianPackageType)) {
                unreadable(QStringLiteral("the enclosure is not a Debian package: ") +
                           reader.attribute("type"));
            }
            url = packageURL(reader.attribute("url"));
            length = packageLength(reader.attribute("length"));
            if (!reader.hasAttribute("edSignature", sparkleNamespace)) {
                unreadable(QStringLiteral("the enclosure has no sparkle:edSignature"));
            }
            signature = reader.attribute("edSignature", sparkleNamespace).toLatin1();
            // Anything nested inside the enclosure is ignored.
            reader.skip();
        } else {
            reader.skip();
        }
    }
    // displayVersion and notes may be missing; the version, the enclosure and the architecture may
    // not.
    if (!version || !url || !architecture) {
        unreadable(QStringLiteral("an item lacks its sparkle:version, enclosure or "
                                  "sparkle:hardwareRequirements"));
    }
    std::optional<PackageVersion> parsed = PackageVersion::parse(version->trimmed().toStdString());
    if (!parsed) {
        unreadable(QStringLiteral("not a package version: ") + *version);
    }
    // Without a shortVersionString the version text is shown. Either way it must be 1 to 64
    // characters long and hold no control character, line breaks included.
    const QString shown = displayVersion ? displayVersion->trimmed() : version->trimmed();
    if (shown.isEmpty() || shown.size() > longestDisplayVersion || hasControlCharacter(shown, false)) {
        unreadable(QStringLiteral("the sparkle:shortVersionString cannot be shown"));
    }
    // Missing notes become an empty string; line breaks and tabs are allowed in them.
    const QString notesText = notes.value_or(QString()).trimmed();
    if (hasControlCharacter(notesText, true)) {
        unreadable(QStringLiteral("the release notes hold a control character"));
    }
    // The architecture is stored trimmed, and newest() compares it exactly with the running one.
    return UpdateItem{std::move(*parsed), shown,    notesText,        architecture->trimmed(),
                      std::move(*url),    length,   std::move(signature)};
}

} // namespace

std::vector<UpdateItem> UpdateFeed::read(const QByteArray& feed, const QByteArray& publicKey) {
    // Checked before the signature, so an oversized feed is refused without any signature work; 1
    // MiB is 1048576 bytes.
    if (feed.size() > byteLimit) {
        refuseWith(tooLargeMessage, std::to_string(feed.size()) + " bytes");
    }
    // No part of the feed is parsed until this call returns the signed bytes; a bad signature
    // throws here.
    StrictReader reader(verifiedPart(feed, publicKey));
    // The first element must be rss, in no namespace.
    if (!reader.nextChild() || !reader.is("rss")) {
        unreadable(QStringLiteral("the feed is not an RSS document"));
    }
    std::vector<UpdateItem> items;
    // Every channel is read, so items from several channels are gathered together; other children
    // of rss are skipped.
    while (reader.nextChild()) {
        if (!reader.is("channel")) {
            reader.skip();
            continue;
        }
        while (reader.nextChild()) {
            if (reader.is("item")) {
                items.push_back(readItem(reader));
            } else {
                reader.skip();
            }
        }
    }
    // Throws if anything but comments, processing instructions or white space follows the root.
    reader.finish();
    return items;
}

std::optional<UpdateItem> UpdateFeed::newest(const std::vector<UpdateItem>& items,
                                             const PackageVersion& current,
                                             const QString& architecture) {
    // best points into items, which outlives the loop; the single copy is made at the end.
    const UpdateItem* best = nullptr;
    for (const UpdateItem& item : items) {
        // A different architecture, or a version not above current, is never offered.
        if (item.architecture != architecture || item.version <= current) {
            continue;
        }
        // A tie keeps the first item. With current 1.0 and amd64 items 1.1, 1.2 and 1.2, the first
        // 1.2 is returned, and an arm64 item 2.0 is ignored for amd64.
        if (best == nullptr || item.version > best->version) {
            best = &item;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    return *best;
}

} // namespace corvid::app
