// What a person reads when an operation fails for a reason outside the engine's own checks: a
// system call refused, or the engine program gave up. Each becomes one Korean sentence that names
// the person's own item (the archive, the destination folder, a source) and says what to do; the
// technical words go into the error's detail, without the private staging paths they mention.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/ArchiveModels.hpp"
#include "core/StorageCapacity.hpp"

namespace corvid {

// The items of the person's that one operation works on.
struct FailureSubject {
    std::optional<std::filesystem::path> archive = std::nullopt;     // the archive read
    std::optional<std::filesystem::path> destination = std::nullopt; // the folder written into
    std::vector<std::filesystem::path> sources = {};                 // the items compressed
    std::optional<std::filesystem::path> output = std::nullopt;      // the archive being made
    // What the archive being made takes at most, once the sources have been measured.
    std::optional<std::uint64_t> outputBytesAtMost = std::nullopt;
};

class FailureExplanation {
public:
    // "{}" stands for the item's name.
    static constexpr std::string_view notArchiveMessage =
        "‘{}’은(는) 압축파일이 아니거나 지원하지 않는 형식입니다. 올바른 압축파일인지 확인해 "
        "주세요.";
    static constexpr std::string_view damagedMessage =
        "‘{}’이(가) 손상되었거나 끝까지 받아지지 않았습니다. 원본 파일을 다시 받아 주세요.";
    static constexpr std::string_view damagedEntryMessage =
        "‘{}’이(가) 손상되었거나 끝까지 받아지지 않았습니다 (손상된 항목: ‘{}’). 원본 파일을 "
        "다시 받아 주세요.";
    static constexpr std::string_view emptyFileMessage =
        "‘{}’은(는) 내용이 없는 빈 파일입니다. 원본 파일을 다시 받아 주세요.";
    static constexpr std::string_view noSpaceMessage = StorageCapacity::noSpaceMessage;
    // When the destination filled while an archive was written: "{}" stands for the folder, then
    // for what the archive takes at most (its sources' size; compressed, usually much less).
    static constexpr std::string_view noSpaceForArchiveMessage =
        "‘{}’에 저장 공간이 부족합니다. 압축파일에 최대 약 {}가 필요합니다. 공간을 확보하거나 "
        "다른 위치를 선택해 주세요.";
    static constexpr std::string_view readOnlyMessage =
        "‘{}’은(는) 읽기 전용이라 쓸 수 없습니다. 다른 위치를 선택해 주세요.";
    static constexpr std::string_view notAllowedMessage =
        "‘{}’에 접근할 권한이 없습니다. 권한을 확인하거나 다른 위치를 선택해 주세요.";
    static constexpr std::string_view goneMessage =
        "‘{}’을(를) 찾을 수 없습니다. 옮겨지거나 삭제되지 않았는지 확인해 주세요.";
    static constexpr std::string_view inputOutputMessage =
        "‘{}’을(를) 읽거나 쓰는 중 장치 오류가 발생했습니다. 디스크나 연결 상태를 확인해 주세요.";
    static constexpr std::string_view nameTooLongMessage =
        "‘{}’ 안의 이름이나 경로가 너무 깁니다. 더 짧은 이름이나 위치를 선택해 주세요.";
    static constexpr std::string_view resourcesMessage =
        "시스템 자원이 부족하여 ‘{}’ 작업을 마치지 못했습니다. 다른 프로그램을 닫은 뒤 다시 시도해 "
        "주세요.";
    static constexpr std::string_view systemErrorMessage =
        "‘{}’을(를) 처리하는 중 시스템 오류가 발생했습니다. 다시 시도해 주세요.";
    static constexpr std::string_view engineFailedMessage =
        "압축 엔진이 ‘{}’을(를) 처리하지 못했습니다 (코드 {}). 자세한 내용을 확인한 뒤 다시 "
        "시도해 주세요.";
    static constexpr std::string_view temporaryFolderName = StorageCapacity::temporaryFolderName;

    static ArchiveEngineError forSystemError(const std::system_error& error,
                                             const FailureSubject& subject);
    static ArchiveEngineError forEngineFailure(const EngineRunFailure& failure,
                                               const FailureSubject& subject);

    // `text` without the private staging folders it names: "…/.corvid-<id>/Contents/a/b.txt"
    // becomes "a/b.txt", so a person sees the names inside their archive, not our folders.
    // The subject's folders tell where a staging folder's path starts.
    static std::string withoutStagingPaths(std::string_view text, const FailureSubject& subject);
};

} // namespace corvid
