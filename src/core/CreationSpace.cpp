#include "core/CreationSpace.hpp"

#include <vector>

#include "core/ArchiveLimits.hpp"
#include "core/FolderChain.hpp"
#include "core/Platform.hpp"
#include "core/SourceMeasurement.hpp"
#include "core/StorageCapacity.hpp"

namespace corvid {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t headerBytesPerEntry = 128;
constexpr std::uint64_t archiveTrailerBytes = 64 * 1024;

// One place the copy may go: its folder, the space there, and what the copy would take.
struct Place {
    CreationSpace::CopyPlace place;
    fs::path folder;
    platform::FileSystemSpace space;
    std::uint64_t copyBytes = 0;
    bool isTemporary = false;
};

Place placeAt(CreationSpace::CopyPlace kind, const fs::path& folder, bool isTemporary,
              const SourceMeasurement& sources) {
    Place place{kind, folder, StorageCapacity::available(folder), 0, isTemporary};
    const FileDescriptor open = FolderChain::openFolder(folder);
    place.copyBytes = sources.copyBytes(place.space.blockSize, open.get());
    return place;
}

// Adds `demand` to the one of its file system, or as a new one.
void add(std::vector<CreationSpace::Demand>& demands, const CreationSpace::Demand& demand) {
    for (CreationSpace::Demand& known : demands) {
        if (known.device == demand.device) {
            known.bytes += demand.bytes;
            known.items += demand.items;
            known.keepsReserve = known.keepsReserve || demand.keepsReserve;
            return;
        }
    }
    demands.push_back(demand);
}

// A file system that cannot take what it is asked for, and how much it lacks.
struct Shortage {
    CreationSpace::Demand demand;
    std::uint64_t needed = 0; // the demand and the reserve it keeps
    std::uint64_t available = 0;
    bool itemsShort = false; // it has the bytes but no room for that many items

    std::uint64_t missing() const { return needed > available ? needed - available : 0; }
};

std::vector<Shortage> shortages(const std::vector<CreationSpace::Demand>& demands) {
    std::vector<Shortage> found;
    for (const CreationSpace::Demand& demand : demands) {
        const platform::FileSystemSpace space = StorageCapacity::available(demand.folder);
        const std::uint64_t reserve = demand.keepsReserve ? ArchiveLimits::freeSpaceReserve : 0;
        const std::uint64_t needed = demand.bytes + reserve;
        const bool itemsShort = space.filesCounted && space.files < demand.items;
        if (space.bytes < needed || itemsShort) {
            found.push_back({demand, needed, space.bytes, space.bytes >= needed});
        }
    }
    return found;
}

[[noreturn]] void refuseFor(const Shortage& shortage) {
    if (shortage.itemsShort) {
        StorageCapacity::refuseNoItemsLeft(shortage.demand.folder);
    }
    StorageCapacity::refuseShortOfSpace(shortage.demand.folder, shortage.needed,
                                        shortage.available);
}

} // namespace

CreationSpace::CopyPlace CreationSpace::plan(const SourceMeasurement& sources,
                                             const fs::path& archiveFolder,
                                             const std::optional<fs::path>& publicationFolder,
                                             std::optional<std::uint64_t> archiveBytes,
                                             bool temporaryAllowed) {
    if (!sources.complete) {
        return CopyPlace::besideArchive;
    }
    const bool archiveInTemporary = !temporaryAllowed;
    const Place beside =
        placeAt(CopyPlace::besideArchive, archiveFolder, archiveInTemporary, sources);
    std::optional<Place> inTemporary;
    std::vector<const Place*> order{&beside};
    if (temporaryAllowed) {
        inTemporary =
            placeAt(CopyPlace::temporaryFolder, platform::temporaryDirectory(), true, sources);
        const std::uint64_t fullCopy = sources.copyBytes(beside.space.blockSize);
        // The cheaper place first. A reflink beside the archive costs as little as one in the
        // temporary folder and needs no second staging folder; full copies go to the
        // temporary folder first, so that only the archive is written beside the destination.
        const bool besideFirst =
            beside.copyBytes < inTemporary->copyBytes ||
            (beside.copyBytes == inTemporary->copyBytes && beside.copyBytes < fullCopy);
        order.insert(besideFirst ? order.end() : order.begin(), &*inTemporary);
    }

    // The person can act on the place they chose (the destination): the refusal says what
    // must be freed there for the way of working that needs least of it, when that is the only
    // place short; otherwise the first place short.
    const std::uint64_t chosenDevice = publicationFolder
                                           ? StorageCapacity::available(*publicationFolder).device
                                           : beside.space.device;
    std::optional<Shortage> atChosen;
    std::optional<Shortage> first;
    for (const Place* place : order) {
        std::vector<Demand> demands;
        // The archive: its bytes and one block for the rounding of its last one.
        add(demands, {archiveFolder, beside.space.device,
                      archiveBytes.value_or(0) + beside.space.blockSize, 1, archiveInTemporary});
        add(demands, {place->folder, place->space.device, place->copyBytes, sources.items(),
                      place->isTemporary});
        if (publicationFolder) {
            const platform::FileSystemSpace out = StorageCapacity::available(*publicationFolder);
            add(demands, {*publicationFolder, out.device, archiveBytes.value_or(0) + out.blockSize,
                          1, false});
        }
        const std::vector<Shortage> missing = shortages(demands);
        if (missing.empty()) {
            return place->place;
        }
        if (!first) {
            first = missing.front();
        }
        if (missing.size() == 1 && missing.front().demand.device == chosenDevice &&
            (!atChosen || missing.front().missing() < atChosen->missing())) {
            atChosen = missing.front();
        }
    }
    refuseFor(atChosen ? *atChosen : *first);
}

std::uint64_t CreationSpace::archiveBound(const SourceMeasurement& sources) {
    return sources.bytes + sources.items() * headerBytesPerEntry + 2 * sources.pathBytes +
           archiveTrailerBytes;
}

std::optional<std::uint64_t> CreationSpace::knownArchiveSize(const SourceMeasurement& sources,
                                                             CompressionLevel level) {
    if (level != CompressionLevel::store) {
        return std::nullopt;
    }
    return archiveBound(sources);
}

} // namespace corvid
