// The check between the engine program's output and publication: the tree in "Contents" must be
// exactly the listed tree. The walk reads the file system itself through open folder descriptors
// and never follows a link, so what it proves is what a rename of the folder would publish.
#include "core/ArchivePathSafety.hpp"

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

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "core/ArchiveModels.hpp"
#include "core/ArchiveProcessRunner.hpp"
#include "core/Platform.hpp"
#include "core/UnicodeText.hpp"

namespace corvid {
namespace {

// O_NOFOLLOW: a link put in place of a folder fails the open instead of redirecting the walk.
constexpr int folderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folders on the path being walked keep their descriptors for the most recent levels and at
// every checkpointLevels-th level. A tree nested two thousand folders deep then holds about a
// hundred descriptors, and returning to a folder whose descriptor was given up re-opens fewer
// than checkpointLevels components.
constexpr std::size_t recentLevels = 32;
constexpr std::size_t checkpointLevels = 32;
static_assert(checkpointLevels <= recentLevels,
              "a re-opened run of folders must fit among the recent levels");

constexpr std::size_t missingKeysShown = 4;

[[noreturn]] void refuse(std::string_view message, std::string_view detail = {}) {
    std::string text(message);
    text += detail;
    throw ArchiveEngineError(text);
}

[[noreturn]] void throwSystemError(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirectoryStream = std::unique_ptr<DIR, DirectoryCloser>;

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

// The expected items of one kind, each found by its parent folder's number and the case-folded
// key of its own name, numbered in the order they were first met. A lookup hashes one name
// rather than a whole path, which keeps deep trees linear, and the open-addressing table costs
// about one cache miss: the walk looks up every entry between two system calls that have
// evicted the caches, where a node-based map's chain of misses made the walk markedly slower.
class NameIndex {
public:
    static constexpr std::uint32_t absent = UINT32_MAX;

    void reserve(std::size_t count) {
        names_.reserve(count);
        while (count * 2 > slots_.size()) {
            grow();
        }
    }

    std::uint32_t size() const { return static_cast<std::uint32_t>(names_.size()); }
    std::uint32_t parentOf(std::uint32_t item) const { return names_[item].parent; }
    std::string_view nameKeyOf(std::uint32_t item) const {
        return std::string_view(bytes_).substr(names_[item].offset, names_[item].length);
    }

    // Starts loading the slot a find() will read first, so that its cache miss overlaps other
    // work such as a system call.
    void prefetch(std::uint32_t parent, std::string_view nameKey) const {
        if (!slots_.empty()) {
            __builtin_prefetch(&slots_[hashOf(parent, nameKey) & mask()]);
        }
    }

    std::uint32_t find(std::uint32_t parent, std::string_view nameKey) const {
        if (slots_.empty()) {
            return absent;
        }
        const std::uint64_t hash = hashOf(parent, nameKey);
        for (std::size_t slot = hash & mask(); slots_[slot].item != absent;
             slot = (slot + 1) & mask()) {
            if (slots_[slot].tag == tagOf(hash) && matches(slots_[slot].item, parent, nameKey)) {
                return slots_[slot].item;
            }
        }
        return absent;
    }

    // The item's number, and whether it is new.
    std::pair<std::uint32_t, bool> insert(std::uint32_t parent, std::string_view nameKey) {
        // Kept at most half full, so a probe ends after a few slots.
        if ((names_.size() + 1) * 2 > slots_.size()) {
            grow();
        }
        const std::uint64_t hash = hashOf(parent, nameKey);
        std::size_t slot = hash & mask();
        for (; slots_[slot].item != absent; slot = (slot + 1) & mask()) {
            if (slots_[slot].tag == tagOf(hash) && matches(slots_[slot].item, parent, nameKey)) {
                return {slots_[slot].item, false};
            }
        }
        if (names_.size() >= absent) {
            throw std::length_error("too many expected items");
        }
        const std::uint32_t item = size();
        slots_[slot] = Slot{tagOf(hash), item};
        names_.push_back(Name{parent, bytes_.size(), nameKey.size()});
        bytes_ += nameKey;
        return {item, true};
    }

private:
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t item = absent;
    };
    struct Name {
        std::uint32_t parent;
        std::size_t offset; // into bytes_
        std::size_t length;
    };

    static std::uint64_t hashOf(std::uint32_t parent, std::string_view nameKey) {
        std::uint64_t hash = std::hash<std::string_view>{}(nameKey);
        hash ^= (parent + 1) * 0x9E3779B97F4A7C15ULL;
        hash ^= hash >> 32;
        hash *= 0xD6E8FEB86659FD93ULL;
        return hash ^ (hash >> 32);
    }
    static std::uint32_t tagOf(std::uint64_t hash) {
        return static_cast<std::uint32_t>(hash >> 32);
    }
    std::size_t mask() const { return slots_.size() - 1; }

    bool matches(std::uint32_t item, std::uint32_t parent, std::string_view nameKey) const {
        return names_[item].parent == parent && nameKeyOf(item) == nameKey;
    }

    void grow() {
        std::vector<Slot> larger(std::max<std::size_t>(64, slots_.size() * 2));
        const std::size_t largerMask = larger.size() - 1;
        for (std::uint32_t item = 0; item < size(); ++item) {
            const std::uint64_t hash = hashOf(names_[item].parent, nameKeyOf(item));
            std::size_t slot = hash & largerMask;
            while (larger[slot].item != absent) {
                slot = (slot + 1) & largerMask;
            }
            larger[slot] = Slot{tagOf(hash), item};
        }
        slots_ = std::move(larger);
    }

    std::vector<Slot> slots_; // a power of two in size
    std::vector<Name> names_;
    std::string bytes_; // every name key, one after the other
};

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

struct Expectations {
    NameIndex folderNames;
    std::vector<ExpectedFolder> folders; // by folder number
    NameIndex fileNames;
    std::vector<ExpectedFile> files; // by file number
    std::size_t foundFiles = 0;
    std::size_t foundFolders = 0;

    explicit Expectations(const std::vector<ArchiveEntry>& entries) {
        folderNames.insert(NameIndex::absent, {});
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
            pieces.push_back(folderNames.nameKeyOf(parent));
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
                missing.push_back(keyOf(fileNames.parentOf(file), fileNames.nameKeyOf(file)));
            }
        }
        for (std::uint32_t folder = rootFolder + 1; folder < folders.size(); ++folder) {
            if (!folders[folder].found) {
                missing.push_back(
                    keyOf(folderNames.parentOf(folder), folderNames.nameKeyOf(folder)));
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

// A subfolder met while reading its parent, to be read later. Its identity is kept so that the
// folder opened by name is proved to be the one that was checked.
struct PendingFolder {
    std::string name;
    std::uint32_t folder = rootFolder; // its number among the expected folders
    dev_t device = 0;
    ino_t inode = 0;
};

// One folder on the path from the root to the folder being read.
struct Level {
    FileDescriptor descriptor; // may be given up for a shallow level; see recentLevels
    std::string name;          // within its parent; empty for the root
    std::uint32_t folder = rootFolder;
    dev_t device = 0;
    ino_t inode = 0;
    std::size_t relativeLength = 0;     // its relative path is the first bytes of the walk's one
    std::vector<PendingFolder> pending; // read last-met first, which makes the walk depth-first
};

class TreeWalk {
public:
    TreeWalk(const std::filesystem::path& root, Expectations& expectations,
             const ArchiveProcessRunner* runner)
        : root_(root), expectations_(expectations), runner_(runner) {}

    void run() {
        FileDescriptor rootDescriptor(::open(root_.c_str(), folderOpenFlags));
        if (!rootDescriptor) {
            throwSystemError(errno, "open " + root_.string());
        }
        levels_.reserve(64);
        levels_.emplace_back().descriptor = std::move(rootDescriptor);
        readTopFolder();
        while (!levels_.empty()) {
            Level& level = levels_.back();
            if (level.pending.empty()) {
                levels_.pop_back();
                continue;
            }
            PendingFolder child = std::move(level.pending.back());
            level.pending.pop_back();
            enter(std::move(child));
            readTopFolder();
        }
    }

private:
    std::string shown(std::size_t relativeLength) const {
        return (root_ / relative_.substr(0, relativeLength)).string();
    }

    FileDescriptor openFolder(int parent, const std::string& name, dev_t device, ino_t inode,
                              std::size_t relativeLength) const {
        FileDescriptor folder(::openat(parent, name.c_str(), folderOpenFlags));
        if (!folder) {
            throwSystemError(errno, "openat " + shown(relativeLength));
        }
        struct stat status {};
        if (::fstat(folder.get(), &status) != 0) {
            throwSystemError(errno, "fstat " + shown(relativeLength));
        }
        if (status.st_dev != device || status.st_ino != inode) {
            throwSystemError(ESTALE, "folder replaced during validation: " + shown(relativeLength));
        }
        return folder;
    }

    // The descriptor of the folder at `depth` on the current path, re-opened from the nearest
    // open ancestor when it was given up. Every level re-opened on the way keeps its descriptor.
    int descriptorAt(std::size_t depth) {
        std::size_t open = depth;
        while (!levels_[open].descriptor) {
            --open; // the root's descriptor is never given up
        }
        for (std::size_t index = open + 1; index <= depth; ++index) {
            Level& level = levels_[index];
            level.descriptor = openFolder(levels_[index - 1].descriptor.get(), level.name,
                                          level.device, level.inode, level.relativeLength);
        }
        return levels_[depth].descriptor.get();
    }

    void enter(PendingFolder child) {
        const std::size_t parentDepth = levels_.size() - 1;
        const int parent = descriptorAt(parentDepth);
        relative_.resize(levels_[parentDepth].relativeLength);
        if (!relative_.empty()) {
            relative_ += '/';
        }
        relative_ += child.name;

        Level level;
        level.descriptor =
            openFolder(parent, child.name, child.device, child.inode, relative_.size());
        level.name = std::move(child.name);
        level.folder = child.folder;
        level.device = child.device;
        level.inode = child.inode;
        level.relativeLength = relative_.size();
        levels_.push_back(std::move(level));

        const std::size_t depth = levels_.size() - 1;
        if (depth >= recentLevels && (depth - recentLevels) % checkpointLevels != 0) {
            levels_[depth - recentLevels].descriptor.reset();
        }
    }

    // Reads the deepest folder on the path, checking every record and noting its subfolders.
    void readTopFolder() {
        Level& level = levels_.back();
        // The stream gets its own descriptor: the level's one outlives the stream, to open the
        // subfolders after the whole folder has been read.
        FileDescriptor streamDescriptor(::fcntl(level.descriptor.get(), F_DUPFD_CLOEXEC, 0));
        if (!streamDescriptor) {
            throwSystemError(errno, "fcntl " + shown(level.relativeLength));
        }
        DirectoryStream directory(::fdopendir(streamDescriptor.get()));
        if (!directory) {
            throwSystemError(errno, "fdopendir " + shown(level.relativeLength));
        }
        streamDescriptor.release();
        const int folder = ::dirfd(directory.get());

        while (true) {
            errno = 0;
            const dirent* record = ::readdir(directory.get());
            if (record == nullptr) {
                if (errno != 0) {
                    throwSystemError(errno, "readdir " + shown(level.relativeLength));
                }
                return;
            }
            if (runner_ != nullptr) {
                runner_->throwIfCancelled();
            }
            const std::string_view name(record->d_name);
            if (!UnicodeText::isValidUtf8(name)) {
                refuse(ArchivePathSafety::invalidUtf8NameMessage);
            }
            if (name == "." || name == "..") {
                continue;
            }
            if (++entriesSeen_ > ArchivePathSafety::maximumExtractedEntries) {
                refuse(ArchivePathSafety::tooManyExtractedEntriesMessage);
            }

            relative_.resize(level.relativeLength);
            if (!relative_.empty()) {
                relative_ += '/';
            }
            relative_ += name;
            // The folder's own path has passed, so checking the name and the total length is
            // checking the whole relative path, without reading it again at every depth.
            ArchivePathSafety::validate(name);
            if (relative_.size() > ArchivePathSafety::maximumPathBytes) {
                refuse(ArchivePathSafety::unsafePathMessage);
            }
            nameKey_ = UnicodeText::caseFoldedKey(name);
            expectations_.fileNames.prefetch(level.folder, nameKey_);
            expectations_.folderNames.prefetch(level.folder, nameKey_);

            struct stat status {};
            if (::fstatat(folder, record->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                throwSystemError(errno, "fstatat " + shown(relative_.size()));
            }
            if (S_ISDIR(status.st_mode)) {
                level.pending.push_back(PendingFolder{std::string(name), checkFolder(level.folder),
                                                      status.st_dev, status.st_ino});
            } else if (S_ISREG(status.st_mode)) {
                checkFile(level.folder, status);
            } else {
                refuse(ArchivePathSafety::specialFileMessage);
            }
        }
    }

    // The folder's number among the expected folders.
    std::uint32_t checkFolder(std::uint32_t parent) {
        const std::uint32_t number = expectations_.folderNames.find(parent, nameKey_);
        if (number == NameIndex::absent) {
            refuse(ArchivePathSafety::folderMismatchMessage, relative_);
        }
        ExpectedFolder& expected = expectations_.folders[number];
        if (expected.found) {
            refuse(ArchivePathSafety::folderMismatchMessage, relative_);
        }
        expected.found = true;
        ++expectations_.foundFolders;
        if (!sameInNFC(expected.listedPath, relative_)) {
            refuse(ArchivePathSafety::folderMismatchMessage, relative_);
        }
        return number;
    }

    void checkFile(std::uint32_t parent, const struct stat& status) {
        const std::uint32_t number = expectations_.fileNames.find(parent, nameKey_);
        if (number == NameIndex::absent || expectations_.files[number].found) {
            refuse(ArchivePathSafety::fileMismatchMessage);
        }
        expectations_.files[number].found = true;
        ++expectations_.foundFiles;
        const ArchiveEntry& entry = *expectations_.files[number].entry;
        // A second link would let a later write through one name change what the other shows.
        if (!sameInNFC(entry.path, relative_) || status.st_size < 0 ||
            static_cast<std::uint64_t>(status.st_size) != entry.size || status.st_nlink != 1) {
            refuse(ArchivePathSafety::fileMismatchMessage);
        }
    }

    const std::filesystem::path& root_;
    Expectations& expectations_;
    const ArchiveProcessRunner* runner_;
    std::vector<Level> levels_;
    // The relative path of the record or folder at hand; each level's path is a prefix of it.
    std::string relative_;
    std::string nameKey_;
    std::size_t entriesSeen_ = 0;
};

} // namespace

void ArchivePathSafety::validateExtractedTree(const std::filesystem::path& root,
                                              const std::vector<ArchiveEntry>& expected,
                                              const ArchiveProcessRunner* runner) {
    Expectations expectations(expected);
    TreeWalk(root, expectations, runner).run();
    // Everything found was matched on the way, so any difference left is something missing.
    if (!expectations.complete()) {
        refuse(missingEntriesMessage, expectations.missingKeys());
    }
}

} // namespace corvid
