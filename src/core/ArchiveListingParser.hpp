// Turns 7zz's technical listing ("7zz l -slt") into the summary of an archive, and refuses every
// listing it cannot account for completely. Whatever it admits (paths, kinds, sizes, counts) is
// what extraction later checks the real output against, so it accepts only plain files and
// folders with known sizes and safe, unambiguous, pairwise distinct names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/ArchiveModels.hpp"

namespace corvid {

class ArchiveListingParser {
public:
    static constexpr std::string_view unreadableListingMessage =
        "압축 파일 목록을 안전하게 해석할 수 없습니다.";
    static constexpr std::string_view unsupportedFormatMessage =
        "지원하지 않는 압축 형식입니다. ZIP, 7z, RAR, TAR, GZ, BZ2, XZ를 사용해 주세요.";
    static constexpr std::string_view tooManyEntriesMessage =
        "압축 파일의 항목 수가 안전 제한(100,000개)을 초과했습니다.";
    static constexpr std::string_view ambiguousLineMessage =
        "모호한 이름 또는 목록 형식이 포함되어 있습니다.";
    static constexpr std::string_view unverifiableListingMessage =
        "안전하게 확인할 수 없는 압축 파일 목록입니다.";
    static constexpr std::string_view linkMessage =
        "링크 또는 특수 파일이 포함된 압축 파일은 지원하지 않습니다.";
    static constexpr std::string_view deviceMessage =
        "장치 파일이 포함된 압축 파일은 지원하지 않습니다.";
    static constexpr std::string_view specialItemMessage =
        "분할 파일 또는 특수 항목이 포함된 압축 파일은 아직 지원하지 않습니다.";
    static constexpr std::string_view specialModeMessage =
        "심볼릭 링크 또는 특수 파일이 포함되어 있습니다.";
    static constexpr std::string_view unknownSizeMessage =
        "압축 해제 크기를 확인할 수 없는 파일은 아직 지원하지 않습니다.";
    static constexpr std::string_view totalSizeMessage =
        "압축 해제 크기가 안전 제한(100 GiB)을 초과했습니다.";
    static constexpr std::string_view duplicateNameMessage =
        "이름이 중복되거나 대소문자만 다른 경로가 포함되어 있습니다.";
    static constexpr std::string_view fileFolderConflictMessage =
        "파일과 폴더의 경로가 충돌합니다.";
    static constexpr std::string_view tooManyPathsMessage =
        "압축 파일의 폴더 수가 안전 제한을 초과했습니다.";

    // `listing` is the standard output of the list command, as bytes; `archive` only names the
    // single entry of a gzip, bzip2 or xz stream whose listing gives no path. Names that are
    // not UTF-8 are decoded with the code page `namesEncoding` names, or with
    // ArchiveNameEncoding's default one, and keep their stored spelling in the entry; the stored
    // spelling passes ArchivePathSafety::validateStored, the decoded one validate. Throws
    // ArchiveEngineError (including ArchivePathSafety::validate's and ArchiveNameEncoding's) at
    // the first failing check; never returns a partial summary. Pure: no file-system access, no
    // state between calls.
    // Encrypted entries are refused unless `passwordGiven`: only then can the engine decode them.
    static ArchiveSummary parse(std::string_view listing, const std::filesystem::path& archive,
                                const std::optional<std::string>& namesEncoding = std::nullopt,
                                bool passwordGiven = false);
};

} // namespace corvid
