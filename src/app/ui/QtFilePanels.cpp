#include "app/ui/QtFilePanels.hpp"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QListView>
#include <QTreeView>

namespace corvid::app {
namespace {

// Qt's own dialog, not the desktop's: only it shows a message and lets files and folders be
// picked together.
void describe(QFileDialog& dialog, const FilePanelRequest& request) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowTitle(request.title);
    if (!request.message.isEmpty()) {
        dialog.setLabelText(QFileDialog::LookIn, request.message);
    }
    if (!request.prompt.isEmpty()) {
        dialog.setLabelText(QFileDialog::Accept, request.prompt);
    }
    if (!request.startFolder.empty()) {
        dialog.setDirectory(QString::fromStdString(request.startFolder.string()));
    }
    if (!request.nameFilters.isEmpty()) {
        dialog.setNameFilter(request.nameFilters.join(QLatin1Char(' ')));
    }
    dialog.setOption(QFileDialog::ReadOnly, !request.createFolders);
}

std::vector<std::filesystem::path> chosenPaths(const QFileDialog& dialog) {
    std::vector<std::filesystem::path> paths;
    for (const QString& file : dialog.selectedFiles()) {
        paths.emplace_back(file.toStdString());
    }
    return paths;
}

} // namespace

std::vector<std::filesystem::path> QtFilePanels::open(const FilePanelRequest& request) {
    QFileDialog dialog(parent_);
    describe(dialog, request);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (request.chooseFolders && !request.chooseFiles) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else if (request.chooseFolders) {
        // Files and folders together: the folder mode with files shown, and the views allowed to
        // select several items of either kind.
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, false);
        if (request.multipleSelection) {
            for (QAbstractItemView* view : dialog.findChildren<QListView*>()) {
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
            }
            for (QAbstractItemView* view : dialog.findChildren<QTreeView*>()) {
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
            }
        }
    } else {
        dialog.setFileMode(request.multipleSelection ? QFileDialog::ExistingFiles
                                                     : QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return chosenPaths(dialog);
}

std::optional<std::filesystem::path> QtFilePanels::save(const FilePanelRequest& request) {
    QFileDialog dialog(parent_);
    describe(dialog, request);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // An existing file is never replaced, so the dialog need not ask about it: the engine refuses
    // a taken name with its own message.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!request.proposedName.isEmpty()) {
        dialog.selectFile(request.proposedName);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const std::vector<std::filesystem::path> paths = chosenPaths(dialog);
    if (paths.empty()) {
        return std::nullopt;
    }
    return paths.front();
}

} // namespace corvid::app
