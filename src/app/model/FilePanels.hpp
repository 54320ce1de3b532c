// The file dialogs the model asks a person to answer, behind one small interface: the application
// shows its dialogs (ui/QtFilePanels), tests answer with a script. Every panel is modal and returns nothing when the
// person declines.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

namespace corvid::app {

struct FilePanelRequest {
    QString title;
    QString message; // empty when the panel has none
    QString prompt;  // the confirming button
    bool chooseFiles = true;
    bool chooseFolders = false;
    bool multipleSelection = false;
    bool createFolders = false;
    std::filesystem::path startFolder; // empty: wherever the dialog starts by itself
    // Only these names are offered ("*.zip"); empty: everything.
    QStringList nameFilters;
    // Save panels: the name proposed for the new file, and the extension added to a name typed
    // without one ("zip").
    QString proposedName;
    QString defaultSuffix;

    // The window's panels, with their texts.
    // Opening an archive: one file with one of `extensions`.
    static FilePanelRequest openArchive(const QStringList& extensions);
    // Files and folders to compress, several at once.
    static FilePanelRequest chooseSources();
    // Where a new archive is saved: a new name, proposed as `proposedName`, with `extension`.
    static FilePanelRequest saveArchive(const QString& extension, const QString& proposedName,
                                        const std::filesystem::path& startFolder);
    // The folder an archive is extracted into (a new folder is made inside it).
    static FilePanelRequest extractionFolder(const std::filesystem::path& startFolder);
};

class FilePanels {
public:
    virtual ~FilePanels() = default;

    // An open panel: the chosen files or folders, none when declined.
    virtual std::vector<std::filesystem::path> open(const FilePanelRequest& request) = 0;
    // A save panel: the chosen new location, nothing when declined.
    virtual std::optional<std::filesystem::path> save(const FilePanelRequest& request) = 0;
};

} // namespace corvid::app
