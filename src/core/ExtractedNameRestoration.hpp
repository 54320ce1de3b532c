// The step between the engine's output and the tree walk for an archive whose names were decoded
// from a legacy code page: the engine wrote those items under their stored spelling, and they
// get the decoded names the listing admitted. Every rename stays inside the private folder the
// engine wrote into, is made between two names of one open folder, never follows a link and
// never replaces anything.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace corvid {

struct ArchiveEntry;
class CancellationToken;

class ExtractedNameRestoration {
public:
    // Renames, below `root`, every item written under the stored spelling of a decoded entry
    // (ArchiveEntry::storedPath), or of a folder such an entry implies, to its decoded name:
    // folders first, then what they hold, reached through the renamed folder. An item missing
    // on disk is left alone, for the tree walk to report. Refuses with
    // ArchivePathSafety::unsafePathMessage a stored spelling validateStored refuses, and with
    // ArchiveListingParser::duplicateNameMessage when a decoded name is already taken; throws
    // std::system_error for the system's refusals; polls `cancellation` per item when given.
    static void restore(const std::filesystem::path& root, const std::vector<ArchiveEntry>& entries,
                        const CancellationToken* cancellation);
};

} // namespace corvid
