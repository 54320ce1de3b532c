#include "core/InPlaceArchivePlan.hpp"

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>

#include <sys/stat.h>

#include "core/ArchiveModels.hpp"
#include "core/ArchiveStaging.hpp"
#include "core/Platform.hpp"
#include "core/UnicodeText.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;

using platform::throwErrno;

[[noreturn]] void refuse(std::string_view message) {
    throw ArchiveEngineError(std::string(message));
}

fs::path resolved(const fs::path& location) {
    std::optional<fs::path> result = platform::realPath(location);
    if (!result) {
        throwErrno("realpath " + location.string());
    }
    return std::move(*result);
}

// Names on Linux are bytes; only text that is UTF-8 has a composed form to bring it to.
std::string composedName(std::string name) {
    if (name.empty()) {
        return std::string(InPlaceArchivePlan::fallbackBaseName);
    }
    return UnicodeText::isValidUtf8(name) ? UnicodeText::nfc(name) : name;
}

} // namespace

InPlaceArchivePlan InPlaceArchivePlan::make(const std::vector<fs::path>& sources) {
    if (sources.empty()) {
        refuse(nothingSelectedMessage);
    }
    for (const fs::path& source : sources) {
        if (source.empty() || !source.is_absolute()) {
            refuse(nothingSelectedMessage);
        }
    }

    InPlaceArchivePlan plan;
    std::unordered_set<std::string> taken;
    std::optional<fs::path> commonFolder;
    std::string baseName;
    for (const fs::path& source : sources) {
        const fs::path location = ArchiveStaging::standardized(source);
        struct stat info {};
        if (::lstat(location.c_str(), &info) != 0) {
            throwErrno("lstat " + location.string());
        }
        // A selected link is refused rather than followed: the user would get an archive of
        // something other than what they picked.
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
            throw ArchiveEngineError(std::string(notFileOrFolderMessage) +
                                     location.filename().string());
        }
        fs::path item = resolved(location);
        if (!taken.insert(item.string()).second) {
            continue;
        }
        const fs::path folder = item.parent_path();
        if (!commonFolder) {
            commonFolder = folder;
            baseName = S_ISDIR(info.st_mode) ? item.filename().string() : item.stem().string();
        } else if (folder != *commonFolder) {
            // The archive has one place to go; items from elsewhere are added in the main window.
            refuse(differentFoldersMessage);
        }
        plan.sources.push_back(std::move(item));
    }
    if (!commonFolder) {
        refuse(nothingSelectedMessage);
    }

    baseName = composedName(std::move(baseName));
    for (int n = 0; n < maximumCandidates; ++n) {
        const std::string name =
            n == 0 ? baseName + ".zip" : baseName + " (" + std::to_string(n + 1) + ").zip";
        const fs::path candidate = *commonFolder / name;
        struct stat info {};
        // Any item takes the name, a dangling link included.
        if (::lstat(candidate.c_str(), &info) == 0) {
            continue;
        }
        if (errno != ENOENT) {
            throwErrno("lstat " + candidate.string());
        }
        plan.destination = candidate;
        return plan;
    }
    refuse(tooManyNamesMessage);
}

} // namespace corvid
