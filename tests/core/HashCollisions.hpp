// Names that all share one value of the standard library's unkeyed string hash, as an attacker who
// knows the program's hash function can make them. Tables keyed by such names degrade to lists
// unless their hash is keyed; the tests feed these names wherever an archive chooses names.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace corvid::testing {

// libstdc++'s std::hash for strings on 64-bit targets: MurmurHash64A-like, seed 0xc70f6907.
class StandardHashCollisions {
public:
    static constexpr std::uint64_t multiplier = 0xc6a4a7935bd1e995ULL;
    static constexpr std::uint64_t seed = 0xc70f6907ULL;

    // The hash itself, to check that this model matches the library.
    static std::uint64_t standardHash(std::string_view text) {
        std::uint64_t hash = seed ^ (text.size() * multiplier);
        const std::size_t whole = text.size() / 8 * 8;
        for (std::size_t offset = 0; offset < whole; offset += 8) {
            hash = (hash ^ mixBlock(load(text.data() + offset, 8))) * multiplier;
        }
        if (text.size() != whole) {
            hash = (hash ^ load(text.data() + whole, text.size() - whole)) * multiplier;
        }
        hash = shiftMix(hash) * multiplier;
        return shiftMix(hash);
    }

    // `count` distinct names of segments * 16 bytes, all with one standard hash. Each segment is
    // one of `choices` 16-byte pieces that take the hash's state to the same value, so any
    // sequence of pieces collides. Bytes are printable ASCII other than upper-case letters, "/",
    // "\" and ":", so every name is a safe entry path and its own case-folded key.
    static std::vector<std::string> names(std::size_t count, int segments, int choices) {
        std::mt19937_64 random(20261212);
        const std::uint64_t length = static_cast<std::uint64_t>(segments) * 16;
        std::uint64_t state = seed ^ (length * multiplier);
        std::vector<std::vector<std::string>> pieces(segments);
        for (int segment = 0; segment < segments; ++segment) {
            const std::uint64_t target = random();
            while (static_cast<int>(pieces[segment].size()) < choices) {
                std::string piece = allowedBlock(random);
                const std::uint64_t after = (state ^ mixBlock(load(piece.data(), 8))) * multiplier;
                const std::uint64_t wanted = (target * inverseMultiplier()) ^ after;
                const std::uint64_t second = unmixBlock(wanted);
                if (isAllowed(second)) {
                    piece.append(reinterpret_cast<const char*>(&second), 8);
                    pieces[segment].push_back(std::move(piece));
                }
            }
            state = target;
        }
        std::vector<std::string> result;
        std::vector<int> digits(segments, 0);
        while (result.size() < count) {
            std::string name;
            for (int segment = 0; segment < segments; ++segment) {
                name += pieces[segment][digits[segment]];
            }
            result.push_back(std::move(name));
            for (int segment = segments - 1; segment >= 0 && ++digits[segment] == choices;
                 --segment) {
                digits[segment] = 0;
            }
        }
        return result;
    }

private:
    static std::uint64_t shiftMix(std::uint64_t value) { return value ^ (value >> 47); }
    static std::uint64_t mixBlock(std::uint64_t block) {
        return shiftMix(block * multiplier) * multiplier;
    }
    static std::uint64_t inverseMultiplier() {
        // Newton's iteration for the inverse of an odd number modulo 2^64.
        std::uint64_t inverse = multiplier;
        for (int step = 0; step < 6; ++step) {
            inverse *= 2 - multiplier * inverse;
        }
        return inverse;
    }
    static std::uint64_t unmixBlock(std::uint64_t mixed) {
        // shiftMix undoes itself: the 47-bit shift leaves no overlap for a second round.
        return shiftMix(mixed * inverseMultiplier()) * inverseMultiplier();
    }
    static std::uint64_t load(const char* bytes, std::size_t count) {
        std::uint64_t value = 0;
        for (std::size_t index = 0; index < count; ++index) {
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[index]))
                     << (8 * index);
        }
        return value;
    }
    static bool isAllowedByte(unsigned char byte) {
        return byte >= 0x20 && byte < 0x7F && !(byte >= 'A' && byte <= 'Z') && byte != '/' &&
               byte != '\\' && byte != ':';
    }
    static bool isAllowed(std::uint64_t block) {
        for (int index = 0; index < 8; ++index) {
            if (!isAllowedByte(static_cast<unsigned char>(block >> (8 * index)))) {
                return false;
            }
        }
        return true;
    }
    static std::string allowedBlock(std::mt19937_64& random) {
        static const std::string alphabet = [] {
            std::string bytes;
            for (int byte = 0; byte < 256; ++byte) {
                if (isAllowedByte(static_cast<unsigned char>(byte))) {
                    bytes.push_back(static_cast<char>(byte));
                }
            }
            return bytes;
        }();
        std::uint64_t bits = random();
        std::string block(8, ' ');
        for (char& byte : block) {
            byte = alphabet[(bits & 0xFF) % alphabet.size()];
            bits >>= 8;
        }
        return block;
    }
};

} // namespace corvid::testing
