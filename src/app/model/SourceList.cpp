/*
 * Keeps the sources for a new archive in order, one per location, each with an access held in a
 * map keyed by path. FolderMeasurements counts sizes elsewhere and reports back through its
 * measured signal to applyMeasurement. That call updates the entry and emits sizesChanged. Every
 * removal ends with stopMeasuringRemoved, so counts for entries no longer listed stop.
 */
#include "app/model/SourceList.hpp"

#include <algorithm>
#include <limits>

namespace corvid::app {
namespace fs = std::filesystem;

SourceList::SourceList(QObject* parent) : QObject(parent) {
    // Counting results come back only through this connection, keyed by the source's id.
    connect(&measurements_, &FolderMeasurements::measured, this, &SourceList::applyMeasurement);
}

std::vector<fs::path> SourceList::paths() const {
    std::vector<fs::path> paths;
    for (const SourceFile& source : items_) {
        paths.push_back(source.path);
    }
    return paths;
}

std::uint64_t SourceList::size() const {
    constexpr auto maximum = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t total = 0;
    for (const SourceFile& source : items_) {
        // Sources whose size is not known yet add nothing.
        if (source.size) {
            // The sum is clamped to the largest value: with total at max-10 and a size of 20, 20 >
            // 10, so total becomes max instead of wrapping.
            total = *source.size > maximum - total ? maximum : total + *source.size;
        }
    }
    return total;
}

bool SourceList::isMeasuring() const {
    return std::any_of(items_.begin(), items_.end(),
                       [](const SourceFile& source) { return source.isMeasuring; });
}

bool SourceList::isSizeLowerBound() const {
    return std::any_of(items_.begin(), items_.end(),
                       [](const SourceFile& source) { return source.isSizeLowerBound; });
}

void SourceList::add(const QList<QUrl>& urls) {
    // The set starts with the listed paths, so an address already listed, or repeated within urls,
    // is skipped. The first occurrence wins.
    std::set<fs::path> present;
    for (const SourceFile& source : items_) {
        present.insert(source.path);
    }
    for (const QUrl& url : urls) {
        const std::optional<fs::path> path = localPath(url);
        if (!path || !present.insert(*path).second) {
            continue;
        }
        access_[*path] = std::make_unique<SecurityScopedAccess>(
            std::vector<fs::path>{url.toLocalFile().toStdString()});
        items_.emplace_back(*path);
        // Only entries that start out measuring are sent to be counted.
        if (items_.back().isMeasuring) {
            measurements_.measure(items_.back().id, items_.back().path);
        }
    }
}

void SourceList::removeSelected() {
    std::erase_if(items_, [this](const SourceFile& source) {
        if (!selection_.contains(source.id)) {
            return false;
        }
        // Erasing the map entry destroys its access, which releases the held paths along with the
        // row.
        access_.erase(source.path);
        return true;
    });
    selection_.clear();
    // Ids that are gone are dropped from the running counts after the erase.
    stopMeasuringRemoved();
}

void SourceList::clear() {
    items_.clear();
    access_.clear();
    selection_.clear();
    stopMeasuringRemoved();
}

void SourceList::applyMeasurement(const QUuid& id, std::optional<std::uint64_t> bytes,
                                  bool complete) {
    const auto source = std::find_if(items_.begin(), items_.end(),
                                     [&id](const SourceFile& item) { return item.id == id; });
    // A result for a source removed in the meantime is ignored.
    if (source == items_.end()) {
        return;
    }
    source->size = bytes;
    source->isMeasuring = false;
    // The bound is set only for a known size from an unfinished count. An unknown size is shown
    // blank, not as a bound.
    source->isSizeLowerBound = bytes.has_value() && !complete;
    emit sizesChanged();
}

void SourceList::stopMeasuringRemoved() {
    std::set<QUuid> listed;
    for (const SourceFile& source : items_) {
        listed.insert(source.id);
    }
    measurements_.keepOnly(listed);
}

} // namespace corvid::app
