#include "core/ExtractionGroups.hpp"

#include <algorithm>
#include <numeric>
#include <string_view>

#include "core/ArchiveLimits.hpp"
#include "core/ChildNameTable.hpp"

namespace corvid {
namespace {

// What a folder's subtree holds so far: entries of no group, of one (its number), or of several.
constexpr std::int32_t noGroup = -1;
constexpr std::int32_t severalGroups = -2;

std::int32_t merged(std::int32_t state, std::int32_t group) {
    if (group == noGroup || state == group) {
        return state;
    }
    return state == noGroup ? group : severalGroups;
}

// The entry's part of the work: the packed bytes it inflates, the bytes it writes and the item
// it makes. Writing costs as much as inflating: a member of text that packs to almost nothing
// still takes as long to write as a stored one of its size. A packed size is not checked by the
// listing, so one is never taken for more than an archive may hold.
std::uint64_t weightOf(const ArchiveEntry& entry) {
    if (entry.isDirectory) {
        return ExtractionGroups::bytesPerEntry;
    }
    const std::uint64_t packed = entry.compressedSize.value_or(entry.size);
    return std::min(packed, ArchiveLimits::maximumTotalSize) +
           std::min(entry.size, ArchiveLimits::maximumTotalSize) + ExtractionGroups::bytesPerEntry;
}

std::string_view storedPathOf(const ArchiveEntry& entry) {
    return entry.storedPath ? std::string_view(*entry.storedPath) : std::string_view(entry.path);
}

// A run of neighbouring entries in listing order, moved to one group as a whole.
struct Piece {
    std::uint64_t weight = 0;
    std::size_t first = 0;
    std::size_t end = 0;
};

std::vector<Piece> piecesOf(const std::vector<std::uint64_t>& weights, std::uint64_t target) {
    std::vector<Piece> pieces;
    Piece current;
    for (std::size_t index = 0; index < weights.size(); ++index) {
        // An entry that is a piece's worth on its own stays alone, so that the balancing can
        // place it by itself.
        if (weights[index] >= target) {
            if (current.end > current.first) {
                pieces.push_back(current);
            }
            pieces.push_back(Piece{weights[index], index, index + 1});
            current = Piece{0, index + 1, index + 1};
            continue;
        }
        current.weight += weights[index];
        current.end = index + 1;
        if (current.weight >= target) {
            pieces.push_back(current);
            current = Piece{0, index + 1, index + 1};
        }
    }
    if (current.end > current.first) {
        pieces.push_back(current);
    }
    return pieces;
}

// The group of every entry: the heaviest pieces first, each to the group that has the least.
std::vector<std::int32_t> balancedGroups(const std::vector<std::uint64_t>& weights,
                                         std::size_t runs, std::vector<std::uint64_t>& loads) {
    const std::uint64_t total = std::accumulate(weights.begin(), weights.end(), std::uint64_t{0});
    const std::vector<Piece> pieces = piecesOf(
        weights, std::max<std::uint64_t>(1, total / (ExtractionGroups::piecesPerRun * runs)));
    std::vector<std::size_t> order(pieces.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&pieces](std::size_t left, std::size_t right) {
        return pieces[left].weight > pieces[right].weight;
    });
    loads.assign(runs, 0);
    std::vector<std::int32_t> groups(weights.size(), noGroup);
    for (const std::size_t index : order) {
        const auto lightest =
            static_cast<std::size_t>(std::min_element(loads.begin(), loads.end()) - loads.begin());
        loads[lightest] += pieces[index].weight;
        std::fill(groups.begin() + static_cast<std::ptrdiff_t>(pieces[index].first),
                  groups.begin() + static_cast<std::ptrdiff_t>(pieces[index].end),
                  static_cast<std::int32_t>(lightest));
    }
    return groups;
}

// The folders of the listing as the engine writes them (stored spellings, byte for byte), each
// numbered after the folder holding it; the root is folder 0.
struct FolderTree {
    ChildNameTable names;
    std::vector<std::string_view> paths; // by folder number
    // Per entry: a file's folder, or a folder entry's own number.
    std::vector<std::uint32_t> folderOf;

    explicit FolderTree(const std::vector<ArchiveEntry>& entries) {
        names.reserve(entries.size() + 1);
        names.insert(ChildNameTable::absent, {});
        paths.emplace_back();
        folderOf.reserve(entries.size());
        for (const ArchiveEntry& entry : entries) {
            const std::string_view stored = storedPathOf(entry);
            std::uint32_t folder = 0;
            std::size_t start = 0;
            for (std::size_t end = stored.find('/'); end != std::string_view::npos;
                 end = stored.find('/', start)) {
                folder = add(folder, stored, start, end);
                start = end + 1;
            }
            folderOf.push_back(entry.isDirectory ? add(folder, stored, start, stored.size())
                                                 : folder);
        }
    }

    std::uint32_t size() const { return names.size(); }
    std::uint32_t parentOf(std::uint32_t folder) const { return names.parentOf(folder); }

private:
    std::uint32_t add(std::uint32_t parent, std::string_view stored, std::size_t start,
                      std::size_t end) {
        const auto [folder, added] = names.insert(parent, stored.substr(start, end - start));
        if (added) {
            paths.push_back(stored.substr(0, end));
        }
        return folder;
    }
};

} // namespace

std::optional<ExtractionGroups> ExtractionGroups::split(const std::vector<ArchiveEntry>& entries,
                                                        int runs) {
    const std::size_t files = static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(),
                      [](const ArchiveEntry& entry) { return !entry.isDirectory; }));
    if (runs < 2 || files < 2) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> weights;
    weights.reserve(entries.size());
    for (const ArchiveEntry& entry : entries) {
        weights.push_back(weightOf(entry));
    }
    std::vector<std::uint64_t> loads;
    const std::vector<std::int32_t> groupOf =
        balancedGroups(weights, static_cast<std::size_t>(runs), loads);
    const std::uint64_t total = std::accumulate(loads.begin(), loads.end(), std::uint64_t{0});
    // What the other runs take off the heaviest one is what running together can save.
    if (total - *std::max_element(loads.begin(), loads.end()) < minimumRelievedBytes) {
        return std::nullopt;
    }

    // Which groups the files below each folder belong to, and how many items lie below it: every
    // item below a folder is compared with each name given for that folder.
    const FolderTree tree(entries);
    std::vector<std::int32_t> state(tree.size(), noGroup);
    std::vector<std::uint64_t> itemsBelow(tree.size(), 0);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const std::uint32_t folder = tree.folderOf[index];
        if (!entries[index].isDirectory) {
            state[folder] = merged(state[folder], groupOf[index]);
        }
        ++itemsBelow[entries[index].isDirectory ? tree.parentOf(folder) : folder];
    }
    // A folder is numbered after the one holding it, so this reaches every child first.
    for (std::uint32_t folder = tree.size() - 1; folder > 0; --folder) {
        const std::uint32_t parent = tree.parentOf(folder);
        state[parent] = merged(state[parent], state[folder]);
        itemsBelow[parent] += itemsBelow[folder];
    }
    if (state[0] != severalGroups) {
        return std::nullopt;
    }
    // A folder that holds no file goes with the folder holding it, or, inside a shared one, to
    // the group its own entry fell to (the first group for one only implied); what it holds
    // goes with it.
    std::vector<std::int32_t> folderEntryGroup(tree.size(), 0);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (entries[index].isDirectory) {
            folderEntryGroup[tree.folderOf[index]] = groupOf[index];
        }
    }
    for (std::uint32_t folder = 1; folder < tree.size(); ++folder) {
        if (state[folder] == noGroup) {
            const std::int32_t parent = state[tree.parentOf(folder)];
            state[folder] = parent == severalGroups ? folderEntryGroup[folder] : parent;
        }
    }

    ExtractionGroups result;
    std::vector<Group> groups(loads.size());
    for (std::size_t group = 0; group < loads.size(); ++group) {
        groups[group].share = loads[group];
    }
    std::uint64_t comparisons = 0;
    // A folder whose subtree is one group's, inside one that is shared, is named to that group
    // whole; a shared one is made beforehand and what it holds directly is named item by item.
    for (std::uint32_t folder = 1; folder < tree.size(); ++folder) {
        const std::uint32_t parent = tree.parentOf(folder);
        if (state[folder] == severalGroups) {
            result.sharedFolders.emplace_back(tree.paths[folder]);
        } else if (state[parent] == severalGroups) {
            groups[static_cast<std::size_t>(state[folder])].names.emplace_back(tree.paths[folder]);
            comparisons += itemsBelow[parent];
        }
    }
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const std::uint32_t folder = tree.folderOf[index];
        if (!entries[index].isDirectory && state[folder] == severalGroups) {
            groups[static_cast<std::size_t>(groupOf[index])].names.emplace_back(
                storedPathOf(entries[index]));
            comparisons += itemsBelow[folder];
        }
    }
    // A group left with only folders made beforehand has nothing to run for.
    for (Group& group : groups) {
        if (!group.names.empty()) {
            result.groups.push_back(std::move(group));
        }
    }
    if (comparisons > maximumComparisons) {
        return std::nullopt;
    }
    return result;
}

} // namespace corvid
