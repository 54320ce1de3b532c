/*
 * Turns the paths an operation is given into absolute, normalized forms, and tells what a person
 * picked without ever following a final link. standardized is the base form that resolved and
 * selected build on. resolved then follows every link through platform::realPath. selected reads
 * the item itself with lstat and resolves only its parent folders.
 */
#include "core/FileLocation.hpp"

#include <optional>
#include <system_error>

#include <sys/stat.h>

#include "core/ArchiveModels.hpp"
#include "core/Platform.hpp"

namespace corvid {
namespace fs = std::filesystem;

fs::path FileLocation::standardized(const fs::path& path) {
    std::error_code error;
    // When the working folder cannot be read, the error is set and the given path is normalized
    // unchanged, so the result may stay relative.
    const fs::path absolute = path.is_absolute() ? path : fs::absolute(path, error);
    fs::path normal = (error ? path : absolute).lexically_normal();
    // A trailing separator survives lexically_normal as an empty filename: "/a/b/" becomes "/a/b".
    // The root "/" has no relative path and is kept whole.
    if (normal.has_relative_path() && normal.filename().empty()) {
        normal = normal.parent_path();
    }
    return normal;
}

fs::path FileLocation::resolved(const fs::path& path) {
    const fs::path location = standardized(path);
    return platform::realPath(location).value_or(location);
}

fs::path FileLocation::withResolvedParent(const fs::path& path) {
    const fs::path parent = path.parent_path();
    const std::optional<fs::path> resolvedParent = platform::realPath(parent);
    if (!resolvedParent) {
        platform::throwErrno("realpath " + parent.string());
    }
    return *resolvedParent / path.filename();
}

bool FileLocation::exists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

FileLocation::Selection FileLocation::selected(const fs::path& path, std::string_view refusal) {
    const fs::path location = standardized(path);
    struct stat info {};
    if (::lstat(location.c_str(), &info) != 0) {
        platform::throwErrno("lstat " + location.string());
    }
    // A link, FIFO, device or socket stops here, before any parent is resolved.
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        refuse(refusal, location.filename().string());
    }
    return {withResolvedParent(location), S_ISDIR(info.st_mode)};
}

} // namespace corvid
