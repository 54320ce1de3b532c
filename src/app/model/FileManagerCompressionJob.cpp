#include "app/model/FileManagerCompressionJob.hpp"

#include <string>
#include <system_error>
#include <utility>

#include <QPointer>

#include "app/model/ModelTypes.hpp"
#include "core/ArchiveProcessRunner.hpp"
#include "core/FileLocation.hpp"
#include "core/InPlaceArchivePlan.hpp"

namespace corvid::app {
namespace fs = std::filesystem;

namespace {

// A running job shows 100 % only once it has really finished.
constexpr double largestRunningFraction = 0.99;

// The name the archive is expected to get, before the plan has looked at the folder: the first
// item's name as the plan composes it.
QString suggestedNameFor(const std::vector<fs::path>& sources) {
    if (sources.empty()) {
        return QString::fromUtf8(InPlaceArchivePlan::fallbackBaseName.data(),
                                 static_cast<qsizetype>(InPlaceArchivePlan::fallbackBaseName.size())) +
               QStringLiteral(".zip");
    }
    const fs::path first = FileLocation::standardized(sources.front());
    std::error_code error;
    const fs::file_status status = fs::symlink_status(first, error);
    const bool isFolder = !error && fs::is_directory(status);
    return QString::fromStdString(InPlaceArchivePlan::baseName(first, isFolder) + ".zip");
}

} // namespace

FileManagerCompressionJob::FileManagerCompressionJob(std::vector<fs::path> sources,
                                                     CompressionLevel level, int threads,
                                                     std::unique_ptr<ArchiveBackend> engine,
                                                     SandboxFileAccess& folderAccess,
                                                     QObject* parent)
    : QObject(parent), sources_(std::move(sources)), sourceBytes_(heldBytes(sources_)),
      level_(level), threads_(threads),
      engine_(std::move(engine)), folderAccess_(folderAccess),
      suggestedName_(suggestedNameFor(sources_)),
      sourceAccess_(std::make_unique<SecurityScopedAccess>(sources_)),
      operation_(*engine_, largestRunningFraction) {
    connect(&operation_, &EngineOperation::progressed, this,
            &FileManagerCompressionJob::applyProgress);
    connect(&operation_, &EngineOperation::finished, this,
            &FileManagerCompressionJob::operationFinished);
}

std::unique_ptr<FileManagerCompressionJob>
FileManagerCompressionJob::extraction(fs::path archive, int threads,
                                      std::unique_ptr<ArchiveBackend> engine,
                                      SandboxFileAccess& folderAccess) {
    auto job = std::make_unique<FileManagerCompressionJob>(
        std::vector<fs::path>{std::move(archive)}, CompressionLevel::normal, threads,
        std::move(engine), folderAccess);
    job->kind_ = Kind::extract;
    job->suggestedName_ = QString::fromStdString(job->sources_.front().filename().string());
    return job;
}

FileManagerCompressionJob::~FileManagerCompressionJob() = default;

const QString& FileManagerCompressionJob::preparing() const {
    return kind_ == Kind::extract ? preparingExtractionMessage : preparingMessage;
}

const QString& FileManagerCompressionJob::completed() const {
    return kind_ == Kind::extract ? extractedMessage : completedMessage;
}

const QString& FileManagerCompressionJob::failed() const {
    return kind_ == Kind::extract ? extractionFailedMessage : failedMessage;
}

std::size_t FileManagerCompressionJob::heldBytes(const std::vector<fs::path>& paths) {
    constexpr std::size_t bytesPerLevel = 64;
    std::size_t bytes = 0;
    for (const fs::path& path : paths) {
        bytes += path.native().size() +
                 bytesPerLevel * static_cast<std::size_t>(std::distance(path.begin(), path.end()));
    }
    return 2 * bytes;
}

bool FileManagerCompressionJob::isFinished() const {
    return phase_ == Phase::completed || phase_ == Phase::cancelled || phase_ == Phase::failed;
}

QString FileManagerCompressionJob::outputName() const {
    if (destination_ && kind_ == Kind::compress) {
        return QString::fromStdString(destination_->filename().string());
    }
    return suggestedName_;
}

void FileManagerCompressionJob::start() {
    if (phase_ != Phase::waiting) {
        return;
    }
    phase_ = Phase::running;
    message_ = preparing();
    emit changed();
    // Whoever heard the change may already have asked to stop.
    if (isCancellationRequested_) {
        finish(Phase::cancelled, cancelledMessage);
        return;
    }
    if (sources_.empty()) {
        fail(nothingSelectedMessage);
        return;
    }

    // The folder request may show a panel, so it is answered here, on the main thread, and
    // before the engine is called.
    const QPointer<FileManagerCompressionJob> guard(this);
    std::shared_ptr<SecurityScopedAccess> folder;
    try {
        folder = folderAccess_.authorizeOutputFolder(
            FileLocation::standardized(sources_.front()).parent_path());
    } catch (const OperationCancelled&) {
        if (guard) {
            finish(Phase::cancelled, cancelledMessage);
        }
        return;
    } catch (const std::exception& error) {
        if (guard) {
            fail(QString::fromUtf8(error.what()));
        }
        return;
    }
    // The panel ran an event loop of its own: the job may be gone, or asked to stop.
    if (!guard) {
        return;
    }
    if (isCancellationRequested_) {
        folder->release();
        finish(Phase::cancelled, cancelledMessage);
        return;
    }
    if (kind_ == Kind::extract) {
        runExtraction(std::move(folder));
        return;
    }

    InPlaceArchivePlan plan;
    try {
        plan = InPlaceArchivePlan::make(sources_);
    } catch (const std::exception& error) {
        folder->release();
        fail(QString::fromUtf8(error.what()));
        return;
    }
    destination_ = plan.destination;
    emit changed();
    run(std::move(plan), std::move(folder));
}

void FileManagerCompressionJob::run(InPlaceArchivePlan plan,
                                    std::shared_ptr<SecurityScopedAccess> folder) {
    folderAccessHeld_ = std::move(folder);
    operation_.start([plan = std::move(plan), level = level_, threads = threads_](
                         ArchiveBackend& engine, const ProgressHandler& progress,
                         std::stop_token stop) {
        engine.create(plan.sources, plan.destination, ArchiveFormat::zip, level, threads, progress,
                      stop);
        return std::function<void()>();
    });
}

void FileManagerCompressionJob::runExtraction(std::shared_ptr<SecurityScopedAccess> folder) {
    folderAccessHeld_ = std::move(folder);
    const fs::path archive = FileLocation::standardized(sources_.front());
    operation_.start([this, archive, threads = threads_](ArchiveBackend& engine,
                                                         const ProgressHandler& progress,
                                                         std::stop_token stop) {
        // The engine makes the new folder beside the archive and never writes into one that
        // exists.
        fs::path folder = engine.extract(archive, archive.parent_path(), threads, progress, stop);
        // Run on the main thread, and only while the operation (a part of this job) exists.
        return std::function<void()>([this, folder = std::move(folder)] { destination_ = folder; });
    });
}

void FileManagerCompressionJob::operationFinished(
    const std::optional<EngineOperation::Failure>& failure) {
    const std::shared_ptr<SecurityScopedAccess> folder = std::exchange(folderAccessHeld_, nullptr);
    if (!failure) {
        finish(Phase::completed, completed());
        folder->release();
        return;
    }
    folder->release();
    if (failure->cancelled) {
        finish(Phase::cancelled, cancelledMessage);
    } else {
        fail(failure->message);
    }
}

void FileManagerCompressionJob::applyProgress(std::optional<double> fraction,
                                              const QString& message) {
    // Reports that arrive after the end, or after the person asked to stop, are dropped, so the
    // cancellation message stays in view.
    if (phase_ != Phase::running || isCancellationRequested_) {
        return;
    }
    fraction_ = fraction;
    if (kind_ == Kind::extract && message.toStdString() == ArchiveProcessRunner::progressMessage) {
        // The engine's word for any run; the panel says which work it is.
        message_ = extractingMessage;
    } else if (!message.isEmpty()) {
        message_ = message;
    }
    emit changed();
}

void FileManagerCompressionJob::cancel() {
    if (isFinished() || isCancellationRequested_) {
        return;
    }
    if (phase_ == Phase::waiting) {
        // Its engine has never been called, so there is nothing to stop or clean up.
        finish(Phase::cancelled, cancelledMessage);
        return;
    }
    isCancellationRequested_ = true;
    fraction_.reset();
    message_ = cancellingMessage;
    operation_.cancel();
    emit changed();
}

void FileManagerCompressionJob::fail(const QString& error) {
    if (isFinished()) {
        return;
    }
    errorMessage_ = error;
    finish(Phase::failed, failed());
}

void FileManagerCompressionJob::finish(Phase phase, const QString& message) {
    if (isFinished()) {
        return;
    }
    phase_ = phase;
    fraction_ = phase == Phase::completed ? std::optional<double>(1.0) : std::nullopt;
    message_ = message;
    isCancellationRequested_ = false;
    if (sourceAccess_) {
        sourceAccess_->release();
        sourceAccess_.reset();
    }
    emit changed();
    // A copy: the step may replace the job's own callback while it runs.
    const std::function<void()> onCompletion = onCompletion_;
    if (onCompletion) {
        onCompletion();
    }
}

} // namespace corvid::app
