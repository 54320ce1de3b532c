/*
 * Tests ArchiveNameEncoding: decoding a stored name with a chosen code page or the default cp949,
 * and the refusal of names that cannot be decoded or decode to something unsafe. It also checks
 * how the page is named and validated, the count of unlikely characters, and the per-name preview.
 * Refusals are read through testing::messageOf, so a decoded name and a refusal message compare as
 * one string.
 */
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestSupport.hpp"
#include "core/ArchiveNameEncoding.hpp"
#include "core/ArchivePathSafety.hpp"

namespace corvid {
namespace {

// The decoded name, or the refusal's message.
std::string decoded(std::optional<std::string_view> chosen, std::string_view stored) {
    return testing::messageOf([&] { return ArchiveNameEncoding(chosen).decode(stored); });
}

TEST(ArchiveNameEncodingTest, DecodesWithOneCodePageOrRefuses) {
    const std::string invalid(ArchivePathSafety::invalidUtf8NameMessage);
    const std::string unsafe(ArchivePathSafety::unsafePathMessage);
    struct Case {
        std::string_view label;
        std::optional<std::string_view> chosen;
        std::string_view stored;
        std::string expected;
    };
    // Each '/' byte is kept as a separator and every component is decoded. A 0x5C byte stays a
    // backslash, and a multi-byte character whose trail byte is 0x5C is not split there.
    // Truncated, invalid or unmapped bytes refuse as invalid UTF-8, and decoded output is composed
    // to NFC. A decode that yields a control character or a '/' refuses as unsafe.
    const Case cases[] = {
        {"Hangul in CP949 by default", std::nullopt, "\xC7\xD1\xB1\xDB.txt", "한글.txt"},
        {"every component, '/' kept", std::nullopt, "\xB9\xAE\xBC\xAD/docs/\xB0\xA1 1",
         "문서/docs/가 1"},
        {"Windows's extended Hangul", "cp949", "\x8C\x63\xB9\xE6", "똠방"},
        {"0x5C is Windows's backslash, not a won sign", "cp949", "\xB0\xA1\\", "가\\"},
        {"cut short", std::nullopt, "\xB0\xA1\xC7", invalid},
        {"not CP949 at all", std::nullopt, "\xFF\xFE", invalid},
        {"unmapped in CP949", std::nullopt, "\xA2\xE8", invalid},
        {"Shift-JIS is not CP949", std::nullopt, "\x93\xFA\x96\x7B\x8C\xEA", invalid},
        {"Shift-JIS chosen", "cp932", "\x93\xFA\x96\x7B\x8C\xEA", "日本語"},
        {"a Shift-JIS trail byte 0x5C is no separator", "Shift_JIS", "\x95\x5C/x", "表/x"},
        {"GBK chosen", "gbk", "\xD6\xD0\xCE\xC4", "中文"},
        {"DOS Latin chosen", "cp437", "caf\x82", "café"},
        {"combining accent composed (NFC)", "windows-1258", "a\xEC", "á"},
        {"C1 control decoded", "euc-kr", "\x8C\x63", unsafe},
        {"separator decoded", "ibm-037", "\xC1\x61\xC2", unsafe},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(decoded(item.chosen, item.stored), item.expected) << item.label;
    }
}

TEST(ArchiveNameEncodingTest, NamesTheCodePageAsTypedAndRefusesUnknownOnes) {
    // The default page is cp949, and a chosen name is kept exactly as typed; an empty,
    // option-suffixed, non-ASCII or path-like name is refused at construction.
    EXPECT_EQ(ArchiveNameEncoding().name(), "cp949");
    EXPECT_EQ(ArchiveNameEncoding("CP932").name(), "CP932");
    const std::string unknown(ArchiveNameEncoding::unknownEncodingMessage);
    for (const std::string_view name : {"", "bogus", "cp949,swaplfnl", "한글", "../cp949"}) {
        EXPECT_EQ(testing::messageOf([&] { ArchiveNameEncoding{name}; }), unknown) << name;
    }
}

// Names read in the wrong code page mix scripts and symbols; the same bytes read right do not.
TEST(ArchiveNameEncodingTest, NamesReadInTheWrongPageHaveUnlikelyCharacters) {
    const std::pair<std::string_view, std::string_view> readings[] = {
        {"Мир/Привет.txt", "î¿α/Åα¿óÑΓ.txt"},                        // CP866 read as CP437
        {"2024年度 見積書/表/ソフト.txt", "2024”N“x/•/ƒ\\ƒtƒg.txt"}, // Shift-JIS as CP1252
        {"中文.txt", "ﾖﾐﾎﾄ.txt"},                                    // GBK read as CP932
        {"café au lait.txt", "cafΘ au lait.txt"},                    // CP1252 read as CP437
        {"Слово", "Ð¡Ð»Ð¾Ð²Ð¾"},                                     // UTF-8 read as CP1252
        {"한글 文書.hwp", "ÇÑ±Û 文書.hwp"},                          // CP949 read as CP1252
    };
    // Each right reading must score zero and each wrong reading above zero.
    for (const auto& [right, wrong] : readings) {
        EXPECT_EQ(ArchiveNameEncoding::unlikelyCharacters(right), 0U) << right;
        EXPECT_GT(ArchiveNameEncoding::unlikelyCharacters(wrong), 0U) << wrong;
    }
}

TEST(ArchiveNameEncodingTest, PreviewShowsNamesThePageCannotReadAsUnreadable) {
    const std::vector<std::string> stored = {
        "\x93\xFA\x96\x7B\x8C\xEA.txt", // Shift-JIS
        "\x8F\xE0\xA8\xA2\xA5\xE2",     // CP866
        "\xFF\xFF",                       // nothing at all
        "a\x8C\x63",                      // a C1 control in EUC-KR
        "plain.txt",
    };
    using Names = std::vector<std::optional<std::string>>;
    // Unlike decode, preview refuses no single name: it gives nullopt for a name the page cannot
    // read or that decodes to something unsafe, so one call covers a whole listing. cp866 reads
    // every name here, while euc-kr reads only the ASCII one; only an unknown page name throws.
    EXPECT_EQ(ArchiveNameEncoding::preview("cp932", stored),
              (Names{"日本語.txt", std::nullopt, std::nullopt, "a慶", "plain.txt"}));
    EXPECT_EQ(ArchiveNameEncoding::preview("cp866", stored),
              (Names{"У·Ц{Мъ.txt", "Привет", "\u00A0\u00A0", "aМc", "plain.txt"}));
    EXPECT_EQ(ArchiveNameEncoding::preview("euc-kr", stored),
              (Names{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "plain.txt"}));
    EXPECT_EQ(testing::messageOf([&] { ArchiveNameEncoding::preview("bogus", stored); }),
              std::string(ArchiveNameEncoding::unknownEncodingMessage));
}

} // namespace
} // namespace corvid
