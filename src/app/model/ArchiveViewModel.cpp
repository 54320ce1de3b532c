/*
 * Holds the window's state for making and browsing archives and turns each command into one engine
 * operation run on a worker. A command checks acceptsCommands(), calls beginOperation, then
 * runOperation with work that returns an Outcome closure, which the code here treats as running on
 * the main thread; operationFinished then runs the command's cleanup, and failures go through
 * finishWithError. Opening an archive puts the one shown aside in beforeOpen_, so declining a
 * password or a code page brings it back. A password failure keeps a PasswordRetry that
 * answerPassword reruns with the typed password.
 */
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
#include "core/ArchiveNameEncoding.hpp"
#include "core/EntrySelection.hpp"
#include "core/FileLocation.hpp"
#include "core/UnicodeText.hpp"

namespace corvid::app {
namespace fs = std::filesystem;

namespace {

QString nameOf(const fs::path& path) {
    return QString::fromStdString(path.filename().string());
}

QString textOf(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// Format, level and performance start from the stored preferences. When the dependencies give no
// engine, an EngineBackend is made, and operation_ is bound to whichever engine results.
ArchiveViewModel::ArchiveViewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), settings_(*dependencies.settings), preferences_(settings_),
      panels_(*dependencies.panels), folderAccess_(*dependencies.folderAccess),
      engine_(dependencies.engine ? std::move(dependencies.engine)
                                  : std::make_unique<EngineBackend>()),
      format_(preferences_.format()), level_(preferences_.level()),
      performance_(preferences_.performance()), openDocument_(std::move(dependencies.openDocument)),
      entryTable_(std::make_unique<ArchiveEntryTableModel>()), operation_(*engine_) {
    // The table starts sorted by name, ascending.
    entryTable_->sort(ArchiveEntryTableModel::nameColumn, Qt::AscendingOrder);
    // A change in the sources' sizes is relayed both as its own signal and as the general change.
    connect(&sources_, &SourceList::sizesChanged, this, [this] {
        emit sourceSizesChanged();
        emit changed();
    });
    // These three signals are the only way worker results reach the model: progress reports, an
    // early published result, and the end of the operation.
    connect(&operation_, &EngineOperation::progressed, this, &ArchiveViewModel::applyProgress);
    connect(&operation_, &EngineOperation::published, this, &ArchiveViewModel::applyPublished);
    connect(&operation_, &EngineOperation::finished, this, &ArchiveViewModel::operationFinished);
}

ArchiveViewModel::~ArchiveViewModel() = default;

// ---- Derived values ----------------------------------------------------------------------------

std::vector<const ArchiveEntry*> ArchiveViewModel::visibleEntries() const {
    // Empty while no archive is listed; otherwise the table's rows in their current order, with
    // the filter and the shown folder applied.
    std::vector<const ArchiveEntry*> entries;
    if (!summary_) {
        return entries;
    }
    entries.reserve(entryTable_->visibleRows().size());
    for (int row = 0; row < entryTable_->rowCount(); ++row) {
        entries.push_back(entryTable_->entryAt(row));
    }
    return entries;
}

// The empty string stands both for the top level and for the case where there is no folder index
// at all.
std::string ArchiveViewModel::shownFolder() const {
    const ArchiveFolderIndex* folders = entryTable_->folders();
    return folders == nullptr ? std::string() : folders->folder(entryTable_->shownFolder()).path;
}

// Nullopt means that no search is running, which is distinct from a search that has zero hits.
std::optional<std::size_t> ArchiveViewModel::searchResultCount() const {
    if (!summary_ || searchText_.isEmpty()) {
        return std::nullopt;
    }
    return entryTable_->visibleRows().size();
}

// The index counts the top level as one folder, so an index holding the top level, "a", "a/b" and
// "c" gives 4 - 1 = 3.
std::size_t ArchiveViewModel::folderCount() const {
    // Listed folders and those the files' paths only imply alike: the folders extraction makes.
    return summary_ && folderIndex_ ? folderIndex_->folderCount() - 1 : 0;
}

// Slot 0 holds the create workspace's result and slot 1 holds the open workspace's; any mode other
// than create maps to slot 1.
const std::optional<OperationResult>& ArchiveViewModel::result(WorkspaceMode workspace) const {
    return results_[workspace == WorkspaceMode::create ? 0 : 1];
}

std::optional<OperationResult>& ArchiveViewModel::resultOf(WorkspaceMode workspace) {
    return results_[workspace == WorkspaceMode::create ? 0 : 1];
}

namespace {

// The suffix of a volume of a split archive: three digits or more ("001"), or "z" and two digits
// or more ("z01"); the engine finds the rest of the set from any of them.
bool isVolumeSuffix(const QString& suffix) {
    // Traced: "z01" gives digitsFrom 1 and digits 2 and passes; "001" gives 0 and 3 and passes;
    // "01" fails the length test; "zip" passes the length test, then fails on 'i'.
    const qsizetype digitsFrom = suffix.startsWith(QLatin1Char('z')) ? 1 : 0;
    const qsizetype digits = suffix.size() - digitsFrom;
    if (digits < (digitsFrom == 1 ? 2 : 3)) {
        return false;
    }
    return std::all_of(suffix.begin() + digitsFrom, suffix.end(),
                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

// The first volumes of split archives, offered by the open panel beside whole archives.
const QStringList firstVolumeExtensions{QStringLiteral("001"), QStringLiteral("z01")};

} // namespace

// Only local files count. The suffix is compared in lower case, so "ZIP" and "Z01" match like
// "zip" and "z01".
bool ArchiveViewModel::isArchiveName(const QUrl& url) {
    if (!url.isLocalFile()) {
        return false;
    }
    const QString suffix = QFileInfo(url.toLocalFile()).suffix().toLower();
    return archiveExtensions.contains(suffix) || isVolumeSuffix(suffix);
}

// A single source gives the name: a folder's whole name, or a file's name without its last
// extension. Otherwise the default name is used, and the format's extension is always appended, so
// "report.txt" becomes "report" plus the chosen extension.
QString ArchiveViewModel::proposedArchiveName() const {
    QString name = QStringLiteral("새 압축파일");
    if (sources_.items().size() == 1) {
        const SourceFile& source = sources_.items().front();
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

// Each setter also writes the preference, so the choice is kept for the next session as well as
// for this one.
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
    sources_.setSelection(std::move(selection));
    emit changed();
}

void ArchiveViewModel::setSelectedEntries(std::set<std::string> selection) {
    selectedEntries_ = std::move(selection);
    emit changed();
}

// The filter is the case-folded key, the same folding used for the entry keys made when the
// archive was listed, so the two compare directly.
void ArchiveViewModel::setSearchText(const QString& text) {
    searchText_ = text;
    entryTable_->setFilter(UnicodeText::caseFoldedKey(text.toStdString()));
    emit changed();
}

void ArchiveViewModel::setCreationPassword(bool encrypt, std::string_view typed,
                                           std::string_view repeated) {
    creationPassword_.set(encrypt, typed, repeated);
    emit changed();
}

// An unknown path, or the lack of an index, is ignored without a message. Entering a known folder
// drops the selection and ends any search before the table switches.
void ArchiveViewModel::showFolder(const std::string& path) {
    const std::optional<std::uint32_t> folder =
        folderIndex_ ? folderIndex_->folderAt(path) : std::nullopt;
    if (!folder) {
        return;
    }
    selectedEntries_.clear();
    if (!searchText_.isEmpty()) {
        searchText_.clear();
        entryTable_->setFilter({});
    }
    entryTable_->showFolder(*folder);
    emit changed();
}

void ArchiveViewModel::showParentFolder() {
    // Nothing happens while search results are shown. The top level's parent is none, so going up
    // stops there.
    if (!folderIndex_ || !searchText_.isEmpty()) {
        return;
    }
    const std::uint32_t parent = folderIndex_->folder(entryTable_->shownFolder()).parent;
    if (parent != ArchiveFolderIndex::none) {
        showFolder(folderIndex_->folder(parent).path);
    }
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

// Counts files only, excluding directories, and hands the table the listing, its keys, the folder
// index and the current filter. With no summary, the table lets go of its rows before the keys and
// the index it points into are cleared.
void ArchiveViewModel::refreshEntryTable() {
    if (summary_) {
        fileCount_ = static_cast<std::size_t>(
            std::count_if(summary_->entries.begin(), summary_->entries.end(),
                          [](const ArchiveEntry& entry) { return !entry.isDirectory; }));
        totalSize_ = summary_->totalSize();
        entryTable_->setListing(&summary_->entries, &entryKeys_, folderIndex_.get(),
                                UnicodeText::caseFoldedKey(searchText_.toStdString()));
    } else {
        fileCount_ = 0;
        totalSize_ = 0;
        entryTable_->setEntries(nullptr, nullptr);
        entryKeys_.clear();
        folderIndex_.reset();
    }
    emit summaryChanged();
}

// ---- The operation frame -----------------------------------------------------------------------

void ArchiveViewModel::rejectBusyInput() {
    // While a quit is waiting for the work to end, closingMessage is shown instead of busyMessage.
    presentedError_.emplace(isClosingAfterWork_ ? closingMessage : busyMessage);
    emit changed();
}

// Resets all per-operation state and the workspace's earlier result. publishedResult_ goes null,
// so applyPublished stays inert unless the command sets it again.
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
    emit changed();
}

// isOpeningArchive_ is cleared on every finish, whatever the operation was.
void ArchiveViewModel::finishOperation(const QString& message, OperationOutcome outcome) {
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
    // Taken out first so that every path leaves runningRetry_ empty; only the password path hands
    // it on, to passwordRetry_.
    std::optional<PasswordRetry> retry = std::exchange(runningRetry_, std::nullopt);
    // Cancellation wins over any other reason, a password failure included, and the archive kept
    // aside is dropped, not restored.
    if (isCancellationRequested_ || failure.cancelled) {
        beforeOpen_.reset();
        finishOperation(cancelledMessage, OperationOutcome::cancelled);
        return;
    }
    // The archive asks for its password, or refuses the one given: the person is asked (again)
    // and the same command runs once more with the answer.
    if (retry && isPasswordFailure(failure.reason)) {
        // A new id each time, so a renewed request is distinct from the one before it; for
        // passwordNeeded the problem text is empty.
        passwordRequest_.emplace(PasswordRequest{QUuid::createUuid(), retry->archiveName,
                                                 passwordProblem(failure.reason, failure.message)});
        passwordRetry_ = std::move(retry);
        // OperationOutcome::none means no check mark and no error while the prompt is open.
        finishOperation(passwordWantedMessage, OperationOutcome::none);
        return;
    }
    // Any other failure also drops the archive kept aside, and the error goes to presentedError_
    // with its detail.
    beforeOpen_.reset();
    presentedError_.emplace(failure.message, failure.detail);
    finishOperation(failedMessage, OperationOutcome::failed);
}

void ArchiveViewModel::runOperation(EngineOperation::Work work,
                                    std::shared_ptr<const ArchivePassword> password,
                                    std::optional<PasswordRetry> retry,
                                    std::function<void()> cleanup) {
    // Both are stored before the start, so that operationFinished and finishWithError find this
    // command's cleanup and retry.
    cleanup_ = std::move(cleanup);
    runningRetry_ = std::move(retry);
    // The engine takes the password on the worker, between two of its operations; it keeps a
    // reference only, so the model's copy is the one that is wiped.
    // Every call on the open archive reads its names in the code page chosen for it.
    operation_.start(
        [work = std::move(work), password = std::move(password), codePage = namesEncoding_](
            ArchiveBackend& engine, const ProgressHandler& progress, std::stop_token stop) {
            // The password and code page are passed on every run, null or nullopt included, and
            // not only when they are set.
            engine.usePassword(password);
            engine.useNamesEncoding(codePage);
            return work(engine, progress, std::move(stop));
        });
}

// Returns whether anything was restored. The exchange empties beforeOpen_, so a second call does
// nothing. Everything returns, including the open workspace's banner, the status message and the
// outcome, and refreshEntryTable rebuilds the table from the restored summary.
bool ArchiveViewModel::restoreShownBeforeOpen() {
    if (!beforeOpen_) {
        return false;
    }
    // The archive was not opened: the window shows what it showed before.
    ShownArchive before = std::move(*std::exchange(beforeOpen_, std::nullopt));
    mode_ = before.mode;
    archivePath_ = std::move(before.path);
    summary_ = std::move(before.summary);
    entryKeys_ = std::move(before.keys);
    selectedEntries_ = std::move(before.selectedEntries);
    searchText_ = std::move(before.searchText);
    archiveAccess_ = std::move(before.access);
    archivePassword_ = std::move(before.password);
    namesEncoding_ = std::move(before.codePage);
    folderIndex_ = std::move(before.folders);
    resultOf(WorkspaceMode::open) = std::move(before.banner);
    progressMessage_ = std::move(before.progressMessage);
    lastOutcome_ = before.outcome;
    refreshEntryTable();
    return true;
}

// Ignored unless a request and its retry are both waiting. A password the ArchivePassword
// constructor refuses keeps the prompt open, with the refusal as its problem. Otherwise the
// request closes and the retry reruns the command, which begins a new operation.
void ArchiveViewModel::answerPassword(std::string_view password) {
    if (!passwordRequest_ || !passwordRetry_) {
        return;
    }
    std::shared_ptr<const ArchivePassword> given;
    try {
        given = std::make_shared<const ArchivePassword>(password);
    } catch (const ArchiveEngineError& refusal) {
        passwordRequest_->problem = QString::fromUtf8(refusal.what());
        emit changed();
        return;
    }
    passwordRequest_.reset();
    // passwordRetry_ is emptied before run(), so the rerun starts with no retry left waiting.
    std::exchange(passwordRetry_, std::nullopt)->run(std::move(given));
}

// Declining brings back the earlier archive if an opening was under way; otherwise the operation
// ends as cancelled.
void ArchiveViewModel::cancelPasswordRequest() {
    if (!passwordRequest_) {
        return;
    }
    passwordRequest_.reset();
    passwordRetry_.reset();
    if (restoreShownBeforeOpen()) {
        emit changed();
        return;
    }
    finishOperation(cancelledMessage, OperationOutcome::cancelled);
}

// On failure, finishWithError has already taken runningRetry_; the reset matters for the success
// path. The cleanup runs last, exactly once, through the exchange.
void ArchiveViewModel::operationFinished(const std::optional<Failure>& failure) {
    if (failure) {
        finishWithError(*failure);
    }
    // A command that succeeded leaves no way to run it again for a later failure.
    runningRetry_.reset();
    if (const std::function<void()> cleanup = std::exchange(cleanup_, nullptr)) {
        cleanup();
    }
}

// A report with an empty message keeps the message shown before it, while the fraction is always
// replaced, nullopt included.
void ArchiveViewModel::applyProgress(std::optional<double> fraction, const QString& message) {
    // The operation has dropped reports that came after a cancellation; one that ended without
    // the operation (the window's own finish) drops the rest here.
    if (!isBusy_ || isCancellationRequested_) {
        return;
    }
    progressFraction_ = fraction;
    if (!message.isEmpty()) {
        progressMessage_ = message;
    }
    emit progressChanged();
}

// Only create and extract set publishedResult_, so a published report from any other command is
// ignored.
void ArchiveViewModel::applyPublished(const fs::path& item, const LeftOutItems& leftOut) {
    // The result is in place: shown now, while the engine removes its staging folders. The
    // operation (and a held quit) ends only when the engine returns.
    if (!isBusy_ || isCancellationRequested_ || !publishedResult_) {
        return;
    }
    resultOf(operationWorkspace_) = publishedResult_(item, leftOut);
    progressFraction_ = 1.0;
    emit changed();
}

// Acts once per operation. The flag also stops later progress and published reports from being
// shown.
void ArchiveViewModel::cancel() {
    if (!isBusy_ || isCancellationRequested_) {
        return;
    }
    isCancellationRequested_ = true;
    progressMessage_ = cancellingMessage;
    operation_.cancel();
    emit changed();
}

// ---- Commands ----------------------------------------------------------------------------------

void ArchiveViewModel::startNewArchive() {
    // Clears the sources and the create result only; an archive open in the other workspace stays
    // as it is.
    if (!acceptsCommands()) {
        return;
    }
    sources_.clear();
    resultOf(WorkspaceMode::create).reset();
    mode_ = WorkspaceMode::create;
    progressMessage_ = readyMessage;
    lastOutcome_ = OperationOutcome::none;
    emit sourcesChanged();
    emit changed();
}

// Goes through the setters, so the stored preferences are reset too and each change is announced.
void ArchiveViewModel::resetPreferences() {
    if (!acceptsCommands()) {
        return;
    }
    setFormat(ArchiveFormat::zip);
    setLevel(CompressionLevel::normal);
    setPerformance(PerformanceMode::automatic);
}

// Input from outside while busy is answered with a message rather than dropped without a word.
void ArchiveViewModel::addSources(const QList<QUrl>& urls) {
    if (!acceptsCommands()) {
        rejectBusyInput();
        return;
    }
    sources_.add(urls);
    mode_ = WorkspaceMode::create;
    resultOf(WorkspaceMode::create).reset();
    emit sourcesChanged();
    emit changed();
}

void ArchiveViewModel::removeSelectedSources() {
    if (!acceptsCommands()) {
        return;
    }
    sources_.removeSelected();
    emit sourcesChanged();
    emit changed();
}

// Non-local URLs are left out. Returns false when none are local or the model is busy. In open
// mode, a single archive-named file opens; anything else becomes sources, and addSources switches
// to create mode.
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
    // Reached before anything is put aside, so the archive shown stays in place when the URL is
    // not local.
    if (!archive) {
        presentedError_.emplace(notLocalArchiveMessage);
        emit changed();
        return;
    }
    // The table lets go of the rows before they are put aside.
    entryTable_->setEntries(nullptr, nullptr);
    // Kept aside until the archive opens or fails: declining its password or the code page of
    // its names gives it back.
    beforeOpen_.emplace(
        ShownArchive{mode_, std::move(archivePath_), std::move(summary_), std::move(entryKeys_),
                     std::move(selectedEntries_), std::move(searchText_), std::move(archiveAccess_),
                     std::move(archivePassword_), std::move(resultOf(WorkspaceMode::open)),
                     progressMessage_, lastOutcome_, namesEncoding_, std::move(folderIndex_)});
    // The first attempt reads names with no chosen code page; chooseCodePage reopens with one.
    openArchiveAt(*archive, std::nullopt);
}

// Shared by a first opening and a reopening with a code page. beforeOpen_ is left untouched, so
// the archive put aside by openArchive survives any number of reopenings.
void ArchiveViewModel::openArchiveAt(const fs::path& archive, std::optional<std::string> codePage) {
    mode_ = WorkspaceMode::open;
    // The access object lasts as long as the archive stays open and is replaced by the next
    // opening.
    archiveAccess_ = std::make_unique<SecurityScopedAccess>(std::vector<fs::path>{archive});
    namesEncoding_ = std::move(codePage);
    codePageQuestion_.reset();
    archivePath_.reset();
    summary_.reset();
    entryKeys_.clear();
    dragged_.reset();
    selectedEntries_.clear();
    searchText_.clear();
    archivePassword_.reset();
    resultOf(WorkspaceMode::open).reset();
    // Before the change is announced, so that the workspace shows the archive being read.
    isOpeningArchive_ = true;
    refreshEntryTable();
    listArchive(archive, nullptr);
}

void ArchiveViewModel::listArchive(const fs::path& archive,
                                   std::shared_ptr<const ArchivePassword> password) {
    // Set again here, because a password retry calls listArchive directly, without going through
    // openArchiveAt.
    isOpeningArchive_ = true;
    beginOperation(QStringLiteral("압축파일 여는 중"), nameOf(archive), WorkspaceMode::open);
    const QPointer<ArchiveViewModel> guard(this);
    PasswordRetry retry{nameOf(archive),
                        [this, archive](std::shared_ptr<const ArchivePassword> given) {
                            listArchive(archive, std::move(given));
                        }};
    runOperation(
        [archive, password, guard](ArchiveBackend& engine, const ProgressHandler&,
                                   std::stop_token stop) {
            std::shared_ptr<ArchiveSummary> listed;
            try {
                // An UndecodableNames refusal returns from the work at once, so the keys and index
                // below are made only for a listing that read.
                listed = std::make_shared<ArchiveSummary>(engine.list(archive, stop));
            } catch (const UndecodableNames& refusal) {
                // Not a failure to show: the person is asked which code page reads the names.
                return Outcome([guard, archive, names = refusal.storedNames()] {
                    // A person who cancelled the opening is asked nothing more.
                    if (guard->isCancellationRequested_) {
                        guard->beforeOpen_.reset();
                        guard->finishOperation(cancelledMessage, OperationOutcome::cancelled);
                        return;
                    }
                    guard->codePageQuestion_.emplace(
                        CodePageQuestion{QUuid::createUuid(), archive, names});
                    // Nothing is done yet: the status shows no check mark while the window asks.
                    guard->finishOperation(codePageMessage, OperationOutcome::none);
                });
            }
            // The search keys are made here too, so that the main thread never folds 100,000 names.
            auto keys = std::make_shared<std::vector<std::string>>();
            keys->reserve(listed->entries.size());
            for (const ArchiveEntry& entry : listed->entries) {
                keys->push_back(UnicodeText::caseFoldedKey(entry.path));
            }
            // And its folders, so that entering one costs only what it holds.
            auto folders = std::make_shared<std::unique_ptr<ArchiveFolderIndex>>(
                std::make_unique<ArchiveFolderIndex>(listed->entries));
            return Outcome([guard, archive, listed, keys, folders, password] {
                // The archive kept aside (and its password) goes; this one's password is kept
                // while it is open.
                guard->beforeOpen_.reset();
                // The password that opened the archive is reused for its extraction, tests, entry
                // copies and drags.
                guard->archivePassword_ = password;
                guard->archivePath_ = archive;
                guard->summary_ = std::move(*listed);
                guard->entryKeys_ = std::move(*keys);
                guard->folderIndex_ = std::move(*folders);
                guard->refreshEntryTable();
                // Uses finishOperation's default outcome.
                guard->finishOperation(QStringLiteral("압축파일을 열었습니다"));
            });
        },
        password, std::move(retry));
}

// The archive is copied first because openArchiveAt resets codePageQuestion_, which would
// otherwise free the path while it is still in use.
void ArchiveViewModel::chooseCodePage(const QString& codePage) {
    if (!codePageQuestion_ || !acceptsCommands()) {
        return;
    }
    const fs::path archive = codePageQuestion_->archive;
    openArchiveAt(archive, codePage.toStdString());
}

void ArchiveViewModel::declineCodePage() {
    if (!codePageQuestion_) {
        return;
    }
    // A question about an archive that is already open closes with nothing changed. One asked
    // during an opening gives back the earlier archive, marked as cancelled.
    const bool reopening = codePageQuestion_->isReopening();
    codePageQuestion_.reset();
    if (!reopening) {
        restoreShownBeforeOpen();
        // Set after the restore, because restoring brings back the earlier message and outcome,
        // which are then replaced here.
        progressMessage_ = cancelledMessage;
        lastOutcome_ = OperationOutcome::cancelled;
    }
    emit changed();
}

// Samples up to previewCount stored names and skips entries that have none. The size is checked
// before each push, so the list never grows past previewCount.
void ArchiveViewModel::askForCodePage() {
    if (!canReopenWithCodePage()) {
        return;
    }
    CodePageQuestion question{QUuid::createUuid(), *archivePath_, {}, summary_->namesEncoding};
    for (const ArchiveEntry& entry : summary_->entries) {
        if (question.storedNames.size() == ArchiveNameEncoding::previewCount) {
            break;
        }
        if (entry.storedPath) {
            question.storedNames.push_back(*entry.storedPath);
        }
    }
    codePageQuestion_ = std::move(question);
    emit changed();
}

void ArchiveViewModel::chooseArchive() {
    if (!acceptsCommands()) {
        return;
    }
    // The panel offers whole archives and the first volumes of split ones; only the first chosen
    // path is used.
    const std::vector<fs::path> chosen =
        panels_.open(FilePanelRequest::openArchive(archiveExtensions + firstVolumeExtensions));
    if (!chosen.empty()) {
        openArchive(QUrl::fromLocalFile(QString::fromStdString(chosen.front().string())));
    }
}

void ArchiveViewModel::chooseSources() {
    if (!acceptsCommands()) {
        return;
    }
    QList<QUrl> urls;
    for (const fs::path& path : panels_.open(FilePanelRequest::chooseSources())) {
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
    // The proposed name and the first source's folder seed the save panel.
    const std::optional<fs::path> destination = panels_.save(
        FilePanelRequest::saveArchive(textOf(fileExtension(format_)), proposedArchiveName(),
                                      sources_.items().front().path.parent_path()));
    if (!destination) {
        return;
    }
    createArchive(sources_.paths(), *destination, format_);
}

void ArchiveViewModel::createArchive(const std::vector<fs::path>& sources,
                                     const fs::path& destination, ArchiveFormat format) {
    // Level and thread count are fixed now, so settings changed while the work runs do not reach
    // it.
    const CompressionLevel level = level_;
    const int threads = threadCount(performance_);
    auto destinationAccess =
        std::make_shared<SecurityScopedAccess>(std::vector<fs::path>{destination});
    beginOperation(QStringLiteral("압축 만드는 중"), nameOf(destination), WorkspaceMode::create);
    // The folder request may show a panel, so it is answered here, on the main thread.
    std::shared_ptr<SecurityScopedAccess> folder;
    try {
        folder = folderAccess_.authorizeOutputFolder(destination.parent_path());
    } catch (const std::exception&) {
        // An exception from the authorisation ends the operation through the normal failure path;
        // no work has started and there is no retry.
        finishWithError(EngineOperation::failureOf(std::current_exception()));
        return;
    }
    // A cancellation that arrived while a panel was open ends the operation here, before any work
    // starts.
    if (isCancellationRequested_) {
        finishWithError(Failure{true, {}});
        return;
    }
    const QPointer<ArchiveViewModel> guard(this);
    std::shared_ptr<const ArchivePassword> password = creationPassword_.password();
    // Set before runOperation, and the work captures the same function as `shown`, so the early
    // publish and the final outcome produce the same banner.
    publishedResult_ = &OperationResult::created;
    runOperation(
        [=, shown = publishedResult_](ArchiveBackend& engine, const ProgressHandler& progress,
                                      std::stop_token stop) {
            const CreatedArchive created =
                engine.create(sources, destination, format, level, threads, progress, stop);
            return Outcome([guard, created, shown] {
                guard->resultOf(WorkspaceMode::create) = shown(created.path, created.leftOut);
                guard->finishOperation(QStringLiteral("압축 완료"));
            });
        },
        std::move(password), std::nullopt,
        [folder, destinationAccess] {
            folder->release();
            destinationAccess->release();
        });
}

void ArchiveViewModel::chooseExtractionDestination() {
    if (!acceptsCommands() || !archivePath_) {
        return;
    }
    extractIntoChosenFolder(std::nullopt, false);
}

void ArchiveViewModel::chooseSalvageDestination() {
    if (!acceptsCommands() || !archivePath_) {
        return;
    }
    extractIntoChosenFolder(std::nullopt, true);
}

void ArchiveViewModel::chooseSelectionDestination() {
    // Goes through canExtractSelection instead of the checks the other two entry points make.
    if (!canExtractSelection()) {
        return;
    }
    extractIntoChosenFolder(
        std::vector<std::string>(selectedEntries_.begin(), selectedEntries_.end()), false);
}

// The panel starts beside the archive, and choosing nothing ends the command quietly. If
// remembering the folder fails, the error is shown and no operation begins.
void ArchiveViewModel::extractIntoChosenFolder(std::optional<std::vector<std::string>> entries,
                                               bool keepIntact) {
    const std::vector<fs::path> chosen =
        panels_.open(FilePanelRequest::extractionFolder(archivePath_->parent_path()));
    if (chosen.empty()) {
        return;
    }
    const fs::path destination = chosen.front();
    try {
        folderAccess_.rememberFolder(destination);
    } catch (const std::exception& error) {
        presentedError_.emplace(QString::fromUtf8(error.what()));
        emit changed();
        return;
    }
    extractInto(destination, std::move(entries), keepIntact);
}

void ArchiveViewModel::extractInto(const fs::path& destination,
                                   std::optional<std::vector<std::string>> entries,
                                   bool keepIntact) {
    // A fresh access is made on every run, the password retries included, and each one is released
    // by that run's cleanup.
    auto access = std::make_shared<SecurityScopedAccess>(std::vector<fs::path>{destination});
    const fs::path archive = *archivePath_;
    beginOperation(QStringLiteral("압축 푸는 중"), nameOf(archive), WorkspaceMode::open);
    const QPointer<ArchiveViewModel> guard(this);
    // With no entries given, whole extraction and salvage both count 0 chosen and report damaged
    // items; with a selection of 3, extractedChosen gets the folder and 3.
    publishedResult_ = [chosen = entries ? entries->size() : 0](const fs::path& folder,
                                                                const LeftOutItems& damaged) {
        return chosen > 0 ? OperationResult::extractedChosen(folder, chosen)
                          : OperationResult::extracted(folder, damaged);
    };
    runOperation(
        [=, shown = publishedResult_, threads = threadCount(performance_)](
            ArchiveBackend& engine, const ProgressHandler& progress, std::stop_token stop) {
            ExtractedArchive extracted;
            // A selection takes precedence over keepIntact. Only salvage fills leftOut; the other
            // two leave it default.
            if (entries) {
                extracted.path =
                    engine.extractEntries(archive, *entries, destination, progress, stop);
            } else if (keepIntact) {
                extracted = engine.salvage(archive, destination, progress, stop);
            } else {
                extracted.path = engine.extract(archive, destination, threads, progress, stop);
            }
            return Outcome([guard, extracted, shown] {
                guard->resultOf(WorkspaceMode::open) = shown(extracted.path, extracted.leftOut);
                guard->finishOperation(QStringLiteral("압축 해제 완료"));
            });
        },
        archivePassword_,
        PasswordRetry{
            nameOf(archive),
            [this, destination, entries, keepIntact](std::shared_ptr<const ArchivePassword> given) {
                // The retry stores the new password and then reruns with the same destination,
                // entries and mode.
                archivePassword_ = std::move(given);
                extractInto(destination, entries, keepIntact);
            }},
        [access] { access->release(); });
}

// A failure to make the folder for copies is shown to the person, and the caller then receives
// nullopt.
std::optional<fs::path> ArchiveViewModel::privateCopiesFolder() {
    try {
        return openedCopies_.folder();
    } catch (const std::exception&) {
        presentedError_.emplace(EngineOperation::failureOf(std::current_exception()).message);
        emit changed();
        return std::nullopt;
    }
}

void ArchiveViewModel::openEntry(const std::string& path) {
    if (!canUseArchive() || !summary_) {
        return;
    }
    // Only a file entry with exactly this path is opened; folders and unknown paths are ignored.
    const auto& entries = summary_->entries;
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const ArchiveEntry& e) {
        return e.path == path && !e.isDirectory;
    });
    if (entry == entries.end()) {
        return;
    }
    const std::optional<fs::path> folder = privateCopiesFolder();
    if (!folder) {
        return;
    }
    openEntryCopy(path, *folder);
}

void ArchiveViewModel::openEntryCopy(const std::string& path, const fs::path& folder) {
    const fs::path archive = *archivePath_;
    const QString name = nameOf(fs::path(path));
    beginOperation(QStringLiteral("항목 여는 중"), name, WorkspaceMode::open);
    const QPointer<ArchiveViewModel> guard(this);
    runOperation(
        [=](ArchiveBackend& engine, const ProgressHandler& progress, std::stop_token stop) {
            // One entry is extracted into the private folder and marked read-only; the file then
            // sits at the copy folder joined with the entry path.
            const fs::path copy = engine.extractEntries(archive, {path}, folder, progress, stop);
            OpenedEntryCopies::makeReadOnly(copy);
            const fs::path file = copy / path;
            return Outcome([guard, file, name] {
                // An error is shown when no opener was supplied or the opener reports failure.
                if (!guard->openDocument_ || !guard->openDocument_(file)) {
                    guard->presentedError_.emplace(noApplicationMessage.arg(name));
                }
                guard->finishOperation(QStringLiteral("‘%1’ 열기 완료").arg(name));
            });
        },
        archivePassword_,
        PasswordRetry{nameOf(archive),
                      [this, path, folder](std::shared_ptr<const ArchivePassword> given) {
                          archivePassword_ = std::move(given);
                          openEntryCopy(path, folder);
                      }});
}

void ArchiveViewModel::prepareDrag(const std::set<std::string>& paths) {
    // Nothing is done when copies of exactly these paths from this archive are already prepared.
    if (!canUseArchive() || paths.empty() || !draggedCopies(paths).isEmpty()) {
        return;
    }
    const std::optional<fs::path> folder = privateCopiesFolder();
    if (!folder) {
        return;
    }
    const fs::path archive = *archivePath_;
    // The extraction uses the paths reduced by EntrySelection::outermost, while dragged_ keeps the
    // original set, so draggedCopies matches the set that callers ask with.
    const std::vector<std::string> entries =
        EntrySelection::outermost(std::vector<std::string>(paths.begin(), paths.end()));
    beginOperation(QStringLiteral("끌어 놓을 항목 준비 중"),
                   entries.size() == 1 ? nameOf(fs::path(entries.front()))
                                       : QStringLiteral("항목 %1개").arg(countText(entries.size())),
                   WorkspaceMode::open);
    const QPointer<ArchiveViewModel> guard(this);
    runOperation(
        [=](ArchiveBackend& engine, const ProgressHandler& progress, std::stop_token stop) {
            const fs::path copy = engine.extractEntries(archive, entries, *folder, progress, stop);
            OpenedEntryCopies::makeReadOnly(copy);
            QList<QUrl> locations;
            for (const std::string& entry : entries) {
                locations.append(
                    QUrl::fromLocalFile(QString::fromStdString((copy / entry).string())));
            }
            return Outcome([guard, archive, paths, locations] {
                guard->dragged_ = DraggedCopies{archive, paths, locations};
                guard->finishOperation(QStringLiteral("끌어 놓을 항목을 준비했습니다"));
                // Emitted after finishing, so listeners see the model already idle when the drag
                // data arrives.
                emit guard->dragPrepared();
            });
        },
        archivePassword_,
        PasswordRetry{nameOf(archive), [this, paths](std::shared_ptr<const ArchivePassword> given) {
                          archivePassword_ = std::move(given);
                          prepareDrag(paths);
                      }});
}

QList<QUrl> ArchiveViewModel::draggedCopies(const std::set<std::string>& paths) const {
    // Empty unless the copies belong to the archive open now and to exactly this set of paths.
    if (!dragged_ || dragged_->archive != archivePath_ || dragged_->paths != paths) {
        return {};
    }
    return dragged_->locations;
}

std::optional<fs::path> ArchiveViewModel::openedCopiesFolder() const {
    return openedCopies_.made();
}

void ArchiveViewModel::testArchive() {
    if (!acceptsCommands() || !archivePath_) {
        return;
    }
    runTest();
}

// Kept apart from testArchive so that the password retry can call it directly, skipping the checks
// testArchive makes.
void ArchiveViewModel::runTest() {
    const fs::path archive = *archivePath_;
    beginOperation(QStringLiteral("압축파일 검사 중"), nameOf(archive), WorkspaceMode::open);
    const QPointer<ArchiveViewModel> guard(this);
    runOperation(
        [=](ArchiveBackend& engine, const ProgressHandler& progress, std::stop_token stop) {
            engine.test(archive, progress, stop);
            return Outcome([guard] {
                guard->resultOf(WorkspaceMode::open) = OperationResult::tested();
                guard->finishOperation(QStringLiteral("검사 완료"));
            });
        },
        archivePassword_,
        PasswordRetry{nameOf(archive), [this](std::shared_ptr<const ArchivePassword> given) {
                          archivePassword_ = std::move(given);
                          runTest();
                      }});
}

} // namespace corvid::app
