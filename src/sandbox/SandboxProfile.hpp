// The grammar of the confinement profile, shared by the engine (which writes it) and
// corvid-sandbox-exec (which reads it). It reads like a macOS sandbox-exec profile so both
// platforms share one description of the policy, but it is not interpreted as a language: the
// launcher accepts exactly the fixed text, optionally followed by one writable-folder rule, and
// nothing else.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvid::sandbox {

// Everything but writing and the network; writing only to /dev/null.
inline constexpr std::string_view baseProfile =
    "(version 1)(allow default)(deny file-write*)(deny network*)"
    "(allow file-write* (literal \"/dev/null\"))";

inline constexpr std::string_view writableFolderRuleStart = "(allow file-write* (subpath \"";
inline constexpr std::string_view writableFolderRuleEnd = "\"))";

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

// The profile text for a run that may write only into `writableFolder` (taken as given) and
// /dev/null. The folder's "\", "\"", line feed and carriage return are escaped as "\\", "\"",
// "\n" and "\r".
std::string profileText(const std::optional<std::string>& writableFolder);

// Checks the profile text and undoes the escaping of the folder path. Pure: it does not look at
// the file system, so whether the folder exists is checked when it is opened.
// Throws ProfileError naming what is wrong.
ParsedProfile parseProfile(std::string_view text);

} // namespace corvid::sandbox
