/*
 * Tests ArchiveListingParser::parse against engine listing text built in memory: a header with a
 * Type line, the dashed separator, then one key-value block per entry. Each case goes through
 * parsed or a local lambda, which turns a thrown ArchiveEngineError into its message. One variant
 * can then hold either a refusal or the admitted ArchiveSummary, and EXPECT_EQ compares it. Cases
 * cover the header and format, line syntax, special entries, paths, kinds and sizes, times and
 * CRCs, and names that collide on disk. They also cover names in legacy code pages, the entry,
 * path and size limits, and input shaped to be slow.
 */
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "HashCollisions.hpp"
#include "core/ArchiveLimits.hpp"
#include "core/ArchiveListingParser.hpp"
#include "core/ArchiveModels.hpp"
#include "core/ArchiveNameEncoding.hpp"
#include "core/ArchivePathSafety.hpp"

namespace corvid {

// Lets gtest print an entry readably when an expectation fails; because it sits in namespace
// corvid, argument-dependent lookup finds it for ArchiveEntry and for the summaries and variants
// that hold one. Optional fields are printed only when set, so an absent stored path or packed
// size shows as missing rather than empty.
static void PrintTo(const ArchiveEntry& entry, std::ostream* out) {
    *out << (entry.isDirectory ? "folder " : "file ") << '"' << entry.path << "\" " << entry.size;
    if (entry.storedPath) {
        *out << " stored as " << ::testing::PrintToString(*entry.storedPath);
    }
    if (entry.compressedSize) {
        *out << " packed " << *entry.compressedSize;
    }
}

// Prints the format, the names' code page when one was used, then each entry through the entry
// overload, so a mismatch shows which entry differs.
static void PrintTo(const ArchiveSummary& summary, std::ostream* out) {
    *out << summary.format;
    if (summary.namesEncoding) {
        *out << " (names in " << *summary.namesEncoding << ")";
    }
    *out << " {";
    for (const ArchiveEntry& entry : summary.entries) {
        *out << ' ';
        PrintTo(entry, out);
        *out << ';';
    }
    *out << " }";
}

namespace {

namespace fs = std::filesystem;
using Parser = ArchiveListingParser;

// The refusal message, or the summary of an admitted listing.
using Outcome = std::variant<std::string, ArchiveSummary>;

// One table row: a label for SCOPED_TRACE, the full listing text, and the expected refusal or
// summary.
struct Case {
    std::string_view name;
    std::string listing;
    Outcome expected;
};

// Passed as the archive path to every parse; a bare stream with no Path line names its lone entry
// after it, which the gzip and xz cases show as notes.txt.
const fs::path archive = "/home/user/Downloads/notes.txt.gz";

// A listing as 7zz prints it: a header naming the format, the separator, blocks, blank lines.
std::string listing(std::string_view type, std::initializer_list<std::string_view> blocks) {
    // The header ends with a Physical Size line, a blank line and the ten-dash separator; each
    // block is followed by a blank line so blocks stay apart, and an empty block list still yields
    // a well-formed listing.
    std::string text = "\n7-Zip (z) 26.02 (x64)\n\nListing archive: archive\n\n--\n"
                       "Path = archive\nType = ";
    text += type;
    text += "\nPhysical Size = 1024\n\n----------\n";
    for (const std::string_view block : blocks) {
        text += block;
        text += "\n\n";
    }
    return text;
}

std::string zip(std::initializer_list<std::string_view> blocks) {
    return listing("zip", blocks);
}

Outcome refused(std::string_view message) {
    return std::string(message);
}

// An admitted summary with no code page and no volume count, matching listings whose names are all
// UTF-8 and that are not split.
Outcome summary(std::string_view format, std::vector<ArchiveEntry> entries) {
    return ArchiveSummary{std::move(entries), std::string(format)};
}

// A plain file; packed stays absent unless given, and absent differs from zero under
// ArchiveEntry's equality.
ArchiveEntry file(std::string path, std::uint64_t size,
                  std::optional<std::uint64_t> packed = std::nullopt) {
    return ArchiveEntry{std::move(path), size, packed, false};
}

// A folder with size 0 and no packed size, which is what the parser reports for folder blocks that
// carry no Packed Size line.
ArchiveEntry folder(std::string path) {
    return ArchiveEntry{std::move(path), 0, std::nullopt, true};
}

// Only ArchiveEngineError is turned into a message; any other exception escapes and fails the test
// rather than passing as a refusal.
Outcome parsed(const std::string& text) {
    try {
        return ArchiveListingParser::parse(text, archive);
    } catch (const ArchiveEngineError& error) {
        return error.what();
    }
}

// SCOPED_TRACE tags each failure with the case label, since all cases share one EXPECT_EQ line.
void expectOutcomes(const std::vector<Case>& cases) {
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(parsed(item.listing), item.expected);
    }
}

TEST(ArchiveListingParserTest, RefusesListingsWithoutOneSeparatorOrOneSupportedFormat) {
    const std::string entry = "Path = a.txt\nSize = 1";
    // A missing or repeated separator makes the listing unreadable. A header that names no type, a
    // type outside the supported set, a type in other letter case or two Type lines is refused as
    // an unsupported format. In the split case the Type after Split is the reported format, and
    // the Volumes count is kept on the summary; a count that is no number is unreadable. A closing
    // Warnings line with a count is dropped only as the last block; elsewhere, or without a count,
    // it is ambiguous.
    expectOutcomes({
        {"no separator", "Type = zip\nPath = a.txt\nSize = 1\n",
         refused(Parser::unreadableListingMessage)},
        {"two separators", zip({entry}) + "\n----------\n" + entry + "\n",
         refused(Parser::unreadableListingMessage)},
        {"no type line", "Path = archive\n\n----------\n" + entry + "\n",
         refused(Parser::unsupportedFormatMessage)},
        {"Cab", listing("Cab", {entry}), refused(Parser::unsupportedFormatMessage)},
        {"format name in another letter case", listing("ZIP", {entry}),
         refused(Parser::unsupportedFormatMessage)},
        {"two type lines", "Type = zip\nType = zip\n\n----------\n" + entry + "\n",
         refused(Parser::unsupportedFormatMessage)},
        {"the volumes of a split archive, then its own type",
         "Type = Split\nVolumes = 3\n----\nPath = a.7z\n--\nType = 7z\n\n----------\n" +
             entry + "\n",
         [&] {
             // Built by hand because summary() leaves volumes unset; the reported format is the
             // inner 7z, not Split.
             ArchiveSummary split{{file("a.txt", 1)}, "7z"};
             split.volumes = 3;
             return Outcome(split);
         }()},
        {"a split archive of an unsupported type", "Type = Split\nType = Cab\n\n----------\n",
         refused(Parser::unsupportedFormatMessage)},
        {"split twice", "Type = Split\nType = Split\n\n----------\n",
         refused(Parser::unsupportedFormatMessage)},
        {"a volume count that is no number", "Type = zip\nVolumes = many\n\n----------\n",
         refused(Parser::unreadableListingMessage)},
        {"format name kept as given", listing("Rar5", {entry}),
         summary("Rar5", {file("a.txt", 1)})},
        {"no entries", listing("7z", {}), summary("7z", {})},
        {"blank blocks skipped", listing("xz", {"\n \t", entry, "  "}),
         summary("xz", {file("a.txt", 1)})},
        {"closing warnings count dropped", zip({entry, "Warnings: 3"}),
         summary("zip", {file("a.txt", 1)})},
        {"warnings count before an entry", zip({"Warnings: 3", entry}),
         refused(Parser::ambiguousLineMessage)},
        {"closing warnings without a count", zip({entry, "Warnings: "}),
         refused(Parser::ambiguousLineMessage)},
    });
}

TEST(ArchiveListingParserTest, RefusesLinesItCannotVerify) {
    // Keys must match exactly in letter case, appear once per block and be known; an empty value
    // still counts toward a repeat. Only the first ' = ' splits key from value, so a path may
    // contain ' = '. A tab or a carriage return in a value makes the listing unverifiable rather
    // than being trimmed.
    expectOutcomes({
        {"line without separator", zip({"Path = a.txt\nSize 1"}),
         refused(Parser::ambiguousLineMessage)},
        {"unknown key", zip({"Path = a.txt\nSize = 1\nOwner = root"}),
         refused(Parser::unverifiableListingMessage)},
        {"key in another letter case", zip({"path = a.txt\nSize = 1"}),
         refused(Parser::unverifiableListingMessage)},
        {"repeated key", zip({"Path = a.txt\nSize = 1\nPath = b.txt"}),
         refused(Parser::unverifiableListingMessage)},
        {"repeated key with an empty value",
         zip({"Path = a.txt\nSize = 1\nSymbolic Link = \n"
              "Symbolic Link = "}),
         refused(Parser::unverifiableListingMessage)},
        {"tab in a value", zip({"Path = a\tb.txt\nSize = 1"}),
         refused(Parser::unverifiableListingMessage)},
        {"carriage return ending a line", zip({"Path = a.txt\r\nSize = 1"}),
         refused(Parser::unverifiableListingMessage)},
        {"separator inside a value", zip({"Path = a = b.txt\nSize = 1"}),
         summary("zip", {file("a = b.txt", 1)})},
        {"empty value", zip({"Path = a.txt\nSize = 1\nComment = "}),
         summary("zip", {file("a.txt", 1)})},
    });
}

TEST(ArchiveListingParserTest, RefusesEntriesThatAreNotPlainFilesOrFolders) {
    // A key marks a special entry only when its value is set: Encrypted, Alternate Stream, Split
    // Before and Anti refuse at '+', link keys at a non-empty value, and device numbers at
    // non-zero; NT Security refuses with the link message. Mode and Attributes are judged by the
    // type character of a ten-character permission string, which is found even after the attribute
    // letters. The types l, c, p and an accented letter are refused, while 0 passes, and a shorter
    // string such as lrwx is not read as a mode at all.
    expectOutcomes({
        {"encrypted", zip({"Path = a.txt\nSize = 1\nEncrypted = +"}),
         refused(passwordProtectedMessage)},
        {"not encrypted", zip({"Path = a.txt\nSize = 1\nEncrypted = -"}),
         summary("zip", {file("a.txt", 1)})},
        {"symbolic link", zip({"Path = a\nSize = 1\nSymbolic Link = /etc/passwd"}),
         refused(Parser::linkMessage)},
        {"empty symbolic link", zip({"Path = a\nSize = 1\nSymbolic Link = "}),
         summary("zip", {file("a", 1)})},
        {"hard link", listing("tar", {"Path = a\nSize = 0\nHard Link = b"}),
         refused(Parser::linkMessage)},
        {"security descriptor", zip({"Path = a\nSize = 1\nNT Security = 0100"}),
         refused(Parser::linkMessage)},
        {"device major 8", listing("tar", {"Path = sda\nSize = 0\nDevice Major = 8"}),
         refused(Parser::deviceMessage)},
        {"device minor 1", listing("tar", {"Path = sda\nSize = 0\nDevice Minor = 1"}),
         refused(Parser::deviceMessage)},
        {"device numbers 0",
         listing("tar", {"Path = a\nSize = 0\nDevice Major = 0\n"
                         "Device Minor = 0"}),
         summary("tar", {file("a", 0)})},
        {"alternate stream", zip({"Path = a\nSize = 1\nAlternate Stream = +"}),
         refused(Parser::specialItemMessage)},
        {"split volume", zip({"Path = a\nSize = 1\nSplit Before = +"}),
         refused(Parser::specialItemMessage)},
        {"anti-item", listing("7z", {"Path = a\nSize = 1\nAnti = +"}),
         refused(Parser::specialItemMessage)},
        {"not split", zip({"Path = a\nSize = 1\nSplit Before = -\nSplit After = -"}),
         summary("zip", {file("a", 1)})},
        {"mode of a symbolic link", listing("tar", {"Path = a\nSize = 0\nMode = lrwxrwxrwx"}),
         refused(Parser::specialModeMessage)},
        {"attributes of a character device", zip({"Path = a\nSize = 0\nAttributes = A crw-rw----"}),
         refused(Parser::specialModeMessage)},
        {"mode of a pipe with set-id bits",
         listing("tar", {"Path = a\nSize = 0\nMode = prwsr-S--T"}),
         refused(Parser::specialModeMessage)},
        {"mode with an accented type",
         listing("tar", {"Path = a\nSize = 0\nMode = e\xCC\x81rwxrwxrwx"}),
         refused(Parser::specialModeMessage)},
        {"mode of a file with an unset type",
         zip({"Path = a\nSize = 1\n"
              "Attributes = V 01800000 0rw-------"}),
         summary("zip", {file("a", 1)})},
        {"too short to be a mode", listing("tar", {"Path = a\nSize = 0\nMode = lrwx"}),
         summary("tar", {file("a", 0)})},
    });
}

TEST(ArchiveListingParserTest, AdmitsFilesAndFoldersWithTheirPathKindAndSize) {
    // A folder comes from Folder = +, Attributes D or a mode starting with d; any other block is a
    // file. Trailing slashes are trimmed. For tar the root './' is dropped and a leading './' is
    // stripped, while elsewhere './' is an unsafe path. A bare gzip stream may omit Path and Size,
    // taking the archive's name without .gz and size 0, but zip needs both. Size takes an optional
    // '+' and must fit in 64 bits, while an unreadable Packed Size is just left absent; an
    // oversized xz stream size falls back to 0 instead of refusing.
    expectOutcomes({
        {"folder flag and packed size",
         zip({"Path = docs\nFolder = +\nSize = 0\nPacked Size = 0\nAttributes = D drwxr-xr-x",
              "Path = docs/a.txt\nFolder = -\nSize = 12\nPacked Size = 7\n"
              "Attributes =  -rw-r--r--"}),
         summary("zip", {ArchiveEntry{"docs", 0, 0, true}, file("docs/a.txt", 12, 7)})},
        {"attributes D", listing("7z", {"Path = a\nSize = 0\nAttributes = D"}),
         summary("7z", {folder("a")})},
        {"attributes A", listing("7z", {"Path = a\nSize = 0\nAttributes = A"}),
         summary("7z", {file("a", 0)})},
        {"folder mode", listing("tar", {"Path = a\nSize = 0\nMode = drwxr-xr-x"}),
         summary("tar", {folder("a")})},
        {"trailing slashes of a folder", zip({"Path = docs//\nFolder = +\nSize = 0"}),
         summary("zip", {folder("docs")})},
        {"tar root and leading ./",
         listing("tar", {"Path = ./\nFolder = +\nSize = 0", "Path = ./a/\nFolder = +\nSize = 0",
                         "Path = ././a/b.txt\nFolder = -\nSize = 3"}),
         summary("tar", {folder("a"), file("a/b.txt", 3)})},
        {"leading ./ outside tar", zip({"Path = ./a.txt\nSize = 3"}),
         refused(ArchivePathSafety::unsafePathMessage)},
        {"gzip without path and size", listing("gzip", {"Packed Size = 29"}),
         summary("gzip", {file("notes.txt", 0, 29)})},
        {"bzip2 with path and size", listing("bzip2", {"Path = data\nSize = 5"}),
         summary("bzip2", {file("data", 5)})},
        {"zip without size", zip({"Path = a.txt"}), refused(Parser::unknownSizeMessage)},
        {"zip without path", zip({"Size = 1"}), refused(ArchivePathSafety::unsafePathMessage)},
        {"path leaving the folder", zip({"Path = ../a.txt\nSize = 1"}),
         refused(ArchivePathSafety::unsafePathMessage)},
        {"C1 control (CSI) in a UTF-8 name",
         zip({"Path = a\xC2\x9B"
              "31mb.txt\nSize = 1"}),
         refused(ArchivePathSafety::unsafePathMessage)},
        {"size with a plus sign", zip({"Path = a\nSize = +5\nPacked Size = x"}),
         summary("zip", {file("a", 5)})},
        {"negative size", zip({"Path = a\nSize = -1"}), refused(Parser::unknownSizeMessage)},
        {"size with a space", zip({"Path = a\nSize = 1 "}), refused(Parser::unknownSizeMessage)},
        {"size beyond 64 bits", zip({"Path = a\nSize = 18446744073709551616"}),
         refused(Parser::unknownSizeMessage)},
        {"stream size beyond 64 bits", listing("xz", {"Size = 18446744073709551616"}),
         summary("xz", {file("notes.txt", 0)})},
    });
}

TEST(ArchiveListingParserTest, KeepsTheModificationTimeOnlyWhenItReads) {
    // Parses a one-entry zip whose block carries the given Modified value and returns the entry's
    // time in whole seconds, or nothing when it was not read.
    const auto modified = [](std::string_view time) {
        const ArchiveSummary summary = ArchiveListingParser::parse(
            zip({"Path = a.txt\nSize = 1\nModified = " + std::string(time)}), archive);
        return summary.entries.at(0).modified;
    };
    // A bad time is never a refusal, only an absent value: an impossible day, hour 24, a trailing
    // zone or a one-digit month all read as nothing. The second case shows the fraction of a
    // second being dropped, and the first reads as 0, so 0 is a real time and not a marker for
    // absent.
    const std::vector<std::pair<std::string_view, std::optional<std::int64_t>>> cases{
        {"1970-01-01 00:00:00", 0},
        {"2024-02-29 13:45:07.1234567", 1'709'214'307},
        {"1980-01-01 00:00:00", 315'532'800},
        {"", std::nullopt},
        {"2023-02-29 00:00:00", std::nullopt},
        {"2024-01-01 24:00:00", std::nullopt},
        {"2024-01-01 00:00:00 UTC", std::nullopt},
        {"2024-1-01 00:00:00", std::nullopt},
    };
    for (const auto& [time, expected] : cases) {
        EXPECT_EQ(modified(time), expected) << time;
    }
}

// The CRC later proves a file's bytes, so it is taken only in the shape the engine prints it:
// eight hexadecimal digits, or nothing where the format keeps none.
TEST(ArchiveListingParserTest, KeepsTheCrcOnlyAsEightHexadecimalDigits) {
    using Crc = std::optional<std::uint32_t>;
    // Returns the entry's CRC or the refusal message, so a malformed CRC can be told apart from an
    // absent one.
    const auto crcOf = [](std::string_view value) -> std::variant<std::string, Crc> {
        try {
            return ArchiveListingParser::parse(
                       zip({"Path = a.txt\nSize = 1\nCRC = " + std::string(value)}), archive)
                .entries.at(0)
                .crc;
        } catch (const ArchiveEngineError& error) {
            return error.what();
        }
    };
    const std::string unverifiable(Parser::unverifiableListingMessage);
    // An empty CRC is kept as absent, not as zero, while 00000000 is a real zero CRC, and
    // lowercase digits read the same as uppercase. Seven or nine digits, a sign, a 0x prefix, a
    // space or a non-hex letter refuse the whole listing.
    const std::vector<std::pair<std::string_view, std::variant<std::string, Crc>>> cases{
        {"ED6F7A7A", Crc{0xED6F7A7AU}},
        {"00000000", Crc{0U}},
        {"ed6f7a7a", Crc{0xED6F7A7AU}},
        {"", Crc{}},
        {"ED6F7A7", unverifiable},
        {"ED6F7A7A0", unverifiable},
        {"+D6F7A7A", unverifiable},
        {"0xF7A7A0", unverifiable},
        {"ED6F 7A7", unverifiable},
        {"ED6F7A7G", unverifiable},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(crcOf(value), expected) << value;
    }
}

TEST(ArchiveListingParserTest, RefusesNamesThatCollideOnDisk) {
    // Names collide when they match after case folding or Unicode normalization, as the composed
    // and decomposed accent show, and a trailing slash does not make a folder different. A file
    // may not share its name with a folder implied by another entry's path, in either order and at
    // any depth. The last case is admitted: A as a folder matches the folder implied by a/b, and
    // the summary keeps the listed spelling A.
    expectOutcomes({
        {"names differing in letter case",
         zip({"Path = Read.me\nSize = 1", "Path = READ.ME\nSize = 1"}),
         refused(Parser::duplicateNameMessage)},
        {"composed and decomposed accent",
         zip({"Path = caf\xC3\xA9\nSize = 1", "Path = cafe\xCC\x81\nSize = 1"}),
         refused(Parser::duplicateNameMessage)},
        {"one folder twice",
         zip({"Path = a/\nFolder = +\nSize = 0", "Path = A\nFolder = +\nSize = 0"}),
         refused(Parser::duplicateNameMessage)},
        {"file then a file inside it", zip({"Path = a\nSize = 1", "Path = a/b\nSize = 1"}),
         refused(Parser::fileFolderConflictMessage)},
        {"file inside then the file", zip({"Path = a/b\nSize = 1", "Path = A\nSize = 1"}),
         refused(Parser::fileFolderConflictMessage)},
        {"file deep inside a file", zip({"Path = a/b\nSize = 1", "Path = a/b/c/d\nSize = 1"}),
         refused(Parser::fileFolderConflictMessage)},
        {"file inside then its folder",
         zip({"Path = a/b\nSize = 1", "Path = A\nFolder = +\nSize = 0"}),
         summary("zip", {file("a/b", 1), folder("A")})},
    });
}

// An entry whose name was decoded, with the spelling the archive stores.
ArchiveEntry decoded(ArchiveEntry entry, std::string stored) {
    // Sets only the stored spelling; the path passed in is already the decoded UTF-8 name.
    entry.storedPath = std::move(stored);
    return entry;
}

TEST(ArchiveListingParserTest, DecodesNamesStoredInALegacyCodePageThenChecksThemAll) {
    // Builds an admitted summary that also reports the code page used for the names.
    const auto legacy = [](std::string_view format, std::vector<ArchiveEntry> entries,
                           std::string encoding) -> Outcome {
        return ArchiveSummary{std::move(entries), std::string(format), std::move(encoding)};
    };
    // Like Case, plus the code page passed to parse; nullopt leaves the parser's default.
    struct LegacyCase {
        std::string_view name;
        std::string listing;
        std::optional<std::string> chosen;
        Outcome expected;
    };
    const std::string munseo = "\xB9\xAE\xBC\xAD"; // 문서 in CP949
    // Without a chosen page the parser uses cp949, and only names that are not valid UTF-8 are
    // decoded and get a stored spelling. A listing whose names are all UTF-8 reports no code page
    // even when one was chosen, yet an unknown page name is refused even then. Every decoded name
    // still goes through the path checks, and collisions are checked across decoded and UTF-8
    // names alike, including folders implied under either spelling. A gzip stream's bad byte is
    // replaced rather than refused, and it keeps no stored spelling.
    const LegacyCase cases[] = {
        {"CP949 names decoded, UTF-8 names kept",
         zip({"Path = " + munseo + "\nFolder = +\nSize = 0",
              "Path = " + munseo + "/\xBA\xB8\xB0\xED\xBC\xAD.txt\nSize = 5",
              "Path = read me.txt\nSize = 1"}),
         std::nullopt,
         legacy("zip",
                {decoded(folder("문서"), munseo),
                 decoded(file("문서/보고서.txt", 5), munseo + "/\xBA\xB8\xB0\xED\xBC\xAD.txt"),
                 file("read me.txt", 1)},
                "cp949")},
        {"tar's ./ dropped from the stored spelling too",
         listing("tar", {"Path = ./\xB0\xA1/\nFolder = +\nSize = 0"}), std::nullopt,
         legacy("tar", {decoded(folder("가"), "\xB0\xA1")}, "cp949")},
        {"chosen code page", zip({"Path = \x93\xFA\x96\x7B\x8C\xEA.txt\nSize = 1"}), "cp932",
         legacy("zip", {decoded(file("日本語.txt", 1), "\x93\xFA\x96\x7B\x8C\xEA.txt")}, "cp932")},
        {"chosen but every name UTF-8", zip({"Path = a.txt\nSize = 1"}), "cp932",
         summary("zip", {file("a.txt", 1)})},
        {"a bare stream's stored name is never written", listing("gzip", {"Path = caf\xE9"}),
         std::nullopt, summary("gzip", {file("caf\xEF\xBF\xBD", 0)})},
        {"not CP949", zip({"Path = \x93\xFA\x96\x7B\x8C\xEA.txt\nSize = 1"}), std::nullopt,
         refused(ArchivePathSafety::invalidUtf8NameMessage)},
        {"unknown code page", zip({"Path = a.txt\nSize = 1"}), "bogus",
         refused(ArchiveNameEncoding::unknownEncodingMessage)},
        {"leaving the folder", zip({"Path = ../\xB0\xA1\nSize = 1"}), std::nullopt,
         refused(ArchivePathSafety::unsafePathMessage)},
        {"control character decoded", zip({"Path = \x8C\x63\nSize = 1"}), "euc-kr",
         refused(ArchivePathSafety::unsafePathMessage)},
        // The engine would write the stored ".." as the kernel reads it.
        {"'..' stored, U+2E2E decoded (UTF-16BE)",
         zip({"Path = \xD5\x4C/../\xD5\x4C\xD5\x4C\nSize = 1"}), "UTF-16BE",
         refused(ArchivePathSafety::unsafePathMessage)},
        {"'..' stored, U+2E2E decoded (UTF-16LE)",
         zip({"Path = \x4C\xD5/..\nFolder = +\nSize = 0"}), "UTF-16LE",
         refused(ArchivePathSafety::unsafePathMessage)},
        {"stored spelling as UTF-16BE reads it",
         zip({"Path = \xD5\x4C/\x2E\x2E\x2E\x2E\nSize = 1"}), "UTF-16BE",
         legacy("zip",
                {decoded(file("\xED\x95\x8C/\xE2\xB8\xAE\xE2\xB8\xAE", 1),
                         "\xD5\x4C/\x2E\x2E\x2E\x2E")},
                "UTF-16BE")},
        {"decoded equal to a UTF-8 name",
         zip({"Path = \xC7\xD1.txt\nSize = 1", "Path = 한.txt\nSize = 1"}), std::nullopt,
         refused(Parser::duplicateNameMessage)},
        {"two stored names, one key",
         zip({"Path = A\xB0\xA1\nSize = 1", "Path = a\xB0\xA1\nSize = 1"}), std::nullopt,
         refused(Parser::duplicateNameMessage)},
        {"a folder implied under both spellings",
         zip({"Path = 문서/a\nSize = 1", "Path = " + munseo + "/b\nSize = 1"}), std::nullopt,
         refused(Parser::duplicateNameMessage)},
        {"a listed folder and its stored spelling implied",
         zip({"Path = " + munseo + "/b\nSize = 1", "Path = 문서\nFolder = +\nSize = 0"}),
         std::nullopt, refused(Parser::duplicateNameMessage)},
        {"decoded file inside a UTF-8 file",
         zip({"Path = 문서\nSize = 1", "Path = " + munseo + "/b\nSize = 1"}), std::nullopt,
         refused(Parser::fileFolderConflictMessage)},
    };
    for (const LegacyCase& item : cases) {
        SCOPED_TRACE(item.name);
        // A refusal becomes the string alternative, the same shape that expected holds, so both
        // outcomes compare with one EXPECT_EQ.
        try {
            EXPECT_EQ(Outcome(ArchiveListingParser::parse(item.listing, archive, item.chosen)),
                      item.expected);
        } catch (const ArchiveEngineError& error) {
            EXPECT_EQ(Outcome(std::string(error.what())), item.expected);
        }
    }
}

// The refusal message, or how many entries were admitted.
using CountOutcome = std::variant<std::string, std::size_t>;

// Counts the admitted entries, so limit cases compare a number instead of building huge expected
// summaries.
CountOutcome counted(const std::string& text) {
    try {
        return ArchiveListingParser::parse(text, archive).entries.size();
    } catch (const ArchiveEngineError& error) {
        return error.what();
    }
}

// `count` blocks made by `block(index)`, each followed by a blank line.
template <typename Block>
std::string blocks(std::size_t count, Block block) {
    std::string text;
    for (std::size_t index = 0; index < count; ++index) {
        text += block(index);
        text += "\n\n";
    }
    return text;
}

TEST(ArchiveListingParserTest, EnforcesTheCountAndSizeLimits) {
    // Distinct top-level files, each recording one path.
    const auto topLevelFile = [](std::size_t index) {
        return "Path = f" + std::to_string(index) + "\nSize = 0";
    };
    // Records two paths: the file and a folder of its own.
    const auto fileInOwnFolder = [](std::size_t index) {
        return "Path = d" + std::to_string(index) + "/f\nSize = 0";
    };
    // Two files whose sizes are summed against the total-size limit.
    const auto sized = [](std::uint64_t first, std::uint64_t second) {
        return zip({"Path = a\nSize = " + std::to_string(first),
                    "Path = b\nSize = " + std::to_string(second)});
    };
    struct LimitCase {
        std::string_view name;
        std::string listing;
        CountOutcome expected;
    };
    // 100 GiB is 107,374,182,400 bytes, so two files of 53,687,091,200 reach it exactly and are
    // admitted, while one more byte is refused. In the 64-bit case the sum 1 +
    // 18,446,744,073,709,551,615 would wrap to 0, and the refusal shows the total is not allowed
    // to wrap. The 100,000-paths case admits 1 + 49,998 + 2 = 50,001 entries, while 50,001 files
    // each in their own folder record 100,002 paths and are refused.
    const LimitCase cases[] = {
        {"100,000 entries", zip({}) + blocks(100'000, topLevelFile), std::size_t{100'000}},
        // Unreadable blocks: the count is refused before any block is read.
        {"100,001 entries", zip({}) + blocks(100'001, [](std::size_t) { return "?"; }),
         std::string(Parser::tooManyEntriesMessage)},
        // The paths are counted whenever a parent folder is recorded. The last count here, at
        // the folder x/y, sees 3 + 2 * 49,998 + 1 = 100,000 paths.
        {"100,000 recorded paths",
         zip({"Path = x/y/f\nSize = 0"}) + blocks(49'998, fileInOwnFolder) +
             "Path = t\nSize = 0\n\nPath = x/y\nFolder = +\nSize = 0\n",
         std::size_t{50'001}},
        {"100,001 recorded paths", zip({}) + blocks(50'001, fileInOwnFolder),
         std::string(Parser::tooManyPathsMessage)},
        {"100 GiB in total", sized(53'687'091'200, 53'687'091'200), std::size_t{2}},
        {"100 GiB and one byte", sized(53'687'091'200, 53'687'091'201),
         std::string(Parser::totalSizeMessage)},
        {"total beyond 64 bits", sized(1, 18'446'744'073'709'551'615u),
         std::string(Parser::totalSizeMessage)},
    };
    for (const LimitCase& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(counted(item.listing), item.expected);
    }
}

// A listing of many entries, built as 7zz prints one block per entry.
std::string zipOf(const std::vector<std::string>& paths) {
    // Each path becomes a file block of size 1 with Folder = - and Packed Size = 1, so only the
    // names vary.
    std::string text = listing("zip", {});
    for (const std::string& path : paths) {
        text += "Path = " + path + "\nFolder = -\nSize = 1\nPacked Size = 1\n\n";
    }
    return text;
}

// The refusal carries the names a person previews code pages with: the first ones not in UTF-8,
// as stored, and always the one that could not be read, even far down the listing.
TEST(ArchiveListingParserTest, UnreadableNamesAreRefusedWithTheStoredNamesToPreview) {
    // Returns the names the refusal carries; if parse admits the listing, the test fails and an
    // empty list is returned so the checks that follow still run.
    const auto storedNamesOf = [](const std::vector<std::string>& paths) {
        try {
            ArchiveListingParser::parse(zipOf(paths), archive);
        } catch (const UndecodableNames& refusal) {
            EXPECT_EQ(refusal.what(), std::string(ArchivePathSafety::invalidUtf8NameMessage));
            return refusal.storedNames();
        }
        ADD_FAILURE() << "admitted";
        return std::vector<std::string>{};
    };
    const std::string shiftJis = "\x93\xFA\x96\x7B\x8C\xEA";
    // The UTF-8 names a.txt and b.txt are left out, and the name after the unreadable one is still
    // listed, so gathering goes on past the failure.
    EXPECT_EQ(storedNamesOf({"a.txt", "\xB0\xA1", shiftJis, "b.txt", "\xB0\xA2"}),
              (std::vector<std::string>{"\xB0\xA1", shiftJis, "\xB0\xA2"}));

    // 31 names that are not UTF-8, with the unreadable one last: the refusal shows the first 19
    // and then that one, 20 in all, which the last check ties to previewCount.
    std::vector<std::string> many;
    for (int index = 0; index < 30; ++index) {
        many.push_back("\xB0\xA1" + std::to_string(index));
    }
    many.push_back(shiftJis);
    std::vector<std::string> shown(many.begin(), many.begin() + 19);
    shown.push_back(shiftJis);
    EXPECT_EQ(storedNamesOf(many), shown);
    EXPECT_EQ(ArchiveNameEncoding::previewCount, shown.size());
}

// Either listing below took minutes with a table hashed by the standard library's unkeyed hash,
// or with parents recorded once per level; both must pass quickly and whole.
TEST(ArchiveListingParserTest, NamesCraftedToCollideOrNestDeeplyCostNoMoreThanOthers) {
    // Names made to collide in the standard hash, enough to reach the entry limit; the test passes
    // only if every one is admitted, so none is taken for a duplicate.
    const std::vector<std::string> colliding =
        testing::StandardHashCollisions::names(ArchiveLimits::maximumEntries, 4, 18);
    const ArchiveSummary flat = ArchiveListingParser::parse(zipOf(colliding), archive);
    EXPECT_EQ(flat.entries.size(), colliding.size());

    // Each of the 2,000 files sits under the same 2,040 nested folders, and all of them must be
    // admitted.
    std::string chain;
    for (int level = 0; level < 2040; ++level) {
        chain += "a/";
    }
    std::vector<std::string> deep;
    for (int index = 0; index < 2000; ++index) {
        deep.push_back(chain + "f" + std::to_string(index));
    }
    const ArchiveSummary nested = ArchiveListingParser::parse(zipOf(deep), archive);
    EXPECT_EQ(nested.entries.size(), deep.size());
}

} // namespace
} // namespace corvid
