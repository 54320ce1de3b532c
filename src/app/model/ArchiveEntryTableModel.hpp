// The entries of the opened archive as a table (name and path, kind, size) for a view that shows
// a hundred thousand rows. It keeps no copy of the entries: it reads the model's summary and
// holds only the numbers of the rows that pass the search, recomputed in place per keystroke.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QAbstractTableModel>

#include "app/model/ModelTypes.hpp"
#include "core/ArchiveModels.hpp"

namespace corvid::app {

class ArchiveEntryTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { nameColumn, kindColumn, sizeColumn, columnCount_ };

    using QAbstractTableModel::QAbstractTableModel;

    // Shows `entries` (with their case-folded paths in `keys`, in the same order) whose key
    // contains `foldedText`, all of them when it is empty. Both must stay alive and unchanged
    // until the next call.
    void setEntries(const std::vector<ArchiveEntry>* entries, const std::vector<std::string>* keys,
                    const std::string& foldedText = {});
    // Keeps the rows whose key contains `foldedText` (everything when it is empty).
    void setFilter(const std::string& foldedText);

    const ArchiveEntry* entryAt(int row) const;
    const std::vector<std::uint32_t>& visibleRows() const { return visible_; }

    // "폴더" for folders; the file's extension in capitals and " 파일", or "파일" without one.
    static QString kindText(const ArchiveEntry& entry);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    void filter(const std::string& foldedText);

    const std::vector<ArchiveEntry>* entries_ = nullptr;
    const std::vector<std::string>* keys_ = nullptr;
    std::vector<std::uint32_t> visible_;
};

} // namespace corvid::app
