#include "core/EntrySelection.hpp"

#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace corvid {
namespace {

std::string_view storedPathOf(const ArchiveEntry& entry) {
    return entry.storedPath ? std::string_view(*entry.storedPath) : std::string_view(entry.path);
}

// The first `components` components of `path`, "/" between them.
std::string_view leadingComponents(std::string_view path, std::size_t components) {
    std::size_t end = 0;
    for (std::size_t count = 0; count < components; ++count) {
        end = path.find('/', count == 0 ? 0 : end + 1);
        if (end == std::string_view::npos) {
            return path;
        }
    }
    return path.substr(0, end);
}

std::size_t componentCount(std::string_view path) {
    std::size_t count = 1;
    for (const char c : path) {
        count += c == '/' ? 1 : 0;
    }
    return count;
}

struct Choice {
    // The chosen path as the engine knows it, once an entry at or below it is found.
    std::optional<std::string> engineName;
};

} // namespace

std::string EntrySelection::missingEntryMessage(std::string_view path) {
    return "‘" + std::string(path) +
           "’ 항목이 압축 파일에 없습니다. 압축 파일의 목록에서 이름을 확인해 주세요.";
}

EntrySelection EntrySelection::choose(const std::vector<ArchiveEntry>& listing,
                                      const std::vector<std::string>& chosen, bool tarNames) {
    // Each chosen path once, in the order given, without the "/" a folder may be written with.
    std::vector<std::string> paths;
    std::unordered_map<std::string_view, Choice> choices;
    paths.reserve(chosen.size());
    for (const std::string& path : chosen) {
        std::string trimmed = path;
        while (trimmed.size() > 1 && trimmed.back() == '/') {
            trimmed.pop_back();
        }
        paths.push_back(std::move(trimmed));
    }
    if (paths.empty()) {
        refuse(nothingChosenMessage);
    }
    for (const std::string& path : paths) {
        choices.try_emplace(path);
    }

    EntrySelection selection;
    for (const ArchiveEntry& entry : listing) {
        const std::string_view path = entry.path;
        bool included = false;
        if (const auto found = choices.find(path); found != choices.end()) {
            found->second.engineName = std::string(storedPathOf(entry));
            included = true;
        }
        // Each folder leading to the entry, nearest the top first: a chosen one brings it along.
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
             slash = path.find('/', slash + 1)) {
            const auto found = choices.find(path.substr(0, slash));
            if (found == choices.end()) {
                continue;
            }
            if (!found->second.engineName) {
                // A folder the listing only implies is spelled as its entries store it.
                found->second.engineName = std::string(
                    leadingComponents(storedPathOf(entry), componentCount(found->first)));
            }
            included = true;
        }
        if (included) {
            selection.entries.push_back(entry);
        }
    }

    for (const std::string& path : paths) {
        const Choice& choice = choices.at(path);
        if (!choice.engineName) {
            refuse(missingEntryMessage(path));
        }
    }
    // A chosen path beneath another chosen folder comes with that folder already.
    for (const std::string& path : outermost(paths)) {
        const std::string& engineName = *choices.at(path).engineName;
        selection.engineNames.push_back(engineName);
        if (tarNames) {
            selection.engineNames.push_back("./" + engineName);
        }
    }
    return selection;
}

std::vector<std::string> EntrySelection::outermost(const std::vector<std::string>& paths) {
    const std::unordered_set<std::string_view> given(paths.begin(), paths.end());
    std::unordered_set<std::string_view> taken;
    std::vector<std::string> outermost;
    for (const std::string& path : paths) {
        bool beneath = false;
        for (std::size_t slash = path.find('/'); slash != std::string::npos && !beneath;
             slash = path.find('/', slash + 1)) {
            beneath = given.contains(std::string_view(path).substr(0, slash));
        }
        if (!beneath && taken.insert(path).second) {
            outermost.push_back(path);
        }
    }
    return outermost;
}

} // namespace corvid
