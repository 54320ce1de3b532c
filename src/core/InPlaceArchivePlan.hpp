// The archive made straight from the file manager, with no save dialog: it goes next to the
// selected items under a name picked here. Planning writes nothing; the name is only free at the
// moment of planning, and creation checks it again and never overwrites.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvid {

struct InPlaceArchivePlan {
    static constexpr std::string_view fallbackBaseName = "압축파일";

    static constexpr std::string_view nothingSelectedMessage =
        "압축할 파일이나 폴더를 파일 관리자에서 선택해 주세요.";
    static constexpr std::string_view notFileOrFolderMessage =
        "일반 파일과 폴더만 바로 압축할 수 있습니다: ";
    static constexpr std::string_view differentFoldersMessage =
        "같은 폴더에 있는 파일을 선택해 주세요. 서로 다른 위치의 파일은 Marlet의 파일 추가로 "
        "묶을 수 있습니다.";
    static constexpr std::string_view tooManyNamesMessage =
        "같은 이름의 압축파일이 너무 많습니다. Marlet에서 다른 이름으로 저장해 주세요.";

    // The selected items with links in their paths resolved, in selection order, each once.
    std::vector<std::filesystem::path> sources;
    // The items' common folder plus a free name ending in ".zip".
    std::filesystem::path destination;

    // Takes the selected absolute locations in selection order. Throws ArchiveEngineError for
    // the conditions above, and when the file system refuses a status read, a sentence about
    // the item it refused (FailureExplanation).
    static InPlaceArchivePlan make(const std::vector<std::filesystem::path>& sources);

    // The archive's name before any number and ".zip", from the first selected item: a
    // folder's name, a file's name without its extension, in composed form when it is UTF-8;
    // fallbackBaseName when that leaves nothing.
    static std::string baseName(const std::filesystem::path& item, bool isFolder);

private:
    static InPlaceArchivePlan makeUnexplained(const std::vector<std::filesystem::path>& sources);
};

} // namespace corvid
