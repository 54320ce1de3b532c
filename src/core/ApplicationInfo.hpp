// The application's information file, Info.json in the resource folder: a JSON object whose
// top-level keys configure a distribution (its channel, update feed, privacy link).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvid {

class ApplicationInfo {
public:
    // Values other than strings and booleans are kept only as "present".
    struct OtherValue {
        bool operator==(const OtherValue&) const = default;
    };
    using Value = std::variant<std::string, bool, OtherValue>;

    ApplicationInfo() = default;

    // A missing, unreadable or malformed file means every key is absent.
    static ApplicationInfo load(const std::filesystem::path& file);
    static ApplicationInfo parse(std::string_view json);
    // Info.json of the running program's resource folder.
    static ApplicationInfo main();

    std::optional<std::string> string(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    bool contains(const std::string& key) const { return values_.count(key) != 0; }

private:
    std::map<std::string, Value> values_;
};

} // namespace corvid
