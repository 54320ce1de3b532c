#include "core/ArchivePathSafety.hpp"

#include <array>

#include <sys/stat.h>

#include "core/ArchiveModels.hpp"
#include "core/Platform.hpp"
#include "core/UnicodeText.hpp"
#include "sandbox/SandboxProfile.hpp"

namespace corvid {
namespace {

// Tried in this order: the first one a name ends with wins.
constexpr std::array<std::string_view, 6> multiPartSuffixes{".tar.gz", ".tar.bz2", ".tar.xz",
                                                            ".tgz",    ".tbz2",    ".txz"};

bool endsWithAsciiCaseInsensitive(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           UnicodeText::asciiLowercased(text.substr(text.size() - suffix.size())) == suffix;
}

// A path's text as a location names it: trailing separators dropped, as a resolved location
// never carries them.
std::string locationText(const std::filesystem::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

} // namespace

void ArchivePathSafety::validate(std::string_view path) {
    const auto refuse = [] {
        throw ArchiveEngineError(std::string(unsafePathMessage));
    };
    if (path.empty() || path.size() > maximumPathBytes) {
        refuse();
    }
    if (path.front() == '/' || path.front() == '\\') {
        refuse();
    }
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F) {
            refuse();
        }
    }
    // A name that is not UTF-8 cannot be compared or shown faithfully.
    if (!UnicodeText::isValidUtf8(path)) {
        refuse();
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        const std::string_view component = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (component.empty() || component == "." || component == "..") {
            refuse();
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
}

bool ArchivePathSafety::isWithin(const std::filesystem::path& url,
                                 const std::filesystem::path& root) {
    const std::string rootKey = UnicodeText::caseFoldedKey(locationText(root));
    if (rootKey == "/") {
        return true;
    }
    const std::string key = UnicodeText::caseFoldedKey(locationText(url));
    if (key == rootKey) {
        return true;
    }
    return key.size() > rootKey.size() && key.compare(0, rootKey.size(), rootKey) == 0 &&
           key[rootKey.size()] == '/';
}

std::string ArchivePathSafety::archiveStem(std::string_view name) {
    std::string candidate;
    bool matched = false;
    // The suffixes are ASCII, and no other character lower-cases to one of their letters, so
    // comparing the tail byte-wise without case is the same as lower-casing the whole name.
    for (const std::string_view suffix : multiPartSuffixes) {
        if (endsWithAsciiCaseInsensitive(name, suffix)) {
            candidate = std::string(name.substr(0, name.size() - suffix.size()));
            matched = true;
            break;
        }
    }
    if (!matched) {
        // Drop the last extension: the final "." and what follows, unless the name only
        // starts with that dot (a hidden name has no extension).
        const std::size_t dot = name.rfind('.');
        candidate =
            std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
    }
    if (candidate.empty() || candidate == "." || candidate == "..") {
        return std::string(fallbackExtractionName);
    }
    return candidate;
}

std::string
ArchivePathSafety::sandboxProfile(const std::optional<std::filesystem::path>& writable) {
    if (!writable) {
        return sandbox::profileText(std::nullopt);
    }
    // The launcher attaches its rule to the folder it opens; naming the resolved folder keeps
    // the rule on the folder that was meant, whatever links lead to it.
    return sandbox::profileText(platform::realPath(*writable).value_or(*writable).string());
}

bool pathExists(const std::filesystem::path& url) {
    struct stat info {};
    return ::lstat(url.c_str(), &info) == 0;
}

} // namespace corvid
