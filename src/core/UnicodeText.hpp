// Unicode text handling the engine needs: the case-folded key under which paths are compared,
// strict UTF-8 checks, lossy decoding of a child's output and text safe to show on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvid {

class UnicodeText {
public:
    // NFC, then full Unicode case folding. Two paths that differ only in letter case or in
    // composed versus decomposed form have the same key.
    static std::string caseFoldedKey(std::string_view utf8);

    static std::string nfc(std::string_view utf8);
    // The same for UTF-16 text, such as a code page converter's output, returned as UTF-8.
    static std::string nfc(std::u16string_view utf16);
    // Only A-Z changed: enough to compare with ASCII words and endings, which no other
    // character lower-cases to.
    static std::string asciiLowercased(std::string_view text);
    static bool isValidUtf8(std::string_view bytes);

    // Invalid sequences become U+FFFD.
    static std::string decodeLossy(std::string_view bytes);

    // The text as a terminal may be handed it: decoded lossily, with every control character
    // (C0, DEL and C1, which a terminal acts on) written as "\u00xx", the way JSON escapes one.
    static std::string escapedControls(std::string_view bytes);

    // White space and line breaks removed from both ends.
    static std::string trimmed(std::string_view utf8);

    // The first `count` user-perceived characters (grapheme clusters).
    static std::string prefixCharacters(std::string_view utf8, std::size_t count);
};

} // namespace corvid
