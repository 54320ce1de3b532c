// The plain values the engine and its callers exchange, and the engine's error types.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvid {

// The formats Marlet can create. Archives it can only read are named by the free-form
// format string of ArchiveSummary instead.
enum class ArchiveFormat { zip, sevenZip };

inline constexpr std::array<ArchiveFormat, 2> allArchiveFormats{ArchiveFormat::zip,
                                                                ArchiveFormat::sevenZip};

std::string_view rawValue(ArchiveFormat format);
std::string_view id(ArchiveFormat format);
std::string_view engineName(ArchiveFormat format);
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
int id(CompressionLevel level);
std::string_view title(CompressionLevel level);
std::optional<CompressionLevel> compressionLevelFromRawValue(int rawValue);

// One item of an archive as its checked listing reports it.
struct ArchiveEntry {
    std::string path; // "/" between components; never empty
    std::uint64_t size = 0;
    std::optional<std::uint64_t> compressedSize;
    bool isDirectory = false;

    const std::string& id() const { return path; }
    bool operator==(const ArchiveEntry&) const = default;
};

struct ArchiveSummary {
    std::vector<ArchiveEntry> entries;
    std::string format;

    // Saturates at the largest 64-bit value instead of wrapping.
    std::uint64_t totalSize() const;
    bool operator==(const ArchiveSummary&) const = default;
};

struct ArchiveProgress {
    std::optional<double> fraction; // absent while indeterminate
    std::string message;
    bool operator==(const ArchiveProgress&) const = default;
};

// Every condition the engine recognises. The message is one complete Korean sentence that
// reaches the user unchanged.
class ArchiveEngineError : public std::runtime_error {
public:
    explicit ArchiveEngineError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
    std::string errorDescription() const { return what(); }
};

// Cancellation is told apart by its type, never by its message; it is deliberately not an
// ArchiveEngineError.
class OperationCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "operation cancelled"; }
};

} // namespace corvid

template <>
struct std::hash<corvid::ArchiveEntry> {
    std::size_t operator()(const corvid::ArchiveEntry& entry) const noexcept;
};
