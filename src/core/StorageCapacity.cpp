/*
 * Checks free space and phrases the refusals. Free space is read through one atomic function
 * pointer; available, require and usableBytes all read through it, and replaceQuery swaps it. The
 * refuse functions throw ArchiveEngineError with a message filled with shownFolder and, for a
 * shortfall, sizeText of the missing amount.
 */
#include "core/StorageCapacity.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <utility>

#include "core/ArchiveLimits.hpp"
#include "core/ArchiveModels.hpp"

namespace corvid {
namespace fs = std::filesystem;

namespace {

// Atomic, so a test can swap the query while other threads read free space.
std::atomic<StorageCapacity::Query> currentQuery = &platform::fileSystemSpace;

// Names starting with this are staging folders, cut off by shownFolder.
constexpr std::string_view stagingPrefix = ".corvid-";

} // namespace

platform::FileSystemSpace StorageCapacity::available(const fs::path& folder) {
    return currentQuery.load()(folder);
}

void StorageCapacity::require(std::uint64_t bytes, const fs::path& folder) {
    const std::uint64_t free = available(folder).bytes;
    // Exactly `bytes` free is enough.
    if (free < bytes) {
        refuseShortOfSpace(folder, bytes, free);
    }
}

std::uint64_t StorageCapacity::usableBytes(const fs::path& folder) {
    const std::uint64_t free = available(folder).bytes;
    // When free space is at or below the reserve, the result is 0 rather than a wrapped
    // subtraction.
    return free > ArchiveLimits::freeSpaceReserve ? free - ArchiveLimits::freeSpaceReserve : 0;
}

void StorageCapacity::refuseShortOfSpace(const fs::path& folder, std::uint64_t needed,
                                         std::uint64_t available) {
    // When needed is not above available, 1 byte is reported, so the message never asks to free 0
    // bytes.
    const std::uint64_t missing = needed > available ? needed - available : 1;
    throw ArchiveEngineError(
        filledMessage(shortOfSpaceMessage, {shownFolder(folder), sizeText(missing, true)}));
}

void StorageCapacity::refuseNoSpace(const fs::path& folder) {
    throw ArchiveEngineError(filledMessage(noSpaceMessage, {shownFolder(folder)}));
}

void StorageCapacity::refuseNoItemsLeft(const fs::path& folder) {
    throw ArchiveEngineError(filledMessage(noItemsLeftMessage, {shownFolder(folder)}));
}

std::string StorageCapacity::shownFolder(const fs::path& folder) {
    // Up to the first staging folder: what lies in it is ours.
    fs::path shown;
    // Example: "/home/u/.corvid-x/part" gives "/home/u"; the path is made absolute and normalized
    // first, so relative input and ".." are resolved.
    for (const fs::path& component : fs::absolute(folder).lexically_normal()) {
        if (component.string().starts_with(stagingPrefix)) {
            break;
        }
        shown /= component;
    }
    const fs::path temporary = platform::temporaryDirectory();
    // Both the platform's temporary folder and the standard library's are shown under the same
    // generic name.
    if (shown == temporary || shown == fs::temp_directory_path().lexically_normal()) {
        return std::string(temporaryFolderName);
    }
    return shown.string();
}

// Example: 1234567 bytes is 1234.567 KB, whole 1235, so it moves on; in MB, tenths round to 12,
// giving "1.2 MB", or 13 with roundUp, giving "1.3 MB".
std::string StorageCapacity::sizeText(std::uint64_t bytes, bool roundUp) {
    if (bytes < 1000) {
        return std::to_string(bytes) + " 바이트";
    }
    constexpr std::array<std::string_view, 5> units{"KB", "MB", "GB", "TB", "PB"};
    long double scale = 1000;
    for (std::size_t unit = 0; unit < units.size(); ++unit, scale *= 1000) {
        const long double value = static_cast<long double>(bytes) / scale;
        // Tenths first; from 100 on, whole numbers. A value that rounds to 1000 moves on to the
        // next unit ("1.0 MB", never "1000 KB").
        const auto rounded = [roundUp](long double amount) {
            // A hair below a whole number is that number: the division is not exact.
            return roundUp ? std::ceil(amount - 1e-9L) : std::round(amount);
        };
        const long double tenths = rounded(value * 10);
        const long double whole = rounded(value);
        // The last unit never moves on, so the loop always returns in some unit.
        if (whole >= 1000 && unit + 1 < units.size()) {
            continue;
        }
        // Example: 350000000 bytes is 350 MB, with 3500 tenths, so it is written whole as "350
        // MB".
        if (tenths >= 1000) {
            return groupedDigits(static_cast<std::uint64_t>(whole)) + " " +
                   std::string(units[unit]);
        }
        char text[64];
        std::snprintf(text, sizeof text, "%.1Lf %s", tenths / 10, units[unit].data());
        return text;
    }
    return {};
}

// Returns the previous query so a test can put it back.
StorageCapacity::Query StorageCapacity::replaceQuery(Query query) {
    return currentQuery.exchange(query);
}

} // namespace corvid
