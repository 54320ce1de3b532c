// The files that make up one archive: the archive alone, or every volume of an archive split into
// pieces ("name.7z.001", "name.7z.002", ...; "name.z01", "name.z02", ..., "name.zip"). Whichever
// volume a person names, the whole set is found from it in its folder, complete, without gaps and
// made of regular files only, so that an engine run can be told exactly which files it reads.
// Each file is opened once as it is found and held (HeldFile) until the operation ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/HeldFile.hpp"

namespace corvid {

class EngineRunFailure;

class ArchiveVolumes {
public:
    // Each volume is a read rule of the engine's confinement, so the set is bounded.
    static constexpr std::size_t maximumVolumes = 100;
    static constexpr std::string_view missingVolumeMessage =
        "분할 압축 파일의 조각 중 {} 파일이 없습니다. 모든 조각을 같은 폴더에 모은 뒤 다시 "
        "시도해 주세요.";
    static constexpr std::string_view irregularVolumeMessage =
        "분할 압축 파일의 조각 중 {} 파일이 일반 파일이 아닙니다. 모든 조각을 일반 파일로 같은 "
        "폴더에 모은 뒤 다시 시도해 주세요.";
    static constexpr std::string_view tooManyVolumesMessage =
        "분할 압축 파일의 조각이 안전 제한(100개)보다 많습니다. 조각을 더 크게 나누어 다시 만든 "
        "압축 파일을 사용해 주세요.";
    static constexpr std::string_view incompleteSetMessage =
        "분할 압축 파일을 열 수 없습니다. 조각 {} 파일이 빠졌거나 조각 중 하나가 손상되었는지 "
        "확인해 주세요.";
    static constexpr std::string_view volumeCountMessage =
        "분할 압축 파일의 조각 수가 압축 파일에 기록된 수와 다릅니다. 한 압축 파일의 조각만 같은 "
        "폴더에 두고 다시 시도해 주세요.";

    // `archive` is a resolved regular file (ArchiveStaging::checkedArchive). A name that marks a
    // volume ("x.NNN", "x.zNN", or "x.zip" beside an "x.z01") makes it part of a set, which must
    // then be whole; any other name is an archive of its own.
    static ArchiveVolumes of(const std::filesystem::path& archive);

    // The file the engine is given: the first volume ("x.001"), the last one of a ZIP set
    // ("x.zip"), or the archive itself.
    const std::filesystem::path& opened() const { return opened_; }
    // Every file the engine reads for this archive, in volume order.
    const std::vector<std::filesystem::path>& files() const { return files_; }
    // The same files, each as it was opened and checked, in the same order.
    const std::vector<HeldFile>& held() const { return held_; }
    // The held file `opened()` names.
    const HeldFile& heldOpened() const { return kind_ == Kind::zip ? held_.back() : held_.front(); }
    bool isSplit() const { return split_; }
    // The archive's name without a volume number ("name.7z" for "name.7z.002"), for the folder
    // its contents are extracted into.
    const std::string& name() const { return name_; }

    // Refuses unless the engine's listing counts as many volumes (`listed`, when it gives a
    // count) as were found here: a ZIP set records its count, so a missing last piece shows.
    void checkListedCount(std::optional<std::uint64_t> listed) const;

    // When the engine could not open a split archive because it ran out of volumes (its report
    // says a volume is missing, the archive ended early, or it did not open), refuses naming the
    // volume that would come next. When it names the volume it lacks for an archive found alone
    // here (the last part of a ZIP set, "name.zip", without "name.z01"), refuses naming that one.
    // Otherwise returns.
    void explainUnopened(const EngineRunFailure& failure) const;

private:
    // The volume that would follow the last one found.
    std::string nextVolumeName() const;
    // files_ and opened_ from held_.
    void collectPaths();

    enum class Kind { single, numbered, zip };

    std::filesystem::path opened_;
    std::vector<std::filesystem::path> files_;
    std::vector<HeldFile> held_;
    std::string name_;
    bool split_ = false;
    Kind kind_ = Kind::single;
    // The name before the volume suffix ("name.7z" or "name"), and a ZIP set's last ending.
    std::string base_;
    std::string zipEnding_;
};

} // namespace corvid
