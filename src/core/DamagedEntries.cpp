#include "core/DamagedEntries.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include "core/EngineReport.hpp"
#include "core/ExtractedChecksums.hpp"
#include "core/FileDescriptor.hpp"
#include "core/FolderChain.hpp"
#include "core/Platform.hpp"

namespace corvid {
namespace fs = std::filesystem;

namespace {

std::vector<std::string> componentsOf(std::string_view path) {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) {
            components.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return components;
}

// The folder holding the first `depth` components below `root`, entered one by one without
// following a link; nothing when one of them is missing or is not a folder (the tree check then
// says what is there).
std::optional<FileDescriptor> openFolderBelow(const fs::path& root,
                                              const std::vector<std::string>& components,
                                              std::size_t depth) {
    FileDescriptor folder = FolderChain::openFolder(root);
    for (std::size_t index = 0; index < depth; ++index) {
        FileDescriptor next(::openat(folder.get(), components[index].c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
                return std::nullopt;
            }
            platform::throwErrno("open " + components[index]);
        }
        folder = std::move(next);
    }
    return folder;
}

// Removes `components` below `root` as a file (`flags` 0) or as an empty folder (AT_REMOVEDIR).
// What is not there, is of the other kind, or is not empty stays for the tree check.
void removeBelow(const fs::path& root, const std::vector<std::string>& components,
                 std::size_t depth, int flags) {
    const std::optional<FileDescriptor> parent = openFolderBelow(root, components, depth - 1);
    if (!parent) {
        return;
    }
    if (::unlinkat(parent->get(), components[depth - 1].c_str(), flags) != 0) {
        const int error = errno;
        if (error == ENOENT || error == EISDIR || error == ENOTDIR || error == ENOTEMPTY ||
            error == EEXIST || error == EPERM) {
            return;
        }
        platform::throwError(error, "unlink " + components[depth - 1]);
    }
}

} // namespace

std::optional<std::vector<std::string>>
DamagedEntries::fromEngineReport(std::string_view engineReport,
                                 const std::vector<ArchiveEntry>& entries) {
    const std::optional<std::vector<std::string_view>> named =
        EngineReport(engineReport, {}).onlyDamagedEntries();
    if (!named) {
        return std::nullopt;
    }
    // How many listed items each reported name is: it must be one file.
    std::map<std::string_view, std::size_t> matches;
    for (const std::string_view name : *named) {
        matches.emplace(name, 0);
    }
    std::vector<std::string> damaged;
    for (const ArchiveEntry& entry : entries) {
        // The engine prints an entry as the archive stores its name, never as it was decoded.
        const std::string_view printed = entry.storedPath ? *entry.storedPath : entry.path;
        const auto found = matches.find(printed);
        if (found == matches.end()) {
            continue;
        }
        if (entry.isDirectory) {
            return std::nullopt;
        }
        ++found->second;
        damaged.push_back(entry.path);
    }
    if (std::any_of(matches.begin(), matches.end(),
                    [](const auto& match) { return match.second != 1; })) {
        return std::nullopt;
    }
    return damaged;
}

std::vector<std::string> DamagedEntries::judge(const fs::path& root,
                                               const std::vector<ArchiveEntry>& entries,
                                               const std::vector<std::string>& reported,
                                               const CancellationToken* cancellation) {
    using Proof = ExtractedChecksums::Proof;
    const std::set<std::string_view> named(reported.begin(), reported.end());
    const std::vector<Proof> proofs = ExtractedChecksums::check(root, entries, cancellation);
    std::vector<std::string> damaged;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const ArchiveEntry& entry = entries[index];
        if (entry.isDirectory) {
            continue;
        }
        const bool leftOut = proofs[index] == Proof::damaged ||
                             (proofs[index] == Proof::none && named.contains(entry.path));
        if (leftOut) {
            damaged.push_back(entry.path);
        }
    }
    return damaged;
}

std::vector<ArchiveEntry> DamagedEntries::leaveOut(const fs::path& root,
                                                   const std::vector<ArchiveEntry>& entries,
                                                   const std::vector<std::string>& damaged) {
    const std::set<std::string> left(damaged.begin(), damaged.end());
    std::vector<ArchiveEntry> kept;
    // Every folder the kept entries name or imply: those stay.
    std::set<std::string> keptFolders;
    for (const ArchiveEntry& entry : entries) {
        if (left.contains(entry.path)) {
            continue;
        }
        kept.push_back(entry);
        std::string folder;
        const std::vector<std::string> components = componentsOf(entry.path);
        for (std::size_t index = 0; index < components.size(); ++index) {
            folder += (index == 0 ? "" : "/") + components[index];
            if (index + 1 < components.size() || entry.isDirectory) {
                keptFolders.insert(folder);
            }
        }
    }
    for (const std::string& path : left) {
        const std::vector<std::string> components = componentsOf(path);
        if (components.empty()) {
            continue;
        }
        removeBelow(root, components, components.size(), 0);
        // Then the folders above it that nothing kept implies, the deepest first.
        for (std::size_t depth = components.size() - 1; depth > 0; --depth) {
            std::string folder;
            for (std::size_t index = 0; index < depth; ++index) {
                folder += (index == 0 ? "" : "/") + components[index];
            }
            if (keptFolders.contains(folder)) {
                break;
            }
            removeBelow(root, components, depth, AT_REMOVEDIR);
        }
    }
    return kept;
}

} // namespace corvid
