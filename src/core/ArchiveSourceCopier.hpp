// Copies of the user's files that the engine may read: every copy is made into a new file,
// never follows a symbolic link, and proves the source did not change while it was copied.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/ArchiveModels.hpp"
#include "core/HeldFile.hpp"

namespace corvid {

class CancellationToken;
class PublishedMetadata;

class ArchiveSourceCopier {
public:
    // What the engine is pointed at: every copied entry, relative to the "Input" folder, in NFC,
    // in visiting order (a folder before its contents).
    struct PreparedSources {
        std::vector<std::string> paths;
        // The files, and the folders under which nothing was recorded.
        std::vector<std::string> filesAndEmptyDirectories;
        // The items other systems leave beside a person's files, found inside the selected
        // folders and not copied.
        LeftOutItems leftOut;
        bool operator==(const PreparedSources&) const = default;
    };

    static constexpr std::string_view selectedSpecialMessage =
        "바로가기, 심볼릭 링크 및 특수 파일은 압축할 수 없습니다: ";
    static constexpr std::string_view archiveInsideSourceMessage =
        "압축 대상 폴더 안에는 결과 파일을 저장할 수 없습니다.";
    static constexpr std::string_view duplicateSelectionMessage =
        "선택한 파일 또는 폴더의 이름이 중복됩니다: ";
    // "{}" stands for the item's name.
    static constexpr std::string_view metadataSelectionMessage =
        "‘{}’은(는) 다른 운영체제가 파일 옆에 만드는 부가 파일의 이름이라 압축하지 않습니다. "
        "이름을 바꾸거나 다른 항목을 선택해 주세요.";
    // "{}" stands for the count, then for the names shown as examples.
    static constexpr std::string_view leftOutMessage =
        "다른 운영체제의 부가 파일 {}개({})는 넣지 않았습니다.";
    // How many names of left-out items are kept to be shown.
    static constexpr std::size_t keptLeftOutNames = 100;
    static constexpr std::string_view tooManyOrDuplicateMessage =
        "파일 수가 너무 많거나 대소문자·유니코드 표기만 다른 중복 경로가 있습니다.";
    static constexpr std::string_view totalSizeMessage =
        "압축 대상 크기가 안전 제한(100 GiB)을 초과했습니다.";
    static constexpr std::string_view nestedSpecialMessage =
        "심볼릭 링크 및 특수 파일은 압축할 수 없습니다: ";
    static constexpr std::string_view typeChangedMessage =
        "준비 중 파일 종류가 변경되었습니다. 다시 시도해 주세요.";
    static constexpr std::string_view sourceChangedMessage =
        "준비 중 원본 파일이 변경되었습니다. 다시 시도해 주세요.";
    static constexpr std::string_view specialInResultMessage =
        "압축 해제 결과에 심볼릭 링크 또는 특수 파일이 있습니다.";

    // Bytes moved per read in a byte copy, at most.
    static constexpr std::size_t bufferSize = 1 << 20;
    // Files smaller than this are copied byte by byte even where the file system could share
    // their extents: on XFS a reflink and its removal cost more than copying up to about 8 KiB
    // (at 12 KiB the reflink is already a quarter cheaper).
    static constexpr std::uint64_t smallestClonedFile = 8 * 1024;
    // The copies of one source set run on this many threads at most.
    static constexpr unsigned maximumCopyThreads = 8;

    // Names that macOS leaves beside a person's files (".DS_Store", "._name" with a file's
    // extended attributes, the "__MACOSX" folder of archives made there). They mean nothing on
    // Linux, so they are left out of every archive; a selected item of such a name is refused.
    static bool isForeignMetadataName(std::string_view name);

    // The note after a creation that left such items out: their number and the names of the
    // first two; empty when nothing was left out.
    static std::string leftOutNote(const LeftOutItems& leftOut);

    // Checks the selected top-level items before anything is copied: each must be a regular file
    // or a folder (a selected link is refused, not followed), the archive must not land inside a
    // selected folder, and no two items may share a name by case or composition, nor be macOS
    // metadata. Returns the items with links in their parent folders resolved.
    static std::vector<std::filesystem::path>
    admit(const std::vector<std::filesystem::path>& sources, const std::filesystem::path& archive);

    // Copies the admitted items into `into` (an existing, empty folder), re-checking every nested
    // entry and enforcing the count and size limits. The sources are read relative to open
    // folders: a folder swapped for a link or another folder while it is read is refused, never
    // followed. Children are visited in code-point order of their names, so the same tree always
    // gives the same lists. The walk and its checks run on the calling thread; the files it
    // admits are copied on `copyThreads()` threads, all of them ended before this returns or
    // throws. A failure is reported as a copy in visiting order would have met it first.
    static PreparedSources copy(const std::vector<std::filesystem::path>& roots,
                                const std::filesystem::path& into,
                                const CancellationToken& cancellation);

    // One per active processor, at least 1, at most `maximumCopyThreads`.
    static unsigned copyThreads();

    // Copies one regular file to `destination`, which must not exist yet: a reflink where the
    // file system shares extents, otherwise a byte copy that checks for cancellation before every
    // read and write. Permissions (mode & 0777) and the modification time (whole seconds) follow
    // the source; a source whose size or modification time moved during the copy is refused.
    // Files under `smallestClonedFile` are always copied byte by byte.
    static void copyRegularFile(const std::filesystem::path& source,
                                const std::filesystem::path& destination,
                                const CancellationToken& cancellation);
    // The same for a held file: opened again by its name in the folder it was found in, never
    // through a link, and refused (typeChangedMessage) unless it is still that very file.
    static void copyHeldFile(const HeldFile& source, const std::filesystem::path& destination,
                             const CancellationToken& cancellation);

    // Copies a file or a whole folder tree of our own making, already made ours (its owner may
    // read every file and enter every folder), to `destination`, which must not exist yet,
    // refusing anything that is neither a regular file nor a folder. Every copy is made with the
    // metadata `published` gives it, never the source's: the folder or file mode it asks for, no
    // extended attributes (not even an ACL inherited from the folder it is made in); files keep
    // the source's modification time (whole seconds), folders theirs once they are filled.
    static void copyVerifiedItem(const std::filesystem::path& source,
                                 const std::filesystem::path& destination,
                                 const PublishedMetadata& published,
                                 const CancellationToken& cancellation);
};

} // namespace corvid
