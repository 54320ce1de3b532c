// What the engine prints on its error stream, read in one place: as bytes, line by line, each
// line by the words the engine starts it with. The names it quotes (an entry's, the archive's)
// are data: a line is never judged by words that may sit inside one, and an entry's name is
// handed on with the bytes the engine printed, to be matched exactly against the listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace corvid {

class EngineReport {
public:
    // What one line of the report says.
    enum class Statement : std::uint8_t {
        // "ERROR: CRC Failed : <entry>" or "ERROR: Data Error : <entry>": the entry's data did
        // not decode to what the archive declares.
        entryDamaged,
        // "ERROR: Wrong password : <entry>": a ZIP entry's own password check failed.
        entryPasswordWrong,
        // "ERROR: CRC Failed in encrypted file. Wrong password? : <entry>", and the same with
        // "Data Error": encrypted data did not decode, by a wrong key or by damage.
        entryPasswordDoubted,
        // The archive's encrypted list of names did not open, by a wrong key or by damage:
        // "Cannot open encrypted archive. Wrong password?" on the line after
        // "ERROR: <archive>", or after "ERROR: <archive> : " on the same line.
        archivePasswordDoubted,
        // "ERROR: Unavailable data : <entry>": the entry's data lies in a volume that is missing.
        entryUnavailable,
        // "Open ERROR: Cannot open the file as [<type>] archive", or "Can not open …": the file
        // did not open as an archive at all.
        archiveNotOpened,
        // Under "ERRORS:" (or as the listing's "ERROR = …"): "Is not archive".
        notArchive,
        // The same place: "Unexpected end of archive".
        archiveTruncated,
        // The same place: "Headers Error", "Unconfirmed start of archive", "Unavailable data".
        archiveDamaged,
        // The same place: "Missing volume : <name>", the volume's name as `entry`.
        missingVolume,
        // A refusal of the system the engine passes on, its number as `errorNumber`:
        // "errno=N : <text>" on a line of its own (after "System ERROR:" or "ERROR:"),
        // "ERROR: errno=N : <text>", "<words> : errno=N : <text> : <path>", or
        // "ERROR: <path> : <words> : errno=N : <text>". A path is read around, never into.
        systemError,
        // Anything else: an error about the whole archive, a summary, a warning.
        other,
    };

    struct Line {
        Statement statement = Statement::other;
        // For a statement about one entry: its name as the engine printed it (never empty). For
        // a missing volume, the volume's name.
        std::string_view entry;
        // For a system error: its errno.
        int errorNumber = 0;
    };

    // The statements of a listing's header on standard output: the archive's properties after
    // the "--" line up to the first empty line, where "ERROR = …" and an "ERRORS:" block hold
    // its errors. Nothing after the header is read: the entries' properties hold their names.
    static EngineReport ofListingHeader(std::string_view standardOutput);

    // `report` is what the engine wrote on its error stream and must outlive this reader.
    // `archive` is the archive as the engine was given it (its command's last operand), which it
    // quotes in its lines about the whole archive; empty when those lines do not matter.
    EngineReport(std::string_view report, std::string_view archive);

    // Every line that is not empty, in order.
    const std::vector<Line>& lines() const { return lines_; }

    bool says(Statement statement) const;

    // The entries the report names as damaged, by their printed names, when it says nothing but
    // that (and says it at least once); nothing as soon as one line says anything else.
    std::optional<std::vector<std::string_view>> onlyDamagedEntries() const;

    // The first line making `statement`, if one does.
    const Line* first(Statement statement) const;

private:
    EngineReport() = default;
    // Reads one line that is not a statement about one entry or the archive's password.
    // `archiveError` is "ERROR: <archive>" as the engine prints it, or empty.
    static Line otherStatement(std::string_view line, bool inErrorBlock,
                               std::string_view archiveError);

    std::vector<Line> lines_;
};

} // namespace corvid
