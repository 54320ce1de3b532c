// What an extraction that keeps only what is intact leaves out: every file whose bytes, read
// back, do not have the CRC-32 the listing declares, whatever the engine said; and every file
// without one that the engine reported as damaged (a checksum that failed, data it could not
// decode), read from its own report and matched byte for byte to the names of the checked
// listing. What it wrote for them is taken out of the produced tree, so that the tree can be
// proved equal to the listing without them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ArchiveModels.hpp"

namespace corvid {

class CancellationToken;

class DamagedEntries {
public:
    // The listed files that `engineReport` (what the engine printed on its error stream, as
    // bytes) names as damaged, by their listed paths, in listing order. Each name is matched to
    // the spelling the engine prints for an entry (the stored one of a name decoded from a legacy
    // code page), exactly. Nothing at all when the report holds anything else (an error about the
    // whole archive, a line cut short) or names anything but exactly one listed file, so that
    // only a failure made entirely of damaged entries is ever kept from.
    static std::optional<std::vector<std::string>>
    fromEngineReport(std::string_view engineReport, const std::vector<ArchiveEntry>& entries);

    // The files to leave out of the tree below `root` (by their listed paths, in listing order),
    // once the engine's run has ended and the names are restored: each file with a listed CRC
    // whose bytes do not have it, whatever the engine said, and each other file among `reported`
    // (the engine's word is all there is for those). A reported file whose bytes prove intact is
    // kept. Throws std::system_error for a read the system refuses; polls `cancellation`.
    static std::vector<std::string> judge(const std::filesystem::path& root,
                                          const std::vector<ArchiveEntry>& entries,
                                          const std::vector<std::string>& reported,
                                          const CancellationToken* cancellation);

    // Removes what the engine wrote for the `damaged` files below `root` (never through a link;
    // anything other than a file is left for the tree check to refuse), then each folder only
    // they implied, once empty. Returns the listing without the damaged entries.
    static std::vector<ArchiveEntry> leaveOut(const std::filesystem::path& root,
                                              const std::vector<ArchiveEntry>& entries,
                                              const std::vector<std::string>& damaged);
};

} // namespace corvid
