// How much a selection of files and folders holds, walked the way the private copy walks it (by
// descriptors, never through a link, the names other systems leave skipped), and what a copy of
// it would take in a given place: nothing for the files a reflink can share there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/FileDescriptor.hpp"

namespace corvid {

class CancellationToken;

class SourceMeasurement {
public:
    // The files found on one file system.
    struct Share {
        std::uint64_t device = 0;
        // Files a copy may reflink (ArchiveSourceCopier::smallestClonedFile and up).
        std::uint64_t clonableBytes = 0;
        std::uint64_t clonableFiles = 0;
        // Smaller files, always copied byte by byte.
        std::uint64_t copiedBytes = 0;
        std::uint64_t copiedFiles = 0;
        // One of the clonable files, open for reading: what a reflink into a place is tried
        // with. None when the share has no such file or it could not be opened.
        FileDescriptor sample;
    };

    std::uint64_t bytes = 0; // the files' sizes together
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::uint64_t pathBytes = 0; // the entries' paths below the selection's folder, together
    // False when the walk stopped at a bound (more items or bytes than a selection may hold):
    // the numbers are then a lower bound.
    bool complete = true;
    std::vector<Share> shares;

    // Walks `roots` (regular files and folders; anything else is not counted, as the copy
    // refuses it). Throws std::system_error when a folder cannot be read, OperationCancelled.
    static SourceMeasurement measure(const std::vector<std::filesystem::path>& roots,
                                     const CancellationToken& cancellation);

    // Bytes a copy takes on a file system of `blockSize`-byte blocks, at most: every file and
    // folder rounded up to whole blocks; with `folder` (an open folder there), nothing for the
    // files a reflink from their file system into it would share.
    std::uint64_t copyBytes(std::uint64_t blockSize, int folder = -1) const;
    std::uint64_t items() const { return files + folders; }
};

} // namespace corvid
