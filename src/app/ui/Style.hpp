// The look of the window beyond Qt's own style: text roles (secondary, heading, badges), the drop
// area, the banner and the status bar, in one style sheet.
#pragma once

#include <QString>

namespace corvid::app {

QString applicationStyleSheet();

} // namespace corvid::app
