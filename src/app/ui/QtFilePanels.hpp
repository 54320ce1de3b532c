// The file panels on screen. Files and folders chosen together go through Marlet's own chooser
// (FileAndFolderChooser); every other panel is Qt's own file dialog, with the panel's message on
// a line of its own above the dialog's fields.
#pragma once

#include <QFileDialog>
#include <QWidget>

#include "app/model/FilePanels.hpp"

namespace corvid::app {

class QtFilePanels : public FilePanels {
public:
    explicit QtFilePanels(QWidget* parent = nullptr) : parent_(parent) {}

    std::vector<std::filesystem::path> open(const FilePanelRequest& request) override;
    std::optional<std::filesystem::path> save(const FilePanelRequest& request) override;

private:
    QWidget* parent_;
    // Where the chooser of files and folders was last left; empty before its first use.
    std::filesystem::path lastChooserFolder_;
};

// The save panel. A name typed without an extension gets the request's one ("backup" becomes
// backup.zip); a name typed with an extension is kept as typed. A name that is taken is refused
// inside the dialog, which stays open with the next free name ("backup (2).zip") in its name
// field: Marlet never replaces a file, so Qt's question whether to replace it is never asked.
class SavePanelDialog : public QFileDialog {
    Q_OBJECT

public:
    static QString takenMessage(const QString& name);
    static QString proposalMessage(const QString& name);
    static inline const QString noFreeNameMessage = QStringLiteral(
        "같은 이름으로 번호를 붙인 파일도 모두 있습니다. 다른 이름을 입력해 주세요.");

    explicit SavePanelDialog(const FilePanelRequest& request, QWidget* parent = nullptr);

public slots:
    void accept() override;
};

} // namespace corvid::app
