// Shows a produced file or folder in the desktop's file manager: through the freedesktop
// FileManager1 interface on the session bus, which selects the item in its folder; when no file
// manager answers there, the containing folder opens with the desktop's default handler. When
// neither works, the caller tells the person where the item is.
#pragma once

#include <filesystem>

namespace corvid::app {

struct FileManagerReveal {
    enum class Outcome {
        selected,     // a file manager took the request over D-Bus
        folderOpened, // the containing folder was handed to the default handler
        notShown,     // nothing could show it
    };

    static Outcome reveal(const std::filesystem::path& item);
};

} // namespace corvid::app
