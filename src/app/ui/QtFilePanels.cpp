#include "app/ui/QtFilePanels.hpp"

#include <QAbstractItemView>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSplitter>
#include <QTreeView>

#include "app/ui/FileAndFolderChooser.hpp"
#include "app/ui/FileListColumns.hpp"
#include "core/FileLocation.hpp"
#include "core/NumberedName.hpp"

namespace corvid::app {
namespace fs = std::filesystem;

namespace {

// The message on a line of its own above everything else of the dialog, the width of the
// dialog: Qt's dialog has no place for one.
void showMessage(QFileDialog& dialog, const QString& message) {
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (grid == nullptr) {
        dialog.setLabelText(QFileDialog::LookIn, message);
        return;
    }
    struct Placed {
        QLayoutItem* item;
        int row, column, rows, columns;
    };
    std::vector<Placed> placed;
    while (grid->count() > 0) {
        Placed entry{};
        grid->getItemPosition(0, &entry.row, &entry.column, &entry.rows, &entry.columns);
        entry.item = grid->takeAt(0);
        placed.push_back(entry);
    }
    auto* label = new QLabel(message, &dialog);
    label->setObjectName(QStringLiteral("panelMessage"));
    label->setWordWrap(true);
    grid->addWidget(label, 0, 0, 1, -1);
    for (const Placed& entry : placed) {
        grid->addItem(entry.item, entry.row + 1, entry.column, entry.rows, entry.columns);
    }
}

// Qt's own dialog, not the desktop's: its behaviour and texts are the same on every desktop.
void describe(QFileDialog& dialog, const FilePanelRequest& request) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowTitle(request.title);
    if (!request.message.isEmpty()) {
        showMessage(dialog, request.message);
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
    // Sizes and dates as in the rest of the window, and room to read them and the places.
    dialog.setProxyModel(new FileListColumns(&dialog));
    dialog.resize(780, 500);
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        details->header()->hideSection(FileListColumns::kindColumn);
        details->header()->resizeSection(FileListColumns::nameColumn, 330);
        details->header()->resizeSection(FileListColumns::sizeColumn, 100);
        details->header()->resizeSection(FileListColumns::dateColumn, 170);
    }
    if (auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"))) {
        splitter->setSizes({150, 610});
    }
}

std::vector<fs::path> chosenPaths(const QFileDialog& dialog) {
    std::vector<fs::path> paths;
    for (const QString& file : dialog.selectedFiles()) {
        paths.emplace_back(file.toStdString());
    }
    return paths;
}

} // namespace

QString SavePanelDialog::takenMessage(const QString& name) {
    return QStringLiteral("‘%1’ 파일이 이미 있습니다.").arg(name);
}

QString SavePanelDialog::proposalMessage(const QString& name) {
    return QStringLiteral("Marlet은 기존 파일을 바꾸지 않습니다. 이름 칸에 넣어 둔 ‘%1’ 그대로 "
                          "저장하거나, 다른 이름을 입력해 주세요.")
        .arg(name);
}

SavePanelDialog::SavePanelDialog(const FilePanelRequest& request, QWidget* parent)
    : QFileDialog(parent) {
    describe(*this, request);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    // A taken name is refused in accept() below; Qt's own question would offer to replace it.
    setOption(QFileDialog::DontConfirmOverwrite);
    setDefaultSuffix(request.defaultSuffix);
    if (!request.proposedName.isEmpty()) {
        selectFile(request.proposedName);
    }
}

void SavePanelDialog::accept() {
    // The name as it will be written: with the extension added where Qt adds it.
    const QStringList files = selectedFiles();
    if (files.isEmpty() || QFileInfo(files.front()).isDir() ||
        !FileLocation::exists(files.front().toStdString())) {
        // A folder's name enters the folder; a free name is the answer.
        QFileDialog::accept();
        return;
    }
    const fs::path taken = files.front().toStdString();
    const fs::path folder = taken.parent_path();
    const std::optional<std::string> free = NumberedName::firstTaken(
        taken.stem().string(), taken.extension().string(),
        [&folder](const std::string& name) { return !FileLocation::exists(folder / name); });

    QMessageBox box(QMessageBox::Warning, windowTitle(),
                    takenMessage(QString::fromStdString(taken.filename().string())),
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("nameTakenAlert"));
    box.setInformativeText(free ? proposalMessage(QString::fromStdString(*free))
                                : noFreeNameMessage);
    box.exec();
    if (!free) {
        return;
    }
    if (directory().absolutePath().toStdString() != folder.string()) {
        setDirectory(QString::fromStdString(folder.string()));
    }
    // Written into the field directly: selectFile() leaves a field that has the focus alone. The
    // taken file must not stay selected in the list either: a selected item is the dialog's
    // answer before the typed name.
    if (auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        field->setFocus();
        for (const char* list : {"listView", "treeView"}) {
            if (auto* view = findChild<QAbstractItemView*>(QLatin1String(list));
                view != nullptr && view->selectionModel() != nullptr) {
                view->selectionModel()->clearSelection();
            }
        }
        field->setText(QString::fromStdString(*free));
        field->setSelection(
            0, static_cast<int>(QString::fromStdString(fs::path(*free).stem().string()).size()));
    } else {
        selectFile(QString::fromStdString(*free));
    }
}

std::vector<fs::path> QtFilePanels::open(const FilePanelRequest& request) {
    if (request.chooseFiles && request.chooseFolders) {
        // Items are often added in several rounds from one place: the next round starts there.
        FilePanelRequest asked = request;
        if (asked.startFolder.empty()) {
            asked.startFolder = lastChooserFolder_;
        }
        FileAndFolderChooser chooser(asked, parent_);
        const int answer = chooser.exec();
        lastChooserFolder_ = chooser.folder();
        if (answer != QDialog::Accepted) {
            return {};
        }
        return chooser.chosen();
    }
    QFileDialog dialog(parent_);
    describe(dialog, request);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (request.chooseFolders) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(request.multipleSelection ? QFileDialog::ExistingFiles
                                                     : QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return chosenPaths(dialog);
}

std::optional<fs::path> QtFilePanels::save(const FilePanelRequest& request) {
    SavePanelDialog dialog(request, parent_);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const std::vector<fs::path> paths = chosenPaths(dialog);
    if (paths.empty()) {
        return std::nullopt;
    }
    return paths.front();
}

} // namespace corvid::app
