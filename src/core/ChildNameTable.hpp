// The items of a tree, each found by its parent's number and its own name (whatever form of the
// name the caller keys on), numbered in the order they were first met. A lookup hashes one name
// rather than a whole path, which keeps deep trees linear, and the open-addressing table costs
// about one cache miss: a walk looks up every entry between two system calls that have evicted
// the caches, where a node-based map's chain of misses made the walk markedly slower.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/KeyedHash.hpp"

namespace corvid {

class ChildNameTable {
public:
    static constexpr std::uint32_t absent = UINT32_MAX;

    void reserve(std::size_t count) {
        names_.reserve(count);
        while (count * 2 > slots_.size()) {
            grow();
        }
    }

    std::uint32_t size() const { return static_cast<std::uint32_t>(names_.size()); }
    std::uint32_t parentOf(std::uint32_t item) const { return names_[item].parent; }
    std::string_view nameOf(std::uint32_t item) const {
        return std::string_view(bytes_).substr(names_[item].offset, names_[item].length);
    }

    // Starts loading the slot a find() will read first, so that its cache miss overlaps other
    // work such as a system call.
    void prefetch(std::uint32_t parent, std::string_view name) const {
        if (!slots_.empty()) {
            __builtin_prefetch(&slots_[hashOf(parent, name) & mask()]);
        }
    }

    std::uint32_t find(std::uint32_t parent, std::string_view name) const {
        if (slots_.empty()) {
            return absent;
        }
        const std::uint64_t hash = hashOf(parent, name);
        for (std::size_t slot = hash & mask(); slots_[slot].item != absent;
             slot = (slot + 1) & mask()) {
            if (slots_[slot].tag == tagOf(hash) && matches(slots_[slot].item, parent, name)) {
                return slots_[slot].item;
            }
        }
        return absent;
    }

    // The item's number, and whether it is new.
    std::pair<std::uint32_t, bool> insert(std::uint32_t parent, std::string_view name) {
        // Kept at most half full, so a probe ends after a few slots.
        if ((names_.size() + 1) * 2 > slots_.size()) {
            grow();
        }
        const std::uint64_t hash = hashOf(parent, name);
        std::size_t slot = hash & mask();
        for (; slots_[slot].item != absent; slot = (slot + 1) & mask()) {
            if (slots_[slot].tag == tagOf(hash) && matches(slots_[slot].item, parent, name)) {
                return {slots_[slot].item, false};
            }
        }
        if (names_.size() >= absent) {
            throw std::length_error("too many items");
        }
        const std::uint32_t item = size();
        slots_[slot] = Slot{tagOf(hash), item};
        names_.push_back(Name{parent, bytes_.size(), name.size()});
        bytes_ += name;
        return {item, true};
    }

private:
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t item = absent;
    };
    struct Name {
        std::uint32_t parent;
        std::size_t offset; // into bytes_
        std::size_t length;
    };

    static std::uint64_t hashOf(std::uint32_t parent, std::string_view name) {
        std::uint64_t hash = KeyedHash::hash(name);
        hash ^= (parent + 1) * 0x9E3779B97F4A7C15ULL;
        hash ^= hash >> 32;
        hash *= 0xD6E8FEB86659FD93ULL;
        return hash ^ (hash >> 32);
    }
    static std::uint32_t tagOf(std::uint64_t hash) {
        return static_cast<std::uint32_t>(hash >> 32);
    }
    std::size_t mask() const { return slots_.size() - 1; }

    bool matches(std::uint32_t item, std::uint32_t parent, std::string_view name) const {
        return names_[item].parent == parent && nameOf(item) == name;
    }

    void grow() {
        std::vector<Slot> larger(std::max<std::size_t>(64, slots_.size() * 2));
        const std::size_t largerMask = larger.size() - 1;
        for (std::uint32_t item = 0; item < size(); ++item) {
            const std::uint64_t hash = hashOf(names_[item].parent, nameOf(item));
            std::size_t slot = hash & largerMask;
            while (larger[slot].item != absent) {
                slot = (slot + 1) & largerMask;
            }
            larger[slot] = Slot{tagOf(hash), item};
        }
        slots_ = std::move(larger);
    }

    std::vector<Slot> slots_; // a power of two in size
    std::vector<Name> names_;
    std::string bytes_; // every name, one after the other
};

} // namespace corvid
