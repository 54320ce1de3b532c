// The sidebar: the application's name, the two workspaces and what this computer runs on.
// A pane of ContentView, which alone includes it.
#pragma once

#include "app/ui/ContentControls.hpp"
#include "app/ui/ContentView.hpp"

namespace corvid::app {

class Sidebar : public QFrame {
public:
    Sidebar(ArchiveViewModel& model, QWidget* parent) : QFrame(parent), model_(model) {
        setObjectName(QStringLiteral("sidebar"));
        setFixedWidth(220);
        auto* layout = new QVBoxLayout(this);
        auto* appIcon = iconLabel(Symbol::archivebox, 40, this);
        appIcon->setAccessibleName(QStringLiteral("Marlet 앱 아이콘"));
        layout->addWidget(appIcon);
        auto* title = label(QStringLiteral("Marlet"), this, "appTitle");
        layout->addWidget(title);
        layout->addWidget(label(texts::tagline, this, "secondary"));
        layout->addSpacing(16);
        for (const WorkspaceMode mode : allWorkspaceModes) {
            auto* modeButton = new QToolButton(this);
            modeButton->setObjectName(QStringLiteral("workspace.") +
                                      QLatin1String(rawValue(mode).data()));
            modeButton->setText(title_(mode));
            modeButton->setAccessibleName(title_(mode));
            modeButton->setIcon(
                icon(mode == WorkspaceMode::create ? Symbol::archivebox : Symbol::trayAndArrowUp));
            modeButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            modeButton->setCheckable(true);
            modeButton->setAutoRaise(true);
            modeButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            // A screen reader toggles a check box rather than clicking it, so the workspace
            // follows the button's state however it changed, and the button of the workspace
            // shown stays on. (Not a button group: Tab would then reach only the one that is on.)
            connect(modeButton, &QToolButton::toggled, this,
                    [this, mode, modeButton](bool checked) {
                        if (checked && model_.mode() != mode) {
                            model_.setMode(mode);
                        } else if (!checked && model_.mode() == mode) {
                            modeButton->setChecked(true);
                        }
                    });
            modeButtons_.push_back({mode, modeButton});
            layout->addWidget(modeButton);
        }
        layout->addStretch();
        auto* footer = new QHBoxLayout();
        footer->addWidget(iconLabel(Symbol::cpu, 16, this));
        auto* architecture = label(ContentView::architectureName(), this, "medium");
        architecture->setObjectName(QStringLiteral("architecture"));
        footer->addWidget(architecture, 1);
        layout->addLayout(footer);
        layout->addWidget(label(texts::localNote, this, "secondary"));
    }

    void refresh() {
        for (const auto& [mode, modeButton] : modeButtons_) {
            const bool current = mode == model_.mode();
            modeButton->setChecked(current);
            QFont font = modeButton->font();
            font.setWeight(current ? QFont::DemiBold : QFont::Normal);
            modeButton->setFont(font);
        }
    }

private:
    static QString title_(WorkspaceMode mode) { return title(mode); }

    ArchiveViewModel& model_;
    std::vector<std::pair<WorkspaceMode, QToolButton*>> modeButtons_;
};

} // namespace corvid::app
