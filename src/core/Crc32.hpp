// The CRC-32 that ZIP and 7z record for each file's bytes (the reflected polynomial 0xEDB88320,
// started and finished with all bits set), so that what the engine wrote can be checked against
// what the archive declares without trusting the engine's word for it.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvid {

class Crc32 {
public:
    // Continues the checksum over `bytes`, as if they followed what came before.
    void update(std::string_view bytes);
    // The checksum of everything given so far (0 for nothing).
    std::uint32_t value() const { return ~state_; }

    static std::uint32_t of(std::string_view bytes) {
        Crc32 crc;
        crc.update(bytes);
        return crc.value();
    }

private:
    std::uint32_t state_ = 0xFFFFFFFFU;
};

} // namespace corvid
