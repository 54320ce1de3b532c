// Every icon the window shows, by the symbol name it stands for, mapped to a freedesktop icon of
// the installed theme in one table. The Breeze theme (Debian package breeze-icon-theme) provides
// them all; the application selects it when the desktop names no theme of its own.
#pragma once

#include <string_view>

#include <QIcon>

namespace corvid::app {

enum class Symbol {
    archivebox,
    archiveboxFill,
    trayAndArrowUp,
    folder,
    folderFill,
    folderBadgePlus,
    plus,
    minus,
    squareAndArrowDown,
    docZipper,
    doc,
    cpu,
    checkmarkCircleFill,
    circleDotted,
    checkmarkShield,
    magnifyingglass,
    xmarkCircleFill,
    xmark,
    clock,
    exclamationmarkTriangle,
    exclamationmarkTriangleFill,
    slashCircle,
    arrowUp,
};

// The freedesktop name standing for `symbol`.
std::string_view iconName(Symbol symbol);
QIcon icon(Symbol symbol);
// Picks the Breeze theme unless the desktop already chose one that has our icons.
void selectIconTheme();

} // namespace corvid::app
