/*
 * Exercises the ArchivePathSafety checks that guard archive entry paths and sandbox access.
 * validate is fed UTF-8 entry names and validateStored raw bytes in a legacy code page. Each
 * refusal must carry exactly unsafePathMessage, which the two helpers enforce. Further tables
 * cover isWithin's containment by component, archiveStem's choice of folder name, and
 * FileLocation::exists on dangling links. The last tests pin the exact sandbox profile text: the
 * fixed base alone, and the base with resolved, escaped paths appended.
 */
#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "core/ArchiveModels.hpp"
#include "core/ArchivePathSafety.hpp"
#include "core/FileLocation.hpp"
#include "sandbox/SandboxProfile.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;

// Turns validate into a yes or no: any ArchiveEngineError also fails the test unless its text is
// exactly unsafePathMessage, so a refusal for another reason cannot pass as the expected one.
// Exceptions of other types escape and fail the test.
bool accepted(const std::string& path) {
    try {
        ArchivePathSafety::validate(path);
        return true;
    } catch (const ArchiveEngineError& error) {
        EXPECT_EQ(std::string(error.what()), ArchivePathSafety::unsafePathMessage);
        return false;
    }
}

// Builds `count` copies of `unit`, so the length tests can reach an exact byte total with
// multibyte characters.
std::string repeated(std::string_view unit, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i) {
        result += unit;
    }
    return result;
}

// The cases refuse an empty or absolute path, a trailing slash, an empty component, and any
// component that is exactly "." or "..". Backslashes and colons are refused anywhere, as are tab,
// newline, DEL, C1 controls and bytes that are not UTF-8. "..a/b", "a../..." and ". a" pass
// because no whole component is a dot name.
TEST(ArchivePathSafetyTest, ValidateRefusesUnsafeOrAmbiguousPaths) {
    const std::pair<std::string, bool> cases[] = {
        {"a/b/c.txt", true},
        {"", false},
        {"/etc/passwd", false},
        {"a/", false},
        {"a//b", false},
        {"./a", false},
        {"a/./b", false},
        {"a/..", false},
        {"../x", false},
        {"..a/b", true},
        {"a../...", true},
        {". a", true},
        {"a\\b", false},
        {"\\a", false},
        {"C:x", false},
        {"a:b", false},
        {"a\tb", false},
        {"a\nb", false},
        {"a\x7F"
         "b",
         false},
        // C1 controls as C0 ones: U+009B alone is a terminal's CSI.
        {"a\xC2\x80"
         "b",
         false},
        {"a\xC2\x85"
         "b",
         false},
        {"a\xC2\x9B"
         "31mb",
         false},
        {"a\xC2\x9F", false},
        {"a\xC2\xA0"
         "b",
         true}, // U+00A0, the no-break space just after them, is text
        // Bidirectional marks and overrides change how a name is drawn, not what a terminal does.
        {"a\xD8\x9C"
         "b",
         true}, // U+061C
        {"a\xE2\x80\xAE"
         "b",
         true}, // U+202E
        {"A/b", true},
        {"\xED\x95\x9C\xEA\xB8\x80/\xED\x8C\x8C\xEC\x9D\xBC.txt", true},
        {"a\xFF"
         "b",
         false}, // not UTF-8
    };
    // The path is streamed on failure so the failing case can be identified in the test output.
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(accepted(path), expected) << path;
    }
}

// Same contract as accepted, for validateStored, which judges raw stored bytes without decoding
// them.
bool storedAccepted(const std::string& stored) {
    try {
        ArchivePathSafety::validateStored(stored);
        return true;
    } catch (const ArchiveEngineError& error) {
        EXPECT_EQ(std::string(error.what()), ArchivePathSafety::unsafePathMessage);
        return false;
    }
}

// The bytes of a name in a legacy code page, which the engine writes to disk as they are: what it
// and the kernel would read as a path, whatever the name decodes to.
TEST(ArchivePathSafetyTest, ValidateStoredRefusesSpellingsTheEngineWouldReadAsOtherNames) {
    // Separators and dot components are judged on the raw bytes 0x2F and 0x2E whatever the
    // encoding, so "\xD5\x4C..." passes but a bare ".." component fails. Bytes below 0x20 and 0x7F
    // are refused even as trail bytes, while 0x5C, 0x3A and 0x9B inside multibyte names pass. The
    // length limit is 4096 bytes: 4096 passes, 4097 fails.
    const std::pair<std::string, bool> cases[] = {
        {"\xD5\x4C/\xD5\x4C\xD5\x4C", true},
        {"\xD5\x4C/../\xD5\x4C", false}, // UTF-16BE and UTF-16LE read 2E 2E as U+2E2E
        {"\x4C\xD5/..", false},
        {"\x4C\xD5/./x", false},
        {"..", false},
        {".", false},
        {"\xD5\x4C...", true},
        {"", false},
        {"/\xD5\x4C", false},
        {"\xD5\x4C//x", false},
        {"\xD5\x4C/", false},
        {"\xD5\x01", false},
        {"\x7F\xD5", false},
        // Shift-JIS 表/ソフト.txt: 0x5C is a trail byte the engine never splits at.
        {"\x95\x5C/\x83\x5C\x83\x74\x83\x67.txt", true},
        {"\xD5\x3A", true},         // UTF-16BE U+D53A: its 0x3A is no colon
        {"\xB0\xA1\x81\x9B", true}, // CP949 가 and another syllable: 0x9B is no control here
        {std::string(4096, '\xB0'), true},
        {std::string(4097, '\xB0'), false},
    };
    for (const auto& [stored, expected] : cases) {
        EXPECT_EQ(storedAccepted(stored), expected) << stored;
    }
}

// The limit counts UTF-8 bytes. 4096 ASCII bytes pass and 4097 fail. 1365 three-byte characters
// make 4095 bytes and pass; 1366 make 4098 and fail, although they are fewer characters than 4096.
TEST(ArchivePathSafetyTest, ValidateLimitsTheUtf8ByteLengthNotTheCharacterCount) {
    const std::string hangul = "\xED\x95\x9C"; // 3 bytes
    const std::pair<std::string, bool> cases[] = {
        {std::string(4096, 'a'), true},
        {std::string(4097, 'a'), false},
        {repeated(hangul, 1365), true},  // 4,095 bytes
        {repeated(hangul, 1366), false}, // 4,098 bytes
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(accepted(path), expected) << path.size() << " bytes";
    }
}

// Root "/" contains everything, and case differences are ignored. A trailing slash on the root
// changes nothing. "Docs2" is not inside "Docs" because whole components are compared, not string
// prefixes. An ancestor is never within its descendant. Composed and decomposed é match, so both
// sides are normalized before comparing.
TEST(ArchivePathSafetyTest, IsWithinComparesCaseFoldedKeysByComponent) {
    struct Case {
        fs::path url;
        fs::path root;
        bool within;
    };
    const Case cases[] = {
        {"/anything/at/all", "/", true},
        {"/Users/A/Docs/x", "/users/a/docs", true},
        {"/Users/A/Docs", "/Users/A/Docs", true},
        {"/Users/A/Docs", "/Users/A/Docs/", true},
        {"/Users/A/Docs2", "/Users/A/Docs", false},
        {"/Users/A", "/Users/A/Docs", false},
        {"/a/caf\xC3\xA9/x", "/a/cafe\xCC\x81", true}, // composed location, decomposed root
        {"/a/b", "/a/c", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ArchivePathSafety::isWithin(c.url, c.root), c.within)
            << c.url << " in " << c.root;
    }
}

// Compound tar suffixes such as ".tar.gz" or ".TBZ2" are removed whole and case-insensitively.
// Otherwise only the last extension goes, so "a.b.c" gives "a.b". A lone leading-dot name is kept.
// When stripping would leave nothing or only dots, or the input is empty, the fixed fallback name
// is returned.
TEST(ArchivePathSafetyTest, ArchiveStemDropsKnownSuffixesAndFallsBack) {
    const std::pair<std::string, std::string> cases[] = {
        {"Backup.TAR.GZ", "Backup"},
        {"data.tgz", "data"},
        {"logs.tar.bz2", "logs"},
        {"a.tar.xz", "a"},
        {"b.TBZ2", "b"},
        {"c.txz", "c"},
        {"photos.zip", "photos"},
        {"x.tar", "x"},
        {"a.b.c", "a.b"},
        {"notes", "notes"},
        {".hidden", ".hidden"},
        {"\xEC\x82\xAC\xEC\xA7\x84.7z", "\xEC\x82\xAC\xEC\xA7\x84"},
        {".tar.gz", "압축 해제"},
        {"..tgz", "압축 해제"},
        {"..zip", "압축 해제"},
        {"", "압축 해제"},
    };
    for (const auto& [name, stem] : cases) {
        EXPECT_EQ(ArchivePathSafety::archiveStem(name), stem) << name;
    }
}

TEST(ArchivePathSafetyTest, PathExistsCountsADanglingSymlinkButNotAMissingItem) {
    testing::TemporaryFolder folder;
    // The link points at a path that is never created, so only the link itself exists on disk.
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    // True here shows that exists looks at the link itself rather than following it to its missing
    // target.
    EXPECT_TRUE(FileLocation::exists(folder / "dangling"));
    EXPECT_FALSE(FileLocation::exists(folder / "missing"));
    EXPECT_TRUE(FileLocation::exists(folder.path()));
}

// With no paths the result is exactly the base rules: file reads, file writes and network are
// denied by default. Reads are then allowed under the system library and binary folders and of a
// few named files, and writes only to /dev/null.
TEST(ArchivePathSafetyTest, ProfileWithoutPathsIsTheFixedText) {
    const std::string profile = ArchivePathSafety::sandboxProfile({}, std::nullopt);
    EXPECT_EQ(profile, "(version 1)(allow default)(deny file-read*)(deny file-write*)"
                       "(deny network*)"
                       "(allow file-read* (subpath \"/usr\"))"
                       "(allow file-read* (subpath \"/bin\"))"
                       "(allow file-read* (subpath \"/sbin\"))"
                       "(allow file-read* (subpath \"/lib\"))"
                       "(allow file-read* (subpath \"/lib32\"))"
                       "(allow file-read* (subpath \"/lib64\"))"
                       "(allow file-read* (literal \"/etc/ld.so.cache\"))"
                       "(allow file-read* (literal \"/etc/localtime\"))"
                       "(allow file-read* (literal \"/sys/devices/system/cpu/possible\"))"
                       "(allow file-read* (literal \"/sys/devices/system/cpu/online\"))"
                       "(allow file-read* (literal \"/dev/null\"))"
                       "(allow file-read* (literal \"/dev/urandom\"))"
                       "(allow file-write* (literal \"/dev/null\"))");
}

// Every path is resolved through symlinks to its canonical form, then escaped: quote becomes \",
// backslash \\, newline \n and carriage return \r. A file gets a literal read rule and a folder a
// subpath read rule. The writable folder then gets a subpath write rule, in that order after the
// base.
TEST(ArchivePathSafetyTest, ProfileResolvesEveryPathAndEscapesIt) {
    testing::TemporaryFolder folder;
    // One folder name holds a quote, a backslash, a newline and a carriage return, so every escape
    // rule is tested at once.
    const fs::path hostile = folder / "a\"b\\c\nd\re";
    fs::create_directory(hostile);
    fs::create_directory_symlink(hostile, folder / "link");
    testing::writeFile(hostile / "archive.zip", "PK");
    fs::create_symlink(hostile / "archive.zip", folder / "archive-link.zip");
    const std::string base(sandbox::baseProfile());
    // The expected spelling: the canonical parent followed by the escaped name.
    const std::string escaped = fs::canonical(folder.path()).string() + "/a\\\"b\\\\c\\nd\\re";
    const std::string expected = base + "(allow file-read* (literal \"" + escaped +
                                 "/archive.zip\"))(allow file-read* (subpath \"" + escaped +
                                 "\"))(allow file-write* (subpath \"" + escaped + "\"))";
    EXPECT_EQ(ArchivePathSafety::sandboxProfile({hostile / "archive.zip", hostile}, hostile),
              expected);
    // Reaching the same file and folder through symlinks must give identical text, which shows
    // resolution happens before escaping.
    EXPECT_EQ(ArchivePathSafety::sandboxProfile({folder / "archive-link.zip", folder / "link"},
                                                folder / "link"),
              expected);
    // A path that cannot be resolved is named as given; the launcher refuses it.
    EXPECT_EQ(
        ArchivePathSafety::sandboxProfile({fs::path("/no/such/file")}, fs::path("/no/such/place")),
        base + "(allow file-read* (literal \"/no/such/file\"))"
               "(allow file-write* (subpath \"/no/such/place\"))");
}

} // namespace
} // namespace corvid
