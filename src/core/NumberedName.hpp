// Free names for new items: "name.ext", then "name (2).ext" up to "name (10000).ext".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/ArchiveLimits.hpp"

namespace corvid {

struct NumberedName {
    // The candidate with the given number: 1 is the plain name, 2 and up carry " (n)" before
    // the extension. `extension` includes its dot, or is empty.
    static std::string candidate(std::string_view base, std::string_view extension, int number) {
        std::string name(base);
        if (number > 1) {
            name += " (" + std::to_string(number) + ")";
        }
        name += extension;
        return name;
    }

    // Offers the candidates in order to `take`, which returns true when it took the name. The
    // name taken, or nothing when every candidate was refused.
    template <typename Take>
    static std::optional<std::string> firstTaken(std::string_view base, std::string_view extension,
                                                 Take&& take) {
        for (int number = 1; number <= ArchiveLimits::maximumNameCandidates; ++number) {
            std::string name = candidate(base, extension, number);
            if (take(name)) {
                return name;
            }
        }
        return std::nullopt;
    }
};

} // namespace corvid
