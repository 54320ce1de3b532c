#include <gtest/gtest.h>

#include "core/UnicodeText.hpp"

namespace corvid {
namespace {

struct KeyCase {
    std::string left;
    std::string right;
    bool same;
};

TEST(UnicodeTextTest, CaseFoldedKeyJoinsCaseAndCompositionVariantsOnly) {
    const KeyCase cases[] = {
        {"Docs/Readme.TXT", "docs/readme.txt", true},
        {"\xC3\x89"
         "cole",
         "\xC3\xA9"
         "cole",
         true}, // É / é
        {"e\xCC\x81"
         "cole",
         "\xC3\xA9"
         "cole",
         true}, // NFD é / NFC é
        {"E\xCC\x81"
         "COLE",
         "\xC3\xA9"
         "cole",
         true}, // NFD É / NFC é
        {"Stra\xC3\x9F"
         "e",
         "STRASSE", true},                                              // full folding: ß = ss
        {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", "\xED\x95\x9C", true}, // 한 decomposed / composed
        {"\xEA\xB0\x80", "\xEA\xB0\x81", false},                        // 가 / 각
        {"e", "\xC3\xA9", false},                                       // no diacritic folding
        {"\xEF\xBC\xA1", "A", false},                                   // no width folding: Ａ / A
        {"docs2", "docs", false},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(UnicodeText::caseFoldedKey(c.left) == UnicodeText::caseFoldedKey(c.right), c.same)
            << c.left << " vs " << c.right;
    }
    EXPECT_EQ(UnicodeText::caseFoldedKey("/Users/A/Docs"), "/users/a/docs");
}

TEST(UnicodeTextTest, NfcComposesHangulAndAccents) {
    EXPECT_EQ(UnicodeText::nfc("\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"), "\xED\x95\x9C");
    EXPECT_EQ(UnicodeText::nfc("e\xCC\x81"), "\xC3\xA9");
    EXPECT_EQ(UnicodeText::nfc("plain"), "plain");
}

TEST(UnicodeTextTest, StrictUtf8RefusesMalformedSequences) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"ascii", true},
        {"\xED\x95\x9C\xEA\xB8\x80", true}, // 한글
        {"\xF0\x9F\x98\x80", true},         // U+1F600
        {"\xC3", false},                    // truncated
        {"\xC0\xAF", false},                // overlong "/"
        {"\xED\xA0\x80", false},            // surrogate
        {"\xF4\x90\x80\x80", false},        // above U+10FFFF
        {"\x80", false},                    // lone continuation
        {"a\xFF"
         "b",
         false},
    };
    for (const auto& [bytes, valid] : cases) {
        EXPECT_EQ(UnicodeText::isValidUtf8(bytes), valid) << bytes;
    }
}

TEST(UnicodeTextTest, LossyDecodingReplacesOnlyTheBadBytes) {
    EXPECT_EQ(UnicodeText::decodeLossy("a\xFF"
                                       "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(UnicodeText::decodeLossy("\xED\x95\x9C"), "\xED\x95\x9C");
    EXPECT_EQ(UnicodeText::decodeLossy("x\xED\x95"), "x\xEF\xBF\xBD");
}

// A name that got past every check still reaches a terminal without one byte it would act on.
TEST(UnicodeTextTest, EscapedControlsLeaveNoControlCharacterRaw) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"\xED\x95\x9C\xEA\xB8\x80 \xC2\xA0",
         "\xED\x95\x9C\xEA\xB8\x80 \xC2\xA0"}, // 한글, U+00A0 kept
        {"a\x1B[31mb", "a\\u001b[31mb"},
        {"a\nb\rc\td", "a\\u000ab\\u000dc\\u0009d"},
        {std::string("a\0b", 3), "a\\u0000b"},
        {"a\x7F", "a\\u007f"},
        {"a\xC2\x9B"
         "31mb",
         "a\\u009b31mb"}, // CSI
        {"\xC2\x80\xC2\x9F", "\\u0080\\u009f"},
        {"a\x9B"
         "31m",
         "a\xEF\xBF\xBD"
         "31m"}, // a lone byte is no character at all
        {"\xC2", "\xEF\xBF\xBD"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(UnicodeText::escapedControls(text), expected) << text;
    }
}

TEST(UnicodeTextTest, TrimmingAndCharacterPrefixes) {
    EXPECT_EQ(UnicodeText::trimmed(" \t\r\n ERROR: x \n\n"), "ERROR: x");
    EXPECT_EQ(UnicodeText::trimmed("\xE3\x80\x80"
                                   "a"
                                   "\xE3\x80\x80"),
              "a"); // ideographic space
    EXPECT_EQ(UnicodeText::trimmed(" \n "), "");
    EXPECT_EQ(UnicodeText::prefixCharacters("abcdef", 3), "abc");
    EXPECT_EQ(UnicodeText::prefixCharacters("ab", 3), "ab");
    // A letter with its combining accent is one character; a Hangul syllable too.
    EXPECT_EQ(UnicodeText::prefixCharacters("e\xCC\x81"
                                            "f",
                                            1),
              "e\xCC\x81");
    EXPECT_EQ(UnicodeText::prefixCharacters("\xED\x95\x9C\xEA\xB8\x80", 1), "\xED\x95\x9C");
}

} // namespace
} // namespace corvid
