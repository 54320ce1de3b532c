// Copies of the user's files that the engine may read: every copy is made into a new file,
// never follows a symbolic link, and proves the source did not change while it was copied.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/ArchivePathSafety.hpp"

namespace corvid {

class ArchiveProcessRunner;

class ArchiveSourceCopier {
public:
    // What the engine is pointed at: every copied entry, relative to the "Input" folder, in NFC,
    // in visiting order (a folder before its contents).
    struct PreparedSources {
        std::vector<std::string> paths;
        // The files, and the folders under which nothing was recorded.
        std::vector<std::string> filesAndEmptyDirectories;
        bool operator==(const PreparedSources&) const = default;
    };

    static constexpr std::size_t maximumEntries = 100'000;
    static constexpr std::uint64_t maximumTotalSize = 107'374'182'400; // 100 GiB
    static constexpr std::string_view selectedSpecialMessage =
        "바로가기, 심볼릭 링크 및 특수 파일은 압축할 수 없습니다: ";
    static constexpr std::string_view archiveInsideSourceMessage =
        "압축 대상 폴더 안에는 결과 파일을 저장할 수 없습니다.";
    static constexpr std::string_view duplicateSelectionMessage =
        "선택한 파일 또는 폴더의 이름이 중복됩니다: ";
    static constexpr std::string_view metadataSelectionMessage =
        "macOS 메타데이터 파일은 압축 대상에서 제외됩니다.";
    static constexpr std::string_view tooManyOrDuplicateMessage =
        "파일 수가 너무 많거나 대소문자·유니코드 표기만 다른 중복 경로가 있습니다.";
    static constexpr std::string_view totalSizeMessage =
        "압축 대상 크기가 안전 제한(100 GiB)을 초과했습니다.";
    static constexpr std::string_view nestedSpecialMessage =
        "심볼릭 링크 및 특수 파일은 압축할 수 없습니다: ";
    // The same refusal as for a name found in an extracted tree.
    static constexpr std::string_view invalidUtf8NameMessage =
        ArchivePathSafety::invalidUtf8NameMessage;

    // Checks the selected top-level items before anything is copied: each must be a regular file
    // or a folder (a selected link is refused, not followed), the archive must not land inside a
    // selected folder, and no two items may share a name by case or composition, nor be macOS
    // metadata. Returns the items with links in their parent folders resolved.
    static std::vector<std::filesystem::path>
    admit(const std::vector<std::filesystem::path>& sources, const std::filesystem::path& archive);

    // Copies the admitted items into `into` (an existing, empty folder), re-checking every nested
    // entry and enforcing the count and size limits. Children are visited in code-point order of
    // their names, so the same tree always gives the same lists.
    static PreparedSources copy(const std::vector<std::filesystem::path>& roots,
                                const std::filesystem::path& into, ArchiveProcessRunner& runner);

    static constexpr std::size_t bufferSize = 1 << 20;
    static constexpr std::string_view typeChangedMessage =
        "준비 중 파일 종류가 변경되었습니다. 다시 시도해 주세요.";
    static constexpr std::string_view sourceChangedMessage =
        "준비 중 원본 파일이 변경되었습니다. 다시 시도해 주세요.";
    static constexpr std::string_view specialInResultMessage =
        "압축 해제 결과에 심볼릭 링크 또는 특수 파일이 있습니다.";

    // Copies one regular file to `destination`, which must not exist yet: a reflink where the
    // file system shares extents, otherwise the verified byte copy. Permissions (mode & 0777)
    // and the modification time (whole seconds) follow the source.
    static void copyRegularFile(const std::filesystem::path& source,
                                const std::filesystem::path& destination,
                                ArchiveProcessRunner& runner);

    // The verified byte copy: no-follow open, exclusive 0600 creation, cancellation checked
    // before every read and write, and a refusal if the source's size or modification time
    // moved during the copy.
    static void streamCopy(const std::filesystem::path& source,
                           const std::filesystem::path& destination, ArchiveProcessRunner& runner);

    // Copies a file or a whole folder tree to `destination`, which must not exist yet, refusing
    // anything that is neither a regular file nor a folder. Folders are made 0700 while they
    // fill, then take the source's permissions and modification time.
    static void copyVerifiedItem(const std::filesystem::path& source,
                                 const std::filesystem::path& destination,
                                 ArchiveProcessRunner& runner);
};

} // namespace corvid
