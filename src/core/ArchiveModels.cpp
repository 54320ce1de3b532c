#include "core/ArchiveModels.hpp"

#include <limits>

namespace corvid {

std::string_view rawValue(ArchiveFormat format) {
    switch (format) {
    case ArchiveFormat::zip:
        return "zip";
    case ArchiveFormat::sevenZip:
        return "sevenZip";
    }
    return {};
}

std::string_view id(ArchiveFormat format) {
    return rawValue(format);
}

std::string_view engineName(ArchiveFormat format) {
    switch (format) {
    case ArchiveFormat::zip:
        return "zip";
    case ArchiveFormat::sevenZip:
        return "7z";
    }
    return {};
}

std::string_view fileExtension(ArchiveFormat format) {
    return engineName(format);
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

int id(CompressionLevel level) {
    return rawValue(level);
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

std::optional<CompressionLevel> compressionLevelFromRawValue(int value) {
    for (CompressionLevel level : allCompressionLevels) {
        if (rawValue(level) == value) {
            return level;
        }
    }
    return std::nullopt;
}

std::uint64_t ArchiveSummary::totalSize() const {
    constexpr auto maximum = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t total = 0;
    for (const ArchiveEntry& entry : entries) {
        if (entry.size > maximum - total) {
            return maximum;
        }
        total += entry.size;
    }
    return total;
}

} // namespace corvid

std::size_t
std::hash<corvid::ArchiveEntry>::operator()(const corvid::ArchiveEntry& entry) const noexcept {
    std::size_t seed = std::hash<std::string>{}(entry.path);
    auto mix = [&seed](std::size_t value) {
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    mix(std::hash<std::uint64_t>{}(entry.size));
    mix(entry.compressedSize ? std::hash<std::uint64_t>{}(*entry.compressedSize) + 1 : 0);
    mix(entry.isDirectory ? 1 : 0);
    return seed;
}
