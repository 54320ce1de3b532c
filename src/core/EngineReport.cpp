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

// Words the engine starts a statement with, and what they state.
struct EngineWords {
    std::string_view words;
    Statement statement;
};

// The engine's words for one entry, each printed as "ERROR: <words> : <entry>". No one of them
// followed by " : " begins another, so a line matches one at most.
constexpr std::array<EngineWords, 5> entryWords{{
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
    for (const EngineWords& candidate : entryWords) {
        if (line.size() > candidate.words.size() + nameSeparator.size() &&
            line.starts_with(candidate.words) &&
            line.substr(candidate.words.size()).starts_with(nameSeparator)) {
            return EngineReport::Line{
                candidate.statement, line.substr(candidate.words.size() + nameSeparator.size()), 0};
        }
    }
    return std::nullopt;
}

// The archive's flags, as the engine names them under "ERRORS:" and in "ERROR = …".
constexpr std::array<EngineWords, 5> flagWords{{
    {"Is not archive", Statement::notArchive},
    {"Unexpected end of archive", Statement::archiveTruncated},
    {"Headers Error", Statement::archiveDamaged},
    {"Unconfirmed start of archive", Statement::archiveDamaged},
    {"Unavailable data", Statement::archiveDamaged},
}};
constexpr std::string_view missingVolumeWords = "Missing volume : ";
constexpr std::string_view errnoStart = "errno=";

std::optional<EngineReport::Line> flagStatement(std::string_view line) {
    if (line.starts_with(missingVolumeWords) && line.size() > missingVolumeWords.size()) {
        return EngineReport::Line{Statement::missingVolume, line.substr(missingVolumeWords.size()),
                                  0};
    }
    for (const EngineWords& flag : flagWords) {
        if (line == flag.words) {
            return EngineReport::Line{flag.statement, {}, 0};
        }
    }
    return std::nullopt;
}

// "N : <text>" right after "errno=": the number, when the text after it is the engine's (no
// further " : " in it).
std::optional<int> errorNumberAt(std::string_view rest, bool lastSegment) {
    std::size_t digits = 0;
    while (digits < rest.size() && digits < 6 && rest[digits] >= '0' && rest[digits] <= '9') {
        ++digits;
    }
    if (digits == 0 || !rest.substr(digits).starts_with(nameSeparator)) {
        return std::nullopt;
    }
    if (lastSegment &&
        rest.substr(digits + nameSeparator.size()).find(nameSeparator) != std::string_view::npos) {
        return std::nullopt;
    }
    int number = 0;
    for (std::size_t index = 0; index < digits; ++index) {
        number = number * 10 + (rest[index] - '0');
    }
    return number;
}

std::optional<int> systemErrorNumber(std::string_view line) {
    // "errno=N : <text>", or "ERROR: errno=N : <text>": the number first.
    std::string_view start = line;
    if (start.starts_with(errorStart)) {
        start.remove_prefix(errorStart.size());
    }
    if (start.starts_with(errnoStart)) {
        return errorNumberAt(start.substr(errnoStart.size()), true);
    }
    // "<words> : errno=N : <text> : <path>": the engine's words first, the path last.
    if (!line.starts_with(errorStart)) {
        const std::size_t separator = line.find(nameSeparator);
        if (separator != std::string_view::npos &&
            line.substr(separator + nameSeparator.size()).starts_with(errnoStart)) {
            return errorNumberAt(line.substr(separator + nameSeparator.size() + errnoStart.size()),
                                 false);
        }
        return std::nullopt;
    }
    // "ERROR: <path> : <words> : errno=N : <text>": the path first, so read from the end.
    const std::size_t textSeparator = line.rfind(nameSeparator);
    if (textSeparator == std::string_view::npos || textSeparator == 0) {
        return std::nullopt;
    }
    const std::size_t numberSeparator = line.rfind(nameSeparator, textSeparator - 1);
    if (numberSeparator == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view number =
        line.substr(numberSeparator + nameSeparator.size(),
                    textSeparator - numberSeparator - nameSeparator.size());
    if (!number.starts_with(errnoStart)) {
        return std::nullopt;
    }
    return errorNumberAt(line.substr(numberSeparator + nameSeparator.size() + errnoStart.size()),
                         true);
}

} // namespace

EngineReport::Line EngineReport::otherStatement(std::string_view line, bool inErrorBlock,
                                                std::string_view archiveError) {
    constexpr std::array<std::string_view, 2> notOpened{"Open ERROR: Cannot open the file as ",
                                                        "Open ERROR: Can not open the file as "};
    constexpr std::string_view unavailable = "ERROR: Unavailable data : ";
    if (inErrorBlock) {
        if (const std::optional<Line> flag = flagStatement(line)) {
            return *flag;
        }
    }
    if (std::any_of(notOpened.begin(), notOpened.end(),
                    [line](std::string_view words) { return line.starts_with(words); })) {
        return Line{Statement::archiveNotOpened, {}, 0};
    }
    if (line.starts_with(unavailable) && line.size() > unavailable.size()) {
        return Line{Statement::entryUnavailable, line.substr(unavailable.size()), 0};
    }
    // A line about the archive the run was given names it first: what follows it is read as the
    // engine's words, never the name itself.
    if (!archiveError.empty() && line.starts_with(archiveError)) {
        const std::string_view rest = line.substr(archiveError.size());
        if (!rest.starts_with(nameSeparator)) {
            return Line{};
        }
        line = rest.substr(nameSeparator.size());
        if (line == "Cannot open the file as archive" ||
            line == "Can not open the file as archive") {
            return Line{Statement::archiveNotOpened, {}, 0};
        }
        if (line.starts_with(errnoStart)) {
            const std::optional<int> number = errorNumberAt(line.substr(errnoStart.size()), true);
            return number ? Line{Statement::systemError, {}, *number} : Line{};
        }
        const std::size_t separator = line.find(nameSeparator);
        if (separator == std::string_view::npos ||
            !line.substr(separator + nameSeparator.size()).starts_with(errnoStart)) {
            return Line{};
        }
        const std::optional<int> number =
            errorNumberAt(line.substr(separator + nameSeparator.size() + errnoStart.size()), true);
        return number ? Line{Statement::systemError, {}, *number} : Line{};
    }
    if (const std::optional<int> number = systemErrorNumber(line)) {
        return Line{Statement::systemError, {}, *number};
    }
    return Line{};
}

EngineReport EngineReport::ofListingHeader(std::string_view standardOutput) {
    constexpr std::string_view propertyError = "ERROR = ";
    EngineReport header;
    std::size_t start = 0;
    bool inHeader = false;
    bool inErrorBlock = false;
    while (start < standardOutput.size()) {
        const std::size_t end = std::min(standardOutput.find('\n', start), standardOutput.size());
        const std::string_view line = standardOutput.substr(start, end - start);
        start = end + 1;
        if (!inHeader) {
            inHeader = line == "--";
            continue;
        }
        if (line.empty()) {
            break;
        }
        if (line == "ERRORS:") {
            inErrorBlock = true;
            continue;
        }
        if (line.find(" = ") != std::string_view::npos) {
            inErrorBlock = false;
            if (line.starts_with(propertyError)) {
                if (const std::optional<Line> flag =
                        flagStatement(line.substr(propertyError.size()))) {
                    header.lines_.push_back(*flag);
                }
            }
            continue;
        }
        if (inErrorBlock) {
            if (const std::optional<Line> flag = flagStatement(line)) {
                header.lines_.push_back(*flag);
            }
        }
    }
    return header;
}

const EngineReport::Line* EngineReport::first(Statement statement) const {
    const auto found = std::find_if(lines_.begin(), lines_.end(), [statement](const Line& line) {
        return line.statement == statement;
    });
    return found == lines_.end() ? nullptr : &*found;
}

EngineReport::EngineReport(std::string_view report, std::string_view archive) {
    // What the engine starts a line about the whole archive with, when such lines matter.
    const std::string archiveError =
        archive.empty() ? "" : std::string(errorStart) + printedName(archive);
    const std::string archiveNotOpenedLine =
        archive.empty() ? ""
                        : archiveError + std::string(nameSeparator) + std::string(archiveNotOpened);
    bool afterArchiveError = false;
    // Under "ERRORS:" (or "WARNINGS:") up to the next empty line: the archive's flags.
    bool inErrorBlock = false;
    std::size_t start = 0;
    while (start < report.size()) {
        const std::size_t end = std::min(report.find('\n', start), report.size());
        const std::string_view line = report.substr(start, end - start);
        start = end + 1;
        if (line.empty()) {
            afterArchiveError = false;
            inErrorBlock = false;
            continue;
        }
        if (line == "ERRORS:" || line == "WARNINGS:") {
            inErrorBlock = true;
            afterArchiveError = false;
            lines_.push_back(Line{});
            continue;
        }
        Line read;
        if (const std::optional<Line> aboutEntry = entryStatement(line)) {
            read = *aboutEntry;
        } else if (!archive.empty() && (line == archiveNotOpenedLine ||
                                        (afterArchiveError && line == archiveNotOpened))) {
            read.statement = Statement::archivePasswordDoubted;
        } else {
            read = otherStatement(line, inErrorBlock, archiveError);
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
