#include "core/FailureExplanation.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <initializer_list>

#include "core/ArchiveStaging.hpp"
#include "core/EngineReport.hpp"
#include "core/FileLocation.hpp"
#include "core/Platform.hpp"
#include "core/UnicodeText.hpp"

namespace corvid {
namespace fs = std::filesystem;

namespace {

// One of the person's items, with the name a sentence gives it.
struct Item {
    fs::path path;
    std::string shown;
    bool isFolder = false;
};

Item fileItem(const fs::path& path) {
    const std::string name = path.filename().string();
    return {path, name.empty() ? path.string() : name, false};
}

// A folder is named by its whole path: "Downloads" alone could be any of several.
Item folderItem(const fs::path& path) {
    return {path, FileLocation::standardized(path).string(), true};
}

Item temporaryFolderItem() {
    return {platform::temporaryDirectory(), std::string(FailureExplanation::temporaryFolderName),
            true};
}

// The items the operation reads or writes into; not the archive it is about to make.
std::vector<Item> itemsOf(const FailureSubject& subject) {
    std::vector<Item> items;
    if (subject.archive) {
        items.push_back(fileItem(*subject.archive));
    }
    for (const fs::path& source : subject.sources) {
        items.push_back(fileItem(source));
    }
    if (subject.destination) {
        items.push_back(folderItem(*subject.destination));
    }
    items.push_back(temporaryFolderItem());
    return items;
}

// The item whose path the text names; when several do (a folder and a file in it), the longest.
std::optional<Item> itemMentioned(std::string_view text, const FailureSubject& subject) {
    std::optional<Item> found;
    std::size_t foundLength = 0;
    for (Item& item : itemsOf(subject)) {
        // The operation works on resolved paths, so the text may name the item either way.
        std::error_code error;
        const fs::path resolved = fs::weakly_canonical(item.path, error);
        for (const fs::path& spelling : {item.path, error ? item.path : resolved}) {
            const std::string path = spelling.string();
            if (!path.empty() && path.size() > foundLength &&
                text.find(path) != std::string_view::npos) {
                foundLength = path.size();
                found = item;
            }
        }
    }
    return found;
}

// The folder a write failed in: the one the text names, else the destination, else the
// temporary folder (where the work is staged when there is no destination).
Item folderWritten(std::string_view text, const FailureSubject& subject) {
    if (std::optional<Item> mentioned = itemMentioned(text, subject);
        mentioned && mentioned->isFolder) {
        return *mentioned;
    }
    return subject.destination ? folderItem(*subject.destination) : temporaryFolderItem();
}

// The sentence for a full disk: with what the archive being made takes at most, when it is the
// destination that filled and that is known.
std::string noSpaceSentence(const Item& folder, const FailureSubject& subject) {
    if (subject.outputBytesAtMost && subject.destination && folder.isFolder &&
        folder.path == *subject.destination) {
        return filledMessage(
            FailureExplanation::noSpaceForArchiveMessage,
            {folder.shown, StorageCapacity::sizeText(*subject.outputBytesAtMost, true)});
    }
    return filledMessage(FailureExplanation::noSpaceMessage, {folder.shown});
}

// The first of the person's items that is no longer there.
std::optional<Item> itemGone(const FailureSubject& subject) {
    for (Item& item : itemsOf(subject)) {
        if (!FileLocation::exists(item.path)) {
            return std::move(item);
        }
    }
    return std::nullopt;
}

// The item an operation is about, for sentences that need one: the archive read or made, else
// the first source, else the destination.
Item mainItem(const FailureSubject& subject) {
    if (subject.archive || subject.output) {
        return fileItem(subject.archive ? *subject.archive : *subject.output);
    }
    if (!subject.sources.empty()) {
        return fileItem(subject.sources.front());
    }
    return subject.destination ? folderItem(*subject.destination) : temporaryFolderItem();
}

// The archive read is a file of no bytes at all: a download that never started, more often than
// anything else.
bool isEmptyFile(const FailureSubject& subject) {
    std::error_code error;
    return subject.archive && fs::is_regular_file(*subject.archive, error) &&
           fs::file_size(*subject.archive, error) == 0 && !error;
}

// The entry the engine names as damaged (or as lying in a missing volume), as a sentence shows
// it; empty when it names none.
std::string damagedEntry(const EngineReport& report, const FailureSubject& subject) {
    using Statement = EngineReport::Statement;
    for (const EngineReport::Line& line : report.lines()) {
        if (line.statement == Statement::entryDamaged ||
            line.statement == Statement::entryUnavailable) {
            return UnicodeText::trimmed(FailureExplanation::withoutStagingPaths(
                UnicodeText::decodeLossy(line.entry), subject));
        }
    }
    return {};
}

// The lines of a listing that report errors: "ERROR: …" lines, and the lines under "ERRORS:" or
// "WARNINGS:" up to the next property or blank line.
std::string errorLines(std::string_view output) {
    std::string lines;
    bool inBlock = false;
    std::size_t cursor = 0;
    while (cursor < output.size()) {
        const std::size_t end = std::min(output.find('\n', cursor), output.size());
        const std::string_view line = output.substr(cursor, end - cursor);
        cursor = end + 1;
        if (line == "ERRORS:" || line == "WARNINGS:") {
            inBlock = true;
        } else if (line.empty() || line.find(" = ") != std::string_view::npos) {
            inBlock = false;
            continue;
        } else if (!inBlock && !line.starts_with("ERROR")) {
            continue;
        }
        lines += line;
        lines += '\n';
    }
    return UnicodeText::trimmed(lines);
}

bool isPathBoundary(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' ||
           c == '`' || c == '|';
}

bool isStagingIdentifier(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
           c == '-';
}

} // namespace

std::string FailureExplanation::withoutStagingPaths(std::string_view text,
                                                   const FailureSubject& subject) {
    // The folders staging happens in, as the text may spell them.
    std::vector<std::string> parents;
    for (const fs::path& folder : {subject.destination.value_or(fs::path()),
                                   subject.archive.value_or(fs::path()).parent_path(),
                                   platform::temporaryDirectory()}) {
        if (folder.empty()) {
            continue;
        }
        std::error_code error;
        const fs::path resolved = fs::weakly_canonical(folder, error);
        parents.push_back(folder.string());
        if (!error) {
            parents.push_back(resolved.string());
        }
    }
    const std::string marker = "/" + std::string(ArchiveStaging::stagingPrefix);
    std::string result;
    std::size_t cursor = 0;
    while (true) {
        const std::size_t found = text.find(marker, cursor);
        if (found == std::string_view::npos) {
            result += text.substr(cursor);
            return result;
        }
        // Back to where the path starts: a staging folder's own parent when the text names it
        // (its path may hold spaces), else the nearest space or quote.
        std::size_t start = found;
        const std::string_view before = text.substr(cursor, found - cursor);
        std::size_t longest = 0;
        for (const std::string& parent : parents) {
            if (parent.size() > longest && before.ends_with(parent)) {
                longest = parent.size();
            }
        }
        const std::size_t afterMarker = found + marker.size();
        const std::size_t identifierEnd =
            std::find_if_not(text.begin() + static_cast<std::ptrdiff_t>(afterMarker), text.end(),
                             isStagingIdentifier) -
            text.begin();
        const bool nameFollows = identifierEnd < text.size() && text[identifierEnd] == '/';
        if (longest > 0) {
            // The staging folder alone is shown as the person's folder it was made in.
            start = nameFollows ? found - longest : found;
        } else {
            while (start > cursor && !isPathBoundary(text[start - 1])) {
                --start;
            }
        }
        // Past the staging folder, and past the folder of ours inside it ("Contents", "Input")
        // when a name follows, so that what is left is the name inside the person's archive or
        // selection.
        std::size_t end = identifierEnd;
        if (nameFollows) {
            ++end;
            std::size_t item = end;
            while (item < text.size() && text[item] != '/' && !isPathBoundary(text[item])) {
                ++item;
            }
            if (item < text.size() && text[item] == '/') {
                end = item + 1;
            }
        }
        result += text.substr(cursor, start - cursor);
        cursor = end;
    }
}

ArchiveEngineError FailureExplanation::forSystemError(const std::system_error& error,
                                                      const FailureSubject& subject) {
    const std::string text = error.what();
    std::string detail = withoutStagingPaths(text, subject);
    if (error.code().category() != std::generic_category() &&
        error.code().category() != std::system_category()) {
        return ArchiveEngineError(filledMessage(systemErrorMessage, {mainItem(subject).shown}),
                                  std::move(detail));
    }
    const std::optional<Item> mentioned = itemMentioned(text, subject);
    const Item named = mentioned ? *mentioned : mainItem(subject);
    std::string message;
    switch (error.code().value()) {
    case ENOSPC:
    case EDQUOT:
        message = noSpaceSentence(folderWritten(text, subject), subject);
        break;
    case EROFS:
        message = filledMessage(readOnlyMessage, {folderWritten(text, subject).shown});
        break;
    case EACCES:
    case EPERM:
        message = filledMessage(notAllowedMessage, {named.shown});
        break;
    case ENOENT:
    case ENOTDIR:
    case ESTALE: {
        const std::optional<Item> gone = itemGone(subject);
        message = filledMessage(goneMessage, {gone ? gone->shown : named.shown});
        break;
    }
    case EIO:
        message = filledMessage(inputOutputMessage, {named.shown});
        break;
    case ENAMETOOLONG:
        message = filledMessage(nameTooLongMessage, {folderWritten(text, subject).shown});
        break;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
        message = filledMessage(resourcesMessage, {mainItem(subject).shown});
        break;
    default:
        message = filledMessage(systemErrorMessage, {named.shown});
    }
    return ArchiveEngineError(message, std::move(detail));
}

ArchiveEngineError FailureExplanation::forEngineFailure(const EngineRunFailure& failure,
                                                        const FailureSubject& subject) {
    using Statement = EngineReport::Statement;
    // The verdict comes from the engine's own statements, never from words inside a name it
    // quotes; the text is searched only for which of the person's places a path names.
    const EngineReport report(failure.report(), failure.archive());
    const EngineReport header = EngineReport::ofListingHeader(failure.standardOutputTail());
    const auto says = [&](Statement statement) {
        return report.says(statement) || header.says(statement);
    };
    const EngineReport::Line* system = report.first(Statement::systemError);
    const int number = system != nullptr ? system->errorNumber : 0;
    const std::string text = failure.standardError() + "\n" + failure.standardOutputTail();
    std::string detail = withoutStagingPaths(failure.detail(), subject);
    const std::string archive = mainItem(subject).shown;
    std::string message;
    ArchiveEngineError::Reason reason = ArchiveEngineError::Reason::unspecified;
    std::vector<std::string> items;
    if (number == ENOSPC || number == EDQUOT) {
        message = noSpaceSentence(folderWritten(text, subject), subject);
    } else if (number == EROFS) {
        message = filledMessage(readOnlyMessage, {folderWritten(text, subject).shown});
    } else if (number == EACCES || number == EPERM) {
        const std::optional<Item> mentioned = itemMentioned(text, subject);
        message = filledMessage(notAllowedMessage, {mentioned ? mentioned->shown : archive});
    } else if (!isEmptyFile(subject) &&
               (says(Statement::archiveTruncated) || says(Statement::archiveDamaged) ||
                says(Statement::entryDamaged) || says(Statement::entryUnavailable))) {
        // An archive that ends early did not open either: it is one cut short, not another kind
        // of file.
        const std::string entry = damagedEntry(report, subject);
        message = entry.empty() ? filledMessage(damagedMessage, {archive})
                                : filledMessage(damagedEntryMessage, {archive, entry});
        reason = ArchiveEngineError::Reason::damaged;
        if (!entry.empty()) {
            items.push_back(entry);
        }
    } else if (says(Statement::archiveNotOpened) || says(Statement::notArchive)) {
        message =
            filledMessage(isEmptyFile(subject) ? emptyFileMessage : notArchiveMessage, {archive});
    } else if (const std::optional<Item> gone = itemGone(subject); gone && number == ENOENT) {
        message = filledMessage(goneMessage, {gone->shown});
    } else {
        message =
            filledMessage(engineFailedMessage, {archive, std::to_string(failure.exitStatus())});
    }
    if (detail.empty()) {
        detail = withoutStagingPaths(
            UnicodeText::prefixCharacters(errorLines(failure.standardOutputTail()), 700), subject);
    }
    return ArchiveEngineError(reason, message, std::move(detail), std::move(items));
}

} // namespace corvid
