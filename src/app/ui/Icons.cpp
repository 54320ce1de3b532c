/*
 * Resolves each Symbol to its freedesktop name through one table, loads icons by that name from
 * the current theme, and can switch to Breeze when the theme lacks them.
 */
#include "app/ui/Icons.hpp"

#include <array>
#include <utility>

namespace corvid::app {
namespace {

// One entry for each of the 23 enum values; the declared size must grow with the enum.
constexpr std::array<std::pair<Symbol, std::string_view>, 23> iconTable{{
    {Symbol::archivebox, "package-x-generic"},
    {Symbol::archiveboxFill, "archive-insert"},
    {Symbol::trayAndArrowUp, "document-open"},
    {Symbol::folder, "folder-open"},
    {Symbol::folderFill, "folder"},
    {Symbol::folderBadgePlus, "archive-extract"},
    {Symbol::plus, "list-add"},
    {Symbol::minus, "list-remove"},
    {Symbol::squareAndArrowDown, "document-import"},
    {Symbol::docZipper, "application-zip"},
    {Symbol::doc, "text-x-generic"},
    {Symbol::cpu, "cpu"},
    {Symbol::checkmarkCircleFill, "emblem-success"},
    {Symbol::circleDotted, "draw-circle"},
    {Symbol::checkmarkShield, "security-high"},
    {Symbol::magnifyingglass, "edit-find"},
    {Symbol::xmarkCircleFill, "edit-clear"},
    {Symbol::xmark, "window-close"},
    {Symbol::clock, "chronometer"},
    {Symbol::exclamationmarkTriangle, "dialog-warning"},
    {Symbol::exclamationmarkTriangleFill, "emblem-warning"},
    {Symbol::slashCircle, "dialog-cancel"},
    {Symbol::arrowUp, "go-up"},
}};

} // namespace

// A linear search over the table; a symbol missing from it gives an empty view.
std::string_view iconName(Symbol symbol) {
    for (const auto& [entry, name] : iconTable) {
        if (entry == symbol) {
            return name;
        }
    }
    return {};
}

QIcon icon(Symbol symbol) {
    const std::string_view name = iconName(symbol);
    // The name is passed with its explicit length, because a string_view need not end in a null
    // character.
    return QIcon::fromTheme(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
}

void selectIconTheme() {
    // "archive-insert" serves as a probe: a theme without it is taken to lack the application's
    // icons.
    if (!QIcon::hasThemeIcon(QStringLiteral("archive-insert"))) {
        QIcon::setThemeName(QStringLiteral("breeze"));
    }
}

} // namespace corvid::app
