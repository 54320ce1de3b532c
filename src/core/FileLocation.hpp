// Locations as the user names them, and as the file system resolves them. Every operation starts
// by turning the paths it was given into one of these forms.
#pragma once

#include <filesystem>
#include <string_view>

namespace corvid {

struct FileLocation {
    // Absolute (against the working folder), "." and ".." removed, no trailing separator. Links
    // are not resolved.
    static std::filesystem::path standardized(const std::filesystem::path& path);

    // Standardized, then every symbolic link resolved. A location that cannot be resolved stays
    // as standardized; the status query that follows reports why.
    static std::filesystem::path resolved(const std::filesystem::path& path);

    // The location with the links in its parent folders resolved and its last component kept
    // as it is, so that a selected link is still seen as a link. Throws std::system_error when
    // the parent cannot be resolved.
    static std::filesystem::path withResolvedParent(const std::filesystem::path& path);

    // An item exists at `path`, without following a final symbolic link.
    static bool exists(const std::filesystem::path& path);

    // An item a person picked: a regular file or a folder itself (a picked link is refused rather
    // than followed, as the result would hold something else than what was picked).
    struct Selection {
        std::filesystem::path path; // standardized, links in its parent folders resolved
        bool isDirectory = false;
    };
    // Throws ArchiveEngineError `refusal` followed by the item's name for anything but a regular
    // file or a folder, and std::system_error when its status cannot be read.
    static Selection selected(const std::filesystem::path& path, std::string_view refusal);
};

} // namespace corvid
