// The columns of a file system model as the rest of the window writes them: sizes in the
// window's units and dates in Korean, whatever the system's language. The file dialogs show
// their folders through it.
#pragma once

#include <QIdentityProxyModel>

namespace corvid::app {

class FileListColumns : public QIdentityProxyModel {
public:
    // QFileSystemModel's columns. The kind column's words ("Folder", "plain text document")
    // follow the system's language, so the dialogs leave it out.
    static constexpr int nameColumn = 0;
    static constexpr int sizeColumn = 1;
    static constexpr int kindColumn = 2;
    static constexpr int dateColumn = 3;

    using QIdentityProxyModel::QIdentityProxyModel;

    // The source must be a QFileSystemModel.
    QVariant data(const QModelIndex& index, int role) const override;
};

} // namespace corvid::app
