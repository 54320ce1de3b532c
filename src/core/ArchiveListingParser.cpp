#include "core/ArchiveListingParser.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ArchiveLimits.hpp"
#include "core/ArchiveNameEncoding.hpp"
#include "core/ArchivePathSafety.hpp"
#include "core/KeyedHash.hpp"
#include "core/UnicodeText.hpp"

namespace corvid {
namespace {

using Parser = ArchiveListingParser;

constexpr std::string_view separator = "\n----------\n";
constexpr std::string_view formatLinePrefix = "Type = ";
constexpr std::string_view splitFormat = "Split";
constexpr std::string_view volumesLinePrefix = "Volumes = ";
constexpr std::string_view fieldSeparator = " = ";

constexpr std::array<std::string_view, 8> acceptedFormats{"zip", "7z",   "Rar",   "Rar5",
                                                          "tar", "gzip", "bzip2", "xz"};

// Every property 7zz prints for an entry of the accepted formats. Anything else is a property
// whose meaning we have not checked, so the listing cannot be trusted.
enum class Field : std::uint8_t {
    path,
    folder,
    size,
    packedSize,
    modified,
    created,
    accessed,
    attributes,
    encrypted,
    comment,
    commented,
    crc,
    method,
    characteristics,
    hostOS,
    version,
    volumeIndex,
    offset,
    block,
    mode,
    user,
    group,
    userID,
    groupID,
    symbolicLink,
    hardLink,
    copyLink,
    deviceMajor,
    deviceMinor,
    splitBefore,
    splitAfter,
    solid,
    link,
    alternateStream,
    streamID,
    ntSecurity,
    checksum,
    service,
    anti,
};

// In the order of Field.
constexpr std::array<std::string_view, 39> fieldNames{
    "Path",          "Folder",
    "Size",          "Packed Size",
    "Modified",      "Created",
    "Accessed",      "Attributes",
    "Encrypted",     "Comment",
    "Commented",     "CRC",
    "Method",        "Characteristics",
    "Host OS",       "Version",
    "Volume Index",  "Offset",
    "Block",         "Mode",
    "User",          "Group",
    "User ID",       "Group ID",
    "Symbolic Link", "Hard Link",
    "Copy Link",     "Device Major",
    "Device Minor",  "Split Before",
    "Split After",   "Solid",
    "Link",          "Alternate Stream",
    "Stream ID",     "NT Security",
    "Checksum",      "Service",
    "Anti",
};
static_assert(static_cast<std::size_t>(Field::anti) + 1 == fieldNames.size());

constexpr std::string_view nameOf(Field field) {
    return fieldNames[static_cast<std::size_t>(field)];
}
// The fields the checks read, spot-checked against their names.
static_assert(nameOf(Field::path) == "Path" && nameOf(Field::folder) == "Folder" &&
              nameOf(Field::size) == "Size" && nameOf(Field::packedSize) == "Packed Size" &&
              nameOf(Field::attributes) == "Attributes" &&
              nameOf(Field::encrypted) == "Encrypted" && nameOf(Field::mode) == "Mode" &&
              nameOf(Field::symbolicLink) == "Symbolic Link" &&
              nameOf(Field::hardLink) == "Hard Link" && nameOf(Field::copyLink) == "Copy Link" &&
              nameOf(Field::deviceMajor) == "Device Major" &&
              nameOf(Field::deviceMinor) == "Device Minor" &&
              nameOf(Field::splitBefore) == "Split Before" &&
              nameOf(Field::splitAfter) == "Split After" && nameOf(Field::link) == "Link" &&
              nameOf(Field::alternateStream) == "Alternate Stream" &&
              nameOf(Field::ntSecurity) == "NT Security" && nameOf(Field::service) == "Service" &&
              nameOf(Field::anti) == "Anti");

// Looked up once per line of the listing, so by length first: at most six names share one.
std::optional<Field> fieldNamed(std::string_view key) {
    static constexpr std::size_t longestName =
        std::ranges::max(fieldNames, {}, [](std::string_view name) { return name.size(); }).size();
    static constexpr auto byLength = [] {
        std::array<std::array<std::uint8_t, fieldNames.size() + 1>, longestName + 1> table{};
        for (std::size_t index = 0; index < fieldNames.size(); ++index) {
            auto& sameLength = table[fieldNames[index].size()];
            std::size_t slot = 0;
            while (sameLength[slot] != 0) {
                ++slot;
            }
            sameLength[slot] = static_cast<std::uint8_t>(index + 1); // 0 ends the list
        }
        return table;
    }();
    if (key.size() > longestName) {
        return std::nullopt;
    }
    for (const std::uint8_t entry : byLength[key.size()]) {
        if (entry == 0) {
            break;
        }
        // The first letter rules out most names without a full comparison.
        if (fieldNames[entry - 1][0] == key[0] && fieldNames[entry - 1] == key) {
            return static_cast<Field>(entry - 1);
        }
    }
    return std::nullopt;
}

bool isControlCharacter(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

bool containsControlCharacter(std::string_view text) {
    // Accumulated without an early exit so the loop stays a plain vectorisable scan.
    bool found = false;
    for (const char c : text) {
        found |= isControlCharacter(c);
    }
    return found;
}

// The first " = " of a line. Found by its "=", which nearly always is the separator itself: a
// key such as "Packed Size" holds spaces but no "=".
std::size_t separatorPosition(std::string_view line) {
    for (std::size_t equals = line.find('='); equals != std::string_view::npos;
         equals = line.find('=', equals + 1)) {
        if (equals > 0 && equals + 1 < line.size() && line[equals - 1] == ' ' &&
            line[equals + 1] == ' ') {
            return equals - 1;
        }
    }
    return std::string_view::npos;
}

// Calls `body` with every line of `text` ("\n" between lines, the last one possibly unended).
template <typename Body>
void forEachLine(std::string_view text, Body&& body) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        body(text.substr(start, end - start));
        start = end + 1;
    }
}

// The properties of one entry, as views into the listing. An absent property reads as empty:
// every check treats "absent" and "empty" alike.
class EntryFields {
public:
    // Throws at the first line that is not "known key = value" or that repeats a key, so a
    // name holding a line break cannot smuggle in a property of its own.
    explicit EntryFields(std::string_view block) {
        forEachLine(block, [this](std::string_view line) { read(line); });
    }

    std::string_view operator[](Field field) const { return values_[index(field)]; }

private:
    void read(std::string_view line) {
        if (line.empty()) {
            return;
        }
        const std::size_t equals = separatorPosition(line);
        if (equals == std::string_view::npos) {
            refuse(Parser::ambiguousLineMessage);
        }
        const std::optional<Field> field = fieldNamed(line.substr(0, equals));
        const std::string_view value = line.substr(equals + fieldSeparator.size());
        if (!field || present_.test(index(*field)) || containsControlCharacter(value)) {
            refuse(Parser::unverifiableListingMessage);
        }
        present_.set(index(*field));
        values_[index(*field)] = value;
    }

    static std::size_t index(Field field) { return static_cast<std::size_t>(field); }

    std::array<std::string_view, fieldNames.size()> values_{};
    std::bitset<fieldNames.size()> present_;
};

// The first `count` user-perceived characters of `text` (all of it when it holds fewer).
// 7zz prints modes and attributes in ASCII, where every byte up to the first non-ASCII one is a
// character of its own (carriage return and line feed, the one ASCII pair that forms a single
// character, cannot occur: control characters are refused before this is asked). Other text is
// measured the way a reader sees it, so a combining mark can never make "d" plus an accent pass for
// "d".
std::string_view leadingCharacters(std::string_view text, std::size_t count) {
    std::size_t ascii = 0;
    while (ascii < text.size() && ascii <= count &&
           static_cast<unsigned char>(text[ascii]) < 0x80) {
        ++ascii;
    }
    if (ascii > count || ascii == text.size()) {
        return text.substr(0, count);
    }
    if (!UnicodeText::isValidUtf8(text)) {
        refuse(Parser::unverifiableListingMessage);
    }
    return text.substr(0, UnicodeText::prefixCharacters(text, count).size());
}

// Calls `body` with every space-separated piece of `text`, empty pieces dropped.
template <typename Body>
void forEachPiece(std::string_view text, Body&& body) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start) {
            body(text.substr(start, end - start));
        }
        start = end + 1;
    }
}

// Refuses an ls-style mode string ("lrwxrwxrwx", "crw-rw----", ...) whose type is anything but
// a file ("-"), a folder ("d") or unset ("0"): a link, device, pipe or socket.
void refuseSpecialMode(std::string_view piece) {
    constexpr std::string_view permissions = "rwxstST-";
    const std::string_view type = leadingCharacters(piece, 1);
    const std::string_view modeString = leadingCharacters(piece, 10);
    // Nine one-byte characters after the type, all permission letters.
    if (modeString.size() != type.size() + 9) {
        return;
    }
    for (const char c : modeString.substr(type.size())) {
        if (permissions.find(c) == std::string_view::npos) {
            return;
        }
    }
    if (type != "-" && type != "d" && type != "0") {
        refuse(Parser::specialModeMessage);
    }
}

// Refuses everything but plain files and folders: encrypted items (without a password), links, devices, alternate
// streams, split volumes and anti-items.
void refuseSpecialItems(const EntryFields& fields, bool passwordGiven) {
    if (fields[Field::encrypted] == "+" && !passwordGiven) {
        throw ArchiveEngineError(ArchiveEngineError::Reason::passwordNeeded,
                                 std::string(passwordProtectedMessage));
    }
    for (const Field field :
         {Field::symbolicLink, Field::hardLink, Field::copyLink, Field::link, Field::ntSecurity}) {
        if (!fields[field].empty()) {
            refuse(Parser::linkMessage);
        }
    }
    for (const Field field : {Field::deviceMajor, Field::deviceMinor}) {
        if (!fields[field].empty() && fields[field] != "0") {
            refuse(Parser::deviceMessage);
        }
    }
    for (const Field field : {Field::alternateStream, Field::service, Field::anti,
                              Field::splitBefore, Field::splitAfter}) {
        if (fields[field] == "+") {
            refuse(Parser::specialItemMessage);
        }
    }
    forEachPiece(fields[Field::mode], refuseSpecialMode);
    forEachPiece(fields[Field::attributes], refuseSpecialMode);
}

bool isFolder(const EntryFields& fields) {
    if (fields[Field::folder] == "+") {
        return true;
    }
    bool marked = false;
    forEachPiece(fields[Field::attributes], [&marked](std::string_view piece) {
        const std::string_view first = leadingCharacters(piece, 1);
        marked = marked || first == "D" || first == "d";
    });
    return marked || leadingCharacters(fields[Field::mode], 1) == "d";
}

// An unsigned decimal 64-bit number with an optional leading "+"; anything else, an overflow
// included, is no number.
std::optional<std::uint64_t> parsedSize(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

// Eight hexadecimal digits, or nothing where the format keeps no checksum for the item. A value
// of any other shape is one whose meaning we have not checked, so the listing cannot be trusted.
std::optional<std::uint32_t> parsedCrc(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    constexpr std::size_t digits = 8;
    const auto isHexDigit = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    };
    if (text.size() != digits || !std::all_of(text.begin(), text.end(), isHexDigit)) {
        refuse(Parser::unverifiableListingMessage);
    }
    std::uint32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return value;
}

// "YYYY-MM-DD HH:MM:SS", perhaps followed by a fraction of a second, as seconds from
// 1970-01-01 00:00:00 of the same clock; anything else (an empty field too) is no time. It is
// only shown, so a time that does not read is left out rather than refused.
std::optional<std::int64_t> parsedTime(std::string_view text) {
    constexpr std::string_view shape = "0000-00-00 00:00:00";
    if (text.size() < shape.size() ||
        (text.size() > shape.size() && text[shape.size()] != '.')) {
        return std::nullopt;
    }
    for (std::size_t at = 0; at < shape.size(); ++at) {
        const bool digit = text[at] >= '0' && text[at] <= '9';
        if (shape[at] == '0' ? !digit : text[at] != shape[at]) {
            return std::nullopt;
        }
    }
    const auto number = [text](std::size_t from, std::size_t length) {
        int value = 0;
        for (std::size_t at = from; at < from + length; ++at) {
            value = value * 10 + (text[at] - '0');
        }
        return value;
    };
    const std::chrono::year_month_day date{std::chrono::year(number(0, 4)),
                                           std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                           std::chrono::day(static_cast<unsigned>(number(8, 2)))};
    const int hours = number(11, 2);
    const int minutes = number(14, 2);
    const int seconds = number(17, 2);
    if (!date.ok() || hours > 23 || minutes > 59 || seconds > 60) {
        return std::nullopt;
    }
    const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    return days * 86'400 + hours * 3'600 + minutes * 60 + seconds;
}

// Blank after trimming white space and line breaks at both ends.
bool isBlank(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && byte != ' ' && (byte < '\t' || byte > '\r')) {
            return false;
        }
    }
    return UnicodeText::trimmed(text).empty();
}

// The count 7zz may append after the entries: "Warnings: " and a decimal number.
bool isWarningsBlock(std::string_view block) {
    const std::string text = UnicodeText::trimmed(block);
    constexpr std::string_view prefix = "Warnings: ";
    if (!text.starts_with(prefix) || text.size() == prefix.size()) {
        return false;
    }
    for (const char c : std::string_view(text).substr(prefix.size())) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::pair<std::string_view, std::string_view> headerAndBody(std::string_view listing) {
    const std::size_t split = listing.find(separator);
    if (split == std::string_view::npos ||
        listing.find(separator, split + separator.size()) != std::string_view::npos) {
        refuse(Parser::unreadableListingMessage);
    }
    return {listing.substr(0, split), listing.substr(split + separator.size())};
}

// The archive's format. An archive split into numbered pieces is reported as the "Split" of the
// archive the pieces make up, whose own type follows.
std::string_view formatName(std::string_view header) {
    std::vector<std::string_view> types;
    forEachLine(header, [&](std::string_view line) {
        if (line.starts_with(formatLinePrefix)) {
            types.push_back(line.substr(formatLinePrefix.size()));
        }
    });
    if (types.size() == 2 && types.front() == splitFormat) {
        types.erase(types.begin());
    }
    if (types.size() != 1 ||
        std::find(acceptedFormats.begin(), acceptedFormats.end(), types.front()) ==
            acceptedFormats.end()) {
        refuse(Parser::unsupportedFormatMessage);
    }
    return types.front();
}

// How many volumes the engine found for a split archive: the first count the header gives.
std::optional<std::uint64_t> volumeCount(std::string_view header) {
    std::optional<std::uint64_t> count;
    forEachLine(header, [&](std::string_view line) {
        if (!count && line.starts_with(volumesLinePrefix)) {
            count = parsedSize(line.substr(volumesLinePrefix.size()));
            if (!count) {
                refuse(Parser::unreadableListingMessage);
            }
        }
    });
    return count;
}

// The entry blocks of the body, untrimmed, without blank ones and without 7zz's closing
// warnings count. Counted before any block is read, so an oversized listing costs no more.
std::vector<std::string_view> entryBlocks(std::string_view body) {
    std::vector<std::string_view> blocks;
    std::size_t start = 0;
    while (start <= body.size()) {
        // Blocks end at an empty line: a line break followed by another.
        std::size_t end = body.find('\n', start);
        while (end != std::string_view::npos && end + 1 < body.size() && body[end + 1] != '\n') {
            end = body.find('\n', end + 2);
        }
        if (end == std::string_view::npos || end + 1 == body.size()) {
            end = body.size();
        }
        const std::string_view block = body.substr(start, end - start);
        if (!isBlank(block)) {
            blocks.push_back(block);
        }
        start = end + 2;
    }
    if (!blocks.empty() && isWarningsBlock(blocks.back())) {
        blocks.pop_back();
    }
    if (blocks.size() > ArchiveLimits::maximumEntries) {
        refuse(Parser::tooManyEntriesMessage);
    }
    return blocks;
}

// The names admitted so far, by case-folded key: two names with one key are one item on a
// case-insensitive, normalisation-insensitive file system, so they must not both be extracted.
class AdmittedNames {
public:
    explicit AdmittedNames(std::size_t entries) {
        keys_.reserve(entries);
        kinds_.reserve(2 * entries);
    }

    void admit(std::string_view path, bool isFolder) {
        const std::string_view key = keys_.emplace_back(UnicodeText::caseFoldedKey(path));
        const auto found = kinds_.find(key);
        if (found != kinds_.end() && found->second != Kind::impliedFolder) {
            refuse(Parser::duplicateNameMessage);
        }
        // Element references survive the rehashes below; iterators would not.
        Kind* const impliedFolder = found == kinds_.end() ? nullptr : &found->second;
        // "/" is left alone by NFC and case folding, never produced by them, and never composes
        // with a neighbour, so the key of each parent folder is the entry's key up to the
        // matching "/". The path is validated: no empty, leading or trailing component.
        // Parents are recorded from the deepest up, stopping at the first folder already known:
        // its own parents were recorded with it, so a deep path costs its length once, not once
        // per level.
        for (std::size_t slash = key.rfind('/'); slash != std::string_view::npos && slash > 0;
             slash = key.rfind('/', slash - 1)) {
            const auto [parent, inserted] =
                kinds_.try_emplace(key.substr(0, slash), Kind::impliedFolder);
            if (!inserted) {
                if (parent->second == Kind::file) {
                    refuse(Parser::fileFolderConflictMessage);
                }
                break;
            }
            if (kinds_.size() > ArchiveLimits::maximumRecordedPaths) {
                refuse(Parser::tooManyPathsMessage);
            }
        }
        if (impliedFolder == nullptr) {
            kinds_.emplace(key, isFolder ? Kind::folder : Kind::file);
        } else if (isFolder) {
            *impliedFolder = Kind::folder;
        } else {
            refuse(Parser::fileFolderConflictMessage);
        }
    }

    // The case-folded key of every admitted path, in the order they were admitted.
    const std::vector<std::string>& keys() const { return keys_; }

private:
    enum class Kind : std::uint8_t { impliedFolder, folder, file };

    // Reserved up front and never reallocated: the map's keys view into these strings.
    std::vector<std::string> keys_;
    std::unordered_map<std::string_view, Kind, KeyedHash> kinds_;
};

// The end of the next folder up from `end` in `path`: the "/" before it, or npos at the top.
std::size_t folderEndAbove(std::string_view path, std::size_t end) {
    return end == 0 ? std::string_view::npos : path.rfind('/', end - 1);
}

// Until extraction renames it, a folder whose name was decoded exists under its stored
// spelling. Two spellings of one folder (its key), one of them stored in the legacy code page,
// would be two folders on disk that the renaming would have to merge, which it never does: they
// are one name twice. Two UTF-8 spellings are left to the tree walk, as in any archive.
// `keys` holds the case-folded key of each entry, in the same order.
void refuseFoldersStoredTwice(const std::vector<ArchiveEntry>& entries,
                              const std::vector<std::string>& keys) {
    struct Spelling {
        std::string_view stored;
        bool legacy = false;
    };
    std::unordered_map<std::string_view, Spelling, KeyedHash> folders;
    folders.reserve(entries.size());
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const ArchiveEntry& entry = entries[index];
        const std::string_view shown = entry.path;
        const std::string_view stored = entry.storedPath ? *entry.storedPath : shown;
        const std::string_view key = keys[index];
        // Decoding keeps every separator, and neither NFC nor case folding adds or removes one,
        // so the three spellings have their separators in the same places, component-wise. From
        // the deepest folder up, stopping at one already recorded with this spelling: its own
        // parents were recorded with it.
        std::size_t keyEnd = entry.isDirectory ? key.size() : key.rfind('/');
        std::size_t storedEnd = entry.isDirectory ? stored.size() : stored.rfind('/');
        std::size_t shownEnd = entry.isDirectory ? shown.size() : shown.rfind('/');
        constexpr std::size_t top = std::string_view::npos;
        while (keyEnd != top || storedEnd != top || shownEnd != top) {
            if (keyEnd == top || storedEnd == top || shownEnd == top) {
                throw std::logic_error("decoding changed the number of path components");
            }
            const std::string_view storedFolder = stored.substr(0, storedEnd);
            const bool legacy = storedFolder != shown.substr(0, shownEnd);
            const auto [found, inserted] =
                folders.try_emplace(key.substr(0, keyEnd), Spelling{storedFolder, legacy});
            if (!inserted) {
                if (found->second.stored == storedFolder) {
                    break;
                }
                if (found->second.legacy || legacy) {
                    refuse(Parser::duplicateNameMessage);
                }
            }
            keyEnd = folderEndAbove(key, keyEnd);
            storedEnd = folderEndAbove(stored, storedEnd);
            shownEnd = folderEndAbove(shown, shownEnd);
        }
    }
}

// The first names in `blocks` that are not UTF-8, as stored, with `unreadable` among them: what
// a person is shown to choose the code page that reads them. Stops at a block that does not
// parse; the listing is refused for it once a code page reads the names before it.
std::vector<std::string> storedLegacyNames(const std::vector<std::string_view>& blocks,
                                           std::string_view unreadable) {
    std::vector<std::string> names;
    bool unreadableIncluded = false;
    try {
        for (const std::string_view block : blocks) {
            if (names.size() + (unreadableIncluded ? 0 : 1) >= ArchiveNameEncoding::previewCount) {
                break;
            }
            const std::string_view path = EntryFields(block)[Field::path];
            if (!UnicodeText::isValidUtf8(path)) {
                unreadableIncluded = unreadableIncluded || path == unreadable;
                names.emplace_back(path);
            }
        }
    } catch (const ArchiveEngineError&) {
        // Collected from what parsed; the refusal that matters now is the unreadable name.
    }
    if (!unreadableIncluded) {
        names.emplace_back(unreadable);
    }
    return names;
}

} // namespace

ArchiveSummary ArchiveListingParser::parse(std::string_view listing,
                                           const std::filesystem::path& archive,
                                           const std::optional<std::string>& namesEncoding,
                                           bool passwordGiven) {
    const auto [header, body] = headerAndBody(listing);
    const std::string_view format = formatName(header);
    const std::vector<std::string_view> blocks = entryBlocks(body);

    // A bare compressed stream may not know its own name or size.
    const bool singleStream = isSingleStreamFormat(format);
    const bool tar = format == "tar";
    // A bare stream names no entry: it decodes to the archive's name without its extension.
    const std::string streamName = singleStream ? archive.filename().stem().string() : "";

    ArchiveSummary summary;
    summary.format = std::string(format);
    summary.volumes = volumeCount(header);
    summary.entries.reserve(blocks.size());
    AdmittedNames names(blocks.size());
    std::uint64_t total = 0;
    // A chosen code page is opened first, so that an unknown name is refused whatever the
    // archive holds; the default one only for the first name that needs it.
    std::optional<ArchiveNameEncoding> encoding;
    if (namesEncoding) {
        encoding.emplace(*namesEncoding);
    }
    bool decodedAny = false;

    for (const std::string_view block : blocks) {
        const EntryFields fields(block);
        refuseSpecialItems(fields, passwordGiven);
        const bool folder = isFolder(fields);

        std::string_view path = fields[Field::path];
        if (path.empty() && singleStream) {
            path = streamName;
        }
        if (folder) {
            while (path.ends_with('/')) {
                path.remove_suffix(1);
            }
        }
        if (tar) {
            while (path.starts_with("./")) {
                path.remove_prefix(2);
            }
            // The archive's own root, which tar records as "./".
            if (folder && (path.empty() || path == ".")) {
                continue;
            }
        }
        std::string decoded;
        std::optional<std::string> stored;
        if (!UnicodeText::isValidUtf8(path)) {
            if (singleStream) {
                // A bare stream's own name is never written: its file is named after the archive.
                decoded = UnicodeText::decodeLossy(path);
            } else {
                // The engine writes the item under these bytes before it gets its decoded
                // name, so they must name the same items: a "." or ".." hidden by the code
                // page (UTF-16 reads 2E 2E as one character) would be acted on by the engine
                // and the kernel.
                ArchivePathSafety::validateStored(path);
                if (!encoding) {
                    encoding.emplace();
                }
                std::optional<std::string> read = encoding->tryDecode(path);
                if (!read) {
                    throw UndecodableNames(ArchivePathSafety::invalidUtf8NameMessage,
                                           storedLegacyNames(blocks, path));
                }
                decoded = std::move(*read);
                stored = std::string(path);
                decodedAny = true;
            }
            path = decoded;
        }
        ArchivePathSafety::validate(path);

        std::uint64_t size = 0;
        if (const std::optional<std::uint64_t> listed = parsedSize(fields[Field::size])) {
            size = *listed;
        } else if (!singleStream) {
            refuse(unknownSizeMessage);
        }
        // total never exceeds the limit, so this subtraction cannot wrap.
        if (size > ArchiveLimits::maximumTotalSize - total) {
            refuse(totalSizeMessage);
        }
        total += size;

        names.admit(path, folder);
        summary.entries.push_back(ArchiveEntry{std::string(path), size,
                                               parsedSize(fields[Field::packedSize]), folder,
                                               std::move(stored),
                                               parsedTime(fields[Field::modified]),
                                               parsedCrc(fields[Field::crc])});
    }
    if (decodedAny) {
        summary.namesEncoding = encoding->name();
        refuseFoldersStoredTwice(summary.entries, names.keys());
    }
    return summary;
}

} // namespace corvid
