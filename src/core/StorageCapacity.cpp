#include "core/StorageCapacity.hpp"

#include <atomic>
#include <utility>

#include "core/ArchiveLimits.hpp"
#include "core/ArchiveModels.hpp"

namespace corvid {
namespace {

std::atomic<StorageCapacity::Query> currentQuery = &platform::fileSystemSpace;

} // namespace

platform::FileSystemSpace StorageCapacity::available(const std::filesystem::path& folder) {
    return currentQuery.load()(folder);
}

void StorageCapacity::require(std::uint64_t bytes, const std::filesystem::path& folder) {
    if (available(folder).bytes < bytes) {
        refuse(insufficientSpaceMessage);
    }
}

std::uint64_t StorageCapacity::usableBytes(const std::filesystem::path& folder) {
    const std::uint64_t free = available(folder).bytes;
    return free > ArchiveLimits::freeSpaceReserve ? free - ArchiveLimits::freeSpaceReserve : 0;
}

StorageCapacity::Query StorageCapacity::replaceQuery(Query query) {
    return currentQuery.exchange(query);
}

} // namespace corvid
