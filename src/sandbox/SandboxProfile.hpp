// The grammar of the confinement profile, shared by the engine (which writes it) and
// corvid-sandbox-exec (which reads it). It reads like a macOS sandbox-exec profile so both
// platforms share one description of the policy, but it is not interpreted as a language: the
// launcher accepts exactly the fixed text, followed by a few rules naming what the run reads and
// at most one rule naming the folder it writes into, and nothing else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvid::sandbox {

// The system's programs and libraries, read-only. On a host whose /usr is merged the names other
// than /usr are links into it; elsewhere they are folders of their own. A folder the host does
// not have grants nothing.
inline constexpr std::array<std::string_view, 6> systemFolders{"/usr", "/bin",   "/sbin",
                                                               "/lib", "/lib32", "/lib64"};

// The few files outside those folders that 7zz and the C library read: the dynamic loader's
// cache, the local time zone (a listing shows local times), and the processor counts. A file
// the host does not have grants nothing.
inline constexpr std::array<std::string_view, 4> systemFiles{"/etc/ld.so.cache", "/etc/localtime",
                                                             "/sys/devices/system/cpu/possible",
                                                             "/sys/devices/system/cpu/online"};

// The devices a run may open: /dev/null (also writable), and /dev/urandom for the random bytes
// that encryption needs.
inline constexpr std::array<std::string_view, 2> deviceFiles{"/dev/null", "/dev/urandom"};

// No more readable paths than this in one profile. A run reads one archive or one folder, and
// beside it at most a list of names; an archive split into volumes (at most 100) names each.
inline constexpr std::size_t maximumReadablePaths = 104;

inline constexpr std::string_view readFolderRuleStart = "(allow file-read* (subpath \"";
inline constexpr std::string_view readFileRuleStart = "(allow file-read* (literal \"";
// A file the caller holds open and checked: the path, then its device and inode ("DEV:INO", both
// decimal), which whatever the path names when the launcher opens it must still have.
inline constexpr std::string_view readHeldFileRuleStart = "(allow file-read* (held-file \"";
inline constexpr std::string_view identitySeparator = "\" \"";
inline constexpr std::string_view writableFolderRuleStart = "(allow file-write* (subpath \"";
inline constexpr std::string_view ruleEnd = "\"))";

// Nothing may be read or written but what the rules name, and there is no network: the system
// folders and files above readable, /dev/null writable.
const std::string& baseProfile();

// The device and inode of a file, as fstat gives them.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct ReadablePath {
    enum class Kind { file, folder };

    Kind kind = Kind::file;
    // Absolute; a file is named by a "literal" rule (or a "held-file" rule with its identity), a
    // folder (everything beneath it) by a "subpath" rule.
    std::string path;
    // Only for a file: the one file the path must name.
    std::optional<FileIdentity> identity = std::nullopt;

    bool operator==(const ReadablePath&) const = default;
};

struct ParsedProfile {
    // What the program may read besides the system's files, in the order the profile names it.
    std::vector<ReadablePath> readable;
    // Absolute path of the one folder the program may write into (and read); empty optional
    // when the program may write nowhere but /dev/null.
    std::optional<std::string> writableFolder;

    bool operator==(const ParsedProfile&) const = default;
};

class ProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The profile text for a run that may read `readable` (taken as given) and the system's files,
// and write only into `writableFolder` (taken as given) and /dev/null. In every path "\", "\"",
// line feed and carriage return are escaped as "\\", "\"", "\n" and "\r".
std::string profileText(const std::vector<ReadablePath>& readable,
                        const std::optional<std::string>& writableFolder);

// Checks the profile text and undoes the escaping of its paths. Pure: it does not look at the
// file system, so whether each path exists and is of its kind is checked when it is opened.
// Throws ProfileError naming what is wrong.
ParsedProfile parseProfile(std::string_view text);

} // namespace corvid::sandbox
