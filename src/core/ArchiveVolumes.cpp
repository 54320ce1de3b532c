#include "core/ArchiveVolumes.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/ArchiveModels.hpp"
#include "core/EngineReport.hpp"
#include "core/UnicodeText.hpp"

namespace corvid {
namespace fs = std::filesystem;

namespace {

// A volume of the set is not there: the sentence names it, and so does the failure for a front
// that offers what to do.
[[noreturn]] void refuseMissing(std::string_view name) {
    throw ArchiveEngineError(ArchiveEngineError::Reason::missingVolume,
                             filledMessage(ArchiveVolumes::missingVolumeMessage, {name}), {},
                             {std::string(name)});
}

// The number a volume suffix spells, when it is written the way archivers write it: digits only,
// zero-padded to `width`, never zero ("001", "z01"; "1000" after "999").
std::optional<std::size_t> volumeNumber(std::string_view digits, std::size_t width) {
    if (digits.size() < width || digits.size() > 6) {
        return std::nullopt;
    }
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value == 0) {
        return std::nullopt;
    }
    if (digits.size() > width && digits.front() == '0') {
        return std::nullopt;
    }
    return value;
}

std::string padded(std::size_t value, std::size_t width) {
    std::string digits = std::to_string(value);
    if (digits.size() < width) {
        digits.insert(0, width - digits.size(), '0');
    }
    return digits;
}

// A volume as it is found: absent, or opened and held, never through a link (a volume must itself
// be a regular file in the archive's folder).
struct Found {
    std::optional<HeldFile> file;
    bool absent() const { return !file; }
    bool regular() const { return file && file->isRegular(); }
};

Found find(const std::shared_ptr<const HeldFile::Folder>& folder, const std::string& name) {
    return Found{HeldFile::openIn(folder, name)};
}

// Volumes 1, 2, ... as `nameOf` names them in `folder`. A volume after a missing one names the
// missing one; one past `limit` is one too many.
template <typename NameOf>
std::vector<HeldFile> numberedVolumes(const std::shared_ptr<const HeldFile::Folder>& folder,
                                      NameOf nameOf, std::size_t limit) {
    std::vector<HeldFile> found;
    std::optional<std::string> firstMissing;
    for (std::size_t number = 1; number <= limit + 1; ++number) {
        const std::string name = nameOf(number);
        Found volume = find(folder, name);
        if (volume.absent()) {
            if (!firstMissing) {
                firstMissing = name;
            }
            continue;
        }
        if (firstMissing) {
            refuseMissing(*firstMissing);
        }
        if (!volume.regular()) {
            refuse(filledMessage(ArchiveVolumes::irregularVolumeMessage, {name}));
        }
        if (number > limit) {
            refuse(ArchiveVolumes::tooManyVolumesMessage);
        }
        found.push_back(std::move(*volume.file));
    }
    return found;
}

} // namespace

ArchiveVolumes ArchiveVolumes::of(const fs::path& archive) {
    ArchiveVolumes volumes;
    const std::shared_ptr<const HeldFile::Folder> folder =
        HeldFile::openFolder(archive.parent_path());
    const std::string name = archive.filename().string();
    Found named = find(folder, name);
    // The archive itself was checked by its path a moment ago: anything else there now came in
    // its place since.
    if (!named.regular()) {
        refuse(HeldFile::changedMessage);
    }
    volumes.opened_ = archive;
    volumes.files_ = {archive};
    volumes.held_.push_back(std::move(*named.file));
    volumes.name_ = name;

    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return volumes;
    }
    const std::string base = name.substr(0, dot);
    const std::string_view suffix = std::string_view(name).substr(dot + 1);

    // "name.7z.001", "name.zip.001": pieces cut from one file, opened from the first.
    if (volumeNumber(suffix, 3)) {
        volumes.kind_ = Kind::numbered;
        volumes.base_ = base;
        volumes.split_ = true;
        volumes.held_ = numberedVolumes(
            folder, [&base](std::size_t number) { return base + "." + padded(number, 3); },
            maximumVolumes);
        volumes.name_ = base;
        volumes.collectPaths();
        return volumes;
    }

    // "name.z01", "name.z02", ..., "name.zip": a ZIP written across volumes, whose directory is
    // in the last one, the one the engine opens.
    std::string zipEnding;
    if (suffix == "zip" || suffix == "ZIP") {
        zipEnding = "." + std::string(suffix);
        const char letter = suffix.front();
        if (find(folder, base + "." + letter + "01").absent()) {
            return volumes;
        }
    } else if ((suffix.starts_with('z') || suffix.starts_with('Z')) &&
               volumeNumber(suffix.substr(1), 2)) {
        zipEnding = suffix.front() == 'Z' ? ".ZIP" : ".zip";
    } else {
        return volumes;
    }
    const char letter = zipEnding[1];
    const std::string last = base + zipEnding;
    Found lastVolume = find(folder, last);
    if (lastVolume.absent()) {
        refuseMissing(last);
    }
    if (!lastVolume.regular()) {
        refuse(filledMessage(irregularVolumeMessage, {last}));
    }
    volumes.kind_ = Kind::zip;
    volumes.base_ = base;
    volumes.zipEnding_ = zipEnding;
    volumes.split_ = true;
    volumes.held_ = numberedVolumes(
        folder,
        [&base, letter](std::size_t number) {
            return base + "." + letter + padded(number, 2);
        },
        maximumVolumes - 1);
    volumes.held_.push_back(std::move(*lastVolume.file));
    volumes.name_ = last;
    volumes.collectPaths();
    return volumes;
}

void ArchiveVolumes::collectPaths() {
    files_.clear();
    for (const HeldFile& file : held_) {
        files_.push_back(file.path());
    }
    opened_ = heldOpened().path();
}

std::string ArchiveVolumes::nextVolumeName() const {
    if (kind_ == Kind::numbered) {
        return base_ + "." + padded(files_.size() + 1, 3);
    }
    // The numbered volumes come before the ".zip" one.
    return base_ + "." + zipEnding_[1] + padded(files_.size(), 2);
}

void ArchiveVolumes::checkListedCount(std::optional<std::uint64_t> listed) const {
    if (!listed || *listed == files_.size()) {
        return;
    }
    // Every volume up to the last one found is there, so the first one missing comes next.
    if (split_ && *listed > files_.size()) {
        refuseMissing(nextVolumeName());
    }
    refuse(volumeCountMessage);
}

void ArchiveVolumes::explainUnopened(const EngineRunFailure& failure) const {
    using Statement = EngineReport::Statement;
    const EngineReport report(failure.report(), failure.archive());
    const EngineReport header = EngineReport::ofListingHeader(failure.standardOutputTail());
    const EngineReport::Line* missing = report.first(Statement::missingVolume);
    if (missing == nullptr) {
        missing = header.first(Statement::missingVolume);
    }
    if (!split_) {
        // Named by the engine: shown only when it is a sibling of this archive by its name.
        const std::size_t dot = name_.rfind('.');
        const std::string stem = dot == std::string::npos ? name_ : name_.substr(0, dot + 1);
        const auto isControl = [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        };
        if (missing != nullptr && missing->entry.size() <= 255 &&
            missing->entry.starts_with(stem) && missing->entry.find('/') == std::string_view::npos &&
            UnicodeText::isValidUtf8(missing->entry) &&
            std::none_of(missing->entry.begin(), missing->entry.end(), isControl)) {
            refuseMissing(missing->entry);
        }
        return;
    }
    const auto says = [&](Statement statement) {
        return report.says(statement) || header.says(statement);
    };
    if (missing != nullptr || says(Statement::archiveTruncated) ||
        says(Statement::archiveNotOpened)) {
        refuse(filledMessage(incompleteSetMessage, {nextVolumeName()}));
    }
}

} // namespace corvid
