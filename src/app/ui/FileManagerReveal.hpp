// Shows a produced file or folder in the desktop's file manager: through the freedesktop
// FileManager1 interface on the session bus, which selects the item in its folder; when no file
// manager answers there, the containing folder opens with the desktop's default handler.
#pragma once

#include <filesystem>

namespace corvid::app {

struct FileManagerReveal {
    // True when a file manager took the request over D-Bus.
    static bool reveal(const std::filesystem::path& item);
};

} // namespace corvid::app
