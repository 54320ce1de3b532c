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
        // Anything else: an error about the whole archive, a summary, a warning.
        other,
    };

    struct Line {
        Statement statement = Statement::other;
        // For a statement about one entry: its name as the engine printed it (never empty).
        std::string_view entry;
    };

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

private:
    std::vector<Line> lines_;
};

} // namespace corvid
