// One engine operation, run off the main thread for the object that owns it: the window's model
// or a file-manager job. It carries the whole frame both share: the stop the owner asks for, the
// engine's reports brought to the main thread, the failure turned into a sentence, and the end
// delivered there exactly once, or not at all once the operation (with its owner) is gone.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

#include <QObject>
#include <QString>
#include <QThreadPool>

#include "app/model/ArchiveBackend.hpp"

namespace corvid::app {

class EngineOperation : public QObject {
    Q_OBJECT

public:
    static inline const QString cancellingMessage =
        QStringLiteral("작업을 취소하고 임시 파일을 정리하는 중…");
    static inline const QString cancelledMessage = QString::fromUtf8(
        OperationCancelled::message.data(), static_cast<qsizetype>(OperationCancelled::message.size()));

    // How work that did not succeed ended: cancelled, or failed with the engine's own Korean
    // sentence (and the technical words behind it) or another error's description.
    struct Failure {
        bool cancelled = false;
        QString message;
        QString detail = {};
        // What went wrong, as the engine tells it, for what to offer next.
        ArchiveEngineError::Reason reason = ArchiveEngineError::Reason::unspecified;
    };

    // What `error` (thrown by an engine call or a step before it) says to the person: a
    // cancellation, the engine's sentence with its detail, or another error's description.
    // Anything that is not a std::exception is thrown on.
    static Failure failureOf(const std::exception_ptr& error);

    // Runs on the worker thread with the operation's progress handler and stop; returns the step
    // its owner takes on the main thread once the work has succeeded (or nothing).
    using Work = std::function<std::function<void()>(ArchiveBackend&, const ProgressHandler&,
                                                     std::stop_token)>;

    // A running operation's reports show at most `largestRunningFraction` of the work done.
    explicit EngineOperation(ArchiveBackend& engine, double largestRunningFraction = 1.0,
                             QObject* parent = nullptr);
    // Stops the running work and waits for the worker; an end not delivered yet is dropped.
    ~EngineOperation() override;
    EngineOperation(const EngineOperation&) = delete;
    EngineOperation& operator=(const EngineOperation&) = delete;

    // Starts `work`, unless work is running already. Its stop is new: a cancel of earlier work
    // does not reach it.
    void start(Work work);
    // Asks the running work to stop. The stop is the operation's own and stays asked for, so a
    // request made before the engine admitted the work, while it runs or as it ends is never
    // lost, and nothing repeats it. Reports that arrive afterwards are dropped, so the owner's
    // cancellation message stays in view. Does nothing when no work runs.
    void cancel();
    bool isRunning() const { return running_; }
    bool isCancellationRequested() const { return running_ && stop_.stop_requested(); }

    // The handler the running work reports through; reports reach the signals below on the main
    // thread while this operation exists and the same work runs.
    ProgressHandler progressHandler();

signals:
    // A report of the running work: the share done (none while the engine cannot tell), and the
    // engine's message (empty when it said none).
    void progressed(std::optional<double> fraction, const QString& message);
    // The result is in place at `item`; the work still removes its staging folders.
    void published(const std::filesystem::path& item, const LeftOutItems& leftOut);
    // The work has ended: after a success, once the step has run; otherwise `failure` says how.
    void finished(const std::optional<EngineOperation::Failure>& failure);

private:
    friend class EngineOperationTestAccess;

    void applyProgress(std::uint64_t run, const ArchiveProgress& progress);
    void complete(std::uint64_t run, const std::function<void()>& step,
                  const std::optional<Failure>& failure);

    ArchiveBackend& engine_;
    double largestRunningFraction_;
    bool running_ = false;
    // Numbers the runs, so that a late report of an earlier one is never applied.
    std::uint64_t run_ = 0;
    std::stop_source stop_;
    // One thread: the engine admits one operation at a time, and its child is waited for on the
    // thread that started it.
    QThreadPool pool_;
};

} // namespace corvid::app
