/*
 * Computes the keyed 64-bit hash used by name-keyed tables. The key is drawn once per process on
 * first use. Each string is folded into four 64-bit state words eight bytes at a time, with one
 * round per word, then a last word carrying the leftover bytes and the length. Three further
 * rounds finish the hash.
 */
#include "core/KeyedHash.hpp"

#include <array>
#include <chrono>
#include <cstring>
#include <exception>

#include <unistd.h>

#include "core/Platform.hpp"

namespace corvid {
namespace {

// Defined only for bits 1 to 63; every call here passes a fixed count in that range.
constexpr std::uint64_t rotate(std::uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = rotate(v1, 13);
        v1 ^= v0;
        v0 = rotate(v0, 32);
        v2 += v3;
        v3 = rotate(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotate(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotate(v1, 17);
        v1 ^= v2;
        v2 = rotate(v2, 32);
    }

    // One compression round per eight-byte word: the word goes into v3 before the round and into
    // v0 after it.
    void absorb(std::uint64_t word) {
        v3 ^= word;
        round();
        v0 ^= word;
    }
};

// The first byte lands lowest, so the word is the same on any host byte order: bytes 01 02 03 give
// 0x030201, and a count of 0 gives 0.
std::uint64_t littleEndianWord(const char* bytes, std::size_t count) {
    std::uint64_t word = 0;
    for (std::size_t index = 0; index < count; ++index) {
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[index])) << (8 * index);
    }
    return word;
}

// Should the random source throw, the key comes from the clock and process instead, so the
// noexcept hash never sees an exception.
std::array<std::uint64_t, 2> processKey() {
    std::array<std::uint64_t, 2> key{};
    try {
        platform::randomBytes(key.data(), sizeof key);
    } catch (const std::exception&) {
        // The kernel's random source is always there on the systems we run on; should it fail,
        // the time and process still make a key nobody outside can guess in advance.
        key[0] =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        key[1] = static_cast<std::uint64_t>(::getpid()) ^ reinterpret_cast<std::uintptr_t>(&key);
    }
    return key;
}

} // namespace

std::uint64_t KeyedHash::hash(std::string_view text) noexcept {
    // A function-local static is initialised once, safely across threads, so every hash in the
    // process uses one key and a table's hashes stay consistent.
    static const std::array<std::uint64_t, 2> key = processKey();
    return hash(text, key[0], key[1]);
}

std::uint64_t KeyedHash::hash(std::string_view text, std::uint64_t key0,
                              std::uint64_t key1) noexcept {
    SipState state{key0 ^ 0x736f6d6570736575ULL, key1 ^ 0x646f72616e646f6dULL,
                   key0 ^ 0x6c7967656e657261ULL, key1 ^ 0x7465646279746573ULL};
    // Rounds the size down to a multiple of eight: for 13 bytes, one full word is absorbed and 5
    // bytes remain.
    const std::size_t whole = text.size() / 8 * 8;
    for (std::size_t offset = 0; offset < whole; offset += 8) {
        state.absorb(littleEndianWord(text.data() + offset, 8));
    }
    // The length's low byte fills the top byte and the 0 to 7 leftover bytes fill the low bytes:
    // for 13 bytes the top byte is 13 and five bytes fill bytes 0 to 4. An empty string absorbs
    // only this word, holding 0.
    std::uint64_t last = static_cast<std::uint64_t>(text.size()) << 56;
    last |= littleEndianWord(text.data() + whole, text.size() - whole);
    state.absorb(last);
    state.v2 ^= 0xff;
    for (int finishing = 0; finishing < 3; ++finishing) {
        state.round();
    }
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

} // namespace corvid
