#include "app/model/ArchiveEntryTableModel.hpp"

namespace corvid::app {

void ArchiveEntryTableModel::setEntries(const std::vector<ArchiveEntry>* entries,
                                        const std::vector<std::string>* keys,
                                        const std::string& foldedText) {
    beginResetModel();
    entries_ = entries;
    keys_ = keys;
    filter(foldedText);
    endResetModel();
}

void ArchiveEntryTableModel::setFilter(const std::string& foldedText) {
    beginResetModel();
    filter(foldedText);
    endResetModel();
}

void ArchiveEntryTableModel::filter(const std::string& foldedText) {
    visible_.clear();
    if (entries_ == nullptr) {
        return;
    }
    visible_.reserve(entries_->size());
    for (std::uint32_t row = 0; row < entries_->size(); ++row) {
        if (foldedText.empty() || (*keys_)[row].find(foldedText) != std::string::npos) {
            visible_.push_back(row);
        }
    }
}

const ArchiveEntry* ArchiveEntryTableModel::entryAt(int row) const {
    if (entries_ == nullptr || row < 0 || static_cast<std::size_t>(row) >= visible_.size()) {
        return nullptr;
    }
    return &(*entries_)[visible_[static_cast<std::size_t>(row)]];
}

QString ArchiveEntryTableModel::kindText(const ArchiveEntry& entry) {
    if (entry.isDirectory) {
        return QStringLiteral("폴더");
    }
    const std::string::size_type slash = entry.path.rfind('/');
    const std::string name = entry.path.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string::size_type dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
        return QStringLiteral("파일");
    }
    return QString::fromStdString(name.substr(dot + 1)).toUpper() + QStringLiteral(" 파일");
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
        return entry->isDirectory;
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (index.column()) {
    case nameColumn:
        return QString::fromStdString(entry->path);
    case kindColumn:
        return kindText(*entry);
    case sizeColumn:
        return entry->isDirectory ? QString() : fileSizeText(entry->size);
    default:
        return {};
    }
}

QVariant ArchiveEntryTableModel::headerData(int section, Qt::Orientation orientation,
                                            int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case nameColumn:
        return QStringLiteral("이름 / 경로");
    case kindColumn:
        return QStringLiteral("종류");
    case sizeColumn:
        return QStringLiteral("크기");
    default:
        return {};
    }
}

} // namespace corvid::app
