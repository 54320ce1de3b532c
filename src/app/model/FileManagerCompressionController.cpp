#include "app/model/FileManagerCompressionController.hpp"

#include <algorithm>

namespace corvid::app {

FileManagerCompressionController::FileManagerCompressionController(
    SandboxFileAccess& folderAccess, std::function<std::unique_ptr<ArchiveBackend>()> makeEngine,
    QObject* parent)
    : QObject(parent), folderAccess_(folderAccess), makeEngine_(std::move(makeEngine)) {
    pause_.setSingleShot(true);
    pause_.setInterval(pauseMilliseconds);
    connect(&pause_, &QTimer::timeout, this, [this] {
        if (current_ && current_->id() == pausedJob_) {
            advance();
        }
    });
}

FileManagerCompressionController::~FileManagerCompressionController() {
    pause_.stop();
    // The panel may already be gone, so it is not touched. A job that still runs cancels its
    // engine and waits for its worker as it is destroyed.
    if (current_) {
        current_->setOnCompletion(nullptr);
    }
    current_.reset();
    pending_.clear();
}

void FileManagerCompressionController::submit(std::vector<std::filesystem::path> sources,
                                              CompressionLevel level, int threads) {
    enqueue(std::make_unique<FileManagerCompressionJob>(std::move(sources), level, threads,
                                                        makeEngine_(), folderAccess_));
}

void FileManagerCompressionController::submitExtractions(
    const std::vector<std::filesystem::path>& archives, int threads) {
    for (const std::filesystem::path& archive : archives) {
        enqueue(
            FileManagerCompressionJob::extraction(archive, threads, makeEngine_(), folderAccess_));
    }
}

void FileManagerCompressionController::enqueue(std::unique_ptr<FileManagerCompressionJob> job) {
    pending_.push_back(std::move(job));
    if (!current_) {
        startNext();
    } else if (current_->isFinished()) {
        if (current_->phase() == FileManagerCompressionJob::Phase::failed) {
            // A failure stays on screen until the person has read it; the new job waits.
            if (panel_ != nullptr) {
                panel_->raise();
            }
        } else {
            // Nobody needs the rest of the pause once more work has come in.
            advance();
        }
    } else if (panel_ != nullptr) {
        panel_->raise();
    }
    emit changed();
}

bool FileManagerCompressionController::hasRoomFor(const std::vector<std::filesystem::path>& sources,
                                                  int jobs) const {
    // Every job still held counts, a cancelled one that has not been dropped yet as well.
    std::size_t waitingBytes = FileManagerCompressionJob::heldBytes(sources);
    for (const auto& job : pending_) {
        waitingBytes += job->sourceBytes();
    }
    return std::ssize(pending_) + jobs <= maximumWaitingJobs && waitingBytes <= maximumWaitingBytes;
}

int FileManagerCompressionController::queuedCount() const {
    return static_cast<int>(std::count_if(pending_.begin(), pending_.end(), [](const auto& job) {
        return job->phase() == FileManagerCompressionJob::Phase::waiting;
    }));
}

bool FileManagerCompressionController::hasActiveWork() const {
    return queuedCount() > 0 || (current_ && !current_->isFinished());
}

void FileManagerCompressionController::closePanel() {
    if (current_ && !current_->isFinished()) {
        // The panel stays until the cancellation has cleaned up and the pause has passed.
        current_->cancel();
        return;
    }
    advance();
}

void FileManagerCompressionController::advance() {
    pause_.stop();
    if (current_) {
        current_->setOnCompletion(nullptr);
    }
    current_.reset();
    startNext();
}

void FileManagerCompressionController::startNext() {
    // A job cancelled while it waited never began and has nothing to show.
    while (!pending_.empty() && pending_.front()->isFinished()) {
        pending_.pop_front();
    }
    if (pending_.empty()) {
        if (panel_ != nullptr) {
            panel_->hide();
        }
        current_.reset();
        emit changed();
        if (onIdle_) {
            onIdle_();
        }
        return;
    }
    current_ = std::move(pending_.front());
    pending_.pop_front();
    FileManagerCompressionJob* job = current_.get();
    job->setOnCompletion([this, job] { completed(job); });
    if (panel_ != nullptr) {
        panel_->show(*job);
    }
    emit changed();
    job->start();
}

void FileManagerCompressionController::completed(FileManagerCompressionJob* job) {
    if (current_.get() != job) {
        return;
    }
    // A failure waits for the person; a success or a cancellation stays a moment, then the queue
    // moves on.
    if (job->phase() != FileManagerCompressionJob::Phase::failed) {
        pausedJob_ = job->id();
        pause_.start();
    }
    emit changed();
}

} // namespace corvid::app
