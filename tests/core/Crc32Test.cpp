// The checksum ZIP and 7z record for each file: the published values, a bit-by-bit reference for
// every length around the sixteen-byte blocks, and the same value however the bytes are split.
#include <gtest/gtest.h>

#include <string>

#include "core/Crc32.hpp"

namespace corvid {
namespace {

std::uint32_t bitByBit(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const char byte : bytes) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ ((crc & 1U) != 0 ? 0xEDB88320U : 0U);
        }
    }
    return ~crc;
}

TEST(Crc32Test, EqualsTheReferenceForEveryLengthAndEverySplit) {
    EXPECT_EQ(Crc32::of(""), 0U);
    EXPECT_EQ(Crc32::of("123456789"), 0xCBF43926U);
    EXPECT_EQ(Crc32::of("The quick brown fox jumps over the lazy dog"), 0x414FA339U);

    std::string bytes;
    std::uint32_t state = 1;
    for (int index = 0; index < 4099; ++index) {
        state = state * 1664525U + 1013904223U;
        bytes += static_cast<char>(state >> 24);
    }
    for (std::size_t length = 0; length <= 70; ++length) {
        EXPECT_EQ(Crc32::of(std::string_view(bytes).substr(0, length)),
                  bitByBit(std::string_view(bytes).substr(0, length)))
            << length;
    }
    const std::uint32_t whole = bitByBit(bytes);
    for (const std::size_t split : {0, 1, 7, 15, 16, 17, 31, 1000, 4098, 4099}) {
        Crc32 crc;
        crc.update(std::string_view(bytes).substr(0, split));
        crc.update(std::string_view(bytes).substr(split));
        EXPECT_EQ(crc.value(), whole) << split;
    }
}

} // namespace
} // namespace corvid
