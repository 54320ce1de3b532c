// The check between the engine program's output and publication: the tree it produced must be
// exactly the listed tree, and every item in it must carry our metadata, not the engine's. The
// walk reads the file system itself through open folder descriptors and never follows a link, so
// what it proves is what a rename of the folder would publish.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace corvid {

struct ArchiveEntry;
class CancellationToken;

class ExtractedTreeValidation {
public:
    static constexpr std::string_view tooManyEntriesMessage =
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
    // hard link. On the way it makes every item, `root` included, ours (PublishedMetadata): owned
    // by this user (another owner is refused), modes from the umask, no extended attributes.
    // `root` must be a private tree that nothing changes any more (the engine's run has ended),
    // named by its parent folder and its own name. Throws the first violation; polls
    // `cancellation` per entry when given.
    static void validate(const std::filesystem::path& root,
                         const std::vector<ArchiveEntry>& expected,
                         const CancellationToken* cancellation);
};

} // namespace corvid
