#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "core/ArchiveModels.hpp"
#include "core/ArchivePathSafety.hpp"
#include "core/FileLocation.hpp"
#include "sandbox/SandboxProfile.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;

bool accepted(const std::string& path) {
    try {
        ArchivePathSafety::validate(path);
        return true;
    } catch (const ArchiveEngineError& error) {
        EXPECT_EQ(std::string(error.what()), ArchivePathSafety::unsafePathMessage);
        return false;
    }
}

std::string repeated(std::string_view unit, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i) {
        result += unit;
    }
    return result;
}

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
        {"a\xC2\x85"
         "b",
         true}, // U+0085 is allowed
        {"A/b", true},
        {"\xED\x95\x9C\xEA\xB8\x80/\xED\x8C\x8C\xEC\x9D\xBC.txt", true},
        {"a\xFF"
         "b",
         false}, // not UTF-8
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(accepted(path), expected) << path;
    }
}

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
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    EXPECT_TRUE(FileLocation::exists(folder / "dangling"));
    EXPECT_FALSE(FileLocation::exists(folder / "missing"));
    EXPECT_TRUE(FileLocation::exists(folder.path()));
}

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

TEST(ArchivePathSafetyTest, ProfileResolvesEveryPathAndEscapesIt) {
    testing::TemporaryFolder folder;
    const fs::path hostile = folder / "a\"b\\c\nd\re";
    fs::create_directory(hostile);
    fs::create_directory_symlink(hostile, folder / "link");
    testing::writeFile(hostile / "archive.zip", "PK");
    fs::create_symlink(hostile / "archive.zip", folder / "archive-link.zip");
    const std::string base(sandbox::baseProfile());
    const std::string escaped = fs::canonical(folder.path()).string() + "/a\\\"b\\\\c\\nd\\re";
    const std::string expected = base + "(allow file-read* (literal \"" + escaped +
                                 "/archive.zip\"))(allow file-read* (subpath \"" + escaped +
                                 "\"))(allow file-write* (subpath \"" + escaped + "\"))";
    EXPECT_EQ(ArchivePathSafety::sandboxProfile({hostile / "archive.zip", hostile}, hostile),
              expected);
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
