// How one extraction is shared among engine runs that work side by side, each inflating its own
// part of the archive on its own processor into the one private output folder. Every entry goes
// to exactly one run, named to it literally: a file by its path, or a folder whose whole content
// goes to that run by the folder's path (the engine extracts a named folder with everything
// beneath it). A folder that entries of two runs share is made before the runs start, so that no
// run ever creates what another may be creating at the same moment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ArchiveModels.hpp"

namespace corvid {

class ExtractionGroups {
public:
    // Less work than this (bytes read and written) taken off the heaviest run does not pay for
    // starting another: an archive of a few MiB, or one whose content is nearly all one member,
    // runs as one.
    static constexpr std::uint64_t minimumRelievedBytes = 4 << 20;
    // What making one item costs, counted as bytes: a share of many small files is weighed by
    // how many it makes as well as by what it inflates and writes.
    static constexpr std::uint64_t bytesPerEntry = 4096;
    // Pieces of listing order per run that the balancing moves as wholes: neighbours (mostly
    // one folder's items) stay together, and the shares still end up within about an eighth of
    // a run's part of each other.
    static constexpr std::uint64_t piecesPerRun = 8;
    // The engine compares every item of the archive with every name given for a folder on the
    // item's path; past this many comparisons (about a tenth of a second of its time) naming the
    // entries would cost more than the runs save, as in one folder of many thousand files.
    static constexpr std::uint64_t maximumComparisons = 32'000'000;

    struct Group {
        // As the engine knows them (ArchiveEntry::storedPath when there is one), each in full.
        std::vector<std::string> names;
        // The packed bytes it inflates and the bytes it writes, plus bytesPerEntry for every
        // item it makes: its part of the work, and of the progress.
        std::uint64_t share = 0;
    };

    // At least two, none empty.
    std::vector<Group> groups;
    // The folders that entries of two groups share, spelled as the engine writes them; each one
    // after the folder that holds it.
    std::vector<std::string> sharedFolders;

    // The entries of a checked listing (paths validated, no name twice) split into at most
    // `runs` groups balanced by the bytes each reads and writes; nothing when one run does the work as well: fewer
    // than two runs or two files, too little work to share, or names the engine would spend
    // longer matching than the runs save. Pure.
    static std::optional<ExtractionGroups> split(const std::vector<ArchiveEntry>& entries,
                                                 int runs);
};

} // namespace corvid
