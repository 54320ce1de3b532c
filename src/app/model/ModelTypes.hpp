// The small values the models publish and the views read: the two workspaces, the three CPU-usage
// choices with their worker-thread rule, one item waiting to be compressed, the banner after a
// finished operation, an error waiting to be shown; and how sizes and progress are shown.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <QString>
#include <QUrl>
#include <QUuid>
#include <QtCore/qnamespace.h>

#include "core/ArchiveModels.hpp"

namespace corvid::app {

enum class WorkspaceMode { create, open };

inline constexpr std::array<WorkspaceMode, 2> allWorkspaceModes{WorkspaceMode::create,
                                                                WorkspaceMode::open};

std::string_view rawValue(WorkspaceMode mode);
QString title(WorkspaceMode mode);
// The freedesktop icon name standing for the mode's symbol.
std::string_view symbol(WorkspaceMode mode);
std::optional<WorkspaceMode> workspaceModeFromRawValue(std::string_view rawValue);

enum class PerformanceMode { automatic, maximum, lowPower };

inline constexpr std::array<PerformanceMode, 3> allPerformanceModes{
    PerformanceMode::automatic, PerformanceMode::maximum, PerformanceMode::lowPower};

std::string_view rawValue(PerformanceMode mode);
QString title(PerformanceMode mode);
std::optional<PerformanceMode> performanceModeFromRawValue(std::string_view rawValue);
// The worker threads for `processorCount` active processors: automatic n − 2, maximum n,
// low power n ÷ 4 above 3 processors; never below 1.
int threadCount(PerformanceMode mode, int processorCount);
// The same for the processors active at this moment (read at every call).
int threadCount(PerformanceMode mode);

// One file or folder chosen for compression.
struct SourceFile {
    QUuid id;                   // a fresh identity per row
    std::filesystem::path path; // standardized
    bool isDirectory = false;
    // A file's size; a folder's once it has been counted (what an archive of it would hold);
    // absent for unreadable items.
    std::optional<std::uint64_t> size;
    // A folder whose contents are still being counted.
    bool isMeasuring = false;
    // The count stopped at a bound (more than a selection may hold): `size` is a lower bound.
    bool isSizeLowerBound = false;

    // Reads the item's kind and, for a file, its size; an item that cannot be read is a file of
    // unknown size. A folder starts out being measured.
    explicit SourceFile(const std::filesystem::path& location);
};

// How the last operation ended, for the status bar's mark; none before the first one and once the
// workspace is started afresh.
enum class OperationOutcome { none, done, cancelled, failed };

// The banner shown after an operation finished.
struct OperationResult {
    // The second lines: where the result is. %1 is the folder's name, %2 the full path of what
    // was made.
    static inline const QString savedInFolderText = QStringLiteral("‘%1’ 폴더에 저장했습니다: %2");
    static inline const QString extractedIntoFolderText =
        QStringLiteral("‘%1’ 폴더에 풀었습니다: %2");
    // The note after an extraction that kept what was intact: %1 is how many damaged entries were
    // left out, %2 the first of them by path.
    static inline const QString damagedLeftOutText =
        QStringLiteral("손상되어 풀 수 없는 항목 %1개(%2)를 빼고 나머지를 풀었습니다. 빠진 항목이 "
                       "필요하면 원본 압축 파일을 다시 받아 주세요.");

    QString title;
    QString detail;
    std::optional<std::filesystem::path> path; // the produced item, which the banner can reveal
    QString note = {};                         // what else the person should know, if anything
    QString noteItems = {};                    // the items the note is about, one a line

    // A new archive, and the items its creation left out (the note, and each path kept).
    static OperationResult created(const std::filesystem::path& archive,
                                   const LeftOutItems& leftOut);
    // The new folder an archive was extracted into, and the damaged entries left out of it when
    // only what was intact was asked for (the note, and each path).
    static OperationResult extracted(const std::filesystem::path& folder,
                                     const LeftOutItems& damaged = {});
    // The new folder that `count` chosen entries (and what chosen folders hold) went into.
    static OperationResult extractedChosen(const std::filesystem::path& folder, std::size_t count);
    // An archive whose every entry decoded.
    static OperationResult tested();
};

// One message waiting to be shown in the error alert; two errors with one text are two alerts.
struct PresentedError {
    QUuid id = QUuid::createUuid();
    QString message;
    // The technical words behind the message, which the alert shows on request; may be empty.
    QString detail;

    explicit PresentedError(QString text, QString technical = {})
        : message(std::move(text)), detail(std::move(technical)) {}
};

// The tables' role that is true for folders; the views pick the icon from it.
inline constexpr int isDirectoryRole = Qt::UserRole + 1;

// A byte count as Korean desktops write it, in decimal units: "13 바이트", "1.5 MB", "350 MB",
// digits grouped as Korean desktops group them; the same rule as the engine's sentences.
QString fileSizeText(std::uint64_t bytes);

// A count as Korean desktops write it, whatever the process's locale: "99,900".
QString countText(std::uint64_t count);

// A reported share of the work as a progress bar shows it: nothing when the engine cannot tell,
// 0 for a value that is not a number, otherwise kept within 0 and `largest`.
std::optional<double> shownFraction(std::optional<double> reported, double largest = 1.0);

// A share of the work in whole percent, rounded down ("57%").
QString percentText(double fraction);

// The location a local `url` names, in standardized form; nothing for any other address.
std::optional<std::filesystem::path> localPath(const QUrl& url);

} // namespace corvid::app
