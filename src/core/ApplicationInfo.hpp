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
    ApplicationInfo() = default;

    // A missing, unreadable, oversized or malformed file means every key is absent. Only
    // top-level strings and booleans are kept.
    static ApplicationInfo load(const std::filesystem::path& file);
    static ApplicationInfo parse(std::string_view json);
    // Info.json of the running program's resource folder.
    static ApplicationInfo main();

    std::optional<std::string> string(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;

private:
    std::map<std::string, std::variant<std::string, bool>> values_;
};

} // namespace corvid
