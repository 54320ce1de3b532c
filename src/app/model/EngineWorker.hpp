// The worker thread a model's engine operations run on, one at a time, and the cancellation that
// reaches them. It lives on the main thread with its model, and must be destroyed before the
// engine it drives.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QString>
#include <QThreadPool>
#include <QTimer>

#include "core/ArchiveEngine.hpp"

namespace corvid::app {

class EngineWorker {
public:
    explicit EngineWorker(ArchiveEngine& engine);
    // Asks the running operation to stop and returns once the worker is free.
    ~EngineWorker();
    EngineWorker(const EngineWorker&) = delete;
    EngineWorker& operator=(const EngineWorker&) = delete;

    // How an operation that did not succeed ended: cancelled, or failed with the engine's own
    // Korean sentence (and the technical words behind it) or another error's description.
    struct Failure {
        bool cancelled = false;
        QString message;
        QString detail = {};
    };

    // Forgets an earlier cancellation: the next operation starts unasked.
    void renew();
    // Runs `operation` on the worker thread; when stopping was asked for before the worker
    // reached it, the operation (and so the engine) is not called at all. That cancellation, or
    // whatever `operation` throws, is handed to `failed` on the worker thread.
    void run(std::function<void()> operation, std::function<void(Failure)> failed);
    // Asks the operation to stop, now and again until stopRepeating: an engine that has not
    // admitted the operation yet forgets a cancellation, so asking until it ends makes it land.
    void cancel();
    void stopRepeating() { repeat_.stop(); }

private:
    ArchiveEngine& engine_;
    std::shared_ptr<std::atomic<bool>> request_ = std::make_shared<std::atomic<bool>>(false);
    // One thread: the engine admits one operation at a time, and its child is waited for on the
    // thread that started it.
    QThreadPool pool_;
    QTimer repeat_;
};

} // namespace corvid::app
