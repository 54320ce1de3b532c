/*
 * Counts what a selection holds by walking each root through a FolderChain of open folder
 * descriptors: entries are stat'ed without following links, and anything that is neither a regular
 * file nor a folder is skipped. measure runs one Walk over the roots in order and keeps its totals
 * in one SourceMeasurement. Each regular file is added to the Share for its device, as copied or
 * clonable, and the first clonable file of each device is kept open as a sample. copyBytes later
 * turns these totals into a block-rounded size, leaving out the clonable files whose sample can
 * share extents with a given folder.
 */
#include "core/SourceMeasurement.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/ArchiveLimits.hpp"
#include "core/ArchiveSourceCopier.hpp"
#include "core/CancellationToken.hpp"
#include "core/FolderChain.hpp"
#include "core/Platform.hpp"

namespace corvid {
namespace fs = std::filesystem;

namespace {

// Recursive walker that adds into the caller's SourceMeasurement; it holds no totals of its own.
class Walk {
public:
    Walk(SourceMeasurement& result, const CancellationToken& cancellation)
        : result_(result), cancellation_(cancellation) {}

    // False once a bound was passed: the walk stops there.
    bool root(const fs::path& item) {
        const fs::path parent = item.parent_path();
        FolderChain folders(FolderChain::openFolder(parent), parent.string());
        const std::string name = item.filename().string();
        return node(folders, name, name.size());
    }

private:
    // `pathBytes` is this entry's path length from the root's name down, counted in bytes.
    bool node(FolderChain& folders, const std::string& name, std::size_t pathBytes) {
        cancellation_.throwIfCancelled();
        if (ArchiveSourceCopier::isForeignMetadataName(name)) {
            return true;
        }
        struct stat info {};
        // AT_SYMLINK_NOFOLLOW stats a link itself, so a link is skipped below rather than counted
        // as its target.
        if (::fstatat(folders.deepest(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            platform::throwErrno("fstatat " + folders.shown(name));
        }
        if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
            return true;
        }
        // The entry is counted before the bounds are checked, so the item that passes a bound is
        // still in the totals.
        result_.pathBytes += pathBytes;
        if (S_ISREG(info.st_mode)) {
            file(folders, name, info);
        } else {
            ++result_.folders;
        }
        // The check comes after each file or folder is counted, so the walk stops at the first
        // item that passes either bound.
        if (result_.items() > ArchiveLimits::maximumEntries ||
            result_.bytes > ArchiveLimits::maximumTotalSize) {
            result_.complete = false;
            return false;
        }
        if (!S_ISDIR(info.st_mode)) {
            return true;
        }
        // The chain descends before reading, so the stream below lists this folder.
        folders.enter(name, info.st_dev, info.st_ino);
        // Every name is read first and the stream is closed before recursion, so open streams do
        // not pile up with depth.
        std::vector<std::string> children;
        {
            platform::DirectoryStream stream(folders.deepest(), folders.shown());
            while (const std::optional<std::string_view> child = stream.next()) {
                children.emplace_back(*child);
            }
        }
        for (const std::string& child : children) {
            // One byte for the separator: under root "a" (1 byte), child "bc" gives 1 + 1 + 2 = 4,
            // the length of "a/bc".
            if (!node(folders, child, pathBytes + 1 + child.size())) {
                // No leave() here: a false result ends the whole walk, and measure stops on it.
                return false;
            }
        }
        folders.leave();
        return true;
    }

    void file(FolderChain& folders, const std::string& name, const struct stat& info) {
        // A negative st_size is counted as 0.
        const auto size = static_cast<std::uint64_t>(std::max<off_t>(0, info.st_size));
        ++result_.files;
        result_.bytes += size;
        SourceMeasurement::Share& share = shareOf(static_cast<std::uint64_t>(info.st_dev));
        // Files below the threshold are copied byte by byte, so a reflink would save nothing on
        // them.
        if (size < ArchiveSourceCopier::smallestClonedFile) {
            share.copiedBytes += size;
            ++share.copiedFiles;
            return;
        }
        share.clonableBytes += size;
        ++share.clonableFiles;
        if (!share.sample) {
            // Only ever asked whether it can share extents; a FIFO put in its place cannot stall
            // the open.
            share.sample.reset(::openat(folders.deepest(), name.c_str(),
                                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        }
    }

    // Linear search over shares; a new device gets a zeroed Share with this device number.
    SourceMeasurement::Share& shareOf(std::uint64_t device) {
        for (SourceMeasurement::Share& share : result_.shares) {
            if (share.device == device) {
                return share;
            }
        }
        result_.shares.emplace_back();
        result_.shares.back().device = device;
        return result_.shares.back();
    }

    SourceMeasurement& result_;
    const CancellationToken& cancellation_;
};

} // namespace

// Roots after the one that passed a bound are not walked, and complete stays false.
SourceMeasurement SourceMeasurement::measure(const std::vector<fs::path>& roots,
                                             const CancellationToken& cancellation) {
    SourceMeasurement result;
    Walk walk(result, cancellation);
    for (const fs::path& root : roots) {
        if (!walk.root(root)) {
            break;
        }
    }
    return result;
}

std::uint64_t SourceMeasurement::copyBytes(std::uint64_t blockSize, int folder) const {
    // A block size of 0 is treated as 1.
    const std::uint64_t block = std::max<std::uint64_t>(1, blockSize);
    // Every count and size is bounded by the selection's limits: no sum can wrap.
    std::uint64_t total = folders * block;
    for (const Share& share : shares) {
        total += share.copiedBytes + share.copiedFiles * block;
        const bool shared =
            folder >= 0 && share.sample && platform::canShareExtents(share.sample.get(), folder);
        if (!shared) {
            total += share.clonableBytes + share.clonableFiles * block;
        }
    }
    return total;
}

} // namespace corvid
