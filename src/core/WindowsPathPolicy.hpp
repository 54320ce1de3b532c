// Whether every entry path of a ZIP archive can exist on a Windows file system. ZIP archives
// made here are meant to open on Windows, so a name Windows cannot hold, or two names it would
// take for one, refuses the whole archive before the engine starts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/ArchiveModels.hpp"

namespace corvid {

class WindowsPathPolicy {
public:
    class ValidationError;

    // Checks relative entry paths ("/" between components, no leading "/") in order and throws
    // ValidationError at the first problem. Touches no files.
    static void validate(const std::vector<std::string>& paths);
};

// Carries its own texts, which name the offending paths, and the kind of problem; callers that
// only show the sentence catch it as the ArchiveEngineError it is.
class WindowsPathPolicy::ValidationError : public ArchiveEngineError {
public:
    enum class Kind { incompatible, collision };

    static constexpr std::string_view incompatiblePrefix =
        "Windows에서 사용할 수 없는 파일 이름입니다: ";
    static constexpr std::string_view incompatibleSuffix =
        "\nWindows와 공유할 파일의 이름을 바꾼 뒤 다시 압축해 주세요.";
    static constexpr std::string_view collisionPrefix =
        "Windows에서 같은 이름으로 취급되는 파일이 있습니다: ";
    static constexpr std::string_view collisionSuffix =
        "\n파일 이름을 구분한 뒤 다시 압축해 주세요.";

    // `path` is the whole relative path of the entry, not only the offending component.
    static ValidationError incompatible(const std::string& path);
    // Two prefixes Windows would treat as one name: the form seen first, then the later one.
    static ValidationError collision(const std::string& first, const std::string& second);

    Kind kind() const { return kind_; }
    // One path for `incompatible`, two for `collision`.
    const std::vector<std::string>& paths() const { return paths_; }

private:
    ValidationError(Kind kind, std::vector<std::string> paths, const std::string& description);

    Kind kind_;
    std::vector<std::string> paths_;
};

} // namespace corvid
