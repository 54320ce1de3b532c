// The open panel that chooses files and folders together, several at a time: what a person adds
// to an archive. Qt's own file dialog chooses files or folders, never both in one mode.
//
// A folder in the list is entered by double-click or Enter, and added by selecting it and
// pressing "추가". A file is added by double-click, or by selecting it and pressing "추가". The
// name field shows the selection and takes typed names or paths (relative to the folder shown,
// absolute, or from "~"); Enter adds what it names, files and folders alike, and a path ending in
// "/" enters that folder instead. A name that names nothing keeps the dialog open with a sentence
// saying so.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <QDialog>
#include <QStringList>

#include "app/model/FilePanels.hpp"

class QAbstractProxyModel;
class QCheckBox;
class QDialogButtonBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QToolButton;
class QTreeView;

namespace corvid::app {

class FileAndFolderChooser : public QDialog {
    Q_OBJECT

public:
    // Identifiers of the dialog and its controls, for tests and assistive technology.
    static inline const QString identifier = QStringLiteral("fileAndFolderChooser");
    static inline const QString locationIdentifier = QStringLiteral("chooserLocation");
    static inline const QString upIdentifier = QStringLiteral("chooserUp");
    static inline const QString homeIdentifier = QStringLiteral("chooserHome");
    static inline const QString itemsIdentifier = QStringLiteral("chooserItems");
    static inline const QString namesIdentifier = QStringLiteral("chooserNames");
    static inline const QString hiddenIdentifier = QStringLiteral("chooserShowHidden");
    static inline const QString messageIdentifier = QStringLiteral("chooserMessage");
    static inline const QString acceptIdentifier = QStringLiteral("chooserAccept");
    static inline const QString cancelIdentifier = QStringLiteral("chooserCancel");

    // Starts in the request's folder, or in the home folder.
    explicit FileAndFolderChooser(const FilePanelRequest& request, QWidget* parent = nullptr);
    ~FileAndFolderChooser() override;

    // The folder whose items the list shows.
    std::filesystem::path folder() const { return folder_; }
    // Shows `folder`'s items; a folder that cannot be read keeps the one shown, with a sentence.
    void showFolder(const std::filesystem::path& folder);
    // The items chosen, once the dialog was accepted; in the order they were named.
    const std::vector<std::filesystem::path>& chosen() const { return chosen_; }

public slots:
    // "추가": the items the name field names (the selection, or what was typed).
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A double-click or Enter on one item of the list: a folder is entered, a file added.
    void activate(const QModelIndex& index);
    // The selected items, in the list's order.
    std::vector<std::filesystem::path> selectedItems() const;
    void showSelectionAsNames();
    void goToTypedLocation();
    void say(const QString& sentence);
    void updateAcceptButton();
    // The locations the typed text names: one name, or several in double quotes.
    std::vector<std::filesystem::path> typedItems(bool& entersFolder) const;

    std::filesystem::path folder_;
    std::vector<std::filesystem::path> chosen_;
    // The names field as the selection last wrote it: when it still reads so, the selection is
    // what is chosen, exactly, with no parsing of quotes.
    QString selectionText_;
    std::vector<std::filesystem::path> selection_;

    QFileSystemModel* model_;
    QAbstractProxyModel* columns_;
    QLineEdit* location_;
    QToolButton* up_;
    QToolButton* home_;
    QTreeView* items_;
    QLineEdit* names_;
    QCheckBox* showHidden_;
    QLabel* message_;
    QDialogButtonBox* buttons_;
    QPushButton* accept_;
};

} // namespace corvid::app
