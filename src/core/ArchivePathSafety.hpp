// The rules every path passes before anything is written: safe relative entry paths, names that
// are text, containment, the extraction folder name, and the confinement profile of an engine
// run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvid {

class HeldFile;

class ArchivePathSafety {
public:
    static constexpr std::string_view fallbackExtractionName = "압축 해제";
    static constexpr std::string_view unsafePathMessage =
        "안전하지 않거나 모호한 파일 경로가 포함되어 있습니다.";
    static constexpr std::string_view invalidUtf8NameMessage =
        "UTF-8로 표현할 수 없는 파일 이름이 포함되어 있습니다.";

    // Refuses, with unsafePathMessage, any relative entry path that is empty, too long,
    // absolute, holds "\", ":" or a control character (C0, DEL or C1), is not UTF-8, or has an
    // empty, "." or ".." component. The message never names the path.
    static void validate(std::string_view path);

    // Refuses, with unsafePathMessage, the stored spelling of a decoded path (bytes in a legacy
    // code page, not UTF-8) that the engine or the kernel would read as other names than the ones
    // it decodes to: the engine writes the item under this spelling before it is renamed. Empty,
    // too long, absolute, an empty, "." or ".." component, or a control byte. "\" and ":" stay:
    // the engine splits at "/" alone, and 0x5C is an ordinary trail byte of double-byte code
    // pages (Shift-JIS spells "表" 95 5C).
    static void validateStored(std::string_view stored);

    // Refuses, with invalidUtf8NameMessage, a name found on disk that is not UTF-8: Linux names
    // are bytes, an archive's entries are text.
    static void requireUtf8Name(std::string_view name);

    // `path` is `root` or lies below it, compared by case-folded key. Paths are taken as they
    // stand: callers pass locations they have already resolved.
    static bool isWithin(const std::filesystem::path& path, const std::filesystem::path& root);

    // The folder name an archive called `name` is extracted under; never empty.
    static std::string archiveStem(std::string_view name);

    // The confinement profile for one engine run that may read only `readable` (a file, or a
    // folder with everything beneath it) besides the system's files, and write only into
    // `writable` (and /dev/null). Every path is named resolved. Each `held` file is named with its
    // device and inode too, which its path must still lead to when the launcher opens it.
    static std::string sandboxProfile(const std::vector<std::filesystem::path>& readable,
                                      const std::optional<std::filesystem::path>& writable,
                                      const std::vector<const HeldFile*>& held = {});
};

} // namespace corvid
