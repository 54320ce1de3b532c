// Every bound the engine enforces, in one place. An archive or a selection of sources that
// passes these can still be huge; one that does not is refused before anything is written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvid {

struct ArchiveLimits {
    // Entries of one archive, items of one selection, and items of one extracted tree.
    static constexpr std::size_t maximumEntries = 100'000;
    // Implied folders and entries of one listing together, by case-folded key.
    static constexpr std::size_t maximumRecordedPaths = 100'000;
    // Declared content of one archive or selection: 100 GiB.
    static constexpr std::uint64_t maximumTotalSize = 107'374'182'400;
    // Bytes of one relative entry path.
    static constexpr std::size_t maximumPathBytes = 4096;

    // What one engine run may print: 32 MiB of standard output and 1 MiB of standard error kept
    // in memory, or 100 GiB of standard output streamed into a file.
    static constexpr std::int64_t standardOutputBytes = 33'554'432;
    static constexpr std::int64_t standardErrorBytes = 1'048'576;
    static constexpr std::int64_t outputFileBytes = 107'374'182'400;

    // Space left untouched on a file system that receives a decoded stream: 128 MiB.
    static constexpr std::uint64_t freeSpaceReserve = 134'217'728;

    // "name", then "name (2)" up to "name (10000)": the names tried before giving up.
    static constexpr int maximumNameCandidates = 10'000;
};

} // namespace corvid
