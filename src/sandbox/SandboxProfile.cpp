#include "sandbox/SandboxProfile.hpp"

#include <algorithm>
#include <utility>

namespace corvid::sandbox {

namespace {

void appendEscaped(std::string& profile, std::string_view path) {
    for (const char c : path) {
        switch (c) {
        case '\\':
            profile += "\\\\";
            break;
        case '"':
            profile += "\\\"";
            break;
        case '\n':
            profile += "\\n";
            break;
        case '\r':
            profile += "\\r";
            break;
        default:
            profile += c;
        }
    }
}

void appendRule(std::string& profile, std::string_view start, std::string_view path) {
    profile += start;
    appendEscaped(profile, path);
    profile += ruleEnd;
}

void appendHeldRule(std::string& profile, std::string_view path, const FileIdentity& identity) {
    profile += readHeldFileRuleStart;
    appendEscaped(profile, path);
    profile += identitySeparator;
    profile += std::to_string(identity.device);
    profile += ':';
    profile += std::to_string(identity.inode);
    profile += ruleEnd;
}

[[noreturn]] void refuse(std::string_view what, std::string_view problem) {
    throw ProfileError(std::string(what) + " " + std::string(problem));
}

// Undoes the engine's four escapes and stops at the quote that ends the path. Returns the decoded
// path and leaves `rest` at that closing quote. `what` names the path in refusals.
std::string unescapePath(std::string_view& rest, std::string_view what) {
    std::string path;
    while (!rest.empty()) {
        const char c = rest.front();
        if (c == '"') {
            return path;
        }
        rest.remove_prefix(1);
        if (c == '\0') {
            // The kernel would cut the path here, so the file opened would not be the one named.
            refuse(what, "contains a NUL character");
        }
        if (c == '\n' || c == '\r') {
            // The engine always escapes line breaks, so a raw one means someone else wrote this.
            refuse(what, "contains an unescaped line break");
        }
        if (c != '\\') {
            path.push_back(c);
            continue;
        }
        if (rest.empty()) {
            refuse(what, "ends in a lone backslash");
        }
        const char escaped = rest.front();
        rest.remove_prefix(1);
        switch (escaped) {
        case '\\':
            path.push_back('\\');
            break;
        case '"':
            path.push_back('"');
            break;
        case 'n':
            path.push_back('\n');
            break;
        case 'r':
            path.push_back('\r');
            break;
        default:
            // Only the escapes the engine writes are trusted; anything else means the text was not
            // produced by it.
            refuse(what, "contains an unknown escape");
        }
    }
    refuse(what, "is not closed with \"))");
}

// A number as profileText writes it: decimal digits, no sign, no leading zero, at most 64 bits.
std::uint64_t canonicalNumber(std::string_view& rest, std::string_view what) {
    std::size_t length = 0;
    while (length < rest.size() && rest[length] >= '0' && rest[length] <= '9') {
        ++length;
    }
    if (length == 0 || length > 20 || (length > 1 && rest.front() == '0')) {
        refuse(what, "has no canonical device or inode number");
    }
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < length; ++index) {
        const auto digit = static_cast<std::uint64_t>(rest[index] - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            refuse(what, "has a device or inode number beyond 64 bits");
        }
        value = value * 10 + digit;
    }
    rest.remove_prefix(length);
    return value;
}

// The "DEV:INO" of a held file's rule, after its path and the separator; leaves `rest` at the
// closing quote.
FileIdentity ruleIdentity(std::string_view& rest, std::string_view what) {
    FileIdentity identity;
    identity.device = canonicalNumber(rest, what);
    if (!rest.starts_with(':')) {
        refuse(what, "has no \":\" between its device and inode");
    }
    rest.remove_prefix(1);
    identity.inode = canonicalNumber(rest, what);
    return identity;
}

// Reads one rule's path after its opening text and the closing "))" after it (with a held file,
// its identity in between), leaving `rest` just past the rule. The path must be absolute.
std::string rulePath(std::string_view& rest, std::string_view what,
                     std::optional<FileIdentity>* identity = nullptr) {
    std::string path = unescapePath(rest, what);
    if (identity != nullptr) {
        if (!rest.starts_with(identitySeparator)) {
            refuse(what, "has no identity after its path");
        }
        rest.remove_prefix(identitySeparator.size());
        *identity = ruleIdentity(rest, what);
    }
    if (!rest.starts_with(ruleEnd)) {
        // The path was ended early by an unescaped quote: the text was not produced by the engine.
        refuse(what, "is not closed with \"))");
    }
    rest.remove_prefix(ruleEnd.size());
    if (path.empty()) {
        refuse(what, "is empty");
    }
    if (path.front() != '/') {
        refuse(what, "is not absolute");
    }
    return path;
}

} // namespace

const std::string& baseProfile() {
    static const std::string text = [] {
        std::string profile =
            "(version 1)(allow default)(deny file-read*)(deny file-write*)(deny network*)";
        for (const std::string_view folder : systemFolders) {
            appendRule(profile, readFolderRuleStart, folder);
        }
        for (const std::string_view file : systemFiles) {
            appendRule(profile, readFileRuleStart, file);
        }
        for (const std::string_view device : deviceFiles) {
            appendRule(profile, readFileRuleStart, device);
        }
        profile += "(allow file-write* (literal \"/dev/null\"))";
        return profile;
    }();
    return text;
}

std::string profileText(const std::vector<ReadablePath>& readable,
                        const std::optional<std::string>& writableFolder) {
    std::string profile = baseProfile();
    for (const ReadablePath& item : readable) {
        if (item.kind == ReadablePath::Kind::file && item.identity) {
            appendHeldRule(profile, item.path, *item.identity);
            continue;
        }
        appendRule(profile,
                   item.kind == ReadablePath::Kind::folder ? readFolderRuleStart
                                                           : readFileRuleStart,
                   item.path);
    }
    if (writableFolder) {
        appendRule(profile, writableFolderRuleStart, *writableFolder);
    }
    return profile;
}

ParsedProfile parseProfile(std::string_view text) {
    if (!text.starts_with(baseProfile())) {
        throw ProfileError("the profile does not start with the expected rules");
    }
    std::string_view rest = text.substr(baseProfile().size());
    ParsedProfile parsed;

    // Only the forms the engine generates are trusted, in its order: readable paths first, then
    // the writable folder. Any other rule or trailing text, even whitespace, is refused.
    while (rest.starts_with(readFileRuleStart) || rest.starts_with(readFolderRuleStart) ||
           rest.starts_with(readHeldFileRuleStart)) {
        if (parsed.readable.size() == maximumReadablePaths) {
            throw ProfileError("the profile names more readable paths than a run reads");
        }
        const bool folder = rest.starts_with(readFolderRuleStart);
        const bool held = rest.starts_with(readHeldFileRuleStart);
        rest.remove_prefix(folder ? readFolderRuleStart.size()
                           : held ? readHeldFileRuleStart.size()
                                  : readFileRuleStart.size());
        ReadablePath item{folder ? ReadablePath::Kind::folder : ReadablePath::Kind::file, {}};
        item.path = rulePath(rest, "a readable path", held ? &item.identity : nullptr);
        const bool named =
            std::any_of(parsed.readable.begin(), parsed.readable.end(),
                        [&item](const ReadablePath& earlier) { return earlier.path == item.path; });
        if (named) {
            throw ProfileError("the profile names a readable path twice");
        }
        parsed.readable.push_back(std::move(item));
    }
    if (rest.starts_with(writableFolderRuleStart)) {
        rest.remove_prefix(writableFolderRuleStart.size());
        parsed.writableFolder = rulePath(rest, "the writable folder path");
    }
    if (!rest.empty()) {
        throw ProfileError("the profile has unexpected text after its rules");
    }
    return parsed;
}

} // namespace corvid::sandbox
