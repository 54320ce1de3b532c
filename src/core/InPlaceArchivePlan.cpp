#include "core/InPlaceArchivePlan.hpp"

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>

#include <sys/stat.h>

#include "core/ArchiveModels.hpp"
#include "core/FailureExplanation.hpp"
#include "core/FileLocation.hpp"
#include "core/KeyedHash.hpp"
#include "core/NumberedName.hpp"
#include "core/Platform.hpp"
#include "core/UnicodeText.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;

using platform::throwErrno;

} // namespace

std::string InPlaceArchivePlan::baseName(const fs::path& item, bool isFolder) {
    const std::string name = isFolder ? item.filename().string() : item.stem().string();
    if (name.empty()) {
        return std::string(fallbackBaseName);
    }
    // Names on Linux are bytes; only text that is UTF-8 has a composed form to bring it to.
    return UnicodeText::isValidUtf8(name) ? UnicodeText::nfc(name) : name;
}

InPlaceArchivePlan InPlaceArchivePlan::make(const std::vector<fs::path>& sources) {
    try {
        return makeUnexplained(sources);
    } catch (const std::system_error& error) {
        // A selected item that went away or cannot be read: said about that item, in Korean.
        throw FailureExplanation::forSystemError(error, FailureSubject{std::nullopt, std::nullopt,
                                                                       sources});
    }
}

InPlaceArchivePlan InPlaceArchivePlan::makeUnexplained(const std::vector<fs::path>& sources) {
    if (sources.empty()) {
        refuse(nothingSelectedMessage);
    }
    for (const fs::path& source : sources) {
        if (source.empty() || !source.is_absolute()) {
            refuse(nothingSelectedMessage);
        }
    }

    InPlaceArchivePlan plan;
    std::unordered_set<std::string, KeyedHash, std::equal_to<>> taken;
    std::optional<fs::path> commonFolder;
    std::string name;
    for (const fs::path& source : sources) {
        FileLocation::Selection selection = FileLocation::selected(source, notFileOrFolderMessage);
        fs::path item = std::move(selection.path);
        if (!taken.insert(item.string()).second) {
            continue;
        }
        const fs::path folder = item.parent_path();
        if (!commonFolder) {
            commonFolder = folder;
            name = baseName(item, selection.isDirectory);
        } else if (folder != *commonFolder) {
            // The archive has one place to go; items from elsewhere are added in the main window.
            refuse(differentFoldersMessage);
        }
        plan.sources.push_back(std::move(item));
    }
    if (!commonFolder) {
        refuse(nothingSelectedMessage);
    }

    const std::optional<std::string> free =
        NumberedName::firstTaken(name, ".zip", [&](const std::string& candidate) {
            struct stat info {};
            // Any item takes the name, a dangling link included.
            if (::lstat((*commonFolder / candidate).c_str(), &info) == 0) {
                return false;
            }
            if (errno != ENOENT) {
                throwErrno("lstat " + (*commonFolder / candidate).string());
            }
            return true;
        });
    if (!free) {
        refuse(tooManyNamesMessage);
    }
    plan.destination = *commonFolder / *free;
    return plan;
}

} // namespace corvid
