// The hash of every table keyed by names that an archive or a folder chooses. SipHash-1-3 under a
// key drawn at random once per process: whoever picks the names cannot pick which of them
// collide, so no listing can make a table's lookups quadratic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvid {

struct KeyedHash {
    using is_transparent = void;

    std::size_t operator()(std::string_view text) const noexcept {
        return static_cast<std::size_t>(hash(text));
    }

    static std::uint64_t hash(std::string_view text) noexcept;
    // SipHash-1-3 of `text` under the 128-bit key (key0, key1).
    static std::uint64_t hash(std::string_view text, std::uint64_t key0,
                              std::uint64_t key1) noexcept;
};

} // namespace corvid
