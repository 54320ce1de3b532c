// Where a creation puts the private copy of the sources, and whether every file system it writes
// to has room before anything is copied. The archive is made beside the destination (or, under
// `appSandbox`, in the temporary folder and copied out); the copy goes where it costs least: a
// place on the sources' own file system where a reflink shares their extents, else the temporary
// folder when it has room, else beside the archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/ArchiveModels.hpp"

namespace corvid {

class SourceMeasurement;

class CreationSpace {
public:
    enum class CopyPlace {
        besideArchive,   // in the staging folder the archive is made in
        temporaryFolder, // in a staging folder of its own in the temporary folder
    };

    // The space on one file system that one way of working asks for.
    struct Demand {
        std::filesystem::path folder; // where it is written; its file system, by `device`
        std::uint64_t device = 0;
        std::uint64_t bytes = 0;
        std::uint64_t items = 0;
        // The reserve stays free on the file system the temporary folder is on: the whole
        // system shares it.
        bool keepsReserve = false;
    };

    // The copy's place for an archive made in the staging folder `archiveFolder` and, when
    // `publicationFolder` is given, copied out into that folder; the temporary folder is a
    // choice of its own only when `temporaryAllowed`. `archiveBytes` is what the archive is
    // known to take at most (nothing when it cannot be known in advance). Refuses with the
    // space sentence, naming the destination and how much is missing there, when no place has
    // room; a measurement that stopped at a bound is not judged (the copy refuses it).
    static CopyPlace plan(const SourceMeasurement& sources,
                          const std::filesystem::path& archiveFolder,
                          const std::optional<std::filesystem::path>& publicationFolder,
                          std::optional<std::uint64_t> archiveBytes, bool temporaryAllowed);

    // The archive's size at most: the files' bytes and every entry's headers (ZIP and 7z write
    // well under 128 bytes and two copies of the path per entry). What a store takes; a
    // compressed archive is usually much smaller.
    static std::uint64_t archiveBound(const SourceMeasurement& sources);
    // What the archive is known to take before it is made: the bound for a store; nothing for
    // a compressed archive, whose size is known only once it is made.
    static std::optional<std::uint64_t> knownArchiveSize(const SourceMeasurement& sources,
                                                         CompressionLevel level);
};

} // namespace corvid
