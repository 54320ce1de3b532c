/*
 * The table presents the entries and implied folders of a listing owned elsewhere, as a vector of
 * item numbers in `visible_`. A number below the entry count is an entry; larger numbers index the
 * folder index's implied folders. collectRows rebuilds that vector whenever the listing, filter or
 * folder changes, and then sortRows orders it. Large sets are sorted through a per-column Order,
 * built lazily by orderOf and cached in `orders_` until setListing clears them. Descending order
 * is the ascending result turned round with folders kept in front, and sort moves persistent
 * indexes so selected rows follow their items.
 */
#include "app/model/ArchiveEntryTableModel.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_map>

namespace corvid::app {

namespace {

// Up to this many rows are sorted as they are (a millisecond or two); more are put in the order
// made once for the whole listing.
constexpr std::size_t sortedDirectly = 4096;

} // namespace

void ArchiveEntryTableModel::setEntries(const std::vector<ArchiveEntry>* entries,
                                        const std::vector<std::string>* keys,
                                        const std::string& foldedText) {
    setListing(entries, keys, nullptr, foldedText);
}

void ArchiveEntryTableModel::setListing(const std::vector<ArchiveEntry>* entries,
                                        const std::vector<std::string>* keys,
                                        const ArchiveFolderIndex* folders,
                                        const std::string& foldedText) {
    beginResetModel();
    entries_ = entries;
    keys_ = keys;
    // With no entries there is nothing to browse, so the model falls back to the flat search view
    // instead of holding a stale index.
    folders_ = entries == nullptr ? nullptr : folders;
    folder_ = ArchiveFolderIndex::topFolder;
    // Cached orders describe the previous listing's numbers and would rank the wrong items, so
    // they are dropped here.
    orders_ = {};
    filter_ = foldedText;
    collectRows();
    endResetModel();
    // The name header reads differently for a search than for a folder, and this call may switch
    // between them.
    emit headerDataChanged(Qt::Horizontal, nameColumn, nameColumn);
}

void ArchiveEntryTableModel::setFilter(const std::string& foldedText) {
    beginResetModel();
    filter_ = foldedText;
    collectRows();
    endResetModel();
    // The cached orders stay valid here because the listing is the same; only which rows pass
    // changes.
    emit headerDataChanged(Qt::Horizontal, nameColumn, nameColumn);
}

bool ArchiveEntryTableModel::showFolder(std::uint32_t folder) {
    if (folders_ == nullptr || folder >= folders_->folderCount()) {
        return false;
    }
    beginResetModel();
    folder_ = folder;
    collectRows();
    endResetModel();
    return true;
}

void ArchiveEntryTableModel::collectRows() {
    visible_.clear();
    if (entries_ == nullptr) {
        return;
    }
    // The size test is on the whole listing, not the matches. The cached order covers implied
    // folders too; the bound check drops them, since a search shows only real entries. The result
    // comes out already in ascending order, so no sort follows.
    if (isSearching() && sortColumn_ >= 0 && entries_->size() > sortedDirectly) {
        // The matches picked in the column's order: a keystroke costs one pass, no sort.
        for (const std::uint32_t number : orderOf(sortColumn_).items) {
            if (number < entries_->size() &&
                (filter_.empty() || (*keys_)[number].find(filter_) != std::string::npos)) {
                visible_.push_back(number);
            }
        }
        if (sortOrder_ == Qt::DescendingOrder) {
            turnRound(visible_);
        }
        return;
    }
    if (isSearching()) {
        // The final count is known in advance only when every row passes.
        visible_.reserve(filter_.empty() ? entries_->size() : 0);
        for (std::uint32_t row = 0; row < entries_->size(); ++row) {
            if (filter_.empty() || (*keys_)[row].find(filter_) != std::string::npos) {
                visible_.push_back(row);
            }
        }
    } else {
        // This branch is reached only with an index and an empty filter, since isSearching is true
        // otherwise.
        visible_ = folders_->folder(folder_).items;
    }
    sortRows();
}

const ArchiveEntry& ArchiveEntryTableModel::item(std::uint32_t number) const {
    // For example, with 10 entries, number 12 is impliedFolders()[2].
    return number < entries_->size() ? (*entries_)[number]
                                     : folders_->impliedFolders()[number - entries_->size()];
}

std::string_view ArchiveEntryTableModel::sortKey(std::uint32_t number) const {
    const std::string_view key = number < entries_->size()
                                     ? std::string_view((*keys_)[number])
                                     : folders_->impliedKey(number - entries_->size());
    if (isSearching()) {
        return key;
    }
    // Case folding and NFC leave every "/" where it was, so the key's last component is the
    // folded name.
    const std::size_t slash = key.rfind('/');
    // For example, the key "docs/readme.txt" sorts by "readme.txt" while browsing, but by the
    // whole path while searching.
    return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

void ArchiveEntryTableModel::sortAscending(std::vector<std::uint32_t>& rows, int column) const {
    // Each row's kind text made once, not once per comparison.
    std::unordered_map<std::uint32_t, QString> kinds;
    if (column == kindColumn) {
        kinds.reserve(rows.size());
        for (const std::uint32_t number : rows) {
            kinds.emplace(number, kindText(item(number)));
        }
    }
    // Negative, zero or positive as `a` goes before, with or after `b`.
    const auto compareValues = [&](std::uint32_t a, std::uint32_t b) -> int {
        const ArchiveEntry& left = item(a);
        const ArchiveEntry& right = item(b);
        switch (column) {
        case kindColumn:
            // Kind texts are compared as QStrings, so "ZIP 파일" and "폴더" order by their UTF-16 code
            // units.
            return kinds.at(a).compare(kinds.at(b));
        case sizeColumn:
            return left.size < right.size ? -1 : left.size > right.size ? 1 : 0;
        case modifiedColumn: {
            // A time the archive does not give goes first, as the oldest.
            const std::int64_t leftTime = left.modified.value_or(INT64_MIN);
            const std::int64_t rightTime = right.modified.value_or(INT64_MIN);
            return leftTime < rightTime ? -1 : leftTime > rightTime ? 1 : 0;
        }
        default:
            // The name column has no value of its own to compare, so the folded key below decides
            // it.
            return 0;
        }
    };
    std::stable_sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) {
        const bool aFolder = item(a).isDirectory;
        if (aFolder != item(b).isDirectory) {
            return aFolder;
        }
        if (const int order = compareValues(a, b); order != 0) {
            return order < 0;
        }
        if (const int folded = sortKey(a).compare(sortKey(b)); folded != 0) {
            return folded < 0;
        }
        // The raw path separates keys that fold alike; stable_sort keeps listing order for
        // anything still equal.
        return item(a).path < item(b).path;
    });
}

const ArchiveEntryTableModel::Order& ArchiveEntryTableModel::orderOf(int column) const {
    // Each column has two slots, one for folders and one for searches, because sortKey differs
    // between them. For example, the size column while searching is slot 2 * 2 + 1 = 5.
    Order& order = orders_[static_cast<std::size_t>(column) * 2 + (isSearching() ? 1 : 0)];
    if (order.items.empty()) {
        const std::size_t count =
            entries_->size() + (folders_ != nullptr ? folders_->impliedFolders().size() : 0);
        order.items.resize(count);
        for (std::uint32_t number = 0; number < count; ++number) {
            order.items[number] = number;
        }
        sortAscending(order.items, column);
        order.rank.resize(count);
        for (std::uint32_t at = 0; at < count; ++at) {
            // Here rank is the inverse of items: an item at place `at` in the order gets rank
            // `at`, so sortRows can compare two items with a single lookup each.
            order.rank[order.items[at]] = at;
        }
    }
    return order;
}

// The other order is the ascending one turned round, folders still first.
void ArchiveEntryTableModel::turnRound(std::vector<std::uint32_t>& rows) const {
    const auto files = std::find_if(rows.begin(), rows.end(), [this](std::uint32_t number) {
        return !item(number).isDirectory;
    });
    // This relies on rows already being in ascending order, with folders first. For example, [F1,
    // F2, a, b, c] becomes [F2, F1, c, b, a].
    std::reverse(rows.begin(), files);
    std::reverse(files, rows.end());
}

void ArchiveEntryTableModel::sortRows() {
    // A sort column of -1 means listing order, so the rows are left as collected.
    if (sortColumn_ < 0 || visible_.size() < 2) {
        return;
    }
    // A few rows are sorted as they are; many by the listing's order for the column, made once
    // and then only looked up, so that a large folder or search costs one integer sort.
    if (visible_.size() <= sortedDirectly) {
        sortAscending(visible_, sortColumn_);
    } else {
        const std::vector<std::uint32_t>& rank = orderOf(sortColumn_).rank;
        // Ranks are unique, so the unstable sort still gives the same result as the stable one.
        std::sort(visible_.begin(), visible_.end(),
                  [&rank](std::uint32_t a, std::uint32_t b) { return rank[a] < rank[b]; });
    }
    if (sortOrder_ == Qt::DescendingOrder) {
        turnRound(visible_);
    }
}

void ArchiveEntryTableModel::sort(int column, Qt::SortOrder order) {
    // Sorting by a negative column is not refused here; it returns to listing order, because
    // sortRows skips sorting for a negative column.
    if (column >= columnCount_) {
        return;
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The chosen and current rows follow their items to their new places.
    const QModelIndexList before = persistentIndexList();
    std::vector<std::uint32_t> itemsBefore;
    itemsBefore.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex& index : before) {
        // Item numbers are recorded before sorting, because the rows in `before` stop meaning the
        // same items once `visible_` is reordered.
        itemsBefore.push_back(visible_[static_cast<std::size_t>(index.row())]);
    }
    sortColumn_ = column;
    sortOrder_ = order;
    sortRows();
    if (!before.isEmpty()) {
        std::unordered_map<std::uint32_t, int> rows;
        rows.reserve(visible_.size());
        for (std::size_t row = 0; row < visible_.size(); ++row) {
            rows.emplace(visible_[row], static_cast<int>(row));
        }
        QModelIndexList after;
        after.reserve(before.size());
        for (qsizetype at = 0; at < before.size(); ++at) {
            // Sorting only reorders `visible_` and never adds or removes items, so at() finds
            // every recorded item.
            after.append(index(rows.at(itemsBefore[static_cast<std::size_t>(at)]),
                               before[at].column()));
        }
        changePersistentIndexList(before, after);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

const ArchiveEntry* ArchiveEntryTableModel::entryAt(int row) const {
    if (entries_ == nullptr || row < 0 || static_cast<std::size_t>(row) >= visible_.size()) {
        return nullptr;
    }
    return &item(visible_[static_cast<std::size_t>(row)]);
}

int ArchiveEntryTableModel::rowOf(const std::string& path) const {
    for (std::size_t row = 0; row < visible_.size(); ++row) {
        if (item(visible_[row]).path == path) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

QString ArchiveEntryTableModel::kindText(const ArchiveEntry& entry) {
    if (entry.isDirectory) {
        return QStringLiteral("폴더");
    }
    const std::string::size_type slash = entry.path.rfind('/');
    const std::string name = entry.path.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string::size_type dot = name.rfind('.');
    // A leading dot, as in ".profile", or a trailing dot gives no extension. For example,
    // "a/b.tar.gz" gives the extension "GZ".
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
        return QStringLiteral("파일");
    }
    return QString::fromStdString(name.substr(dot + 1)).toUpper() + QStringLiteral(" 파일");
}

QString ArchiveEntryTableModel::modifiedText(const ArchiveEntry& entry) {
    if (!entry.modified) {
        return {};
    }
    using namespace std::chrono;
    // The time counts seconds since the Unix epoch and is shown in UTC; 0 gives "1970-01-01
    // 00:00". floor rounds earlier times down to the day before, which keeps the clock part
    // non-negative.
    const sys_seconds time{seconds(*entry.modified)};
    const sys_days day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss<seconds> clock(time - day);
    return QString::asprintf("%04d-%02u-%02u %02ld:%02ld", static_cast<int>(date.year()),
                             static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                             static_cast<long>(clock.hours().count()),
                             static_cast<long>(clock.minutes().count()));
}

int ArchiveEntryTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

int ArchiveEntryTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

QVariant ArchiveEntryTableModel::data(const QModelIndex& index, int role) const {
    const ArchiveEntry* entry = entryAt(index.row());
    if (entry == nullptr) {
        return {};
    }
    if (role == isDirectoryRole) {
        // The view can ask whether a row is a folder without parsing display text.
        return entry->isDirectory;
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (index.column()) {
    case nameColumn: {
        if (isSearching()) {
            return QString::fromStdString(entry->path);
        }
        const std::string::size_type slash = entry->path.rfind('/');
        return QString::fromStdString(
            entry->path.substr(slash == std::string::npos ? 0 : slash + 1));
    }
    case kindColumn:
        return kindText(*entry);
    case sizeColumn:
        // Folders show no size, even if the archive records one.
        return entry->isDirectory ? QString() : fileSizeText(entry->size);
    case modifiedColumn:
        return modifiedText(*entry);
    default:
        return {};
    }
}

Qt::ItemFlags ArchiveEntryTableModel::flags(const QModelIndex& index) const {
    const Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Invalid indexes get no drag flag, so only real rows can start a drag.
    return index.isValid() ? flags | Qt::ItemIsDragEnabled : flags;
}

QVariant ArchiveEntryTableModel::headerData(int section, Qt::Orientation orientation,
                                            int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case nameColumn:
        // A search shows entries from every folder, by their paths.
        return isSearching() ? QStringLiteral("이름 / 경로") : QStringLiteral("이름");
    case kindColumn:
        return QStringLiteral("종류");
    case sizeColumn:
        return QStringLiteral("크기");
    case modifiedColumn:
        return QStringLiteral("수정한 날짜");
    default:
        return {};
    }
}

} // namespace corvid::app
