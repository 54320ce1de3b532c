/*
 * Returns the application's single Qt style sheet. Rules pick widgets by object name (sidebar,
 * resultBanner, dropArea, workspaces, operationStatus) or by dynamic properties: "role" on labels,
 * "targeted" on the drop area and workspaces, "prominent" on push buttons, and checkable on tool
 * buttons. Most colours come from palette() roles, so they follow the system's light or dark
 * palette; a few rules use fixed hex colours instead.
 */
#include "app/ui/Style.hpp"

namespace corvid::app {

// Property selectors only match values set with setProperty. Qt evaluates them when a widget is
// polished, so a property changed afterwards, such as "targeted", may need the widget restyled
// before the new rule shows.
QString applicationStyleSheet() {
    // When rules of equal weight meet, the later one wins. A statusTitle label, for example, takes
    // 11px from the grouped rule and weight 600 from the next one. The checkable rule matches the
    // sidebar's workspace buttons, which call setCheckable(true).
    return QStringLiteral(R"(
QFrame#sidebar { background: palette(alternate-base); border-right: 1px solid palette(mid); }
QLabel[role="appTitle"] { font-size: 18px; font-weight: 700; }
QLabel[role="pageTitle"] { font-size: 22px; font-weight: 700; }
QLabel[role="heading"] { font-size: 14px; font-weight: 600; }
QLabel[role="emptyTitle"] { font-size: 16px; font-weight: 600; }
QLabel[role="caption"] { color: palette(placeholder-text); font-size: 12px; }
QLabel[role="secondary"] { color: palette(placeholder-text); }
QLabel[role="problem"] { color: #b3261e; }
QLabel[role="tertiary"] { color: palette(mid); font-size: 10px; }
QLabel[role="medium"] { font-weight: 500; }
QLabel[role="strong"] { font-weight: 600; }
QLabel[role="badge"] {
    font-size: 10px; font-weight: 600; color: palette(placeholder-text);
    background: palette(midlight); border-radius: 8px; padding: 1px 7px;
}
QLabel[role="formatBadge"] {
    font-size: 10px; font-weight: 600; border: 1px solid palette(mid); border-radius: 4px;
    padding: 1px 5px;
}
QLabel[role="status"], QLabel[role="statusTitle"], QLabel[role="monospacedStatus"] {
    font-size: 11px;
}
QLabel[role="statusTitle"] { font-weight: 600; }
QLabel[role="monospacedStatus"] { font-family: monospace; color: palette(placeholder-text); }
QToolButton[checkable="true"] { padding: 6px; text-align: left; }
QToolButton:checked { background: palette(midlight); border-radius: 6px; }
QFrame#dropArea { border: 2px dashed palette(mid); border-radius: 12px; margin: 12px; }
QFrame#dropArea[targeted="true"] { border-color: palette(highlight); background: palette(alternate-base); }
QStackedWidget#workspaces { border: 2px solid transparent; border-radius: 12px; }
QStackedWidget#workspaces[targeted="true"] { border-color: palette(highlight); }
QFrame#resultBanner {
    background: #e8f5e9; border: 1px solid #a5d6a7; border-radius: 8px; margin: 0 24px;
}
QFrame#operationStatus { border-top: 1px solid palette(mid); background: palette(alternate-base); }
QPushButton[prominent="true"] {
    background: palette(highlight); color: palette(highlighted-text); border-radius: 6px;
    padding: 6px 14px; font-weight: 600;
}
QPushButton[prominent="true"]:disabled { background: palette(mid); }
QMessageBox { border: 1px solid palette(dark); }
)");
}

} // namespace corvid::app
