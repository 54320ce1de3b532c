#include "core/ExtractedTreeValidation.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/ArchiveLimits.hpp"
#include "core/ArchiveModels.hpp"
#include "core/ArchivePathSafety.hpp"
#include "core/CancellationToken.hpp"
#include "core/ChildNameTable.hpp"
#include "core/FolderChain.hpp"
#include "core/Platform.hpp"
#include "core/PublishedMetadata.hpp"
#include "core/UnicodeText.hpp"

namespace corvid {
namespace {

constexpr std::size_t missingKeysShown = 4;

using platform::throwError;
using Validation = ExtractedTreeValidation;

// Equal bytes are equal in NFC; only differing spellings pay for normalization.
bool sameInNFC(std::string_view listed, std::string_view found) {
    return listed == found || UnicodeText::nfc(listed) == UnicodeText::nfc(found);
}

// The next non-empty piece of `text` between "/" separators, starting at `cursor`.
bool nextPiece(std::string_view text, std::size_t& cursor, std::string_view& piece) {
    while (cursor < text.size()) {
        const std::size_t end = std::min(text.find('/', cursor), text.size());
        piece = text.substr(cursor, end - cursor);
        cursor = end + 1;
        if (!piece.empty()) {
            return true;
        }
    }
    return false;
}

// Folder number 0 is the root, which is never expected itself.
constexpr std::uint32_t rootFolder = 0;

struct ExpectedFile {
    const ArchiveEntry* entry = nullptr;
    bool found = false;
};

struct ExpectedFolder {
    // As the listing writes it, the last spelling recorded winning: the leading components of
    // an entry's path, which always form a prefix of it because every path is checked first.
    std::string_view listedPath;
    bool found = false;
};

// The expected folders and files, each kind found by its parent folder's number and the
// case-folded key of its own name.
struct Expectations {
    ChildNameTable folderNames;
    std::vector<ExpectedFolder> folders; // by folder number
    ChildNameTable fileNames;
    std::vector<ExpectedFile> files; // by file number
    std::size_t foundFiles = 0;
    std::size_t foundFolders = 0;

    explicit Expectations(const std::vector<ArchiveEntry>& entries) {
        folderNames.insert(ChildNameTable::absent, {});
        folders.emplace_back();
        fileNames.reserve(entries.size());
        files.reserve(entries.size());
        for (const ArchiveEntry& entry : entries) {
            // Listings arrive checked; checking again costs little and guarantees what the
            // folder records rely on: no empty component, so every ancestor is a prefix.
            ArchivePathSafety::validate(entry.path);
            // Neither NFC nor case folding reaches across "/", and nothing folds into "/", so an
            // entry's key split at "/" gives its components' keys in order: one folding per entry.
            const std::string key = UnicodeText::caseFoldedKey(entry.path);
            std::uint32_t folder = rootFolder;
            std::size_t pathCursor = 0;
            std::size_t keyCursor = 0;
            std::string_view pathPiece;
            std::string_view keyPiece;
            nextPiece(entry.path, pathCursor, pathPiece);
            nextPiece(key, keyCursor, keyPiece);
            while (true) {
                const std::size_t pieceEnd =
                    static_cast<std::size_t>(pathPiece.data() - entry.path.data()) +
                    pathPiece.size();
                std::string_view nextPathPiece;
                std::string_view nextKeyPiece;
                const bool morePath = nextPiece(entry.path, pathCursor, nextPathPiece);
                if (morePath != nextPiece(key, keyCursor, nextKeyPiece)) {
                    throw std::logic_error("case folding changed the number of path components");
                }
                if (!morePath) {
                    if (entry.isDirectory) {
                        expectFolder(folder, keyPiece, entry.path);
                    } else {
                        const auto [file, added] = fileNames.insert(folder, keyPiece);
                        if (added) {
                            files.emplace_back();
                        }
                        files[file].entry = &entry;
                    }
                    break;
                }
                // A component followed by another one names a folder the entry implies.
                folder = expectFolder(folder, keyPiece,
                                      std::string_view(entry.path).substr(0, pieceEnd));
                pathPiece = nextPathPiece;
                keyPiece = nextKeyPiece;
            }
        }
    }

    std::uint32_t expectFolder(std::uint32_t parent, std::string_view nameKey,
                               std::string_view listedPath) {
        const auto [folder, added] = folderNames.insert(parent, nameKey);
        if (added) {
            folders.emplace_back();
        }
        folders[folder].listedPath = listedPath;
        return folder;
    }

    bool complete() const {
        return foundFiles == files.size() && foundFolders + 1 == folders.size();
    }

    std::string keyOf(std::uint32_t parent, std::string_view nameKey) const {
        std::vector<std::string_view> pieces{nameKey};
        for (; parent != rootFolder; parent = folderNames.parentOf(parent)) {
            pieces.push_back(folderNames.nameOf(parent));
        }
        std::string key;
        for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
            if (!key.empty()) {
                key += '/';
            }
            key += *piece;
        }
        return key;
    }

    // The first few missing keys in ascending code-point order (the byte order of UTF-8).
    std::string missingKeys() const {
        std::vector<std::string> missing;
        for (std::uint32_t file = 0; file < files.size(); ++file) {
            if (!files[file].found) {
                missing.push_back(keyOf(fileNames.parentOf(file), fileNames.nameOf(file)));
            }
        }
        for (std::uint32_t folder = rootFolder + 1; folder < folders.size(); ++folder) {
            if (!folders[folder].found) {
                missing.push_back(keyOf(folderNames.parentOf(folder), folderNames.nameOf(folder)));
            }
        }
        const std::size_t shown = std::min(missing.size(), missingKeysShown);
        std::partial_sort(missing.begin(), missing.begin() + static_cast<std::ptrdiff_t>(shown),
                          missing.end());
        std::string text;
        for (std::size_t index = 0; index < shown; ++index) {
            if (index > 0) {
                text += ", ";
            }
            text += missing[index];
        }
        return text;
    }
};

// The folder holding `root`, the working folder for a bare name.
std::filesystem::path parentOf(const std::filesystem::path& root) {
    return root.has_parent_path() ? root.parent_path() : std::filesystem::path(".");
}

// A subfolder met while reading its parent, to be read later. Its identity is kept so that the
// folder opened by name is proved to be the one that was checked.
struct PendingFolder {
    std::string name;
    std::uint32_t folder = rootFolder; // its number among the expected folders
    dev_t device = 0;
    ino_t inode = 0;
};

// One folder on the path from the root to the folder being read; its descriptor is held by the
// walk's FolderChain at the same depth.
struct Level {
    std::uint32_t folder = rootFolder;
    std::size_t relativeLength = 0;     // its relative path is the first bytes of the walk's one
    std::vector<PendingFolder> pending; // read last-met first, which makes the walk depth-first
};

class TreeWalk {
public:
    // The chain starts at the root's parent, so that the root's own metadata is made ours by
    // name before it is entered, like every other folder's.
    TreeWalk(const std::filesystem::path& root, Expectations& expectations,
             const CancellationToken* cancellation)
        : root_(root.filename().string()),
          folders_(FolderChain::openFolder(parentOf(root)), parentOf(root).string()),
          expectations_(expectations), cancellation_(cancellation) {}

    void run() {
        struct stat status {};
        if (::fstatat(folders_.deepest(), root_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            throwError(errno, "fstatat " + folders_.shown(root_));
        }
        if (!S_ISDIR(status.st_mode)) {
            throwError(ENOTDIR, "open " + folders_.shown(root_));
        }
        metadata_.takeOver(folders_.deepest(), root_.c_str(), status, metadata_.folderMode(), "");
        folders_.enter(root_, status.st_dev, status.st_ino);
        levels_.reserve(64);
        levels_.emplace_back();
        readTopFolder();
        while (!levels_.empty()) {
            Level& level = levels_.back();
            if (level.pending.empty()) {
                levels_.pop_back();
                folders_.leave();
                continue;
            }
            PendingFolder child = std::move(level.pending.back());
            level.pending.pop_back();
            enter(std::move(child));
            readTopFolder();
        }
    }

private:
    void enter(PendingFolder child) {
        folders_.enter(child.name, child.device, child.inode);
        relative_.resize(levels_.back().relativeLength);
        if (!relative_.empty()) {
            relative_ += '/';
        }
        relative_ += child.name;
        Level& level = levels_.emplace_back();
        level.folder = child.folder;
        level.relativeLength = relative_.size();
    }

    // Reads the deepest folder on the path, checking every record and noting its subfolders.
    void readTopFolder() {
        Level& level = levels_.back();
        // The stream reads through its own descriptor: the chain's one outlives it, to open the
        // subfolders after the whole folder has been read.
        const int folder = folders_.deepest();
        platform::DirectoryStream directory(folder, folders_.shown());

        while (const std::optional<std::string_view> next = directory.next()) {
            if (cancellation_ != nullptr) {
                cancellation_->throwIfCancelled();
            }
            const std::string_view name = *next;
            ArchivePathSafety::requireUtf8Name(name);
            if (++entriesSeen_ > ArchiveLimits::maximumEntries) {
                refuse(Validation::tooManyEntriesMessage);
            }

            relative_.resize(level.relativeLength);
            if (!relative_.empty()) {
                relative_ += '/';
            }
            relative_ += name;
            // The folder's own path has passed, so checking the name and the total length is
            // checking the whole relative path, without reading it again at every depth.
            ArchivePathSafety::validate(name);
            if (relative_.size() > ArchiveLimits::maximumPathBytes) {
                refuse(ArchivePathSafety::unsafePathMessage);
            }
            nameKey_ = UnicodeText::caseFoldedKey(name);
            expectations_.fileNames.prefetch(level.folder, nameKey_);
            expectations_.folderNames.prefetch(level.folder, nameKey_);

            struct stat status {};
            if (::fstatat(folder, name.data(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                throwError(errno, "fstatat " + folders_.shown(name));
            }
            if (S_ISDIR(status.st_mode)) {
                const std::uint32_t number = checkFolder(level.folder);
                // Before the folder is entered: one the engine left with mode 000 can be read.
                metadata_.takeOver(folder, name.data(), status, metadata_.folderMode(), relative_);
                level.pending.push_back(
                    PendingFolder{std::string(name), number, status.st_dev, status.st_ino});
            } else if (S_ISREG(status.st_mode)) {
                // Only once it is known to have no other name: a change through a second link
                // would reach a file outside the tree.
                checkFile(level.folder, status);
                metadata_.takeOver(folder, name.data(), status, metadata_.fileMode(status.st_mode),
                                   relative_);
            } else {
                refuse(Validation::specialFileMessage);
            }
        }
    }

    // The folder's number among the expected folders.
    std::uint32_t checkFolder(std::uint32_t parent) {
        const std::uint32_t number = expectations_.folderNames.find(parent, nameKey_);
        if (number == ChildNameTable::absent) {
            refuse(Validation::folderMismatchMessage, relative_);
        }
        ExpectedFolder& expected = expectations_.folders[number];
        if (expected.found) {
            refuse(Validation::folderMismatchMessage, relative_);
        }
        expected.found = true;
        ++expectations_.foundFolders;
        if (!sameInNFC(expected.listedPath, relative_)) {
            refuse(Validation::folderMismatchMessage, relative_);
        }
        return number;
    }

    void checkFile(std::uint32_t parent, const struct stat& status) {
        const std::uint32_t number = expectations_.fileNames.find(parent, nameKey_);
        if (number == ChildNameTable::absent || expectations_.files[number].found) {
            refuse(Validation::fileMismatchMessage);
        }
        expectations_.files[number].found = true;
        ++expectations_.foundFiles;
        const ArchiveEntry& entry = *expectations_.files[number].entry;
        // A second link would let a later write through one name change what the other shows.
        if (!sameInNFC(entry.path, relative_) || status.st_size < 0 ||
            static_cast<std::uint64_t>(status.st_size) != entry.size || status.st_nlink != 1) {
            refuse(Validation::fileMismatchMessage);
        }
    }

    std::string root_; // the root's name in its parent, the chain's first folder
    FolderChain folders_;
    const PublishedMetadata metadata_;
    Expectations& expectations_;
    const CancellationToken* cancellation_;
    std::vector<Level> levels_;
    // The relative path of the record or folder at hand; each level's path is a prefix of it.
    std::string relative_;
    std::string nameKey_;
    std::size_t entriesSeen_ = 0;
};

} // namespace

void ExtractedTreeValidation::validate(const std::filesystem::path& root,
                                       const std::vector<ArchiveEntry>& expected,
                                       const CancellationToken* cancellation) {
    Expectations expectations(expected);
    TreeWalk(root, expectations, cancellation).run();
    // Everything found was matched on the way, so any difference left is something missing.
    if (!expectations.complete()) {
        refuse(Validation::missingEntriesMessage, expectations.missingKeys());
    }
}

} // namespace corvid
