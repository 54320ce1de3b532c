// The private folder the entries a person opens from an archive are extracted into: one hidden
// staging folder in the temporary folder for this Marlet process, locked while it lives, so that
// the stale clean-up of any later operation removes it once a crash has left it behind. Each
// opened copy is made read-only once it is in place: an application that opens it cannot
// mistake it for a file of the person's to save into.
#pragma once

#include <filesystem>
#include <optional>

#include "core/ArchiveStaging.hpp"

namespace corvid::app {

class OpenedEntryCopies {
public:
    OpenedEntryCopies() = default;
    OpenedEntryCopies(const OpenedEntryCopies&) = delete;
    OpenedEntryCopies& operator=(const OpenedEntryCopies&) = delete;
    // Removes the folder with every copy in it (read-only ones included).
    ~OpenedEntryCopies() = default;

    // The folder, made on first use (mode 0700); throws std::system_error when it cannot be made.
    const std::filesystem::path& folder();
    // The folder, when it was made.
    std::optional<std::filesystem::path> made() const {
        return folder_ ? std::optional(folder_->path()) : std::nullopt;
    }

    // Takes the write permission off `root` and everything beneath it, never through a link.
    static void makeReadOnly(const std::filesystem::path& root);

private:
    std::optional<StagingDirectory> folder_;
};

} // namespace corvid::app
