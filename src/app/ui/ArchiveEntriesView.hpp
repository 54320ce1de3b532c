// The table of the archive's entries, from which chosen entries are dragged out to a file
// manager or the desktop. A drag hands over files, so the chosen entries are first extracted
// into private read-only copies (the model's operation, shown and cancellable in the status bar
// like any other); the drag then offers their locations as `text/uri-list`. When the copies are
// ready while the button is still held, the drag goes on at once; when it was let go meanwhile,
// the copies stay ready and the next drag of the same entries starts without waiting.
// A pane of OpenWorkspace, which alone includes it.
#pragma once

#include <QDrag>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>

#include "app/ui/ContentControls.hpp"

namespace corvid::app {

class ArchiveEntriesView : public QTableView {
public:
    ArchiveEntriesView(ArchiveViewModel& model, QWidget* parent) : QTableView(parent), model_(model) {
        setDragEnabled(true);
        setDragDropMode(QAbstractItemView::DragOnly);
        setDefaultDropAction(Qt::CopyAction);
        connect(&model_, &ArchiveViewModel::dragPrepared, this, [this] { continueDrag(); });
    }

protected:
    void startDrag(Qt::DropActions) override {
        const std::set<std::string> chosen = model_.selectedEntries();
        if (chosen.empty()) {
            return;
        }
        if (const QList<QUrl> copies = model_.draggedCopies(chosen); !copies.isEmpty()) {
            drag(copies);
            return;
        }
        waiting_ = chosen;
        model_.prepareDrag(chosen);
    }

private:
    void continueDrag() {
        if (!waiting_) {
            return;
        }
        const std::set<std::string> chosen = *std::exchange(waiting_, std::nullopt);
        if (!QGuiApplication::mouseButtons().testFlag(Qt::LeftButton)) {
            return;
        }
        if (const QList<QUrl> copies = model_.draggedCopies(chosen); !copies.isEmpty()) {
            drag(copies);
        }
    }

    void drag(const QList<QUrl>& copies) {
        auto* data = new QMimeData();
        data->setUrls(copies);
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        const bool oneFolder = copies.size() == 1 && QFileInfo(copies.front().toLocalFile()).isDir();
        drag->setPixmap(icon(oneFolder ? Symbol::folderFill : Symbol::doc).pixmap(32, 32));
        // A copy: the private one stays where it is until Marlet quits.
        drag->exec(Qt::CopyAction, Qt::CopyAction);
    }

    ArchiveViewModel& model_;
    std::optional<std::set<std::string>> waiting_;
};

} // namespace corvid::app
