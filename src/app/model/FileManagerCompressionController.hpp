// The queue of in-place requests from the file manager (compress these items, extract these
// archives): one job at a time, each with its own engine, each shown in
// a small floating panel that stays while its job runs, pauses 0.9 s after a success or a
// cancellation, waits for the person after a failure, and hides once the queue is empty.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QTimer>

#include "app/model/FileManagerCompressionJob.hpp"

namespace corvid::app {

// The panel as the queue drives it; the window itself belongs to the widgets.
class CompressionPanel {
public:
    virtual ~CompressionPanel() = default;
    // Shows `job` (and the queue's count), in front, without taking the keyboard focus.
    virtual void show(FileManagerCompressionJob& job) = 0;
    // Brings the panel to the front again.
    virtual void raise() = 0;
    virtual void hide() = 0;
};

class FileManagerCompressionController : public QObject {
    Q_OBJECT

public:
    // How long a successful or cancelled job stays on screen before the next one.
    static constexpr int pauseMilliseconds = 900;
    // What may wait behind the current job. Requests come from any program on the session bus,
    // and a failure holds the queue until the person has read it: the waiting jobs are bounded
    // in number and in the memory their paths take (FileManagerCompressionJob::heldBytes), so
    // that two of the largest requests a file manager makes fit, and no flood of deep paths does.
    static constexpr int maximumWaitingJobs = 32;
    static constexpr std::size_t maximumWaitingBytes = 16 * 1024 * 1024;
    static inline const QString fullMessage =
        QStringLiteral("차례를 기다리는 작업이 너무 많습니다. 앞선 작업이 끝나거나 진행 창의 실패 "
                       "안내를 닫은 뒤 다시 시도해 주세요.");

    // `makeEngine` gives every job an engine of its own; `panel` may be set later (before the
    // first submit).
    FileManagerCompressionController(SandboxFileAccess& folderAccess,
                                     std::function<std::unique_ptr<ArchiveBackend>()> makeEngine,
                                     QObject* parent = nullptr);
    ~FileManagerCompressionController() override;

    void setPanel(CompressionPanel* panel) { panel_ = panel; }
    // Called whenever the queue has run empty.
    void setOnIdle(std::function<void()> onIdle) { onIdle_ = std::move(onIdle); }

    // `jobs` jobs holding `sources` between them may wait; otherwise their request is refused
    // as a whole with fullMessage.
    bool hasRoomFor(const std::vector<std::filesystem::path>& sources, int jobs = 1) const;
    // Queues a compression of `sources`; the caller has checked hasRoomFor first.
    void submit(std::vector<std::filesystem::path> sources, CompressionLevel level, int threads);
    // Queues one extraction for each archive, in order, each beside its archive; the caller has
    // checked hasRoomFor(archives, archives.size()) first.
    void submitExtractions(const std::vector<std::filesystem::path>& archives, int threads);

    // The jobs waiting for their turn (the current one is not counted).
    int queuedCount() const;
    FileManagerCompressionJob* currentJob() const { return current_.get(); }
    // Work is waiting or running (a finished job still on screen does not count).
    bool hasActiveWork() const;

    // The panel's close button: cancels a running job (the panel stays until it has ended),
    // otherwise moves on. The panel is never closed, only hidden when the queue is empty.
    void closePanel();
    // Moves on to the next job at once.
    void advance();

signals:
    void changed();

private:
    friend class FileManagerCompressionControllerTestAccess;

    void enqueue(std::unique_ptr<FileManagerCompressionJob> job);
    void startNext();
    void completed(FileManagerCompressionJob* job);

    SandboxFileAccess& folderAccess_;
    std::function<std::unique_ptr<ArchiveBackend>()> makeEngine_;
    CompressionPanel* panel_ = nullptr;
    std::function<void()> onIdle_;
    std::unique_ptr<FileManagerCompressionJob> current_;
    std::deque<std::unique_ptr<FileManagerCompressionJob>> pending_;
    QTimer pause_;
    // The job the running pause belongs to.
    QUuid pausedJob_;
};

} // namespace corvid::app
