// The one model behind the main window: everything the window shows, and every command a person
// gives it. It owns one engine and runs at most one engine operation at a time on a worker
// thread; all its state lives on the main thread, where every operation also ends, in exactly one
// of three ways (done, cancelled, failed). No command throws: outcomes become state.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QUrl>
#include <QUuid>

#include "app/model/ArchiveFolderIndex.hpp"
#include "app/model/ArchivePasswords.hpp"
#include "app/model/CodePageQuestion.hpp"
#include "app/model/EngineOperation.hpp"
#include "app/model/FilePanels.hpp"
#include "app/model/ModelTypes.hpp"
#include "app/model/OpenedEntryCopies.hpp"
#include "app/model/Preferences.hpp"
#include "app/model/SandboxFileAccess.hpp"
#include "app/model/SourceList.hpp"

namespace corvid::app {

class ArchiveEntryTableModel;

class ArchiveViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY changed)
    Q_PROPERTY(bool isClosingAfterWork READ isClosingAfterWork NOTIFY changed)
    Q_PROPERTY(bool isCancellationRequested READ isCancellationRequested NOTIFY changed)
    Q_PROPERTY(QString progressMessage READ progressMessage NOTIFY changed)
    Q_PROPERTY(QString operationTitle READ operationTitle NOTIFY changed)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)

public:
    // Texts of the model's own: its status lines and refusals.
    static inline const QString readyMessage = QStringLiteral("준비됨");
    static inline const QString& cancelledMessage = EngineOperation::cancelledMessage;
    static inline const QString failedMessage = QStringLiteral("작업을 완료하지 못했습니다");
    static inline const QString& cancellingMessage = EngineOperation::cancellingMessage;
    static inline const QString passwordWantedMessage = QStringLiteral("암호를 입력해 주세요");
    static inline const QString busyMessage =
        QStringLiteral("진행 중인 작업을 마치거나 취소한 다음 파일을 열거나 추가해 주세요.");
    static inline const QString closingMessage = QStringLiteral(
        "진행 중인 작업을 마친 뒤 Marlet을 종료합니다. 다시 실행한 뒤 파일을 추가해 주세요.");
    static inline const QString codePageMessage =
        QStringLiteral("파일 이름을 읽을 코드 페이지를 골라 주세요");
    static inline const QString notLocalArchiveMessage =
        QStringLiteral("이 컴퓨터에 저장된 압축파일을 선택해 주세요.");
    // %1 the opened entry's name.
    static inline const QString noApplicationMessage = QStringLiteral(
        "‘%1’을(를) 열 프로그램을 찾지 못했습니다. 파일을 풀어서 원하는 프로그램으로 열어 주세요.");
    // Opened as archives rather than compressed, and offered by the open panel.
    static inline const QStringList archiveExtensions{
        QStringLiteral("zip"), QStringLiteral("7z"),   QStringLiteral("rar"), QStringLiteral("tar"),
        QStringLiteral("gz"),  QStringLiteral("bz2"),  QStringLiteral("xz"),  QStringLiteral("tgz"),
        QStringLiteral("tbz"), QStringLiteral("tbz2"), QStringLiteral("txz")};
    // A local file named with one of those extensions, in any letter case, or a volume of an
    // archive split into several ("name.7z.001", "name.z01").
    static bool isArchiveName(const QUrl& url);

    // What the model works with; the application passes its own, tests their stand-ins.
    struct Dependencies {
        QSettings* settings = nullptr;
        FilePanels* panels = nullptr;
        SandboxFileAccess* folderAccess = nullptr;
        // The real engine under the current policy when empty.
        std::unique_ptr<ArchiveBackend> engine;
        // Opens a local file with the desktop's default application; false when nothing took
        // it. Nothing opens anything when empty.
        std::function<bool(const std::filesystem::path&)> openDocument = nullptr;
    };

    explicit ArchiveViewModel(Dependencies dependencies, QObject* parent = nullptr);
    ~ArchiveViewModel() override;

    // State, as the window reads it.
    WorkspaceMode mode() const { return mode_; }
    const std::vector<SourceFile>& sources() const { return sources_.items(); }
    const std::set<QUuid>& selectedSources() const { return sources_.selection(); }
    ArchiveFormat format() const { return format_; }
    CompressionLevel level() const { return level_; }
    PerformanceMode performance() const { return performance_; }
    const std::optional<std::filesystem::path>& archivePath() const { return archivePath_; }
    const std::optional<ArchiveSummary>& summary() const { return summary_; }
    const std::set<std::string>& selectedEntries() const { return selectedEntries_; }
    QString searchText() const { return searchText_; }
    bool isBusy() const { return isBusy_; }
    // An archive is being opened (busy, and no archive to show yet).
    bool isOpeningArchive() const { return isOpeningArchive_; }
    bool isClosingAfterWork() const { return isClosingAfterWork_; }
    bool isCancellationRequested() const { return isCancellationRequested_; }
    std::optional<double> progressFraction() const { return progressFraction_; }
    QString progressMessage() const { return progressMessage_; }
    QString operationTitle() const { return operationTitle_; }
    std::optional<QDateTime> operationStart() const { return operationStart_; }
    // How the last operation ended; none while one runs.
    OperationOutcome lastOutcome() const { return lastOutcome_; }
    // The banner of the workspace shown; each workspace keeps its own.
    const std::optional<OperationResult>& result() const { return result(mode_); }
    const std::optional<OperationResult>& result(WorkspaceMode workspace) const;
    const std::optional<PresentedError>& presentedError() const { return presentedError_; }
    // The archive asks for its password; the window asks the person while this is set.
    const std::optional<PasswordRequest>& passwordRequest() const { return passwordRequest_; }
    // The open archive's password, once one opened it; dropped when another archive opens.
    bool holdsArchivePassword() const { return archivePassword_ != nullptr; }
    // Whether the next archive is encrypted, and why it cannot be made with the password typed
    // (empty when it can).
    bool encryptsCreation() const { return creationPassword_.encrypts(); }
    QString creationPasswordProblem() const { return creationPassword_.problem(format_); }
    // Which code page the open archive's names are to be read in, while the window asks.
    const std::optional<CodePageQuestion>& codePageQuestion() const { return codePageQuestion_; }
    // The code page a person chose for the open archive; every operation on it reads its names so
    // until another archive opens. Absent when the engine read them by itself.
    const std::optional<std::string>& chosenCodePage() const { return namesEncoding_; }

    // Derived values.
    // The entries of the summary whose path contains the search text, compared without letter
    // case and Unicode form; in listing order. Served without copies by the table model.
    std::vector<const ArchiveEntry*> visibleEntries() const;
    // The opened archive's files and folders (listed or implied by the files' paths), and the
    // size of its files; counted once per archive.
    std::size_t fileCount() const { return fileCount_; }
    std::size_t folderCount() const;
    std::uint64_t totalSize() const { return totalSize_; }
    // The sources' sizes (SourceList::size), whether a folder is still counted, whether some
    // size is only a lower bound.
    std::uint64_t sourceSize() const { return sources_.size(); }
    bool isMeasuringSources() const { return sources_.isMeasuring(); }
    bool isSourceSizeLowerBound() const { return sources_.isSizeLowerBound(); }
    // The entries' table, filtered in place as the search text changes.
    ArchiveEntryTableModel& entryTable() { return *entryTable_; }
    // The folder of the archive the table shows while no search is typed ("" at the top level),
    // and how many entries a search found (none while no search is typed).
    std::string shownFolder() const;
    std::optional<std::size_t> searchResultCount() const;

    // Which commands the model takes now. The menus, the toolbar and the buttons enable
    // themselves by these; the commands ignore what these do not allow.
    bool acceptsCommands() const { return !isBusy_ && !isClosingAfterWork_ && !passwordRequest_; }
    bool canAddSources() const { return acceptsCommands() && mode_ == WorkspaceMode::create; }
    // An encrypted archive waits until the password was typed the same twice.
    bool canCreateArchive() const {
        return canAddSources() && !sources_.empty() && creationPasswordProblem().isEmpty();
    }
    bool canUseArchive() const {
        return acceptsCommands() && mode_ == WorkspaceMode::open && archivePath_.has_value();
    }
    // Extracting the chosen entries needs at least one chosen.
    bool canExtractSelection() const { return canUseArchive() && !selectedEntries_.empty(); }
    bool canCancel() const { return isBusy_ && !isCancellationRequested_; }
    // Rereading names in another code page needs an archive whose names are not all UTF-8.
    bool canReopenWithCodePage() const {
        return canUseArchive() && summary_ && summary_->namesEncoding.has_value();
    }

    // Settings and selections the window changes directly.
    void setMode(WorkspaceMode mode);
    void setFormat(ArchiveFormat format);
    void setLevel(CompressionLevel level);
    void setPerformance(PerformanceMode mode);
    void setSelectedSources(std::set<QUuid> selection);
    void setSelectedEntries(std::set<std::string> selection);
    void setSearchText(const QString& text);
    // What the create settings' two password fields hold (UTF-8), and whether a password is to be
    // set at all; kept in memory only, never in the preferences.
    void setCreationPassword(bool encrypt, std::string_view typed, std::string_view repeated);
    // Shows the archive's folder at `path` ("" for the top level), leaving any search; a path
    // that is no folder of the archive changes nothing. The chosen rows are let go: they are
    // no longer shown.
    void showFolder(const std::string& path);
    // Shows the folder holding the one shown; nothing at the top level.
    void showParentFolder();
    void clearResult();
    void clearPresentedError();
    // The application quits once the running work ends; never undone.
    void setClosingAfterWork();

    // Commands. None throws; each shows its outcome through the state above.
    void startNewArchive();
    void resetPreferences();
    void chooseSources();
    void addSources(const QList<QUrl>& urls);
    void removeSelectedSources();
    bool handleDrop(const QList<QUrl>& urls);
    void openArchive(const QUrl& url);
    // Answers the code-page question: opens its archive again, reading every name in `codePage`
    // (one of CodePageQuestion::commonCodePages) from now on; ignored without a question.
    void chooseCodePage(const QString& codePage);
    // Closes the code-page question unanswered: the window shows again what it showed before the
    // archive began to open (and a shown archive being reread stays as it was).
    void declineCodePage();
    // Asks which code page to reread the open archive's names in, for names that read as valid
    // but wrong (Japanese bytes that also spell Hangul).
    void askForCodePage();
    void chooseArchive();
    void chooseArchiveDestination();
    void chooseExtractionDestination();
    // Asks for a folder and extracts only the chosen entries (a folder with all it holds) into a
    // new folder there.
    void chooseSelectionDestination();
    // Asks for a folder and extracts everything that is intact: damaged entries are left out
    // and named in the result.
    void chooseSalvageDestination();
    void testArchive();
    // Extracts the file entry `path` into a private, read-only copy and opens it with the
    // desktop's default application; a folder entry is not opened.
    void openEntry(const std::string& path);
    // Extracts the entries at `paths` (a folder with all it holds) into private, read-only
    // copies beside the opened ones, for a drag out of the window; `draggedCopies` then offers
    // them and `dragPrepared` says so. Nothing happens when they are ready already.
    void prepareDrag(const std::set<std::string>& paths);
    // The locations of the copies made for dragging `paths` out, once they are ready (one for
    // each path not beneath another chosen folder); empty otherwise.
    QList<QUrl> draggedCopies(const std::set<std::string>& paths) const;
    // The folder the opened copies are in, once one was opened; removed with the model.
    std::optional<std::filesystem::path> openedCopiesFolder() const;
    void cancel();
    // Runs again, with `password` (UTF-8), what asked for the archive's password; a password
    // the engine cannot take keeps the request, saying why.
    void answerPassword(std::string_view password);
    // Gives up on the password: an archive being opened is not, and the window shows what it
    // showed before; an extraction or a test asking for it ends cancelled.
    void cancelPasswordRequest();

    // The name the save panel proposes for the current sources and format.
    QString proposedArchiveName() const;

signals:
    // Any state above changed, apart from the progress of the running operation.
    void changed();
    // The running operation's progress (its fraction or message) changed, and nothing else.
    void progressChanged();
    // The summary (and so the entry table's rows) changed.
    void summaryChanged();
    // The list of sources changed.
    void sourcesChanged();
    // A source's size became known (its folder was counted); the list is the same.
    void sourceSizesChanged();
    // The copies for a drag out of the window are ready (draggedCopies).
    void dragPrepared();

private:
    friend class ArchiveViewModelTestAccess;

    using Failure = EngineOperation::Failure;
    using Outcome = std::function<void()>; // runs on the main thread after success

    // Asks for a folder and extracts everything, or only `entries` when given; with
    // `keepIntact`, damaged entries are left out and named instead of failing it all.
    void extractIntoChosenFolder(std::optional<std::vector<std::string>> entries, bool keepIntact);
    void extractInto(const std::filesystem::path& destination,
                     std::optional<std::vector<std::string>> entries, bool keepIntact);
    void listArchive(const std::filesystem::path& archive,
                     std::shared_ptr<const ArchivePassword> password);
    void runTest();
    // The folder private copies of entries go into, made on first use; none, said in an alert,
    // when it cannot be made.
    std::optional<std::filesystem::path> privateCopiesFolder();
    void openEntryCopy(const std::string& path, const std::filesystem::path& folder);
    // Opens `archive`, its names that are not UTF-8 read in `codePage`, or as CP949 without one;
    // asks for a code page when they cannot be read so.
    void openArchiveAt(const std::filesystem::path& archive, std::optional<std::string> codePage);
    // Gives back what the window showed before an archive began to open; false when nothing was
    // kept aside.
    bool restoreShownBeforeOpen();
    void createArchive(const std::vector<std::filesystem::path>& sources,
                       const std::filesystem::path& destination, ArchiveFormat format);
    // Starts the frame of an operation whose banner belongs to `workspace`.
    void beginOperation(const QString& title, const QString& message, WorkspaceMode workspace);
    void finishOperation(const QString& message, OperationOutcome outcome = OperationOutcome::done);
    void finishWithError(const Failure& failure);
    void rejectBusyInput();

    // Runs `work` as the model's operation; on success its returned step runs on the main thread
    // and should end with finishOperation; any failure ends the operation through
    // finishWithError. Then `cleanup` runs on the main thread, success or not.
    // The engine is given `password` (or none) first. `retry`, when given, runs the command
    // again with a password the person gives, should the archive ask for one.
    struct PasswordRetry {
        QString archiveName;
        std::function<void(std::shared_ptr<const ArchivePassword>)> run;
    };
    void runOperation(EngineOperation::Work work, std::shared_ptr<const ArchivePassword> password,
                      std::optional<PasswordRetry> retry, std::function<void()> cleanup = nullptr);
    void operationFinished(const std::optional<Failure>& failure);
    void applyProgress(std::optional<double> fraction, const QString& message);
    void applyPublished(const std::filesystem::path& item, const LeftOutItems& leftOut);
    // The result the running operation shows once the engine reports it in place, if it has one.
    using PublishedResult =
        std::function<OperationResult(const std::filesystem::path&, const LeftOutItems&)>;
    void refreshEntryTable();
    std::optional<OperationResult>& resultOf(WorkspaceMode workspace);

    QSettings& settings_;
    Preferences preferences_;
    FilePanels& panels_;
    SandboxFileAccess& folderAccess_;
    std::unique_ptr<ArchiveBackend> engine_;

    WorkspaceMode mode_ = WorkspaceMode::create;
    SourceList sources_;
    ArchiveFormat format_;
    CompressionLevel level_;
    PerformanceMode performance_;
    std::optional<std::filesystem::path> archivePath_;
    std::optional<ArchiveSummary> summary_;
    std::vector<std::string> entryKeys_;              // case-folded paths of the summary's entries
    std::unique_ptr<ArchiveFolderIndex> folderIndex_; // the summary's folders
    std::size_t fileCount_ = 0;
    std::uint64_t totalSize_ = 0;
    std::set<std::string> selectedEntries_;
    QString searchText_;
    bool isBusy_ = false;
    bool isOpeningArchive_ = false;
    bool isClosingAfterWork_ = false;
    bool isCancellationRequested_ = false;
    std::optional<double> progressFraction_;
    QString progressMessage_ = readyMessage;
    QString operationTitle_;
    std::optional<QDateTime> operationStart_;
    OperationOutcome lastOutcome_ = OperationOutcome::none;
    // One banner per workspace, in the order of allWorkspaceModes.
    std::array<std::optional<OperationResult>, allWorkspaceModes.size()> results_;
    // The workspace whose banner the running (or last) operation sets.
    WorkspaceMode operationWorkspace_ = WorkspaceMode::create;
    PublishedResult publishedResult_;
    // Run once the running operation has ended.
    std::function<void()> cleanup_;
    std::optional<PresentedError> presentedError_;
    std::optional<CodePageQuestion> codePageQuestion_;
    std::optional<std::string> namesEncoding_;

    // What the window showed before an archive began to open, given back when the person
    // declines its password or the code page of its names.
    struct ShownArchive {
        WorkspaceMode mode;
        std::optional<std::filesystem::path> path;
        std::optional<ArchiveSummary> summary;
        std::vector<std::string> keys;
        std::set<std::string> selectedEntries;
        QString searchText;
        std::unique_ptr<SecurityScopedAccess> access;
        std::shared_ptr<const ArchivePassword> password;
        std::optional<OperationResult> banner;
        QString progressMessage;
        OperationOutcome outcome;
        std::optional<std::string> codePage;
        std::unique_ptr<ArchiveFolderIndex> folders;
    };
    std::optional<ShownArchive> beforeOpen_;
    std::shared_ptr<const ArchivePassword> archivePassword_;
    std::optional<PasswordRequest> passwordRequest_;
    // The running command's way to run again with a password, and the one asking for it.
    std::optional<PasswordRetry> runningRetry_;
    std::optional<PasswordRetry> passwordRetry_;
    CreationPassword creationPassword_;

    std::function<bool(const std::filesystem::path&)> openDocument_;
    // The copies last made for a drag: of which archive, for which chosen paths, where.
    struct DraggedCopies {
        std::filesystem::path archive;
        std::set<std::string> paths;
        QList<QUrl> locations;
    };
    std::optional<DraggedCopies> dragged_;
    // Before the operation, so that the running operation ends before its folder goes.
    OpenedEntryCopies openedCopies_;

    std::unique_ptr<SecurityScopedAccess> archiveAccess_;
    std::unique_ptr<ArchiveEntryTableModel> entryTable_;
    // Last, so that it is the first to go: the running operation ends before anything it may
    // still report to is destroyed.
    EngineOperation operation_;
};

} // namespace corvid::app
