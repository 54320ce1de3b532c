// The bytes an extraction produced, read back and checked against the CRC-32 the listing
// declares for them, so that what is kept as intact is proven so, whatever the engine said about
// it. Each file is reached through folders opened one by one below the root and opened itself
// without following a link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace corvid {

struct ArchiveEntry;
class CancellationToken;

class ExtractedChecksums {
public:
    enum class Proof : std::uint8_t {
        // Nothing to prove it by: a folder, a file the listing declares no CRC for, or a path
        // where no regular file stands (missing, a link, a folder: the tree check says what).
        none,
        // The bytes have the CRC the listing declares.
        intact,
        // They do not.
        damaged,
    };

    // One proof per entry of `entries`, in order, for the tree below `root`, which nothing
    // changes any more (the engine's run has ended) and whose names are the listed ones. A file
    // whose mode denies its owner reading is given owner read and write first: the tree check
    // gives every item its published mode afterwards. Throws std::system_error for a read the
    // system refuses; polls `cancellation` between files and between chunks when given.
    static std::vector<Proof> check(const std::filesystem::path& root,
                                    const std::vector<ArchiveEntry>& entries,
                                    const CancellationToken* cancellation);
};

} // namespace corvid
