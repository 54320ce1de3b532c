#include "core/ArchivePathSafety.hpp"

#include <system_error>
#include <utility>

#include "core/ArchiveLimits.hpp"
#include "core/ArchiveModels.hpp"
#include "core/HeldFile.hpp"
#include "core/Platform.hpp"
#include "core/UnicodeText.hpp"
#include "sandbox/SandboxProfile.hpp"

namespace corvid {
namespace {

// A path's text as a location names it: trailing separators dropped, as a resolved location
// never carries them.
std::string locationText(const std::filesystem::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// A byte the kernel, a terminal or a file manager acts on: C0 controls (NUL included) and DEL.
bool isControlByte(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

// What every spelling of a path must be, whatever its encoding: short enough, relative, and made
// of components that each name one item below the folder ("/" the only separator).
bool hasSafeShape(std::string_view path) {
    if (path.empty() || path.size() > ArchiveLimits::maximumPathBytes || path.front() == '/') {
        return false;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        const std::string_view component = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

} // namespace

void ArchivePathSafety::validate(std::string_view path) {
    if (!hasSafeShape(path)) {
        refuse(unsafePathMessage);
    }
    unsigned char previous = 0;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // C1 controls (U+0080 to U+009F, CSI among them) are C2 80 to C2 9F in UTF-8: a terminal
        // acts on them as it does on ESC.
        const bool c1Control = previous == 0xC2 && byte >= 0x80 && byte < 0xA0;
        if (c == '\\' || c == ':' || isControlByte(byte) || c1Control) {
            refuse(unsafePathMessage);
        }
        previous = byte;
    }
    // A name that is not UTF-8 cannot be compared or shown faithfully.
    if (!UnicodeText::isValidUtf8(path)) {
        refuse(unsafePathMessage);
    }
}

void ArchivePathSafety::validateStored(std::string_view stored) {
    if (!hasSafeShape(stored)) {
        refuse(unsafePathMessage);
    }
    // Bytes 0x80 to 0x9F are lead and trail bytes of the double-byte code pages, not controls.
    for (const char c : stored) {
        if (isControlByte(static_cast<unsigned char>(c))) {
            refuse(unsafePathMessage);
        }
    }
}

void ArchivePathSafety::requireUtf8Name(std::string_view name) {
    if (!UnicodeText::isValidUtf8(name)) {
        refuse(invalidUtf8NameMessage);
    }
}

bool ArchivePathSafety::isWithin(const std::filesystem::path& path,
                                 const std::filesystem::path& root) {
    const std::string rootKey = UnicodeText::caseFoldedKey(locationText(root));
    if (rootKey == "/") {
        return true;
    }
    const std::string key = UnicodeText::caseFoldedKey(locationText(path));
    if (key == rootKey) {
        return true;
    }
    return key.size() > rootKey.size() && key.compare(0, rootKey.size(), rootKey) == 0 &&
           key[rootKey.size()] == '/';
}

std::string ArchivePathSafety::archiveStem(std::string_view name) {
    std::string candidate;
    if (const std::string_view ending = compressedTarEnding(name); !ending.empty()) {
        candidate = std::string(name.substr(0, name.size() - ending.size()));
    } else {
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

std::string ArchivePathSafety::sandboxProfile(const std::vector<std::filesystem::path>& readable,
                                              const std::optional<std::filesystem::path>& writable,
                                              const std::vector<const HeldFile*>& held) {
    // The launcher attaches each rule to what it opens, and refuses a link in a named place;
    // naming resolved paths keeps the rules on what was meant, whatever links lead to it.
    const auto resolved = [](const std::filesystem::path& path) {
        return platform::realPath(path).value_or(path).string();
    };
    std::vector<sandbox::ReadablePath> readablePaths;
    for (const HeldFile* file : held) {
        // Opened from a resolved folder without following a link: its path is already resolved.
        const FileIdentity identity = file->identity();
        readablePaths.push_back({sandbox::ReadablePath::Kind::file, file->path().string(),
                                 sandbox::FileIdentity{identity.device, identity.inode}});
    }
    for (const std::filesystem::path& path : readable) {
        std::string name = resolved(path);
        std::error_code error;
        const bool folder = std::filesystem::is_directory(name, error);
        readablePaths.push_back(
            {folder ? sandbox::ReadablePath::Kind::folder : sandbox::ReadablePath::Kind::file,
             std::move(name)});
    }
    std::optional<std::string> writableFolder;
    if (writable) {
        writableFolder = resolved(*writable);
    }
    return sandbox::profileText(readablePaths, writableFolder);
}

} // namespace corvid
