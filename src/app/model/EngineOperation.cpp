/*
 * Runs one piece of work at a time on a single-thread pool and brings its reports and its end back
 * to the main thread as queued calls on the application object. Each start gets a fresh stop
 * source and a new run number. Progress and completion calls carry that number and are dropped
 * when it no longer matches, when nothing runs, or when the QPointer guard shows the operation
 * destroyed. complete clears the running flag, runs the success step on the main thread, then
 * emits finished.
 */
#include "app/model/EngineOperation.hpp"

#include <exception>
#include <utility>

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include "app/model/ModelTypes.hpp"

namespace corvid::app {

EngineOperation::EngineOperation(ArchiveBackend& engine, double largestRunningFraction,
                                 QObject* parent)
    : QObject(parent), engine_(engine), largestRunningFraction_(largestRunningFraction) {
    pool_.setMaxThreadCount(1);
}

EngineOperation::~EngineOperation() {
    // The stop reaches the work wherever it is, admitted or not; the worker is then free soon.
    stop_.request_stop();
    // Blocks until the worker returns; any end it posts after this point finds the guard empty and
    // is dropped.
    pool_.waitForDone();
}

void EngineOperation::start(Work work) {
    if (running_) {
        return;
    }
    running_ = true;
    stop_ = std::stop_source();
    // Incremented before progressHandler() is called below, which reads run_ and so tags every
    // report with this same number.
    const std::uint64_t run = ++run_;
    const QPointer<EngineOperation> guard(this);
    // The worker hands its end back through the application object, so an end that arrives
    // after the operation is gone is dropped there.
    const auto deliver = [guard, run](std::function<void()> step, std::optional<Failure> failure) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, run, step = std::move(step), failure = std::move(failure)] {
                if (guard) {
                    guard->complete(run, step, failure);
                }
            },
            Qt::QueuedConnection);
    };
    [[maybe_unused]] const QFuture<void> future = QtConcurrent::run(
        &pool_, [&engine = engine_, work = std::move(work), progress = progressHandler(),
                 stop = stop_.get_token(), deliver] {
            try {
                // A stop asked for before the worker got here skips the engine altogether.
                if (stop.stop_requested()) {
                    throw OperationCancelled();
                }
                // The step that work returns is carried to the main thread and runs there in
                // complete, never on the worker.
                deliver(work(engine, progress, stop), std::nullopt);
            } catch (const std::exception&) {
                deliver(nullptr, failureOf(std::current_exception()));
            }
        });
}

EngineOperation::Failure EngineOperation::failureOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const OperationCancelled&) {
        // A cancellation carries no message of its own.
        return Failure{true, {}};
    } catch (const ArchiveEngineError& failure) {
        return Failure{false, QString::fromUtf8(failure.what()),
                       QString::fromStdString(failure.detail()), failure.reason()};
    } catch (const std::exception& failure) {
        return Failure{false, QString::fromUtf8(failure.what())};
    }
}

void EngineOperation::cancel() {
    if (running_) {
        stop_.request_stop();
    }
}

ProgressHandler EngineOperation::progressHandler() {
    const QPointer<EngineOperation> guard(this);
    const std::uint64_t run = run_;
    return [guard, run](const ArchiveProgress& progress) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, run, progress] {
                if (guard) {
                    guard->applyProgress(run, progress);
                }
            },
            Qt::QueuedConnection);
    };
}

void EngineOperation::applyProgress(std::uint64_t run, const ArchiveProgress& progress) {
    // A report from an earlier run, or one arriving after the end, is dropped here along with
    // those that follow a stop request.
    if (run != run_ || !running_ || stop_.stop_requested()) {
        return;
    }
    emit progressed(shownFraction(progress.fraction, largestRunningFraction_),
                    QString::fromStdString(progress.message));
    // published is emitted only for a published report that carries a path, right after the
    // progress signal for that same report.
    if (progress.kind == ArchiveProgress::Kind::published && progress.published) {
        emit published(*progress.published, progress.leftOut);
    }
}

void EngineOperation::complete(std::uint64_t run, const std::function<void()>& step,
                               const std::optional<Failure>& failure) {
    if (run != run_ || !running_) {
        return;
    }
    // Cleared before the step and the finished signal, so either of them may start new work, which
    // then takes a new run number.
    running_ = false;
    if (!failure && step) {
        step();
    }
    emit finished(failure);
}

} // namespace corvid::app
