// Whether a file system has room for what an operation is about to write, and the sentences that
// say it has not. The free space is read through one replaceable query, so that tests can stand
// in for a full disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/Platform.hpp"

namespace corvid {

class StorageCapacity {
public:
    // "{}" stands for the folder, then for the amount to free.
    static constexpr std::string_view shortOfSpaceMessage =
        "‘{}’에 저장 공간이 부족합니다. 약 {}를 더 확보하거나 다른 위치를 선택해 주세요.";
    // For when the amount is not known (the disk filled while something was written).
    static constexpr std::string_view noSpaceMessage =
        "‘{}’에 저장 공간이 부족합니다. 공간을 확보하거나 다른 위치를 선택해 주세요.";
    // For when the file system can hold no more items, whatever their size.
    static constexpr std::string_view noItemsLeftMessage =
        "‘{}’에 더 만들 수 있는 파일 수가 부족합니다. 파일을 정리하거나 다른 위치를 선택해 "
        "주세요.";
    // How sentences name the temporary folder: a person did not choose it and may not know
    // where it is.
    static constexpr std::string_view temporaryFolderName = "임시 폴더";

    using Query = platform::FileSystemSpace (*)(const std::filesystem::path&);

    // The free space of the file system holding `folder`. Throws std::system_error.
    static platform::FileSystemSpace available(const std::filesystem::path& folder);

    // Refuses with shortOfSpaceMessage when the file system holding `folder` has fewer than
    // `bytes` free.
    static void require(std::uint64_t bytes, const std::filesystem::path& folder);

    // Bytes that may be written into `folder` while the reserve stays free; 0 when none.
    static std::uint64_t usableBytes(const std::filesystem::path& folder);

    // Refuses with shortOfSpaceMessage naming the person's folder behind `folder` and how much
    // more must be freed there.
    [[noreturn]] static void refuseShortOfSpace(const std::filesystem::path& folder,
                                                std::uint64_t needed, std::uint64_t available);
    // Refuses with noSpaceMessage, or noItemsLeftMessage, naming the person's folder.
    [[noreturn]] static void refuseNoSpace(const std::filesystem::path& folder);
    [[noreturn]] static void refuseNoItemsLeft(const std::filesystem::path& folder);

    // The folder a person knows behind `folder`: a staging folder's own parent folder, written
    // out in full, or "임시 폴더" for the temporary folder.
    static std::string shownFolder(const std::filesystem::path& folder);

    // A byte count in decimal units as Korean desktops write it: "13 바이트", "1.5 KB",
    // "12.3 MB", "350 MB", "2.1 GB". `roundUp` for an amount that must be enough ("free at least
    // this much"), otherwise the nearest value.
    static std::string sizeText(std::uint64_t bytes, bool roundUp = false);

    // Replaces how free space is read, and returns the query used until now. For tests that must
    // see a full or nearly full disk, which the machine cannot produce on demand.
    static Query replaceQuery(Query query);
};

} // namespace corvid
