// One request from the file manager, done in place by the job's own engine: compress items next
// to themselves (a ZIP written beside them under a name that never overwrites anything), or
// extract one archive next to itself (into a new folder named after it, numbered when the name
// is taken, as every extraction does). Lives on the main thread; the engine works on the job's
// own worker thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>
#include <QUuid>

#include "app/model/EngineOperation.hpp"
#include "app/model/SandboxFileAccess.hpp"
#include "app/model/ArchiveBackend.hpp"

namespace corvid {
struct InPlaceArchivePlan;
}

namespace corvid::app {

class FileManagerCompressionJob : public QObject {
    Q_OBJECT

public:
    enum class Phase { waiting, running, completed, cancelled, failed };
    enum class Kind { compress, extract };

    static inline const QString waitingMessage = QStringLiteral("차례를 기다리는 중…");
    static inline const QString preparingMessage = QStringLiteral("압축을 준비하는 중…");
    static inline const QString& cancellingMessage = EngineOperation::cancellingMessage;
    static inline const QString completedMessage = QStringLiteral("압축 완료");
    static inline const QString& cancelledMessage = EngineOperation::cancelledMessage;
    static inline const QString failedMessage = QStringLiteral("압축하지 못했습니다");
    static inline const QString nothingSelectedMessage =
        QStringLiteral("압축할 항목을 선택해 주세요.");
    // The same moments of an extraction, in the words the engine and the window use for it.
    static inline const QString preparingExtractionMessage =
        QStringLiteral("압축 풀기를 준비하는 중…");
    static inline const QString extractedMessage =
        QString::fromUtf8(ArchiveEngine::extractedMessage.data(),
                          static_cast<qsizetype>(ArchiveEngine::extractedMessage.size()));
    static inline const QString extractionFailedMessage = QStringLiteral("압축을 풀지 못했습니다");
    // What a running extraction says while the engine reports only its share done.
    static inline const QString extractingMessage =
        QString::fromUtf8(ArchiveEngine::extractingMessage.data(),
                          static_cast<qsizetype>(ArchiveEngine::extractingMessage.size()));

    // Compresses `sources` into one ZIP beside the first of them.
    FileManagerCompressionJob(std::vector<std::filesystem::path> sources, CompressionLevel level,
                              int threads, std::unique_ptr<ArchiveBackend> engine,
                              SandboxFileAccess& folderAccess, QObject* parent = nullptr);
    // Extracts `archive` into a new folder beside it.
    static std::unique_ptr<FileManagerCompressionJob>
    extraction(std::filesystem::path archive, int threads, std::unique_ptr<ArchiveBackend> engine,
               SandboxFileAccess& folderAccess);
    ~FileManagerCompressionJob() override;

    QUuid id() const { return id_; }
    Kind kind() const { return kind_; }
    Phase phase() const { return phase_; }
    bool isFinished() const;
    std::optional<double> fraction() const { return fraction_; }
    QString message() const { return message_; }
    // The archive made, or the folder an archive was extracted into (known once it is in place).
    const std::optional<std::filesystem::path>& destination() const { return destination_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    bool isCancellationRequested() const { return isCancellationRequested_; }
    // What the panel names: the archive being made (the planned name once known, the suggested
    // one before), or the archive being extracted.
    QString outputName() const;
    QString suggestedName() const { return suggestedName_; }
    // About the memory the job's paths take while it waits (see heldBytes).
    std::size_t sourceBytes() const { return sourceBytes_; }

    // About the memory `paths` take as a job holds them: their bytes and 64 bytes for each level
    // (std::filesystem::path keeps every level as a path of its own), twice, since the job's
    // access to them keeps a copy.
    static std::size_t heldBytes(const std::vector<std::filesystem::path>& paths);

    // Called each time the job reaches a finished phase.
    void setOnCompletion(std::function<void()> onCompletion) {
        onCompletion_ = std::move(onCompletion);
    }

    void start();
    void cancel();

signals:
    void changed();

private:
    friend class FileManagerCompressionJobTestAccess;

    void finish(Phase phase, const QString& message);
    // Ends the job as failed, with `error` as the reason shown to the person.
    void fail(const QString& error);
    // Runs the planned creation as the job's operation; `folder` is released once it has ended.
    void run(InPlaceArchivePlan plan, std::shared_ptr<SecurityScopedAccess> folder);
    // Runs the extraction of the job's archive into its own folder, `folder` held as above.
    void runExtraction(std::shared_ptr<SecurityScopedAccess> folder);
    // The kind's words for the moments the kinds share.
    const QString& preparing() const;
    const QString& completed() const;
    const QString& failed() const;
    void operationFinished(const std::optional<EngineOperation::Failure>& failure);
    void applyProgress(std::optional<double> fraction, const QString& message);

    QUuid id_ = QUuid::createUuid();
    Kind kind_ = Kind::compress;
    Phase phase_ = Phase::waiting;
    std::optional<double> fraction_;
    QString message_ = waitingMessage;
    std::optional<std::filesystem::path> destination_;
    std::optional<QString> errorMessage_;
    bool isCancellationRequested_ = false;
    std::function<void()> onCompletion_;
    std::vector<std::filesystem::path> sources_;
    std::size_t sourceBytes_;
    CompressionLevel level_;
    int threads_;
    std::unique_ptr<ArchiveBackend> engine_;
    SandboxFileAccess& folderAccess_;
    QString suggestedName_;
    std::unique_ptr<SecurityScopedAccess> sourceAccess_;
    // The output folder's access while the creation runs; released once it has ended.
    std::shared_ptr<SecurityScopedAccess> folderAccessHeld_;
    // Last, so that it is the first to go: the running creation ends before anything it may
    // still report to is destroyed.
    EngineOperation operation_;
};

} // namespace corvid::app
