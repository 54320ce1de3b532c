#include "core/EngineReport.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace corvid {
namespace {

using Statement = EngineReport::Statement;

constexpr std::string_view errorStart = "ERROR: ";
constexpr std::string_view nameSeparator = " : ";
constexpr std::string_view archiveNotOpened = "Cannot open encrypted archive. Wrong password?";

// The engine's words for one entry, each printed as "ERROR: <words> : <entry>". No one of them
// followed by " : " begins another, so a line matches one at most.
struct EntryWords {
    std::string_view words;
    Statement statement;
};
constexpr std::array<EntryWords, 5> entryWords{{
    {"CRC Failed", Statement::entryDamaged},
    {"Data Error", Statement::entryDamaged},
    {"Wrong password", Statement::entryPasswordWrong},
    {"CRC Failed in encrypted file. Wrong password?", Statement::entryPasswordDoubted},
    {"Data Error in encrypted file. Wrong password?", Statement::entryPasswordDoubted},
}};

// The archive as the engine prints it: a line break in a name comes out as "_", so that no name
// ever begins a line of the report.
std::string printedName(std::string_view name) {
    std::string printed(name);
    std::replace(printed.begin(), printed.end(), '\n', '_');
    return printed;
}

// The statement about one entry that `line` makes, with the entry's name; nothing when the line
// does not begin with the engine's words for one, or names no entry after them.
std::optional<EngineReport::Line> entryStatement(std::string_view line) {
    if (!line.starts_with(errorStart)) {
        return std::nullopt;
    }
    line.remove_prefix(errorStart.size());
    for (const EntryWords& candidate : entryWords) {
        if (line.size() > candidate.words.size() + nameSeparator.size() &&
            line.starts_with(candidate.words) &&
            line.substr(candidate.words.size()).starts_with(nameSeparator)) {
            return EngineReport::Line{candidate.statement,
                                      line.substr(candidate.words.size() + nameSeparator.size())};
        }
    }
    return std::nullopt;
}

} // namespace

EngineReport::EngineReport(std::string_view report, std::string_view archive) {
    // What the engine starts a line about the whole archive with, when such lines matter.
    const std::string archiveError =
        archive.empty() ? "" : std::string(errorStart) + printedName(archive);
    const std::string archiveNotOpenedLine =
        archive.empty() ? ""
                        : archiveError + std::string(nameSeparator) + std::string(archiveNotOpened);
    bool afterArchiveError = false;
    std::size_t start = 0;
    while (start < report.size()) {
        const std::size_t end = std::min(report.find('\n', start), report.size());
        const std::string_view line = report.substr(start, end - start);
        start = end + 1;
        if (line.empty()) {
            afterArchiveError = false;
            continue;
        }
        Line read;
        if (const std::optional<Line> aboutEntry = entryStatement(line)) {
            read = *aboutEntry;
        } else if (!archive.empty() && (line == archiveNotOpenedLine ||
                                        (afterArchiveError && line == archiveNotOpened))) {
            read.statement = Statement::archivePasswordDoubted;
        }
        // Only the line right after "ERROR: <archive>" carries its reason on a line of its own.
        afterArchiveError = !archive.empty() && line == archiveError;
        lines_.push_back(read);
    }
}

bool EngineReport::says(Statement statement) const {
    return std::any_of(lines_.begin(), lines_.end(),
                       [statement](const Line& line) { return line.statement == statement; });
}

std::optional<std::vector<std::string_view>> EngineReport::onlyDamagedEntries() const {
    std::vector<std::string_view> named;
    for (const Line& line : lines_) {
        if (line.statement != Statement::entryDamaged) {
            return std::nullopt;
        }
        named.push_back(line.entry);
    }
    if (named.empty()) {
        return std::nullopt;
    }
    return named;
}

} // namespace corvid
