/*
 * Provides a proxy over a QFileSystemModel that changes only the display text of the size and date
 * columns: dates are written in the Korean short format, file sizes through fileSizeText, and
 * folders show no size. Every other role and column passes through QIdentityProxyModel unchanged.
 */
#include "app/ui/FileListColumns.hpp"

#include <QFileSystemModel>
#include <QLocale>

#include "app/model/ModelTypes.hpp"

namespace corvid::app {

QVariant FileListColumns::data(const QModelIndex& index, int role) const {
    if (role == Qt::DisplayRole && index.isValid() &&
        (index.column() == sizeColumn || index.column() == dateColumn)) {
        // The source must be a QFileSystemModel, as FileAndFolderChooser sets it.
        const auto* files = static_cast<const QFileSystemModel*>(sourceModel());
        const QModelIndex source = mapToSource(index);
        if (index.column() == dateColumn) {
            return QLocale(QLocale::Korean, QLocale::SouthKorea)
                .toString(files->lastModified(source), QLocale::ShortFormat);
        }
        if (files->isDir(source)) {
            // Folders get an empty value, so their size cell stays blank.
            return QVariant();
        }
        return fileSizeText(static_cast<std::uint64_t>(files->size(source)));
    }
    return QIdentityProxyModel::data(index, role);
}

} // namespace corvid::app
