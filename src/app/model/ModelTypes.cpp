/*
 * Implements the small model values: the raw names, titles and icon names of the workspace and
 * performance modes and the lookups back from raw names, the worker-thread rule, and reading an
 * item's kind and size. It also writes sizes, counts and percentages and builds the banners after
 * an operation. Sizes, digit grouping and left-out notes come from the core helpers, so the window
 * and the engine's sentences write them the same way.
 */
#include "app/model/ModelTypes.hpp"

#include <algorithm>
#include <cmath>

#include <QStringList>

#include <sys/stat.h>

#include "core/ArchiveEngine.hpp"
#include "core/ArchiveSourceCopier.hpp"
#include "core/FileLocation.hpp"
#include "core/Platform.hpp"
#include "core/StorageCapacity.hpp"

namespace corvid::app {

std::string_view rawValue(WorkspaceMode mode) {
    return mode == WorkspaceMode::create ? "create" : "open";
}

QString title(WorkspaceMode mode) {
    return mode == WorkspaceMode::create ? QStringLiteral("압축 만들기")
                                         : QStringLiteral("압축 열기");
}

std::string_view symbol(WorkspaceMode mode) {
    return mode == WorkspaceMode::create ? "package-x-generic" : "document-open";
}

// Compares against each listed mode's raw name, so "open" gives WorkspaceMode::open and any other
// text, empty included, gives nothing.
std::optional<WorkspaceMode> workspaceModeFromRawValue(std::string_view value) {
    for (const WorkspaceMode mode : allWorkspaceModes) {
        if (rawValue(mode) == value) {
            return mode;
        }
    }
    return std::nullopt;
}

std::string_view rawValue(PerformanceMode mode) {
    switch (mode) {
    case PerformanceMode::automatic:
        return "automatic";
    case PerformanceMode::maximum:
        return "maximum";
    case PerformanceMode::lowPower:
        return "lowPower";
    }
    return {};
}

QString title(PerformanceMode mode) {
    switch (mode) {
    case PerformanceMode::automatic:
        return QStringLiteral("자동");
    case PerformanceMode::maximum:
        return QStringLiteral("최대 성능");
    case PerformanceMode::lowPower:
        return QStringLiteral("저전력");
    }
    return {};
}

std::optional<PerformanceMode> performanceModeFromRawValue(std::string_view value) {
    for (const PerformanceMode mode : allPerformanceModes) {
        if (rawValue(mode) == value) {
            return mode;
        }
    }
    return std::nullopt;
}

int threadCount(PerformanceMode mode, int processorCount) {
    switch (mode) {
    case PerformanceMode::automatic:
        // A negative count is raised to 0 before the conversion to unsigned, so that it cannot
        // wrap around to a huge number.
        return ArchiveEngine::automaticThreadCount(
            static_cast<unsigned>(std::max(0, processorCount)));
    case PerformanceMode::maximum:
        // At least one thread even when the platform reports 0 processors.
        return std::max(1, processorCount);
    case PerformanceMode::lowPower:
        // Integer division: 8 processors give 2 threads, 6 give 1, and 3 or fewer give 1.
        return processorCount > 3 ? processorCount / 4 : 1;
    }
    return 1;
}

int threadCount(PerformanceMode mode) {
    return threadCount(mode, static_cast<int>(platform::activeProcessorCount()));
}

SourceFile::SourceFile(const std::filesystem::path& location)
    : id(QUuid::createUuid()), path(FileLocation::standardized(location)) {
    // Zero-filled, so a failed stat leaves nothing stale to read.
    struct stat info {};
    // Links are followed, as a file browser reports an item; a selected link is refused later,
    // when the archive is made.
    if (::stat(path.c_str(), &info) != 0) {
        // An unreadable item stays a file with no size that is not being measured.
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        isDirectory = true;
        // A folder's size stays empty here; isMeasuring marks that a later count is to fill it.
        isMeasuring = true;
        return;
    }
    // A negative st_size is raised to 0 before the conversion to unsigned.
    size = static_cast<std::uint64_t>(std::max<off_t>(0, info.st_size));
}

QString fileSizeText(std::uint64_t bytes) {
    // As the engine's sentences write sizes: one rule for both.
    return QString::fromStdString(StorageCapacity::sizeText(bytes));
}

QString countText(std::uint64_t count) {
    return QString::fromStdString(groupedDigits(count));
}

std::optional<double> shownFraction(std::optional<double> reported, double largest) {
    if (!reported) {
        return std::nullopt;
    }
    // NaN gives 0; otherwise, with largest 1.0, 1.2 shows as 1.0 and −0.1 as 0.0.
    return std::isnan(*reported) ? 0.0 : std::clamp(*reported, 0.0, largest);
}

QString percentText(double fraction) {
    // The engine reports whole percentages divided by 100, and some of them (29, 57, 58) come
    // back a hair below the whole number when multiplied again; they are shown as reported.
    constexpr double representationError = 1e-9;
    // 0.57 × 100 evaluates to 56.99999999999999, which would floor to 56; the added 1e-9 brings it
    // to 57. A true fraction such as 0.999 still gives 99.
    return QString::number(static_cast<qint64>(std::floor(fraction * 100 + representationError))) +
           QLatin1Char('%');
}

std::optional<std::filesystem::path> localPath(const QUrl& url) {
    if (!url.isLocalFile()) {
        return std::nullopt;
    }
    // QString::toStdString yields UTF-8, which is the form the path is built from.
    return FileLocation::standardized(url.toLocalFile().toStdString());
}

namespace {

// Decodes as UTF-8 with the explicit length, so an embedded NUL does not cut the text short.
QString textOf(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString nameOf(const std::filesystem::path& path) {
    return textOf(path.filename().string());
}

} // namespace

OperationResult OperationResult::created(const std::filesystem::path& archive,
                                         const LeftOutItems& leftOut) {
    // The paths left out, one a line, and "…" when there were more than were kept.
    QStringList lines;
    for (const std::string& path : leftOut.paths) {
        lines.append(textOf(path));
    }
    // The count can exceed the paths kept: with 12 left out and 10 paths kept, the lines are the
    // 10 paths followed by "…".
    if (leftOut.count > leftOut.paths.size()) {
        lines.append(QStringLiteral("…"));
    }
    return OperationResult{
        QStringLiteral("압축파일을 만들었습니다"),
        savedInFolderText.arg(nameOf(archive.parent_path()), textOf(archive.string())), archive,
        textOf(ArchiveSourceCopier::leftOutNote(leftOut)), lines.join(QLatin1Char('\n'))};
}

OperationResult OperationResult::extracted(const std::filesystem::path& folder,
                                           const LeftOutItems& damaged) {
    const QString detail = extractedIntoFolderText.arg(nameOf(folder), textOf(folder.string()));
    // With nothing damaged, the note and its items stay empty, so the banner shows no note.
    if (damaged.count == 0) {
        return OperationResult{QStringLiteral("압축을 모두 풀었습니다"), detail, folder};
    }
    // Every path, one a line, for the note's tool tip; the first three in the note itself.
    QStringList lines;
    for (const std::string& path : damaged.paths) {
        lines.append(textOf(path));
    }
    // The note names at most three paths. The "…" is decided by the full count, not by the list,
    // so it also appears when fewer paths were kept than were left out.
    QStringList shown = lines.mid(0, 3);
    if (damaged.count > static_cast<std::size_t>(shown.size())) {
        shown.append(QStringLiteral("…"));
    }
    return OperationResult{QStringLiteral("손상되지 않은 파일만 풀었습니다"), detail, folder,
                           damagedLeftOutText.arg(countText(damaged.count),
                                                  shown.join(QStringLiteral(", "))),
                           lines.join(QLatin1Char('\n'))};
}

OperationResult OperationResult::extractedChosen(const std::filesystem::path& folder,
                                                 std::size_t count) {
    // The count is written with Korean digit grouping, so 1200 reads "1,200".
    return OperationResult{QStringLiteral("선택한 항목 %1개를 풀었습니다").arg(countText(count)),
                           extractedIntoFolderText.arg(nameOf(folder), textOf(folder.string())),
                           folder};
}

OperationResult OperationResult::tested() {
    // No path, since a test produces nothing for the banner to reveal.
    return OperationResult{QStringLiteral("압축파일에 문제가 없습니다"),
                           QStringLiteral("모든 항목의 무결성 검사를 통과했습니다."), std::nullopt};
}

} // namespace corvid::app
