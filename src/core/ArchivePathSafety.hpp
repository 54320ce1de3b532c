// The rules every path passes before anything is written: safe relative entry paths,
// containment, the extraction folder name, and the confinement profile of an engine run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvid {

struct ArchiveEntry;
class ArchiveProcessRunner;

class ArchivePathSafety {
public:
    static constexpr std::size_t maximumPathBytes = 4096;
    static constexpr std::string_view fallbackExtractionName = "압축 해제";
    static constexpr std::string_view unsafePathMessage =
        "안전하지 않거나 모호한 파일 경로가 포함되어 있습니다.";

    // Refuses, with unsafePathMessage, any relative entry path that is empty, too long,
    // absolute, holds "\", ":" or a control character, or has an empty, "." or ".." component.
    // The message never names the path.
    static void validate(std::string_view path);

    // `url` is `root` or lies below it, compared by case-folded key. Paths are taken as they
    // stand: callers pass locations they have already resolved.
    static bool isWithin(const std::filesystem::path& url, const std::filesystem::path& root);

    // The folder name an archive called `name` is extracted under; never empty.
    static std::string archiveStem(std::string_view name);

    static constexpr std::size_t maximumExtractedEntries = 100'000;
    static constexpr std::string_view invalidUtf8NameMessage =
        "UTF-8로 표현할 수 없는 파일 이름이 포함되어 있습니다.";
    static constexpr std::string_view tooManyExtractedEntriesMessage =
        "압축 해제 파일 수가 안전 제한을 초과했습니다.";
    static constexpr std::string_view folderMismatchMessage =
        "압축 파일 목록과 실제 폴더 경로가 일치하지 않습니다: ";
    static constexpr std::string_view fileMismatchMessage =
        "압축 파일 목록과 실제 파일이 일치하지 않거나 하드 링크가 포함되어 있습니다.";
    static constexpr std::string_view specialFileMessage =
        "심볼릭 링크 또는 특수 파일이 포함된 압축 파일은 풀 수 없습니다.";
    static constexpr std::string_view missingEntriesMessage =
        "압축 해제 결과에 누락된 파일이나 폴더가 있습니다: ";

    // Proves that the tree under `root` is exactly the listed tree: every listed file and folder
    // present, nothing else, names spelled as listed, sizes as listed, no link, special file or
    // hard link. Throws the first violation; checks `runner`'s cancellation per entry.
    static void validateExtractedTree(const std::filesystem::path& root,
                                      const std::vector<ArchiveEntry>& expected,
                                      const ArchiveProcessRunner* runner);

    // The confinement profile for one engine run that may write only into `writable`
    // (and /dev/null).
    static std::string sandboxProfile(const std::optional<std::filesystem::path>& writable);
};

// An item exists at `url`, without following a final symbolic link.
bool pathExists(const std::filesystem::path& url);

} // namespace corvid
