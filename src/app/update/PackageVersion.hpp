// A Debian package version ("[epoch:]upstream[-revision]"), ordered as dpkg orders them, so that
// an update is taken only when the package manager itself would call it newer.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace corvid::app {

class PackageVersion {
public:
    // Nothing for text that is not a version dpkg accepts (empty, no digit first, a character
    // outside the allowed set, an epoch that is not a number), or longer than 128 characters.
    static std::optional<PackageVersion> parse(std::string_view text);

    const std::string& text() const { return text_; }

    std::strong_ordering operator<=>(const PackageVersion& other) const;
    bool operator==(const PackageVersion& other) const {
        return (*this <=> other) == std::strong_ordering::equal;
    }

private:
    PackageVersion() = default;

    std::string text_;
    unsigned long epoch_ = 0;
    std::string upstream_;
    std::string revision_;
};

} // namespace corvid::app
