// The feed's gate: its signature is proved before any of it is read, and only a strictly formed
// feed of ours gives items. The keys are made here, at run time.
#include <optional>
#include <string>

#include <QByteArray>

#include <gtest/gtest.h>
#include <sodium.h>

#include "TestSupport.hpp"
#include "app/update/PackageVersion.hpp"
#include "app/update/UpdateFeed.hpp"
#include "app/update/UpdateSignature.hpp"
#include "core/ArchiveModels.hpp"

namespace corvid::app {
namespace {

class ReleaseKey {
public:
    ReleaseKey() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(public_, secret_);
    }
    QByteArray publicKey() const {
        return QByteArray(reinterpret_cast<const char*>(public_), sizeof public_);
    }
    // Makes a detached 64-byte libsodium signature over the exact bytes given and returns it in
    // Base64, the form the trailer holds.
    QByteArray signature(const QByteArray& data) const {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                             static_cast<unsigned long long>(data.size()), secret_);
        return QByteArray(reinterpret_cast<const char*>(signature), sizeof signature).toBase64();
    }
    // The feed as tools/release-feed writes it: the body, then the signature comment.
    QByteArray signedFeed(const QByteArray& body) const {
        // The length line counts only the body's bytes. The trailer lies outside what is signed,
        // so the cases below can change it without signing again.
        return body + "<!-- sparkle-signatures:\nedSignature: " + signature(body) +
               "\nlength: " + QByteArray::number(body.size()) + "\n-->\n";
    }

private:
    // libsodium's sizes for a signing key pair: 32 bytes public, 64 secret.
    unsigned char public_[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_[crypto_sign_SECRETKEYBYTES];
};

// One complete entry with every field the reader requires; most hostile cases change a single
// piece of it through replaced. The enclosure's signature is only carried through as text here.
const QByteArray item = R"(<item>
<title>Marlet 0.2</title>
<sparkle:version>0.2.0-1</sparkle:version>
<sparkle:shortVersionString>0.2</sparkle:shortVersionString>
<sparkle:hardwareRequirements>amd64</sparkle:hardwareRequirements>
<description><![CDATA[<p>빨라졌습니다.</p>]]></description>
<enclosure url="https://updates.example.com/marlet_0.2.0-1_amd64.deb" length="1234"
 type="application/vnd.debian.binary-package" sparkle:edSignature="c2lnbmF0dXJl"/>
</item>)";

// Wraps the items in the XML declaration, an optional prologue such as a DOCTYPE, and the rss and
// channel root, giving the body that is then signed.
QByteArray feedWith(const QByteArray& items, const QByteArray& prologue = {}) {
    return R"(<?xml version="1.0" encoding="utf-8"?>)" "\n" + prologue +
           R"(<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><title>Marlet</title>)" +
           items + "</channel></rss>\n";
}

// Takes the text by value, so replace changes a copy and the shared item stays as it is.
QByteArray replaced(QByteArray text, const char* from, const char* to) {
    return text.replace(from, to);
}

// Returns the ArchiveEngineError message, or "read" if the feed is accepted, so one table can
// compare both outcomes as strings. Any other exception escapes and fails the test.
std::string messageOf(const QByteArray& feed, const QByteArray& key) {
    try {
        UpdateFeed::read(feed, key);
    } catch (const ArchiveEngineError& error) {
        return error.what();
    }
    return "read";
}

TEST(UpdateFeedTest, ReadsTheItemsOfAFeedWhoseSignatureHolds) {
    const ReleaseKey key;
    // Two copies of the same item give two results, so identical entries are not merged.
    const std::vector<UpdateItem> items =
        UpdateFeed::read(key.signedFeed(feedWith(item + item)), key.publicKey());
    ASSERT_EQ(items.size(), 2U);
    const UpdateItem& first = items.front();
    EXPECT_EQ(first.version.text(), "0.2.0-1");
    EXPECT_EQ(first.displayVersion, QStringLiteral("0.2"));
    EXPECT_EQ(first.architecture, QStringLiteral("amd64"));
    EXPECT_EQ(first.notes, QStringLiteral("<p>빨라졌습니다.</p>"));
    EXPECT_EQ(first.packageURL.toString(),
              QStringLiteral("https://updates.example.com/marlet_0.2.0-1_amd64.deb"));
    EXPECT_EQ(first.packageLength, 1234);
    // The enclosure signature is kept as its Base64 text, not decoded.
    EXPECT_EQ(first.packageSignature, QByteArray("c2lnbmF0dXJl"));
}

TEST(UpdateFeedTest, RefusesHostileFeeds) {
    const ReleaseKey key;
    const ReleaseKey otherKey;
    const std::string unsignedFeed(UpdateFeed::unsignedMessage);
    const std::string unreadable(UpdateFeed::unreadableMessage);
    const std::string tooLarge(UpdateFeed::tooLargeMessage);
    const QByteArray body = feedWith(item);
    const QByteArray valid = key.signedFeed(body);
    const QByteArray trailerStart = "<!-- sparkle-signatures:";
    // The valid trailer cut from the valid feed, so a case can attach it to another body or change
    // one of its fields.
    const QByteArray bareTrailer = valid.mid(valid.indexOf(trailerStart));
    // Each entity refers many times to the one before it, so expanding &d; would multiply a short
    // line into a very large text.
    const QByteArray laughs = R"(<!DOCTYPE rss [
<!ENTITY a "hahahahahahahahahahahahahahahahahahahahahahahahahahahahahahahahaha">
<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
<!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
]>
)";
    // Every case is signed with key unless it tests the signature, so each failure comes from the
    // part it changes. Size failures give tooLarge, any fault in the trailer or signature gives
    // unsignedFeed, and XML or field faults behind a valid signature give unreadable. 536870913 is
    // 512 × 1,048,576 + 1, one byte over 512 MiB. Sixty-three bytes is one short of
    // crypto_sign_BYTES.
    const struct {
        const char* what;
        QByteArray feed;
        std::string message;
    } cases[] = {
        {"huge", key.signedFeed(feedWith(item + "<!--" + QByteArray(1 << 20, 'x') + "-->")),
         tooLarge},
        {"malformed XML", key.signedFeed(feedWith(item).replace("</channel>", "")), unreadable},
        {"not XML at all", key.signedFeed("Marlet 0.2.0 https://example.com/x.deb\n"),
         unreadable},
        {"entity expansion",
         key.signedFeed(feedWith(replaced(item, "빨라졌습니다.", "&d;"), laughs)), unreadable},
        {"external entity",
         key.signedFeed(feedWith(replaced(item, "빨라졌습니다.", "&x;"),
                                 "<!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n")),
         unreadable},
        {"undeclared entity", key.signedFeed(feedWith(replaced(item, "<title>", "<title>&x;"))),
         unreadable},
        {"missing signature", body, unsignedFeed},
        {"signature comment without a signature",
         body + "<!-- sparkle-signatures:\nlength: " + QByteArray::number(body.size()) + "\n-->\n",
         unsignedFeed},
        {"bad Base64", body + replaced(bareTrailer, "edSignature: ", "edSignature: !"),
         unsignedFeed},
        {"Base64 with spare bits set", body + replaced(bareTrailer, "==\n", "=B\n"),
         unsignedFeed},
        {"signature of 63 bytes",
         body + "<!-- sparkle-signatures:\nedSignature: " + QByteArray(63, 'a').toBase64() +
             "\nlength: " + QByteArray::number(body.size()) + "\n-->\n",
         unsignedFeed},
        {"length that leaves bytes unsigned",
         body + replaced(bareTrailer, "length: ", "length: 1"), unsignedFeed},
        {"bytes after the signature", valid + "<rss/>", unsignedFeed},
        {"signed by another key", otherKey.signedFeed(body), unsignedFeed},
        {"changed after signing", replaced(valid, "0.2.0-1", "9.2.0-1"), unsignedFeed},
        {"plain http package", key.signedFeed(feedWith(replaced(item, "https://", "http://"))),
         unreadable},
        {"package address with a user",
         key.signedFeed(feedWith(replaced(item, "https://", "https://me@"))), unreadable},
        {"package above 512 MiB",
         key.signedFeed(feedWith(replaced(item, "\"1234\"", "\"536870913\""))), unreadable},
        {"package length not a number",
         key.signedFeed(feedWith(replaced(item, "\"1234\"", "\"-1\""))), unreadable},
        {"package without its signature",
         key.signedFeed(feedWith(replaced(item, "sparkle:edSignature", "sparkle:dsaSignature"))),
         unreadable},
        {"two versions in one item",
         key.signedFeed(feedWith(replaced(item, "<title>",
                                          "<sparkle:version>9.0</sparkle:version><title>"))),
         unreadable},
        {"not a package version",
         key.signedFeed(feedWith(replaced(item, ">0.2.0-1<", ">latest<"))), unreadable},
        {"not a Debian package",
         key.signedFeed(feedWith(replaced(item, "vnd.debian.binary-package", "octet-stream"))),
         unreadable},
        {"no architecture",
         key.signedFeed(feedWith(replaced(item, "sparkle:hardwareRequirements", "sparkle:x"))),
         unreadable},
        {"control character in the notes",
         key.signedFeed(feedWith(replaced(item, "빨라졌습니다.", "\x1b[2J"))), unreadable},
        {"another root", key.signedFeed("<feed><item/></feed>"), unreadable},
    };
    // Every case is read with key's public key, so otherKey's feed fails to verify.
    for (const auto& c : cases) {
        EXPECT_EQ(messageOf(c.feed, key.publicKey()), c.message) << c.what;
    }
}

TEST(UpdateFeedTest, OffersOnlyTheNewestVersionAboveTheInstalledOneForThisArchitecture) {
    // Dereferences the parse result, so every literal used must be a valid version.
    const auto version = [](const char* text) { return *PackageVersion::parse(text); };
    // Only the version, display text and architecture matter to newest; the URL is empty and the
    // length is 1.
    const auto offered = [&](const char* text, const char* architecture) {
        return UpdateItem{version(text), QString::fromLatin1(text), {},
                          QString::fromLatin1(architecture), QUrl(), 1, {}};
    };
    // The newest item is not first in the list, so newest must choose by version. 0.9.0 is for
    // arm64 and is skipped.
    const std::vector<UpdateItem> items = {offered("0.2.0", "amd64"), offered("0.9.0", "arm64"),
                                           offered("0.3.0~rc1", "amd64"),
                                           offered("0.1.0", "amd64")};
    const std::optional<UpdateItem> newest =
        UpdateFeed::newest(items, version("0.1.0"), QStringLiteral("amd64"));
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->version.text(), "0.3.0~rc1");
    // Nothing newer than what runs: no offer, never a downgrade.
    EXPECT_FALSE(UpdateFeed::newest(items, version("0.3.0"), QStringLiteral("amd64")));
    // The running 0.3.0 sorts above 0.3.0~rc1 because a tilde sorts before the end of the string.
    // Epoch 1 puts 1:0.0.1 above every epoch-0 entry.
    EXPECT_FALSE(UpdateFeed::newest(items, version("1:0.0.1"), QStringLiteral("amd64")));
    // No entry is for i386, so nothing is offered.
    EXPECT_FALSE(UpdateFeed::newest(items, version("0.1.0"), QStringLiteral("i386")));
}

TEST(PackageVersionTest, OrdersVersionsAsDpkgDoes) {
    // The pairs cover each ordering rule: a tilde sorts first, the epoch outranks everything,
    // digit runs compare as numbers so 0.10 > 0.9 and 001 == 1, and the last hyphen starts the
    // revision, as in "1.2-3-4".
    const std::pair<const char*, const char*> pairs[] = {
        {"1.0", "1.0~rc1"}, {"1.0", "1.0-1"},     {"1:0.1", "2.0"},        {"0.10", "0.9"},
        {"1.0a", "1.0"},    {"1.0+b1", "1.0"},    {"1.0.0", "1.0"},        {"001", "1"},
        {"1.0-1", "1.0-1ubuntu1"},                {"2.0~~", "2.0~"},       {"1.2.3-4", "1.2.3-10"},
        {"0.1.0", "0.1.0"}, {"1.0~rc1", "1.0~beta"}, {"1.0-a", "1.0-+"}, {"9", "10"},
        {"1.0.", "1.0"},    {"0:1.0", "1.0"},     {"1.2-3-4", "1.2-3"},
    };
    for (const auto& [first, second] : pairs) {
        const std::optional<PackageVersion> a = PackageVersion::parse(first);
        const std::optional<PackageVersion> b = PackageVersion::parse(second);
        ASSERT_TRUE(a && b) << first << " " << second;
        // Each pair is checked against all three relations, asking the dpkg on the machine; dpkg
        // exits with 0 when the relation holds.
        for (const char* relation : {"lt", "eq", "gt"}) {
            const bool dpkgSays =
                testing::shell(std::string("dpkg --compare-versions '") + first + "' " + relation +
                               " '" + second + "'") == 0;
            const bool weSay = relation[0] == 'l' ? *a < *b : relation[0] == 'e' ? *a == *b : *a > *b;
            EXPECT_EQ(weSay, dpkgSays) << first << " " << relation << " " << second;
        }
    }
    // Refused: empty text, a leading letter, an empty or non-numeric epoch, an empty revision, an
    // underscore, a space and a leading hyphen.
    for (const char* invalid : {"", "a1", "1:", "x:1", "1.0-", "1_0", "1 0", "-1", "1:2:3a_"}) {
        EXPECT_FALSE(PackageVersion::parse(invalid)) << invalid;
    }
    // A run of 129 digits is refused, so parse limits the length of a version.
    EXPECT_FALSE(PackageVersion::parse(std::string(129, '1')));
}

TEST(UpdateSignatureTest, ReadsOnlyTheStandardSpellingOfBase64) {
    EXPECT_EQ(UpdateSignature::decodeBase64("TWFybGV0"), QByteArray("Marlet"));
    // Each form is refused: empty text, a newline, a space, a missing pad, data after the padding,
    // a character outside the standard alphabet, spare bits set in the last character, and an
    // extra "=".
    for (const char* loose : {"", "TWFybGV0\n", "TWFy bGV0", "TWFybGV", "TWFybGU=x", "TW-y",
                              "TWFybGW=", "TWFybGV0=="}) {
        EXPECT_FALSE(UpdateSignature::decodeBase64(loose)) << loose;
    }
}

} // namespace
} // namespace corvid::app
