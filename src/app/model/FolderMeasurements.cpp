#include "app/model/FolderMeasurements.hpp"

#include <exception>

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include "core/ArchiveModels.hpp"
#include "core/SourceMeasurement.hpp"

namespace corvid::app {

FolderMeasurements::FolderMeasurements(QObject* parent) : QObject(parent) {
    // Counting is reading: two folders at once, so that a large one does not hold up the rest.
    pool_.setMaxThreadCount(2);
}

FolderMeasurements::~FolderMeasurements() {
    for (const auto& [source, cancellation] : running_) {
        cancellation->cancel();
    }
}

void FolderMeasurements::measure(const QUuid& source, const std::filesystem::path& folder) {
    auto cancellation = std::make_shared<CancellationToken>();
    running_[source] = cancellation;
    const QPointer<FolderMeasurements> guard(this);
    [[maybe_unused]] const QFuture<void> future =
        QtConcurrent::run(&pool_, [guard, source, folder, cancellation] {
            std::optional<std::uint64_t> bytes;
            bool complete = true;
            try {
                const SourceMeasurement counted =
                    SourceMeasurement::measure({folder}, *cancellation);
                bytes = counted.bytes;
                complete = counted.complete;
            } catch (const OperationCancelled&) {
                return;
            } catch (const std::exception&) {
                // A folder that cannot be read is shown without a size; creating the archive
                // says what is wrong with it.
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, source, bytes, complete] {
                    if (guard) {
                        guard->finish(source, bytes, complete);
                    }
                },
                Qt::QueuedConnection);
        });
}

void FolderMeasurements::finish(const QUuid& source, std::optional<std::uint64_t> bytes,
                                bool complete) {
    // A count stopped after it had ended is not reported.
    if (running_.erase(source) == 0) {
        return;
    }
    emit measured(source, bytes, complete);
}

void FolderMeasurements::keepOnly(const std::set<QUuid>& listed) {
    std::erase_if(running_, [&listed](const auto& measurement) {
        if (listed.contains(measurement.first)) {
            return false;
        }
        measurement.second->cancel();
        return true;
    });
}

} // namespace corvid::app
