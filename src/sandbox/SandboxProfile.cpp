#include "sandbox/SandboxProfile.hpp"

#include <utility>

namespace corvid::sandbox {

namespace {

// Undoes the engine's four escapes and stops at the quote that ends the path. Returns the decoded
// path and leaves `rest` at that closing quote.
std::string unescapePath(std::string_view& rest) {
    std::string path;
    while (!rest.empty()) {
        const char c = rest.front();
        if (c == '"') {
            return path;
        }
        rest.remove_prefix(1);
        if (c == '\0') {
            // The kernel would cut the path here, so the folder opened would not be the one named.
            throw ProfileError("the writable folder path contains a NUL character");
        }
        if (c == '\n' || c == '\r') {
            // The engine always escapes line breaks, so a raw one means someone else wrote this.
            throw ProfileError("the writable folder path contains an unescaped line break");
        }
        if (c != '\\') {
            path.push_back(c);
            continue;
        }
        if (rest.empty()) {
            throw ProfileError("the writable folder path ends in a lone backslash");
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
            throw ProfileError("the writable folder path contains an unknown escape");
        }
    }
    throw ProfileError("the writable folder rule is not closed with \"))");
}

} // namespace

std::string profileText(const std::optional<std::string>& writableFolder) {
    std::string profile(baseProfile);
    if (!writableFolder) {
        return profile;
    }
    profile += writableFolderRuleStart;
    for (const char c : *writableFolder) {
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
    profile += writableFolderRuleEnd;
    return profile;
}

ParsedProfile parseProfile(std::string_view text) {
    if (!text.starts_with(baseProfile)) {
        throw ProfileError("the profile does not start with the expected rules");
    }
    std::string_view rest = text.substr(baseProfile.size());
    if (rest.empty()) {
        return ParsedProfile{};
    }
    if (!rest.starts_with(writableFolderRuleStart)) {
        // Refuse any other rule or trailing text, even whitespace: only the two forms the engine
        // generates are trusted.
        throw ProfileError("the profile has unexpected text after the fixed rules");
    }
    rest.remove_prefix(writableFolderRuleStart.size());

    std::string folder = unescapePath(rest);
    if (rest != writableFolderRuleEnd) {
        // Either the folder rule is followed by something, or an unescaped quote ended the path
        // early; both mean the text was not produced by the engine.
        throw ProfileError("the writable folder rule is not closed with \")) at the end");
    }
    if (folder.empty()) {
        throw ProfileError("the writable folder path is empty");
    }
    if (folder.front() != '/') {
        throw ProfileError("the writable folder path is not absolute");
    }
    return ParsedProfile{std::move(folder)};
}

} // namespace corvid::sandbox
