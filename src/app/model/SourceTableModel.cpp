/*
 * Presents the referenced list of sources as a flat three-column table. It reads the vector live
 * on every call and stores no rows, so its owner must call reload after the list changes and
 * refreshSizes after sizes change.
 */
#include "app/model/SourceTableModel.hpp"

namespace corvid::app {

void SourceTableModel::reload() {
    // Nothing happens between the two calls because the data is already in sources_. The reset
    // only makes views query it again.
    beginResetModel();
    endResetModel();
}

void SourceTableModel::refreshSizes() {
    // With no rows, index(-1, …) would be invalid, so nothing is emitted. Otherwise one signal
    // covers the size cells of every row and keeps the selection.
    if (!sources_.empty()) {
        emit dataChanged(index(0, sizeColumn), index(rowCount() - 1, sizeColumn));
    }
}

const SourceFile* SourceTableModel::sourceAt(int row) const {
    // Negative or past-the-end rows give null, which data turns into an empty value.
    if (row < 0 || static_cast<std::size_t>(row) >= sources_.size()) {
        return nullptr;
    }
    return &sources_[static_cast<std::size_t>(row)];
}

int SourceTableModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent index has no child rows.
    return parent.isValid() ? 0 : static_cast<int>(sources_.size());
}

int SourceTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

QVariant SourceTableModel::data(const QModelIndex& index, int role) const {
    const SourceFile* source = sourceAt(index.row());
    if (source == nullptr) {
        return {};
    }
    if (role == isDirectoryRole) {
        return source->isDirectory;
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (index.column()) {
    case nameColumn:
        return QString::fromStdString(source->path.filename().string());
    case locationColumn:
        return QString::fromStdString(source->path.parent_path().string());
    case sizeColumn:
        // While counting goes on, the counting text replaces any size stored earlier.
        if (source->isMeasuring) {
            return measuringText;
        }
        if (!source->size) {
            return QString();
        }
        // A lower bound gets the suffix appended after the formatted size.
        return fileSizeText(*source->size) +
               (source->isSizeLowerBound ? lowerBoundSuffix : QString());
    default:
        return {};
    }
}

QVariant SourceTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case nameColumn:
        return QStringLiteral("이름");
    case locationColumn:
        return QStringLiteral("위치");
    case sizeColumn:
        return QStringLiteral("크기");
    default:
        return {};
    }
}

} // namespace corvid::app
