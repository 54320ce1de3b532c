/*
 * Checks that `WindowsPathPolicy::validate` refuses relative paths Windows cannot hold, by
 * throwing a `ValidationError` that carries a kind, the offending paths and a Korean message.
 * `refusal` turns that throw into an optional, so each case compares it with an expected outcome.
 * The tests cover single names (forbidden characters, device names, trailing dots or spaces,
 * malformed paths, a length limit) and pairs of spellings Windows treats as one name.
 */
#include <gtest/gtest.h>

#include <optional>

#include "core/WindowsPathPolicy.hpp"

namespace corvid {
namespace {

using ValidationError = WindowsPathPolicy::ValidationError;

// Returns the caught error by value. Exceptions of any other type pass through and fail the test.
std::optional<ValidationError> refusal(const std::vector<std::string>& paths) {
    try {
        WindowsPathPolicy::validate(paths);
        return std::nullopt;
    } catch (const ValidationError& error) {
        return error;
    }
}

std::string repeated(std::string_view unit, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i) {
        result += unit;
    }
    return result;
}

TEST(WindowsPathPolicyTest, RefusesNamesWindowsCannotHold) {
    // The length limit is counted in UTF-16 units, not bytes. 255 of these three-byte syllables
    // pass and 256 fail.
    const std::string hangul = "\xED\x95\x9C";    // U+D55C, one UTF-16 unit
    // Each emoji takes two UTF-16 units: 127 emoji plus "a" is 255 units and passes, while 128
    // emoji is 256 units and fails.
    const std::string emoji = "\xF0\x9F\x98\x80"; // U+1F600, two UTF-16 units
    // A device name is refused when it is the part before the first dot, in any letter case and
    // also with superscript digits. "COM0", "COM10", "CONSOLE", "x.CON" and ".con" pass.
    const std::pair<std::string, bool> cases[] = {
        {"docs/report.txt", true},
        {" leading space", true},
        {"trailing space ", false},
        {"trailing dot.", false},
        {"a/b./c", false},
        {"a:b", false},
        {"why?", false},
        {"star*", false},
        {"back\\slash", false},
        {"less<", false},
        {"quote\"d", false},
        {"pipe|", false},
        {"tab\there", false},
        {"bell\x07", false},
        {"delete\x7F", false},
        {"mark\xE2\x80\x8Eleft", false}, // U+200E, a format character
        {"not\xFFutf8", false},
        {"CON", false},
        {"con.txt", false},
        {"Aux.tar.gz", false},
        {"COM9", false},
        {"nul/inside.txt", false},
        {"LPT\xC2\xB9.txt", false}, // LPT¹
        {"com\xC2\xB3", false},     // com³
        {"CONIN$", false},
        {"conout$.log", false},
        {"COM10", true},
        {"COM0", true},
        {"LPT0.txt", true},
        {"CONSOLE", true},
        {"x.CON", true},
        {".con", true},
        {"", false},
        {"/leading", false},
        {"a//b", false},
        {"a/", false},
        {".", false},
        {"..", false},
        {"a/./b", false},
        {"a/../b", false},
        {"..a", true},
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
        {repeated(hangul, 255), true},
        {repeated(hangul, 256), false},
        {repeated(emoji, 127) + "a", true},
        {repeated(emoji, 128), false},
    };
    // Each path is validated alone, so a refusal must name exactly that path.
    for (const auto& [path, expected] : cases) {
        const std::optional<ValidationError> error = refusal({path});
        EXPECT_EQ(!error, expected) << path;
        if (error) {
            EXPECT_EQ(error->kind(), ValidationError::Kind::incompatible) << path;
            EXPECT_EQ(error->paths(), std::vector<std::string>{path});
        }
    }
}

// Only the first bad path is reported: "never/checked:" is also invalid but does not appear. The
// message shows the whole relative path, not just the bad component.
TEST(WindowsPathPolicyTest, IncompatibleMessageShowsTheWholeRelativePath) {
    const std::optional<ValidationError> error =
        refusal({"ok.txt", "Photos/2024/bad?.jpg", "never/checked:"});
    ASSERT_TRUE(error);
    const std::string expected = "Windows에서 사용할 수 없는 파일 이름입니다: Photos/2024/bad?.jpg"
                                 "\nWindows와 공유할 파일의 이름을 바꾼 뒤 다시 압축해 주세요.";
    EXPECT_EQ(std::string(error->what()), expected);
}

// A collision names the shallowest components that fold together, in input order. "docs/b.txt" and
// "Docs/a.txt" are reported as "docs" and "Docs". A folder listed with its own children is not a
// collision.
TEST(WindowsPathPolicyTest, ReportsTwoSpellingsOfOneNameAtTheShallowestLevel) {
    struct Case {
        std::vector<std::string> paths;
        std::optional<std::pair<std::string, std::string>> collision;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"docs", "docs/b.txt", "docs/a.txt", "docs/sub/c.txt"}, std::nullopt},
        {{"docs/b.txt", "Docs/a.txt"}, std::pair{"docs", "Docs"}},
        {{"a/readme", "a/README"}, std::pair{"a/readme", "a/README"}},
        {{"Stra\xC3\x9F"
          "e",
          "STRASSE"},
         std::pair{"Stra\xC3\x9F"
                   "e",
                   "STRASSE"}},
        // Decomposed "café" then composed "café": the same name to Windows users.
        {{"cafe\xCC\x81/x", "caf\xC3\xA9/y"}, std::pair{"cafe\xCC\x81", "caf\xC3\xA9"}},
    };
    for (const Case& c : cases) {
        const std::optional<ValidationError> error = refusal(c.paths);
        // ASSERT stops the case on a mismatch, so `*c.collision` below is read only when a
        // collision is expected.
        ASSERT_EQ(error.has_value(), c.collision.has_value()) << ::testing::PrintToString(c.paths);
        if (error) {
            const auto& [first, second] = *c.collision;
            EXPECT_EQ(error->kind(), ValidationError::Kind::collision);
            EXPECT_EQ(error->paths(), (std::vector<std::string>{first, second}));
            EXPECT_EQ(std::string(error->what()),
                      "Windows에서 같은 이름으로 취급되는 파일이 있습니다: " + first + ", " +
                          second + "\n파일 이름을 구분한 뒤 다시 압축해 주세요.");
        }
    }
}

} // namespace
} // namespace corvid
