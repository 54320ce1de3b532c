/*
 * Parses Debian-style version strings of the form epoch:upstream-revision and orders them as dpkg
 * does. parse splits the epoch off at the first colon and the revision off at the last hyphen,
 * checks each part's characters and stores the pieces with the original text. operator<=> compares
 * the epochs numerically, then the upstream parts, then the revisions, the last two through
 * compareParts. Empty text and text longer than longestVersion are refused.
 */
#include "app/update/PackageVersion.hpp"

#include <charconv>

namespace corvid::app {
namespace {

constexpr std::size_t longestVersion = 128;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAlphanumeric(char c) {
    return isDigit(c) || isAlpha(c);
}

// A character's weight in the non-digit parts: "~" before the end, the end before letters,
// letters before everything else.
int order(char c) {
    // Digits and the end both weigh 0. For the rest, "1.0~rc1" sorts before "1.0", "1.0" before
    // "1.0a", and "1.0a" before "1.0.1", because a letter weighs less than a punctuation mark,
    // which gets 256 added.
    if (isDigit(c)) {
        return 0;
    }
    if (isAlpha(c)) {
        return static_cast<unsigned char>(c);
    }
    if (c == '~') {
        return -1;
    }
    if (c != '\0') {
        return static_cast<unsigned char>(c) + 256;
    }
    return 0;
}

// dpkg's comparison of one part: alternating runs of non-digits (by weight) and digits (by
// value, of any length).
int compareParts(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    const auto at = [](std::string_view text, std::size_t index) {
        return index < text.size() ? text[index] : '\0';
    };
    while (i < a.size() || j < b.size()) {
        // This loop runs while either side still has a non-digit; the other side's digit or end
        // weighs 0 against it.
        while ((at(a, i) != '\0' && !isDigit(at(a, i))) || (at(b, j) != '\0' && !isDigit(at(b, j)))) {
            const int weightA = order(at(a, i));
            const int weightB = order(at(b, j));
            if (weightA != weightB) {
                return weightA - weightB;
            }
            ++i;
            ++j;
        }
        // Leading zeros are skipped, so "007" equals "7".
        while (at(a, i) == '0') {
            ++i;
        }
        while (at(b, j) == '0') {
            ++j;
        }
        int firstDifference = 0;
        while (isDigit(at(a, i)) && isDigit(at(b, j))) {
            if (firstDifference == 0) {
                firstDifference = at(a, i) - at(b, j);
            }
            ++i;
            ++j;
        }
        // A longer digit run wins whatever its digits: "10" against "9" leaves a digit on the left
        // and returns 1.
        if (isDigit(at(a, i))) {
            return 1;
        }
        if (isDigit(at(b, j))) {
            return -1;
        }
        // Runs of equal length are decided by their first differing digit.
        if (firstDifference != 0) {
            return firstDifference;
        }
    }
    return 0;
}

bool allOf(std::string_view text, std::string_view extra) {
    for (const char c : text) {
        if (!isAlphanumeric(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<PackageVersion> PackageVersion::parse(std::string_view text) {
    if (text.empty() || text.size() > longestVersion) {
        return std::nullopt;
    }
    PackageVersion version;
    version.text_ = std::string(text);
    std::string_view rest = text;
    // Everything before the first colon must be a whole number: "1:2.0" gives epoch 1, while
    // ":2.0" or "x:2.0" are refused.
    if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
        const std::string_view epoch = rest.substr(0, colon);
        const auto [end, error] =
            std::from_chars(epoch.data(), epoch.data() + epoch.size(), version.epoch_);
        if (epoch.empty() || error != std::errc() || end != epoch.data() + epoch.size()) {
            return std::nullopt;
        }
        rest.remove_prefix(colon + 1);
    }
    // Only a stripped epoch makes rest shorter than text at this point.
    const bool hasEpoch = rest.size() != text.size();
    // The last hyphen splits: "1.0-beta-2" gives revision "2" and upstream "1.0-beta". A trailing
    // hyphen leaves an empty revision and is refused.
    if (const std::size_t hyphen = rest.rfind('-'); hyphen != std::string_view::npos) {
        version.revision_ = std::string(rest.substr(hyphen + 1));
        rest = rest.substr(0, hyphen);
        if (version.revision_.empty() || !allOf(version.revision_, ".+~")) {
            return std::nullopt;
        }
    }
    // Without a hyphen the revision stays empty, and two empty revisions compare equal.
    const bool hasRevision = !version.revision_.empty();
    // The upstream part starts with a digit; a hyphen only when a revision follows it, a colon
    // only when an epoch precedes it.
    std::string extra = ".+~";
    if (hasRevision) {
        extra += '-';
    }
    if (hasEpoch) {
        extra += ':';
    }
    // "v1.0" is refused because it does not start with a digit.
    if (rest.empty() || !isDigit(rest.front()) || !allOf(rest, extra)) {
        return std::nullopt;
    }
    version.upstream_ = std::string(rest);
    return version;
}

std::strong_ordering PackageVersion::operator<=>(const PackageVersion& other) const {
    // The epoch decides first, so "1:0.1" is newer than "9.9".
    if (epoch_ != other.epoch_) {
        return epoch_ <=> other.epoch_;
    }
    if (const int upstream = compareParts(upstream_, other.upstream_); upstream != 0) {
        return upstream <=> 0;
    }
    return compareParts(revision_, other.revision_) <=> 0;
}

} // namespace corvid::app
