/*
 * Wraps ICU for the text operations the engine needs: NFC normalization through ICU's shared NFC
 * normalizer, case-folded keys, strict UTF-8 validation, lossy decoding, control-character
 * escaping, Unicode whitespace trimming and grapheme-cluster prefixes. Most functions take a
 * byte-only path for pure ASCII input and call ICU only otherwise. The NFC helpers convert UTF-8
 * to ICU's UTF-16 strings and back, and any ICU failure is thrown as std::runtime_error.
 * decodeLossy and escapedControls work over raw bytes with ICU's U8 macros instead of converting.
 */
#include "core/UnicodeText.hpp"

#include <memory>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace corvid {
namespace {

// True for empty text.
bool isAscii(std::string_view text) {
    for (unsigned char byte : text) {
        if (byte >= 0x80) {
            return false;
        }
    }
    return true;
}

// ICU owns the returned instance; it is looked up on every call and never freed here.
const icu::Normalizer2& nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr) {
        throw std::runtime_error(std::string("ICU NFC normalizer unavailable: ") +
                                 u_errorName(status));
    }
    return *normalizer;
}

// Throws rather than returning partial text when ICU reports a failure.
icu::UnicodeString normalizedNFC(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result = nfcNormalizer().normalize(text, status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("ICU normalization failed: ") + u_errorName(status));
    }
    return result;
}

icu::UnicodeString normalizedNFC(std::string_view utf8) {
    return normalizedNFC(icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size()))));
}

// Appends the UTF-16 text to an empty string as UTF-8.
std::string toUtf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

} // namespace

std::string UnicodeText::caseFoldedKey(std::string_view utf8) {
    // Most names are ASCII: NFC leaves them alone and folding is plain lower-casing.
    if (isAscii(utf8)) {
        return asciiLowercased(utf8);
    }
    // NFC comes before folding so that composed and decomposed spellings reach the same key.
    icu::UnicodeString text = normalizedNFC(utf8);
    // Default folding, without the Turkic dotted and dotless i mappings.
    text.foldCase(U_FOLD_CASE_DEFAULT);
    return toUtf8(text);
}

std::string UnicodeText::asciiLowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

std::string UnicodeText::nfc(std::string_view utf8) {
    if (isAscii(utf8)) {
        // ASCII text is already in NFC, so it is returned unchanged.
        return std::string(utf8);
    }
    return toUtf8(normalizedNFC(utf8));
}

std::string UnicodeText::nfc(std::u16string_view utf16) {
    // A read-only alias of the caller's buffer; no copy is made, and `text` lives only within this
    // call.
    const icu::UnicodeString text(false, utf16.data(), static_cast<int32_t>(utf16.size()));
    UErrorCode status = U_ZERO_ERROR;
    // Most decoded names are already in NFC: checked first, normalized only when they are not.
    if (nfcNormalizer().isNormalized(text, status) && U_SUCCESS(status)) {
        return toUtf8(text);
    }
    return toUtf8(normalizedNFC(text));
}

bool UnicodeText::isValidUtf8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    // Input whose length does not fit int32_t is rejected as invalid.
    if (static_cast<std::size_t>(length) != bytes.size()) {
        return false;
    }
    int32_t index = 0;
    while (index < length) {
        if (data[index] < 0x80) {
            ++index;
            continue;
        }
        UChar32 codePoint;
        // U8_NEXT advances `index` past the sequence and yields a negative code point for an
        // ill-formed one.
        U8_NEXT(data, index, length, codePoint);
        if (codePoint < 0) {
            return false;
        }
    }
    return true;
}

std::string UnicodeText::decodeLossy(std::string_view bytes) {
    if (isValidUtf8(bytes)) {
        // Valid input comes back unchanged, byte for byte.
        return std::string(bytes);
    }
    std::string result;
    result.reserve(bytes.size());
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int64_t>(bytes.size());
    int64_t offset = 0;
    // Walk in slices that fit ICU's 32-bit indices; a slice boundary may split a sequence,
    // so each slice ends on a lead byte.
    while (offset < length) {
        // Slices are at most 2^30 bytes; the end then moves back over continuation bytes
        // (10xxxxxx) so that it lands on a lead byte.
        int64_t end = std::min<int64_t>(length, offset + (1 << 30));
        while (end < length && end > offset && (data[end] & 0xC0) == 0x80) {
            --end;
        }
        const uint8_t* slice = data + offset;
        const auto sliceLength = static_cast<int32_t>(end - offset);
        int32_t index = 0;
        while (index < sliceLength) {
            const int32_t start = index;
            UChar32 codePoint;
            U8_NEXT(slice, index, sliceLength, codePoint);
            if (codePoint < 0) {
                // Appends U+FFFD in UTF-8 for each ill-formed piece U8_NEXT reports.
                result += "\xEF\xBF\xBD";
            } else {
                // A well-formed sequence is copied as its original bytes.
                result.append(reinterpret_cast<const char*>(slice + start),
                              static_cast<std::size_t>(index - start));
            }
        }
        offset = end;
    }
    return result;
}

std::string UnicodeText::escapedControls(std::string_view bytes) {
    // Decoding first makes the input valid UTF-8, so the C1 test below can rely on the byte after
    // C2.
    const std::string text = decodeLossy(bytes);
    std::string result;
    result.reserve(text.size());
    const auto escape = [&result](unsigned char code) {
        constexpr std::string_view digits = "0123456789abcdef";
        result += "\\u00";
        result += digits[code >> 4];
        result += digits[code & 0xF];
    };
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if (byte < 0x20 || byte == 0x7F) {
            escape(byte);
        } else if (byte == 0xC2 && index + 1 < text.size() &&
                   static_cast<unsigned char>(text[index + 1]) < 0xA0) {
            // U+0080 to U+009F, C2 80 to C2 9F in UTF-8 (the text is valid UTF-8 by now).
            escape(static_cast<unsigned char>(text[++index]));
        } else {
            // Every other byte, including those of other multibyte sequences, is copied unchanged.
            result += text[index];
        }
    }
    return result;
}

std::string UnicodeText::trimmed(std::string_view utf8) {
    const auto* data = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 codePoint;
        U8_NEXT(data, next, length, codePoint);
        // Stops at the first ill-formed sequence as well as at the first non-whitespace character.
        if (codePoint < 0 || !u_isUWhiteSpace(codePoint)) {
            break;
        }
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 codePoint;
        // U8_PREV moves `previous` back to the start of the last code point before it.
        U8_PREV(data, 0, previous, codePoint);
        if (codePoint < 0 || !u_isUWhiteSpace(codePoint)) {
            break;
        }
        end = previous;
    }
    // Example: " \ta b\n" gives "a b"; all-whitespace text gives an empty string, since `end`
    // never passes `start`.
    return std::string(
        utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::string UnicodeText::prefixCharacters(std::string_view utf8, std::size_t count) {
    // Short ASCII text is returned whole; it cannot hold more than `count` clusters.
    if (utf8.size() <= count && isAscii(utf8)) {
        return std::string(utf8);
    }
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("ICU character iterator unavailable: ") +
                                 u_errorName(status));
    }
    characters->setText(text);
    // first() is 0; each next() moves to the end of one grapheme cluster, so "e" plus a combining
    // accent counts as one.
    int32_t end = characters->first();
    for (std::size_t taken = 0; taken < count; ++taken) {
        const int32_t next = characters->next();
        if (next == icu::BreakIterator::DONE) {
            break;
        }
        end = next;
    }
    // `end` is a UTF-16 offset into `text`, so the cut falls between clusters; with fewer clusters
    // than `count`, the whole text is returned.
    return toUtf8(text.tempSubString(0, end));
}

} // namespace corvid
