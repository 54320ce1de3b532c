#include "app/model/ArchiveViewModel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include "app/model/ArchiveEntryTableModel.hpp"
#include "core/ArchiveSourceCopier.hpp"
#include "core/FileLocation.hpp"
#include "core/SourceMeasurement.hpp"
#include "core/UnicodeText.hpp"

namespace corvid::app {
namespace fs = std::filesystem;

namespace {

QString nameOf(const fs::path& path) {
    return QString::fromStdString(path.filename().string());
}

std::optional<fs::path> localPath(const QUrl& url) {
    if (!url.isLocalFile()) {
        return std::nullopt;
    }
    return FileLocation::standardized(url.toLocalFile().toStdString());
}

QString textOf(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The paths a creation left out, one a line, and "…" when there were more than were kept.
QString leftOutItems(const LeftOutItems& leftOut) {
    QStringList lines;
    for (const std::string& path : leftOut.paths) {
        lines.append(textOf(path));
    }
    if (leftOut.count > leftOut.paths.size()) {
        lines.append(QStringLiteral("…"));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

ArchiveViewModel::ArchiveViewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), settings_(*dependencies.settings), preferences_(settings_),
      panels_(*dependencies.panels), folderAccess_(*dependencies.folderAccess),
      engine_(dependencies.engine ? std::move(dependencies.engine)
                                  : std::make_unique<ArchiveEngine>()),
      format_(preferences_.format()), level_(preferences_.level()),
      performance_(preferences_.performance()),
      entryTable_(std::make_unique<ArchiveEntryTableModel>()), worker_(*engine_) {
    // Counting is reading: two folders at once, so that a large one does not hold up the rest.
    measuring_.setMaxThreadCount(2);
}

ArchiveViewModel::~ArchiveViewModel() {
    for (const auto& [source, cancellation] : measurements_) {
        cancellation->cancel();
    }
}

// ---- Derived values ----------------------------------------------------------------------------

std::vector<const ArchiveEntry*> ArchiveViewModel::visibleEntries() const {
    std::vector<const ArchiveEntry*> entries;
    if (!summary_) {
        return entries;
    }
    entries.reserve(entryTable_->visibleRows().size());
    for (const std::uint32_t row : entryTable_->visibleRows()) {
        entries.push_back(&summary_->entries[row]);
    }
    return entries;
}

std::size_t ArchiveViewModel::folderCount() const {
    return summary_ ? summary_->entries.size() - fileCount_ : 0;
}

std::uint64_t ArchiveViewModel::sourceSize() const {
    constexpr auto maximum = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t total = 0;
    for (const SourceFile& source : sources_) {
        if (source.size) {
            total = *source.size > maximum - total ? maximum : total + *source.size;
        }
    }
    return total;
}

bool ArchiveViewModel::isMeasuringSources() const {
    return std::any_of(sources_.begin(), sources_.end(),
                       [](const SourceFile& source) { return source.isMeasuring; });
}

bool ArchiveViewModel::isSourceSizeLowerBound() const {
    return std::any_of(sources_.begin(), sources_.end(),
                       [](const SourceFile& source) { return source.isSizeLowerBound; });
}

const std::optional<OperationResult>& ArchiveViewModel::result(WorkspaceMode workspace) const {
    return results_[workspace == WorkspaceMode::create ? 0 : 1];
}

std::optional<OperationResult>& ArchiveViewModel::resultOf(WorkspaceMode workspace) {
    return results_[workspace == WorkspaceMode::create ? 0 : 1];
}

bool ArchiveViewModel::isArchiveName(const QUrl& url) {
    return url.isLocalFile() &&
           archiveExtensions.contains(QFileInfo(url.toLocalFile()).suffix().toLower());
}

QString ArchiveViewModel::proposedArchiveName() const {
    QString name = QStringLiteral("새 압축파일");
    if (sources_.size() == 1) {
        const SourceFile& source = sources_.front();
        name = source.isDirectory ? nameOf(source.path)
                                  : QString::fromStdString(source.path.stem().string());
    }
    return name + QLatin1Char('.') + textOf(fileExtension(format_));
}

// ---- Settings and selections -------------------------------------------------------------------

void ArchiveViewModel::setMode(WorkspaceMode mode) {
    mode_ = mode;
    emit changed();
}

void ArchiveViewModel::setFormat(ArchiveFormat format) {
    format_ = format;
    preferences_.setFormat(format);
    emit changed();
}

void ArchiveViewModel::setLevel(CompressionLevel level) {
    level_ = level;
    preferences_.setLevel(level);
    emit changed();
}

void ArchiveViewModel::setPerformance(PerformanceMode mode) {
    performance_ = mode;
    preferences_.setPerformance(mode);
    emit changed();
}

void ArchiveViewModel::setSelectedSources(std::set<QUuid> selection) {
    selectedSources_ = std::move(selection);
    emit changed();
}

void ArchiveViewModel::setSelectedEntries(std::set<std::string> selection) {
    selectedEntries_ = std::move(selection);
    emit changed();
}

void ArchiveViewModel::setSearchText(const QString& text) {
    searchText_ = text;
    entryTable_->setFilter(UnicodeText::caseFoldedKey(text.toStdString()));
    emit changed();
}

void ArchiveViewModel::clearResult() {
    resultOf(mode_).reset();
    emit changed();
}

void ArchiveViewModel::clearPresentedError() {
    presentedError_.reset();
    emit changed();
}

void ArchiveViewModel::setClosingAfterWork() {
    isClosingAfterWork_ = true;
    emit changed();
}

void ArchiveViewModel::refreshEntryTable() {
    if (summary_) {
        fileCount_ = static_cast<std::size_t>(
            std::count_if(summary_->entries.begin(), summary_->entries.end(),
                          [](const ArchiveEntry& entry) { return !entry.isDirectory; }));
        totalSize_ = summary_->totalSize();
        entryTable_->setEntries(&summary_->entries, &entryKeys_,
                                UnicodeText::caseFoldedKey(searchText_.toStdString()));
    } else {
        fileCount_ = 0;
        totalSize_ = 0;
        entryKeys_.clear();
        entryTable_->setEntries(nullptr, nullptr);
    }
    emit summaryChanged();
}

// ---- The operation frame -----------------------------------------------------------------------

void ArchiveViewModel::rejectBusyInput() {
    presentedError_.emplace(isClosingAfterWork_ ? closingMessage : busyMessage);
    emit changed();
}

void ArchiveViewModel::beginOperation(const QString& title, const QString& message,
                                      WorkspaceMode workspace) {
    isBusy_ = true;
    isCancellationRequested_ = false;
    progressFraction_.reset();
    operationTitle_ = title;
    progressMessage_ = message;
    operationStart_ = QDateTime::currentDateTime();
    lastOutcome_ = OperationOutcome::none;
    operationWorkspace_ = workspace;
    resultOf(workspace).reset();
    publishedResult_ = nullptr;
    ++operationNumber_;
    worker_.renew();
    emit changed();
}

void ArchiveViewModel::finishOperation(const QString& message, OperationOutcome outcome) {
    worker_.stopRepeating();
    lastOutcome_ = outcome;
    isBusy_ = false;
    isOpeningArchive_ = false;
    isCancellationRequested_ = false;
    progressFraction_.reset();
    progressMessage_ = message;
    operationStart_.reset();
    emit changed();
}

void ArchiveViewModel::finishWithError(const Failure& failure) {
    if (isCancellationRequested_ || failure.cancelled) {
        finishOperation(cancelledMessage, OperationOutcome::cancelled);
        return;
    }
    presentedError_.emplace(failure.message, failure.detail);
    finishOperation(failedMessage, OperationOutcome::failed);
}

void ArchiveViewModel::runOperation(
    std::function<Outcome(ArchiveEngine&, const ProgressHandler&)> work,
    std::function<void()> cleanup) {
    const QPointer<ArchiveViewModel> guard(this);
    ArchiveEngine* engine = engine_.get();
    ProgressHandler progress = progressHandler();
    const auto finish = [guard, cleanup](Outcome outcome, std::optional<Failure> failure) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, cleanup, outcome = std::move(outcome), failure = std::move(failure)] {
                if (!guard) {
                    return;
                }
                if (failure) {
                    guard->finishWithError(*failure);
                } else {
                    outcome();
                }
                if (cleanup) {
                    cleanup();
                }
            },
            Qt::QueuedConnection);
    };
    // The engine blocks the worker thread; the main thread only hears from it through queued
    // calls, which are dropped once the model is gone.
    worker_.run([engine, work = std::move(work), progress = std::move(progress),
                 finish] { finish(work(*engine, progress), std::nullopt); },
                [finish](Failure failure) { finish(nullptr, std::move(failure)); });
}

ProgressHandler ArchiveViewModel::progressHandler() {
    const QPointer<ArchiveViewModel> guard(this);
    const std::uint64_t operation = operationNumber_;
    return [guard, operation](const ArchiveProgress& progress) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, operation, progress] {
                if (guard) {
                    guard->applyProgress(operation, progress);
                }
            },
            Qt::QueuedConnection);
    };
}

void ArchiveViewModel::applyProgress(std::uint64_t operation, const ArchiveProgress& progress) {
    // Reports of an operation that ended, or that the person asked to cancel, are dropped, so
    // the cancellation message stays in view.
    if (operation != operationNumber_ || !isBusy_ || isCancellationRequested_) {
        return;
    }
    if (progress.kind == ArchiveProgress::Kind::published) {
        // The result is in place: shown now, while the engine removes its staging folders. The
        // operation (and a held quit) ends only when the engine returns.
        if (publishedResult_ && progress.published) {
            resultOf(operationWorkspace_) = publishedResult_(*progress.published, progress.leftOut);
            progressFraction_ = 1.0;
            emit changed();
        }
        return;
    }
    progressFraction_ = shownFraction(progress.fraction);
    if (!progress.message.empty()) {
        progressMessage_ = QString::fromStdString(progress.message);
    }
    emit changed();
}

void ArchiveViewModel::cancel() {
    if (!isBusy_ || isCancellationRequested_) {
        return;
    }
    isCancellationRequested_ = true;
    progressMessage_ = cancellingMessage;
    worker_.cancel();
    emit changed();
}

// ---- Commands ----------------------------------------------------------------------------------

void ArchiveViewModel::startNewArchive() {
    if (!acceptsCommands()) {
        return;
    }
    sources_.clear();
    sourceAccess_.clear();
    selectedSources_.clear();
    stopMeasuringRemovedSources();
    resultOf(WorkspaceMode::create).reset();
    mode_ = WorkspaceMode::create;
    progressMessage_ = readyMessage;
    lastOutcome_ = OperationOutcome::none;
    emit sourcesChanged();
    emit changed();
}

void ArchiveViewModel::resetPreferences() {
    if (!acceptsCommands()) {
        return;
    }
    setFormat(ArchiveFormat::zip);
    setLevel(CompressionLevel::normal);
    setPerformance(PerformanceMode::automatic);
}

void ArchiveViewModel::addSources(const QList<QUrl>& urls) {
    if (!acceptsCommands()) {
        rejectBusyInput();
        return;
    }
    std::set<fs::path> present;
    for (const SourceFile& source : sources_) {
        present.insert(source.path);
    }
    for (const QUrl& url : urls) {
        const std::optional<fs::path> path = localPath(url);
        if (!path || !present.insert(*path).second) {
            continue;
        }
        sourceAccess_[*path] = std::make_unique<SecurityScopedAccess>(
            std::vector<fs::path>{url.toLocalFile().toStdString()});
        sources_.emplace_back(*path);
        if (sources_.back().isMeasuring) {
            measure(sources_.back());
        }
    }
    mode_ = WorkspaceMode::create;
    resultOf(WorkspaceMode::create).reset();
    emit sourcesChanged();
    emit changed();
}

void ArchiveViewModel::removeSelectedSources() {
    if (!acceptsCommands()) {
        return;
    }
    std::erase_if(sources_, [this](const SourceFile& source) {
        if (!selectedSources_.contains(source.id)) {
            return false;
        }
        sourceAccess_.erase(source.path);
        return true;
    });
    selectedSources_.clear();
    stopMeasuringRemovedSources();
    emit sourcesChanged();
    emit changed();
}

bool ArchiveViewModel::handleDrop(const QList<QUrl>& urls) {
    QList<QUrl> files;
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) {
            files.append(url);
        }
    }
    if (files.isEmpty()) {
        return false;
    }
    if (!acceptsCommands()) {
        rejectBusyInput();
        return false;
    }
    if (mode_ == WorkspaceMode::open && files.size() == 1 && isArchiveName(files.front())) {
        openArchive(files.front());
        return true;
    }
    addSources(files);
    return true;
}

void ArchiveViewModel::openArchive(const QUrl& url) {
    if (!acceptsCommands()) {
        rejectBusyInput();
        return;
    }
    const std::optional<fs::path> archive = localPath(url);
    if (!archive) {
        presentedError_.emplace(notLocalArchiveMessage);
        emit changed();
        return;
    }
    mode_ = WorkspaceMode::open;
    archiveAccess_ = std::make_unique<SecurityScopedAccess>(std::vector<fs::path>{*archive});
    archivePath_.reset();
    summary_.reset();
    selectedEntries_.clear();
    searchText_.clear();
    // Before the change is announced, so that the workspace shows the archive being read.
    isOpeningArchive_ = true;
    refreshEntryTable();
    beginOperation(QStringLiteral("압축파일 여는 중"), nameOf(*archive), WorkspaceMode::open);
    const QPointer<ArchiveViewModel> guard(this);
    runOperation([archive = *archive, guard](ArchiveEngine& engine, const ProgressHandler&) {
        auto listed = std::make_shared<ArchiveSummary>(engine.list(archive));
        // The search keys are made here too, so that the main thread never folds 100,000 names.
        auto keys = std::make_shared<std::vector<std::string>>();
        keys->reserve(listed->entries.size());
        for (const ArchiveEntry& entry : listed->entries) {
            keys->push_back(UnicodeText::caseFoldedKey(entry.path));
        }
        return Outcome([guard, archive, listed, keys] {
            guard->archivePath_ = archive;
            guard->summary_ = std::move(*listed);
            guard->entryKeys_ = std::move(*keys);
            guard->refreshEntryTable();
            guard->finishOperation(QStringLiteral("압축파일을 열었습니다"));
        });
    });
}

void ArchiveViewModel::chooseArchive() {
    if (!acceptsCommands()) {
        return;
    }
    FilePanelRequest request;
    request.title = QStringLiteral("압축파일 열기");
    request.prompt = QStringLiteral("열기");
    for (const QString& extension : archiveExtensions) {
        request.nameFilters.append(QStringLiteral("*.") + extension);
    }
    const std::vector<fs::path> chosen = panels_.open(request);
    if (!chosen.empty()) {
        openArchive(QUrl::fromLocalFile(QString::fromStdString(chosen.front().string())));
    }
}

void ArchiveViewModel::chooseSources() {
    if (!acceptsCommands()) {
        return;
    }
    FilePanelRequest request;
    request.title = QStringLiteral("압축할 파일과 폴더 선택");
    request.prompt = QStringLiteral("추가");
    request.chooseFolders = true;
    request.multipleSelection = true;
    QList<QUrl> urls;
    for (const fs::path& path : panels_.open(request)) {
        urls.append(QUrl::fromLocalFile(QString::fromStdString(path.string())));
    }
    if (!urls.isEmpty()) {
        addSources(urls);
    }
}

void ArchiveViewModel::chooseArchiveDestination() {
    if (!acceptsCommands() || sources_.empty()) {
        return;
    }
    FilePanelRequest request;
    request.title = QStringLiteral("압축파일 저장");
    request.message = QStringLiteral("기존 파일을 보호하기 위해 새 이름으로 저장해 주세요.");
    request.prompt = QStringLiteral("압축 만들기");
    request.createFolders = true;
    request.nameFilters = {QStringLiteral("*.") + textOf(fileExtension(format_))};
    request.proposedName = proposedArchiveName();
    request.defaultSuffix = textOf(fileExtension(format_));
    request.startFolder = sources_.front().path.parent_path();
    const std::optional<fs::path> destination = panels_.save(request);
    if (!destination) {
        return;
    }
    std::vector<fs::path> paths;
    for (const SourceFile& source : sources_) {
        paths.push_back(source.path);
    }
    createArchive(paths, *destination, format_);
}

void ArchiveViewModel::createArchive(const std::vector<fs::path>& sources,
                                     const fs::path& destination, ArchiveFormat format) {
    const CompressionLevel level = level_;
    const int threads = threadCount(performance_);
    auto destinationAccess =
        std::make_shared<SecurityScopedAccess>(std::vector<fs::path>{destination});
    beginOperation(QStringLiteral("압축 만드는 중"), nameOf(destination), WorkspaceMode::create);
    // The folder request may show a panel, so it is answered here, on the main thread.
    std::shared_ptr<SecurityScopedAccess> folder;
    try {
        folder = folderAccess_.authorizeOutputFolder(destination.parent_path());
    } catch (const OperationCancelled&) {
        finishWithError(Failure{true, {}});
        return;
    } catch (const ArchiveEngineError& error) {
        finishWithError(Failure{false, QString::fromUtf8(error.what()),
                                QString::fromStdString(error.detail())});
        return;
    } catch (const std::exception& error) {
        finishWithError(Failure{false, QString::fromUtf8(error.what())});
        return;
    }
    if (isCancellationRequested_) {
        finishWithError(Failure{true, {}});
        return;
    }
    const QPointer<ArchiveViewModel> guard(this);
    publishedResult_ = [](const fs::path& archive, const LeftOutItems& leftOut) {
        return OperationResult{
            QStringLiteral("압축파일을 만들었습니다"),
            savedInFolderText.arg(nameOf(archive.parent_path()), textOf(archive.string())), archive,
            textOf(ArchiveSourceCopier::leftOutNote(leftOut)), leftOutItems(leftOut)};
    };
    runOperation(
        [=, shown = publishedResult_](ArchiveEngine& engine, const ProgressHandler& progress) {
            const CreatedArchive created =
                engine.create(sources, destination, format, level, threads, progress);
            return Outcome([guard, created, shown] {
                guard->resultOf(WorkspaceMode::create) = shown(created.path, created.leftOut);
                guard->finishOperation(QStringLiteral("압축 완료"));
            });
        },
        [folder, destinationAccess] {
            folder->release();
            destinationAccess->release();
        });
}

void ArchiveViewModel::chooseExtractionDestination() {
    if (!acceptsCommands() || !archivePath_) {
        return;
    }
    FilePanelRequest request;
    request.title = QStringLiteral("압축을 풀 위치 선택");
    request.message = QStringLiteral("선택한 위치에 새 폴더를 만들어 안전하게 압축을 풉니다.");
    request.prompt = QStringLiteral("여기에 풀기");
    request.chooseFiles = false;
    request.chooseFolders = true;
    request.createFolders = true;
    request.startFolder = archivePath_->parent_path();
    const std::vector<fs::path> chosen = panels_.open(request);
    if (chosen.empty()) {
        return;
    }
    const fs::path destination = chosen.front();
    auto access = std::make_shared<SecurityScopedAccess>(std::vector<fs::path>{destination});
    try {
        folderAccess_.rememberFolder(destination);
    } catch (const std::exception& error) {
        access->release();
        presentedError_.emplace(QString::fromUtf8(error.what()));
        emit changed();
        return;
    }
    const fs::path archive = *archivePath_;
    beginOperation(QStringLiteral("압축 푸는 중"), nameOf(archive), WorkspaceMode::open);
    const QPointer<ArchiveViewModel> guard(this);
    publishedResult_ = [](const fs::path& folder, const LeftOutItems&) {
        return OperationResult{QStringLiteral("압축을 모두 풀었습니다"),
                               extractedIntoFolderText.arg(nameOf(folder), textOf(folder.string())),
                               folder};
    };
    runOperation(
        [=, shown = publishedResult_, threads = threadCount(performance_)](
            ArchiveEngine& engine, const ProgressHandler& progress) {
            const fs::path folder =
                engine.extract(archive, destination, progress, std::nullopt, threads);
            return Outcome([guard, folder, shown] {
                guard->resultOf(WorkspaceMode::open) = shown(folder, {});
                guard->finishOperation(QStringLiteral("압축 해제 완료"));
            });
        },
        [access] { access->release(); });
}

void ArchiveViewModel::testArchive() {
    if (!acceptsCommands() || !archivePath_) {
        return;
    }
    const fs::path archive = *archivePath_;
    beginOperation(QStringLiteral("압축파일 검사 중"), nameOf(archive), WorkspaceMode::open);
    const QPointer<ArchiveViewModel> guard(this);
    runOperation([=](ArchiveEngine& engine, const ProgressHandler& progress) {
        engine.test(archive, progress);
        return Outcome([guard] {
            guard->resultOf(WorkspaceMode::open) = OperationResult{
                QStringLiteral("압축파일에 문제가 없습니다"),
                QStringLiteral("모든 항목의 무결성 검사를 통과했습니다."), std::nullopt};
            guard->finishOperation(QStringLiteral("검사 완료"));
        });
    });
}

// ---- Counting folders ---------------------------------------------------------------------------

void ArchiveViewModel::measure(const SourceFile& source) {
    auto cancellation = std::make_shared<CancellationToken>();
    measurements_[source.id] = cancellation;
    const QPointer<ArchiveViewModel> guard(this);
    [[maybe_unused]] const QFuture<void> future =
        QtConcurrent::run(&measuring_, [guard, id = source.id, path = source.path, cancellation] {
            std::optional<std::uint64_t> bytes;
            bool complete = true;
            try {
                const SourceMeasurement counted = SourceMeasurement::measure({path}, *cancellation);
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
                [guard, id, bytes, complete] {
                    if (guard) {
                        guard->applyMeasurement(id, bytes, complete);
                    }
                },
                Qt::QueuedConnection);
        });
}

void ArchiveViewModel::applyMeasurement(const QUuid& id, std::optional<std::uint64_t> bytes,
                                        bool complete) {
    measurements_.erase(id);
    const auto source = std::find_if(sources_.begin(), sources_.end(),
                                     [&id](const SourceFile& item) { return item.id == id; });
    if (source == sources_.end()) {
        return;
    }
    source->size = bytes;
    source->isMeasuring = false;
    source->isSizeLowerBound = bytes.has_value() && !complete;
    emit sourceSizesChanged();
    emit changed();
}

void ArchiveViewModel::stopMeasuringRemovedSources() {
    std::erase_if(measurements_, [this](const auto& measurement) {
        const bool listed =
            std::any_of(sources_.begin(), sources_.end(), [&measurement](const SourceFile& item) {
                return item.id == measurement.first;
            });
        if (!listed) {
            measurement.second->cancel();
        }
        return !listed;
    });
}

} // namespace corvid::app
