// The small pieces every pane of the main window's content is built from: labels with a style
// role, icon labels, buttons with a spoken name, the empty state, the tables' key rules and
// their kind icons.
#pragma once

#include <algorithm>
#include <cmath>
#include <set>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QSysInfo>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/model/ArchiveEntryTableModel.hpp"
#include "app/model/ArchiveViewModel.hpp"
#include "app/model/SourceTableModel.hpp"
#include "app/ui/FileManagerReveal.hpp"
#include "app/ui/Icons.hpp"

#include "app/ui/ContentTexts.hpp"

namespace corvid::app {

inline QLabel* label(const QString& text, QWidget* parent, const char* role = nullptr) {
    auto* result = new QLabel(text, parent);
    result->setWordWrap(true);
    if (role != nullptr) {
        result->setProperty("role", role);
    }
    return result;
}

inline QLabel* iconLabel(Symbol symbol, int size, QWidget* parent) {
    auto* result = new QLabel(parent);
    result->setPixmap(icon(symbol).pixmap(size, size));
    result->setFixedSize(size, size);
    return result;
}

inline QPushButton* button(const QString& text, Symbol symbol, const char* identifier, QWidget* parent) {
    auto* result = new QPushButton(icon(symbol), text, parent);
    if (identifier != nullptr) {
        result->setObjectName(QLatin1String(identifier));
    }
    result->setAccessibleName(text);
    return result;
}

// The centred icon, title and hint of a workspace that has nothing to show yet.
inline void addEmptyState(QVBoxLayout* layout, Symbol symbol, const QString& title, const QString& hint,
                   QWidget* parent) {
    layout->addWidget(iconLabel(symbol, 48, parent), 0, Qt::AlignHCenter);
    auto* titleLabel = label(title, parent, "emptyTitle");
    titleLabel->setAlignment(Qt::AlignHCenter);
    layout->addWidget(titleLabel);
    auto* hintLabel = label(hint, parent, "secondary");
    hintLabel->setAlignment(Qt::AlignHCenter);
    layout->addWidget(hintLabel);
}

// A table is one stop of the Tab chain, as every other control: Tab and Shift+Tab leave it, the
// arrow keys move inside it.
inline void keepTabForTheWindow(QTableView* view) {
    view->setTabKeyNavigation(false);
}

// Enter or Return without modifiers (the keypad's Enter counts).
inline bool isEnter(const QKeyEvent& event) {
    return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) &&
           (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Adds the folder or document icon to a table's first column, and shows the kind column in the
// secondary colour.
class KindIcons : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DecorationRole && index.column() == ArchiveEntryTableModel::nameColumn) {
            const bool folder = QIdentityProxyModel::data(index, isDirectoryRole).toBool();
            return folder ? folderIcon_ : fileIcon_;
        }
        if (role == Qt::ForegroundRole && index.column() == ArchiveEntryTableModel::kindColumn) {
            return QPalette().color(QPalette::PlaceholderText);
        }
        return QIdentityProxyModel::data(index, role);
    }

private:
    // Made once: the view asks for one for every row it paints.
    const QIcon folderIcon_ = icon(Symbol::folderFill);
    const QIcon fileIcon_ = icon(Symbol::doc);
};

} // namespace corvid::app
