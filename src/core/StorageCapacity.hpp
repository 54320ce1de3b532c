// Whether a file system has room for what an operation is about to write. The free space is read
// through one replaceable query, so that tests can stand in for a full disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/Platform.hpp"

namespace corvid {

class StorageCapacity {
public:
    static constexpr std::string_view insufficientSpaceMessage =
        "압축을 풀기 위한 저장 공간이 부족합니다.";

    using Query = platform::FileSystemSpace (*)(const std::filesystem::path&);

    // The free space of the file system holding `folder`. Throws std::system_error.
    static platform::FileSystemSpace available(const std::filesystem::path& folder);

    // Refuses with insufficientSpaceMessage when the file system holding `folder` has fewer than
    // `bytes` free.
    static void require(std::uint64_t bytes, const std::filesystem::path& folder);

    // Bytes that may be written into `folder` while the reserve stays free; 0 when none.
    static std::uint64_t usableBytes(const std::filesystem::path& folder);

    // Replaces how free space is read, and returns the query used until now. For tests that must
    // see a full or nearly full disk, which the machine cannot produce on demand.
    static Query replaceQuery(Query query);
};

} // namespace corvid
