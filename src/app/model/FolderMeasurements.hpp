// The counts of folder sources, off the main thread: two at once, so that a large folder does not
// hold up the rest, each stoppable. A count's result reaches the main thread as a signal while
// this object exists; destroying it stops every count and waits for them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <QObject>
#include <QThreadPool>
#include <QUuid>

#include "core/CancellationToken.hpp"

namespace corvid::app {

class FolderMeasurements : public QObject {
    Q_OBJECT

public:
    explicit FolderMeasurements(QObject* parent = nullptr);
    ~FolderMeasurements() override;
    FolderMeasurements(const FolderMeasurements&) = delete;
    FolderMeasurements& operator=(const FolderMeasurements&) = delete;

    // Counts what an archive of `folder` would hold, for the source `source`.
    void measure(const QUuid& source, const std::filesystem::path& folder);
    // Stops the counts of every source not in `listed`; theirs are never reported.
    void keepOnly(const std::set<QUuid>& listed);

signals:
    // The count of `source` ended: its bytes (none when the folder could not be read), and
    // whether the count is whole rather than a lower bound.
    void measured(const QUuid& source, std::optional<std::uint64_t> bytes, bool complete);

private:
    void finish(const QUuid& source, std::optional<std::uint64_t> bytes, bool complete);

    std::map<QUuid, std::shared_ptr<CancellationToken>> running_;
    // Last: its destructor waits for the counts, which the destructor has stopped.
    QThreadPool pool_;
};

} // namespace corvid::app
