#include "cli/Output.hpp"

#include <algorithm>
#include <cstdio>

#include <unistd.h>

#include "core/UnicodeText.hpp"

namespace corvid::cli {

std::string escaped(std::string_view text) {
    return UnicodeText::escapedControls(text);
}

void writeLine(Stream stream, std::string_view text) {
    std::FILE* file = stream == Stream::output ? stdout : stderr;
    const bool exact = stream == Stream::output && ::isatty(STDOUT_FILENO) != 1;
    const std::string line = (exact ? std::string(text) : escaped(text)) + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
}

void writeDetail(std::string_view detail) {
    std::size_t start = 0;
    while (start < detail.size()) {
        const std::size_t end = std::min(detail.find('\n', start), detail.size());
        writeLine(Stream::error, "  " + std::string(detail.substr(start, end - start)));
        start = end + 1;
    }
}

} // namespace corvid::cli
