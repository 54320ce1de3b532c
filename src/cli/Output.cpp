/*
 * Decides which bytes reach a terminal: escaped hands text to UnicodeText, storedBytes shows raw
 * name bytes, writeLine picks escaping by stream and terminal, and writeDetail writes multi-line
 * detail as indented lines on standard error.
 */
#include "cli/Output.hpp"

#include <algorithm>
#include <cstdio>

#include <unistd.h>

#include "core/UnicodeText.hpp"

namespace corvid::cli {

std::string escaped(std::string_view text) {
    return UnicodeText::escapedControls(text);
}

std::string storedBytes(std::string_view name) {
    std::string shown;
    std::size_t index = 0;
    while (index < name.size()) {
        const auto lead = static_cast<unsigned char>(name[index]);
        // The lead byte fixes the sequence length, e.g. 0x41 gives 1 and 0xE2 gives 3; a stray
        // continuation byte counts as 2 and then fails the UTF-8 check.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const std::string_view sequence = name.substr(index, length);
        // C1 controls U+0080 to U+009F are encoded as C2 80 to C2 9F.
        const bool control = lead < 0x20 || lead == 0x7f ||
                             (lead == 0xC2 && sequence.size() == 2 &&
                              static_cast<unsigned char>(sequence[1]) < 0xA0);
        if (!control && sequence.size() == length && UnicodeText::isValidUtf8(sequence)) {
            shown += sequence;
            index += length;
            continue;
        }
        constexpr char digits[] = "0123456789abcdef";
        shown += "\\x";
        shown += digits[lead >> 4];
        shown += digits[lead & 0xF];
        // Only the lead byte is consumed, so 0xC3 followed by "A" shows as "\xc3A".
        ++index;
    }
    return shown;
}

void writeLine(Stream stream, std::string_view text) {
    std::FILE* file = stream == Stream::output ? stdout : stderr;
    // Standard output is written exactly only when it is not a terminal.
    const bool exact = stream == Stream::output && ::isatty(STDOUT_FILENO) != 1;
    const std::string line = (exact ? std::string(text) : escaped(text)) + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
}

void writeDetail(std::string_view detail) {
    std::size_t start = 0;
    while (start < detail.size()) {
        // A missing line break yields npos, clamped to the end; "a\n" gives one line, and empty
        // detail writes nothing.
        const std::size_t end = std::min(detail.find('\n', start), detail.size());
        writeLine(Stream::error, "  " + std::string(detail.substr(start, end - start)));
        start = end + 1;
    }
}

} // namespace corvid::cli
