#include "core/ArchiveNameEncoding.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include "core/ArchiveLimits.hpp"
#include "core/ArchiveModels.hpp"
#include "core/ArchivePathSafety.hpp"
#include "core/UnicodeText.hpp"

namespace corvid {
namespace {

// ICU gives "cp949" and "949" to IBM's Korean code page, which lacks most of the Hangul Windows
// adds and reads 0x5C as a won sign. Names made on Windows are meant in Windows's code page.
constexpr std::array<std::string_view, 3> windowsKoreanNames{"cp949", "949", "uhc"};
constexpr const char* windowsKoreanConverter = "windows-949";

// The bytes any converter name ICU lists is spelled with. An empty name would open the
// process's default converter, and "," would pass options to the converter.
bool isConverterName(std::string_view name) {
    if (name.empty() || name.size() > 64) {
        return false;
    }
    for (const char c : name) {
        const bool letterOrDigit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '-' && c != '_' && c != '.' && c != ':' && c != '+') {
            return false;
        }
    }
    return true;
}

std::string converterName(std::string_view name) {
    const std::string text(name);
    for (const std::string_view windowsName : windowsKoreanNames) {
        // ICU's own comparison: letter case, "-", "_" and spaces do not count.
        if (ucnv_compareNames(std::string(windowsName).c_str(), text.c_str()) == 0) {
            return windowsKoreanConverter;
        }
    }
    return text;
}

// A name no code page should produce: one that would be split at a "/" the archive never held,
// or that holds a character a terminal or a file manager would act on (general category Cc,
// NUL and C1 controls included).
bool isUnsafeComponent(const std::u16string_view text) {
    for (const char16_t unit : text) {
        if (unit == u'/' || u_charType(unit) == U_CONTROL_CHAR) {
            return true;
        }
    }
    return false;
}

} // namespace

void ArchiveNameEncoding::ConverterClose::operator()(UConverter* converter) const {
    ucnv_close(converter);
}

ArchiveNameEncoding::ArchiveNameEncoding(std::optional<std::string_view> chosen)
    : name_(chosen.value_or(defaultName)) {
    if (!isConverterName(name_)) {
        refuse(unknownEncodingMessage);
    }
    UErrorCode status = U_ZERO_ERROR;
    converter_.reset(ucnv_open(converterName(name_).c_str(), &status));
    if (U_FAILURE(status) || !converter_) {
        refuse(unknownEncodingMessage);
    }
    // Stop at the first byte sequence the code page does not map, instead of substituting a
    // character: a guessed name must never stand in for the stored one.
    ucnv_setToUCallBack(converter_.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("ICU converter callback: ") + u_errorName(status));
    }
}

ArchiveNameEncoding::ArchiveNameEncoding(ArchiveNameEncoding&&) noexcept = default;
ArchiveNameEncoding& ArchiveNameEncoding::operator=(ArchiveNameEncoding&&) noexcept = default;
ArchiveNameEncoding::~ArchiveNameEncoding() = default;

std::string ArchiveNameEncoding::decode(std::string_view stored) {
    std::optional<std::string> decoded = tryDecode(stored);
    if (!decoded) {
        refuse(ArchivePathSafety::invalidUtf8NameMessage);
    }
    return std::move(*decoded);
}

std::optional<std::string> ArchiveNameEncoding::tryDecode(std::string_view stored) {
    // No code page spends more than four bytes on a character, so a longer stored path cannot
    // decode to one of acceptable length; refused before any work is spent on it.
    if (stored.size() > 4 * ArchiveLimits::maximumPathBytes) {
        refuse(ArchivePathSafety::unsafePathMessage);
    }
    text_.clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(stored.find('/', start), stored.size());
        const std::string_view component = stored.substr(start, end - start);

        // Every component from the initial state: a stateful code page cannot carry a shift
        // from one name into the next. Decoded straight onto the end of the path so far.
        ucnv_resetToUnicode(converter_.get());
        const std::size_t at = text_.size();
        text_.resize(at + 2 * component.size() + 2);
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = ucnv_toUChars(
            converter_.get(), text_.data() + at, static_cast<int32_t>(text_.size() - at),
            component.data(), static_cast<int32_t>(component.size()), &status);
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
        text_.resize(at + static_cast<std::size_t>(length));
        if (isUnsafeComponent(std::u16string_view(text_).substr(at))) {
            refuse(ArchivePathSafety::unsafePathMessage);
        }

        if (end == stored.size()) {
            break;
        }
        text_ += u'/';
        start = end + 1;
    }
    // NFC leaves "/" alone and never composes across it.
    return UnicodeText::nfc(text_);
}

namespace {

// Scripts that share names: Japanese writes Han with kana, Korean sometimes Han with Hangul.
UScriptCode nameScript(UChar32 c) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    if (U_FAILURE(status)) {
        return USCRIPT_INVALID_CODE;
    }
    switch (script) {
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_HANGUL:
        return USCRIPT_HAN;
    default:
        return script;
    }
}

} // namespace

std::size_t ArchiveNameEncoding::unlikelyCharacters(std::string_view decoded) {
    std::size_t unlikely = 0;
    // The script of the character before, when it was a letter.
    UScriptCode previous = USCRIPT_COMMON;
    int32_t at = 0;
    const auto length = static_cast<int32_t>(decoded.size());
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(decoded.data(), at, length, c);
        if (c < 0) {
            ++unlikely;
            previous = USCRIPT_COMMON;
        } else if (c < 0x80) {
            // An ASCII letter is never judged itself: extensions and Latin words sit beside any
            // script. It only makes a letter of another script right after it unlikely.
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            previous = letter ? USCRIPT_LATIN : USCRIPT_COMMON;
        } else if (u_isalpha(c)) {
            const UScriptCode script = nameScript(c);
            const bool halfWidthKana = c >= 0xFF61 && c <= 0xFF9F;
            if (halfWidthKana || (previous != USCRIPT_COMMON && script != previous)) {
                ++unlikely;
            }
            previous = script;
        } else {
            if (!u_isdigit(c) && !u_isspace(c)) {
                ++unlikely;
            }
            previous = USCRIPT_COMMON;
        }
    }
    return unlikely;
}

std::vector<std::optional<std::string>>
ArchiveNameEncoding::preview(std::string_view codePage, const std::vector<std::string>& stored) {
    ArchiveNameEncoding encoding(codePage);
    std::vector<std::optional<std::string>> names;
    names.reserve(stored.size());
    for (const std::string& name : stored) {
        try {
            names.push_back(encoding.tryDecode(name));
        } catch (const ArchiveEngineError&) {
            // Read as unsafe: no better than unreadable for a person choosing a code page.
            names.push_back(std::nullopt);
        }
    }
    return names;
}

} // namespace corvid
