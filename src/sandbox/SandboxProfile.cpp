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

// Reads one rule's path after its opening text and the closing "))" after it, leaving `rest`
// just past the rule. The path must be absolute.
std::string rulePath(std::string_view& rest, std::string_view what) {
    std::string path = unescapePath(rest, what);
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
    while (rest.starts_with(readFileRuleStart) || rest.starts_with(readFolderRuleStart)) {
        if (parsed.readable.size() == maximumReadablePaths) {
            throw ProfileError("the profile names more readable paths than a run reads");
        }
        const bool folder = rest.starts_with(readFolderRuleStart);
        rest.remove_prefix(folder ? readFolderRuleStart.size() : readFileRuleStart.size());
        ReadablePath item{folder ? ReadablePath::Kind::folder : ReadablePath::Kind::file,
                          rulePath(rest, "a readable path")};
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
