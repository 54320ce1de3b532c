#include "core/WindowsPathPolicy.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/KeyedHash.hpp"
#include "core/UnicodeText.hpp"

namespace corvid {
namespace {

// Longest name a Windows file system stores, counted in UTF-16 code units as it stores them.
constexpr std::size_t maximumComponentUnits = 255;

constexpr std::array<char32_t, 8> forbiddenCharacters{U'<',  U'>', U':', U'"',
                                                      U'\\', U'|', U'?', U'*'};

bool isForbidden(UChar32 codePoint) {
    for (const char32_t forbidden : forbiddenCharacters) {
        if (static_cast<UChar32>(forbidden) == codePoint) {
            return true;
        }
    }
    const auto type = u_charType(codePoint);
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

// Windows reserves these names whatever extension follows them. A zero digit (COM0, LPT0) is
// not reserved; the superscript digits are.
const std::vector<std::string>& reservedDeviceNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> result{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
        for (const std::string prefix : {"COM", "LPT"}) {
            for (char digit = '1'; digit <= '9'; ++digit) {
                result.push_back(prefix + digit);
            }
            for (const std::string superscript : {"\u00B9", "\u00B2", "\u00B3"}) {
                result.push_back(prefix + superscript);
            }
        }
        return result;
    }();
    return names;
}

bool isAscii(std::string_view text) {
    for (const unsigned char byte : text) {
        if (byte >= 0x80) {
            return false;
        }
    }
    return true;
}

// Full Unicode upper-casing, which Windows' own comparison of device names approximates; for
// ASCII it is plain A-Z.
std::string upperCased(std::string_view utf8) {
    if (isAscii(utf8)) {
        std::string result(utf8);
        for (char& c : result) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        return result;
    }
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.toUpper(icu::Locale::getRoot());
    std::string result;
    text.toUTF8String(result);
    return result;
}

bool isReservedStem(std::string_view component) {
    const std::string stem = upperCased(component.substr(0, component.find('.')));
    for (const std::string& reserved : reservedDeviceNames()) {
        if (stem == reserved) {
            return true;
        }
    }
    return false;
}

// Characters and length, walked once. A component that is not UTF-8 cannot be stored as a
// Windows name at all.
bool hasStorableCharacters(std::string_view component) {
    const auto* data = reinterpret_cast<const uint8_t*>(component.data());
    const auto length = static_cast<int32_t>(component.size());
    std::size_t units = 0;
    int32_t index = 0;
    while (index < length) {
        UChar32 codePoint;
        U8_NEXT(data, index, length, codePoint);
        if (codePoint < 0 || isForbidden(codePoint)) {
            return false;
        }
        units += U16_LENGTH(codePoint);
    }
    return units <= maximumComponentUnits;
}

bool isCompatibleComponent(std::string_view component) {
    if (component.empty() || component == "." || component == "..") {
        return false;
    }
    if (!hasStorableCharacters(component)) {
        return false;
    }
    // Windows silently drops a trailing dot or space, so the name would change on the way out.
    if (component.back() == '.' || component.back() == ' ') {
        return false;
    }
    return !isReservedStem(component);
}

} // namespace

WindowsPathPolicy::ValidationError::ValidationError(Kind kind, std::vector<std::string> paths,
                                                    const std::string& description)
    : ArchiveEngineError(description), kind_(kind), paths_(std::move(paths)) {}

WindowsPathPolicy::ValidationError
WindowsPathPolicy::ValidationError::incompatible(const std::string& path) {
    return ValidationError(Kind::incompatible, {path},
                           std::string(incompatiblePrefix) + path +
                               std::string(incompatibleSuffix));
}

WindowsPathPolicy::ValidationError
WindowsPathPolicy::ValidationError::collision(const std::string& first, const std::string& second) {
    return ValidationError(Kind::collision, {first, second},
                           std::string(collisionPrefix) + first + ", " + second +
                               std::string(collisionSuffix));
}

namespace {

// Where each component of `text` ends: every "/" and then the end.
std::vector<std::size_t> componentEnds(std::string_view text) {
    std::vector<std::size_t> ends;
    for (std::size_t slash = text.find('/'); slash != std::string_view::npos;
         slash = text.find('/', slash + 1)) {
        ends.push_back(slash);
    }
    ends.push_back(text.size());
    return ends;
}

} // namespace

void WindowsPathPolicy::validate(const std::vector<std::string>& paths) {
    // Folded key of every folder and file path seen so far, with the spelling first recorded.
    std::unordered_map<std::string, std::string, KeyedHash, std::equal_to<>> seenPrefixes;
    for (const std::string& path : paths) {
        if (path.empty()) {
            throw ValidationError::incompatible(path);
        }
        const std::vector<std::size_t> pathEnds = componentEnds(path);
        std::size_t start = 0;
        for (const std::size_t end : pathEnds) {
            if (!isCompatibleComponent(std::string_view(path).substr(start, end - start))) {
                throw ValidationError::incompatible(path);
            }
            start = end + 1;
        }
        // Folding leaves "/" alone and never reaches across it, so the key's components end
        // where the path's do.
        const std::string key = UnicodeText::caseFoldedKey(path);
        const std::vector<std::size_t> keyEnds = componentEnds(key);
        // From the whole path up: a prefix recorded with the same spelling has recorded parents
        // with theirs, so the walk stops there; a clash is reported at the shallowest level
        // where two spellings meet.
        std::optional<std::pair<std::string, std::string>> clash;
        for (std::size_t level = pathEnds.size(); level-- > 0;) {
            const std::string_view prefixKey = std::string_view(key).substr(0, keyEnds[level]);
            const std::string_view spelling = std::string_view(path).substr(0, pathEnds[level]);
            const auto recorded = seenPrefixes.find(prefixKey);
            if (recorded == seenPrefixes.end()) {
                seenPrefixes.emplace(std::string(prefixKey), std::string(spelling));
            } else if (recorded->second == spelling) {
                break;
            } else {
                clash.emplace(recorded->second, std::string(spelling));
            }
        }
        if (clash) {
            throw ValidationError::collision(clash->first, clash->second);
        }
    }
}

} // namespace corvid
