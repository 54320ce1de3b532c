// What an extraction that keeps only what is intact leaves out: the entries the engine reported
// as damaged (a checksum that failed, data it could not decode), read from its own report and
// matched to the checked listing, and what it wrote for them taken out of the produced tree, so
// that the tree can be proved equal to the listing without them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ArchiveModels.hpp"

namespace corvid {

class DamagedEntries {
public:
    // The listed files that `engineReport` (what the engine printed on its error stream) names
    // as damaged, by their listed paths, in listing order. Nothing at all when the report holds
    // anything else (an error about the whole archive, a name that is not a listed file, a line
    // cut short), so that only a failure made entirely of damaged entries is ever kept from.
    static std::optional<std::vector<std::string>>
    fromEngineReport(std::string_view engineReport, const std::vector<ArchiveEntry>& entries);

    // Removes what the engine wrote for the `damaged` files below `root` (never through a link;
    // anything other than a file is left for the tree check to refuse), then each folder only
    // they implied, once empty. Returns the listing without the damaged entries.
    static std::vector<ArchiveEntry> leaveOut(const std::filesystem::path& root,
                                              const std::vector<ArchiveEntry>& entries,
                                              const std::vector<std::string>& damaged);
};

} // namespace corvid
