#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvid::sandbox {

// The profile text the engine generates for every confined run. It reads like a macOS
// sandbox-exec profile so both platforms share one description of the policy, but the launcher
// does not interpret it as a language: it accepts exactly this text, optionally followed by one
// writable-folder rule, and nothing else.
inline constexpr std::string_view kBaseProfile =
    "(version 1)(allow default)(deny file-write*)(deny network*)"
    "(allow file-write* (literal \"/dev/null\"))";

inline constexpr std::string_view kWritableFolderRuleStart = "(allow file-write* (subpath \"";
inline constexpr std::string_view kWritableFolderRuleEnd = "\"))";

struct ParsedProfile {
    // Absolute path of the one folder the program may write into; empty optional when the
    // program may write nowhere but /dev/null.
    std::optional<std::string> writableFolder;

    bool operator==(const ParsedProfile&) const = default;
};

class ProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks the profile text and undoes the engine's escaping of the folder path. Pure: it does not
// look at the file system, so whether the folder exists is checked when it is opened.
// Throws ProfileError naming what is wrong.
ParsedProfile parseProfile(std::string_view text);

} // namespace corvid::sandbox
