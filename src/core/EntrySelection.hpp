// The part of a checked listing a person chose to extract: the chosen entries, everything beneath
// a chosen folder, and the names that tell the engine exactly those entries. A folder's whole
// content goes to the engine by the folder's own path (it extracts a named folder with everything
// beneath it), so a large folder costs one name, not one per item.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/ArchiveModels.hpp"

namespace corvid {

class EntrySelection {
public:
    static constexpr std::string_view nothingChosenMessage = "풀 항목을 하나 이상 선택해 주세요.";

    // The entries to produce, in listing order: the tree check expects exactly these and the
    // folders leading to them.
    std::vector<ArchiveEntry> entries;
    // As the engine knows them (ArchiveEntry::storedPath when there is one), each in full; none
    // lies beneath another one.
    std::vector<std::string> engineNames;

    // Chooses from the entries of a checked listing by their paths as the listing gives them
    // ("/" between components; a folder's path may end in "/"). A path may name a listed entry
    // or a folder the listing only implies. Refuses a path the listing does not hold, naming it,
    // and an empty choice. A TAR may store a name after "./", which its listing leaves off and
    // the engine matches only as stored: with `tarNames` every name goes to the engine in both
    // spellings (the listing admits no name twice, so both name the one entry). Pure.
    static EntrySelection choose(const std::vector<ArchiveEntry>& listing,
                                 const std::vector<std::string>& chosen, bool tarNames = false);

    // Each of `paths` once, in their order, leaving out those beneath another one of them
    // ("a/b" beneath "a"), which come with it. Pure.
    static std::vector<std::string> outermost(const std::vector<std::string>& paths);

    // "‘path’ 항목이 압축 파일에 없습니다. …": the sentence for a chosen path that is not there.
    static std::string missingEntryMessage(std::string_view path);
};

} // namespace corvid
