/*
 * Runs operations on one worker thread and cancels them in two ways: a shared flag checked before
 * the operation begins, and engine_.cancel(), which a 10 ms timer repeats until stopRepeating.
 */
#include "app/model/EngineWorker.hpp"

#include <exception>
#include <utility>

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace corvid::app {

namespace {

constexpr int repeatMilliseconds = 10;

} // namespace

EngineWorker::EngineWorker(ArchiveEngine& engine) : engine_(engine) {
    pool_.setMaxThreadCount(1);
    repeat_.setInterval(repeatMilliseconds);
    QObject::connect(&repeat_, &QTimer::timeout, &repeat_, [this] { engine_.cancel(); });
}

EngineWorker::~EngineWorker() {
    repeat_.stop();
    *request_ = true;
    // The worker may be just about to enter the engine, so the request is repeated until the
    // worker is free.
    engine_.cancel();
    // Waits in 10 ms slices and asks the engine to cancel after each one until the pool is idle.
    while (!pool_.waitForDone(repeatMilliseconds)) {
        engine_.cancel();
    }
}

void EngineWorker::renew() {
    // A new flag rather than a reset: a task already queued keeps its own copy of the old pointer
    // and stays cancelled.
    request_ = std::make_shared<std::atomic<bool>>(false);
}

void EngineWorker::run(std::function<void()> operation, std::function<void(Failure)> failed) {
    [[maybe_unused]] const QFuture<void> future = QtConcurrent::run(
        &pool_, [request = request_, operation = std::move(operation), failed = std::move(failed)] {
            try {
                // Checked once before the call; a stop asked for later relies on engine_.cancel().
                if (*request) {
                    throw OperationCancelled();
                }
                operation();
            } catch (const OperationCancelled&) {
                failed(Failure{true, {}});
            } catch (const ArchiveEngineError& error) {
                failed(Failure{false, QString::fromUtf8(error.what()),
                               QString::fromStdString(error.detail())});
            } catch (const std::exception& error) {
                failed(Failure{false, QString::fromUtf8(error.what())});
            }
        });
}

void EngineWorker::cancel() {
    *request_ = true;
    engine_.cancel();
    repeat_.start();
}

} // namespace corvid::app
