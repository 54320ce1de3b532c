// Copies of the user's files that the engine may read: every copy is made into a new file,
// never follows a symbolic link, and proves the source did not change while it was copied.
#pragma once

#include <filesystem>
#include <string_view>

namespace corvid {

class ArchiveProcessRunner;

class ArchiveSourceCopier {
public:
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
