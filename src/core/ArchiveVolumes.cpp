#include "core/ArchiveVolumes.hpp"

#include <array>
#include <cerrno>
#include <charconv>

#include <sys/stat.h>

#include "core/ArchiveModels.hpp"
#include "core/Platform.hpp"

namespace corvid {
namespace fs = std::filesystem;

namespace {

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

enum class Presence { absent, regular, other };

// Never through a link: a volume must itself be a regular file in the archive's folder.
Presence presence(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return Presence::absent;
        }
        platform::throwErrno("lstat " + path.string());
    }
    return S_ISREG(status.st_mode) ? Presence::regular : Presence::other;
}

// Volumes 1, 2, ... as `nameOf` names them in `folder`. A volume after a missing one names the
// missing one; one past `limit` is one too many.
template <typename NameOf>
std::vector<fs::path> numberedVolumes(const fs::path& folder, NameOf nameOf, std::size_t limit) {
    std::vector<fs::path> found;
    std::optional<std::string> firstMissing;
    for (std::size_t number = 1; number <= limit + 1; ++number) {
        const std::string name = nameOf(number);
        const Presence state = presence(folder / name);
        if (state == Presence::absent) {
            if (!firstMissing) {
                firstMissing = name;
            }
            continue;
        }
        if (firstMissing) {
            refuse(filledMessage(ArchiveVolumes::missingVolumeMessage, {*firstMissing}));
        }
        if (state == Presence::other) {
            refuse(filledMessage(ArchiveVolumes::irregularVolumeMessage, {name}));
        }
        if (number > limit) {
            refuse(ArchiveVolumes::tooManyVolumesMessage);
        }
        found.push_back(folder / name);
    }
    return found;
}

} // namespace

ArchiveVolumes ArchiveVolumes::of(const fs::path& archive) {
    ArchiveVolumes volumes;
    const fs::path folder = archive.parent_path();
    const std::string name = archive.filename().string();
    volumes.opened_ = archive;
    volumes.files_ = {archive};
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
        volumes.files_ = numberedVolumes(
            folder, [&base](std::size_t number) { return base + "." + padded(number, 3); },
            maximumVolumes);
        volumes.opened_ = volumes.files_.front();
        volumes.name_ = base;
        return volumes;
    }

    // "name.z01", "name.z02", ..., "name.zip": a ZIP written across volumes, whose directory is
    // in the last one, the one the engine opens.
    std::string zipEnding;
    if (suffix == "zip" || suffix == "ZIP") {
        zipEnding = "." + std::string(suffix);
        const char letter = suffix.front();
        if (presence(folder / (base + "." + letter + "01")) == Presence::absent) {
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
    const Presence lastState = presence(folder / last);
    if (lastState == Presence::absent) {
        refuse(filledMessage(missingVolumeMessage, {last}));
    }
    if (lastState == Presence::other) {
        refuse(filledMessage(irregularVolumeMessage, {last}));
    }
    volumes.kind_ = Kind::zip;
    volumes.base_ = base;
    volumes.zipEnding_ = zipEnding;
    volumes.split_ = true;
    volumes.files_ = numberedVolumes(
        folder,
        [&base, letter](std::size_t number) {
            return base + "." + letter + padded(number, 2);
        },
        maximumVolumes - 1);
    volumes.files_.push_back(folder / last);
    volumes.opened_ = volumes.files_.back();
    volumes.name_ = last;
    return volumes;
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
        refuse(filledMessage(missingVolumeMessage, {nextVolumeName()}));
    }
    refuse(volumeCountMessage);
}

void ArchiveVolumes::explainUnopened(std::string_view engineReport) const {
    if (!split_) {
        return;
    }
    constexpr std::array<std::string_view, 3> runOut{"Missing volume", "Unexpected end of archive",
                                                     "Cannot open the file as"};
    for (const std::string_view words : runOut) {
        if (engineReport.find(words) != std::string_view::npos) {
            refuse(filledMessage(incompleteSetMessage, {nextVolumeName()}));
        }
    }
}

} // namespace corvid
