/*
 * Maps ArchiveFormat and CompressionLevel to their raw values, file extensions and display titles,
 * and back again. It also recognizes single-stream formats and compressed tar endings, sums entry
 * sizes without overflowing, and builds the engine's error exceptions and message text. The
 * reverse lookups scan allArchiveFormats and allCompressionLevels through rawValue, so they always
 * agree with the forward mappings.
 */
#include "core/ArchiveModels.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "core/UnicodeText.hpp"

namespace corvid {

std::string_view rawValue(ArchiveFormat format) {
    switch (format) {
    case ArchiveFormat::zip:
        return "zip";
    case ArchiveFormat::sevenZip:
        return "sevenZip";
    }
    // Reached only for a value outside the listed enumerators; callers then get an empty view.
    return {};
}

std::string_view fileExtension(ArchiveFormat format) {
    switch (format) {
    case ArchiveFormat::zip:
        return "zip";
    case ArchiveFormat::sevenZip:
        return "7z";
    }
    return {};
}

std::string_view title(ArchiveFormat format) {
    switch (format) {
    case ArchiveFormat::zip:
        return "ZIP · Windows 호환";
    case ArchiveFormat::sevenZip:
        return "7z · 높은 압축률";
    }
    return {};
}

// The match is exact and case-sensitive, so "7z" gives nullopt: that is the extension, while the
// raw value is "sevenZip".
std::optional<ArchiveFormat> archiveFormatFromRawValue(std::string_view value) {
    for (ArchiveFormat format : allArchiveFormats) {
        if (rawValue(format) == value) {
            return format;
        }
    }
    return std::nullopt;
}

int rawValue(CompressionLevel level) {
    return static_cast<int>(level);
}

std::string_view title(CompressionLevel level) {
    switch (level) {
    case CompressionLevel::store:
        return "압축 안 함";
    case CompressionLevel::fast:
        return "빠르게";
    case CompressionLevel::normal:
        return "균형 있게";
    case CompressionLevel::maximum:
        return "작게";
    }
    return {};
}

// An integer matching no enumerator in allCompressionLevels gives nullopt rather than a cast
// value.
std::optional<CompressionLevel> compressionLevelFromRawValue(int value) {
    for (CompressionLevel level : allCompressionLevels) {
        if (rawValue(level) == value) {
            return level;
        }
    }
    return std::nullopt;
}

bool isSingleStreamFormat(std::string_view format) {
    return std::find(singleStreamFormats.begin(), singleStreamFormats.end(), format) !=
           singleStreamFormats.end();
}

// The first ending in compressedTarEndings that fits wins, and the tail comes back in the name's
// own spelling; an empty view means no ending fits.
std::string_view compressedTarEnding(std::string_view name) {
    for (const std::string_view ending : compressedTarEndings) {
        // The endings are ASCII, and no other character lower-cases to one of their letters, so
        // comparing the tail without ASCII case is the same as lower-casing the whole name.
        if (name.size() >= ending.size() &&
            UnicodeText::asciiLowercased(name.substr(name.size() - ending.size())) == ending) {
            return name.substr(name.size() - ending.size());
        }
    }
    return {};
}

std::uint64_t ArchiveSummary::totalSize() const {
    constexpr auto maximum = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t total = 0;
    for (const ArchiveEntry& entry : entries) {
        // Checking before adding keeps the sum from wrapping; it saturates at the maximum, which
        // stays above any smaller limit.
        if (entry.size > maximum - total) {
            return maximum;
        }
        total += entry.size;
    }
    return total;
}

namespace {

std::string engineRunMessage(int exitStatus) {
    return "압축 엔진이 작업을 완료하지 못했습니다 (코드 " + std::to_string(exitStatus) + ").";
}

// At most this many characters of the engine's report are kept as the detail.
constexpr std::size_t engineDetailCharacters = 700;

std::string shownReport(std::string_view report) {
    return UnicodeText::trimmed(UnicodeText::decodeLossy(report));
}

} // namespace

// The base class is built before the members, so it still reads `report` before it is moved;
// standardError_ then reads report_. The detail keeps at most 700 characters.
EngineRunFailure::EngineRunFailure(int exitStatus, std::string report,
                                   std::string standardOutputTail, std::string archive)
    : ArchiveEngineError(
          engineRunMessage(exitStatus),
          UnicodeText::prefixCharacters(shownReport(report), engineDetailCharacters)),
      exitStatus_(exitStatus), report_(std::move(report)), standardError_(shownReport(report_)),
      standardOutputTail_(std::move(standardOutputTail)), archive_(std::move(archive)) {}

// Message and detail are joined with no separator, so the detail must bring its own spacing.
void refuse(std::string_view message, std::string_view detail) {
    std::string text(message);
    text += detail;
    throw ArchiveEngineError(text);
}

// Commas are inserted from the right: for 1234567, a comma goes in at index 4 ("1234,567"), then
// at index 1 ("1,234,567").
std::string groupedDigits(std::uint64_t count) {
    std::string digits = std::to_string(count);
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

// Each "{}" takes the next value in order. Surplus slots stay literal and surplus values are
// dropped: ("{} of {}", {"3"}) gives "3 of {}".
std::string filledMessage(std::string_view pattern,
                          std::initializer_list<std::string_view> values) {
    std::string text;
    auto value = values.begin();
    std::size_t cursor = 0;
    while (true) {
        const std::size_t slot = pattern.find("{}", cursor);
        if (slot == std::string_view::npos || value == values.end()) {
            text += pattern.substr(cursor);
            return text;
        }
        text += pattern.substr(cursor, slot - cursor);
        text += *value++;
        cursor = slot + 2;
    }
}

} // namespace corvid
