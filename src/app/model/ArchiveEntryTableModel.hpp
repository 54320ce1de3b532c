// The entries of the opened archive as a table (name, kind, size, modified time) for a view that
// shows a hundred thousand rows. It keeps no copy of the entries: it reads the model's summary
// and its folder index, and holds only the numbers of the rows it shows. Browsing, it shows one
// folder's items (the folders it holds first); searching, the entries of the whole archive whose
// path holds the search text, by path. Entering a folder or sorting touches only the rows shown.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <QAbstractTableModel>

#include "app/model/ArchiveFolderIndex.hpp"
#include "app/model/ModelTypes.hpp"
#include "core/ArchiveModels.hpp"

namespace corvid::app {

class ArchiveEntryTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { nameColumn, kindColumn, sizeColumn, modifiedColumn, columnCount_ };

    using QAbstractTableModel::QAbstractTableModel;

    // Shows `entries` (with their case-folded paths in `keys`, in the same order) whose key
    // contains `foldedText`, all of them when it is empty, as one flat list. Both must stay
    // alive and unchanged until the next call.
    void setEntries(const std::vector<ArchiveEntry>* entries, const std::vector<std::string>* keys,
                    const std::string& foldedText = {});
    // The same, browsed folder by folder through `folders` (made from `entries`, alive as long),
    // starting at the top level.
    void setListing(const std::vector<ArchiveEntry>* entries, const std::vector<std::string>* keys,
                    const ArchiveFolderIndex* folders, const std::string& foldedText = {});
    // Keeps the rows whose key contains `foldedText` (the folder shown when it is empty).
    void setFilter(const std::string& foldedText);
    // Shows the folder `folder` of the index; false (nothing changes) when there is none.
    bool showFolder(std::uint32_t folder);
    std::uint32_t shownFolder() const { return folder_; }
    const ArchiveFolderIndex* folders() const { return folders_; }
    // A search is shown rather than a folder.
    bool isSearching() const { return !filter_.empty() || folders_ == nullptr; }

    // Rows come in listing order until sorted. Sorts the rows shown, and every later set of
    // rows, by `column`: folders first whatever the order, then the column's value, then the
    // name; equal rows keep listing order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const { return sortColumn_; }
    Qt::SortOrder sortOrder() const { return sortOrder_; }

    const ArchiveEntry* entryAt(int row) const;
    // The row showing the entry at `path`, or -1.
    int rowOf(const std::string& path) const;
    // The items shown (entry numbers; implied folders after the entries, ArchiveFolderIndex).
    const std::vector<std::uint32_t>& visibleRows() const { return visible_; }

    // "폴더" for folders; the file's extension in capitals and " 파일", or "파일" without one.
    static QString kindText(const ArchiveEntry& entry);
    // "2024-02-29 13:45" for a modification time; empty without one.
    static QString modifiedText(const ArchiveEntry& entry);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Every row can be dragged out of the window (as copies of its entry).
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    const ArchiveEntry& item(std::uint32_t number) const;
    // The case-folded name (browsing) or path (searching) rows are sorted by.
    std::string_view sortKey(std::uint32_t number) const;
    void collectRows();
    void sortRows();
    // Sorts `rows` in ascending order of `column`, folders first, ties by name.
    void sortAscending(std::vector<std::uint32_t>& rows, int column) const;
    void turnRound(std::vector<std::uint32_t>& rows) const;
    // Every item of the listing in ascending order of a column, and each item's place in it.
    struct Order {
        std::vector<std::uint32_t> items;
        std::vector<std::uint32_t> rank;
    };
    // Made on first use, once per listing, column and way of showing (a folder or a search).
    const Order& orderOf(int column) const;

    const std::vector<ArchiveEntry>* entries_ = nullptr;
    const std::vector<std::string>* keys_ = nullptr;
    const ArchiveFolderIndex* folders_ = nullptr;
    std::uint32_t folder_ = ArchiveFolderIndex::topFolder;
    std::string filter_;
    int sortColumn_ = -1; // listing order until a column is chosen
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    std::vector<std::uint32_t> visible_;
    mutable std::array<Order, 2 * columnCount_> orders_;
};

} // namespace corvid::app
