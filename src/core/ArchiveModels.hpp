// The plain values the engine and its callers exchange, and the engine's error types.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvid {

// The formats Marlet can create. Archives it can only read are named by the free-form
// format string of ArchiveSummary instead.
enum class ArchiveFormat { zip, sevenZip };

inline constexpr std::array<ArchiveFormat, 2> allArchiveFormats{ArchiveFormat::zip,
                                                                ArchiveFormat::sevenZip};

// The stored preference value.
std::string_view rawValue(ArchiveFormat format);
// The file-name extension, without its dot; it is also the engine's name of the format.
std::string_view fileExtension(ArchiveFormat format);
std::string_view title(ArchiveFormat format);
// The stored preference holds the raw value; anything else yields nothing.
std::optional<ArchiveFormat> archiveFormatFromRawValue(std::string_view rawValue);

// The raw value is also the engine's compression level number.
enum class CompressionLevel : int { store = 0, fast = 1, normal = 5, maximum = 9 };

inline constexpr std::array<CompressionLevel, 4> allCompressionLevels{
    CompressionLevel::store, CompressionLevel::fast, CompressionLevel::normal,
    CompressionLevel::maximum};

int rawValue(CompressionLevel level);
std::string_view title(CompressionLevel level);
std::optional<CompressionLevel> compressionLevelFromRawValue(int rawValue);

// The formats the engine reports for a bare compressed stream ("Type = gzip"): one file, whose
// size 7zz learns only by decoding it.
inline constexpr std::array<std::string_view, 3> singleStreamFormats{"gzip", "bzip2", "xz"};
bool isSingleStreamFormat(std::string_view format);

// Archive names that mark a compressed TAR, compared without ASCII letter case.
inline constexpr std::array<std::string_view, 7> compressedTarEndings{
    ".tar.gz", ".tar.bz2", ".tar.xz", ".tgz", ".tbz", ".tbz2", ".txz"};
// The ending of `name` among compressedTarEndings, as it is spelled in `name`; empty when none.
std::string_view compressedTarEnding(std::string_view name);

// One item of an archive as its checked listing reports it.
struct ArchiveEntry {
    std::string path; // "/" between components; never empty
    std::uint64_t size = 0;
    std::optional<std::uint64_t> compressedSize;
    bool isDirectory = false;
    // The path as the archive stores it, when `path` was decoded from a legacy code page
    // (ArchiveSummary::namesEncoding): the engine writes the item under this spelling.
    std::optional<std::string> storedPath = std::nullopt;
    // When the archive says the item was last changed, as the engine prints it: a wall-clock
    // reading with no time zone applied, in seconds from 1970-01-01 00:00:00 of that clock.
    // Shown and sorted by, never trusted for anything else.
    std::optional<std::int64_t> modified = std::nullopt;
    // The CRC-32 the archive declares for the item's bytes, where its format keeps one (ZIP and
    // 7z files, among others; a TAR entry, an AES-encrypted ZIP entry and a 7z folder or empty
    // file carry none).
    std::optional<std::uint32_t> crc = std::nullopt;

    bool operator==(const ArchiveEntry&) const = default;
};

struct ArchiveSummary {
    std::vector<ArchiveEntry> entries;
    std::string format;
    // The code page the names that are not UTF-8 were decoded with, as a person types it
    // ("cp949"); absent when every name is UTF-8.
    std::optional<std::string> namesEncoding = std::nullopt;
    // How many volumes the engine read the archive from, when it was split into several.
    std::optional<std::uint64_t> volumes = std::nullopt;

    // Saturates at the largest 64-bit value instead of wrapping.
    std::uint64_t totalSize() const;
    bool operator==(const ArchiveSummary&) const = default;
};

// Items a creation left out of the archive (names other systems leave beside a person's files):
// how many, and the first of them by their paths below the selection's folder. For an extraction
// that keeps only what is intact: the damaged entries it left out, by their paths in the archive.
struct LeftOutItems {
    std::size_t count = 0;
    std::vector<std::string> paths;
    bool operator==(const LeftOutItems&) const = default;
};

// A new archive in its place, and what was left out of it.
struct CreatedArchive {
    std::filesystem::path path;
    LeftOutItems leftOut;
    bool operator==(const CreatedArchive&) const = default;
};

// An extraction in its place, and the damaged entries left out of it (only ever some when the
// caller asked to keep what is intact).
struct ExtractedArchive {
    std::filesystem::path path;
    LeftOutItems leftOut;
    bool operator==(const ExtractedArchive&) const = default;
};

struct ArchiveProgress {
    enum class Kind {
        step,      // a step of the operation, in its own words
        engine,    // a percentage the engine printed while it works
        published, // the result is in place at `published`; only removing staging folders follows
    };

    std::optional<double> fraction; // absent while indeterminate
    std::string message;
    Kind kind = Kind::step;
    std::optional<std::filesystem::path> published = std::nullopt;
    // With a published result: what its creation, or an extraction keeping what is intact, left
    // out.
    LeftOutItems leftOut = {};
    bool operator==(const ArchiveProgress&) const = default;
};

// Every condition the engine recognises. The message (what()) is one complete Korean sentence
// that reaches the user unchanged.
class ArchiveEngineError : public std::runtime_error {
public:
    // What went wrong, for a front to decide what to offer next (ask for a password, keep what is
    // intact, choose a code page); `unspecified` where the sentence alone says it.
    enum class Reason : std::uint8_t {
        unspecified,
        // Encrypted content and no password given.
        passwordNeeded,
        // A ZIP entry's own check refused the password given.
        wrongPassword,
        // Encrypted data or names did not decode with the password given: a wrong one, or damage.
        wrongPasswordOrDamaged,
        // The archive is damaged or cut short; `items` holds the damaged entry the engine named,
        // when it named one.
        damaged,
        // A volume of a split archive is missing; `items` holds its name.
        missingVolume,
    };

    explicit ArchiveEngineError(const std::string& message, std::string detail = {})
        : std::runtime_error(message), detail_(std::move(detail)) {}
    ArchiveEngineError(Reason reason, const std::string& message, std::string detail = {},
                       std::vector<std::string> items = {})
        : std::runtime_error(message), detail_(std::move(detail)), reason_(reason),
          items_(std::move(items)) {}

    // The technical words behind the sentence (the engine's own report, a system error), for a
    // person who asks for them; never a private staging path. Empty when there are none.
    const std::string& detail() const noexcept { return detail_; }
    Reason reason() const noexcept { return reason_; }
    // The items the failure concerns, as its reason says.
    const std::vector<std::string>& items() const noexcept { return items_; }

private:
    std::string detail_;
    Reason reason_ = Reason::unspecified;
    std::vector<std::string> items_;
};

// An engine run that ended with a non-zero status. The sentence says only that; the façade
// replaces it with one about the user's item (FailureExplanation) once it knows what was read.
class EngineRunFailure : public ArchiveEngineError {
public:
    // `report` is what the engine printed on its error stream, as the bytes it wrote.
    // `archive` is the archive the run was given (its command's last operand), which the engine
    // quotes in its lines about the whole archive.
    EngineRunFailure(int exitStatus, std::string report, std::string standardOutputTail,
                     std::string archive = {});

    int exitStatus() const noexcept { return exitStatus_; }
    // The report as the engine wrote it: bytes, untrimmed, at most what the runner captured. The
    // one to read the engine's statements from (EngineReport), names matched byte for byte.
    const std::string& report() const noexcept { return report_; }
    // The report trimmed and decoded leniently, to be shown.
    const std::string& standardError() const noexcept { return standardError_; }
    // The end of what the engine printed on standard output (a listing reports its errors there).
    const std::string& standardOutputTail() const noexcept { return standardOutputTail_; }
    const std::string& archive() const noexcept { return archive_; }

private:
    int exitStatus_;
    std::string report_;
    std::string standardError_;
    std::string standardOutputTail_;
    std::string archive_;
};

// Throws ArchiveEngineError with `message` followed by `detail`.
[[noreturn]] void refuse(std::string_view message, std::string_view detail = {});

// `pattern` with each "{}" replaced by the next of `values`; a slot without a value stays as it is.
std::string filledMessage(std::string_view pattern, std::initializer_list<std::string_view> values);

// A count as sentences write it: digits grouped by three with commas ("99,900").
std::string groupedDigits(std::uint64_t count);

// Encrypted content, whether the listing marks it or the engine finds it while decoding.
inline constexpr std::string_view passwordProtectedMessage =
    "암호가 설정된 압축 파일이라 암호가 있어야 열 수 있습니다.";

// The engine found the password given for the archive wrong.
inline constexpr std::string_view wrongPasswordMessage =
    "암호가 맞지 않습니다. 암호를 확인하고 다시 시도해 주세요.";
// Encrypted data or an encrypted list of names did not decode with the password given: the
// engine cannot tell a wrong password from damage there.
inline constexpr std::string_view wrongPasswordOrDamagedMessage =
    "암호가 맞지 않거나 압축 파일이 손상되었습니다. 암호를 확인하고, 맞다면 원본 압축 파일을 "
    "다시 받아 주세요.";

// Cancellation is told apart by its type, never by its message; it is deliberately not an
// ArchiveEngineError.
class OperationCancelled : public std::exception {
public:
    // What every front end tells the person once an operation has ended this way.
    static constexpr std::string_view message = "작업을 취소했습니다";
    const char* what() const noexcept override { return "operation cancelled"; }
};

} // namespace corvid
