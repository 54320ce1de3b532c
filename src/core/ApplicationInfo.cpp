/*
 * Reads a JSON information file into a map of its top-level string and boolean values. `parse`
 * caps the text's size and streams it through `TopLevelValues`, an event reader that tracks
 * nesting depth and the last top-level key; the map is kept only if the whole parse succeeds.
 * `load` checks a file's size before reading it, and `main` loads Info.json from the resource
 * directory. `string` and `boolean` look a key up by type, returning nothing when it is absent or
 * holds the other type.
 */
#include "core/ApplicationInfo.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "core/Platform.hpp"

namespace corvid {
namespace {

// 1 << 20 is 1,048,576 bytes; both the file size in `load` and the text length in `parse` are held
// to it.
constexpr std::uintmax_t maximumFileSize = 1 << 20;
// `enter` fails once `depth_` would pass this, so a 65th nested level stops the parse.
constexpr std::size_t maximumDepth = 64;

using Json = nlohmann::json;

// Reads the document as a stream of events, keeping the top-level strings and booleans; the
// whole document must still be valid JSON. A later value under the same key replaces an earlier
// one, whatever its type.
class TopLevelValues : public nlohmann::json_sax<Json> {
public:
    std::map<std::string, std::variant<std::string, bool>> values;

    bool null() override { return other(); }
    bool boolean(bool value) override { return keep(value); }
    bool number_integer(number_integer_t) override { return other(); }
    bool number_unsigned(number_unsigned_t) override { return other(); }
    bool number_float(number_float_t, const string_t&) override { return other(); }
    bool string(string_t& value) override { return keep(std::move(value)); }
    bool binary(binary_t&) override { return other(); }
    bool start_object(std::size_t) override { return enter(); }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool key(string_t& key) override {
        // Only keys of the root object are remembered; keys inside nested values leave `key_` as
        // the top-level key that owns them.
        if (depth_ == 1) {
            key_ = std::move(key);
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    template <typename Value>
    bool keep(Value value) {
        if (depth_ == 0) {
            return false; // the document must be an object
        }
        if (depth_ == 1) {
            // For example, {"a":"x","a":true} ends with "a" holding true.
            values.insert_or_assign(key_, std::move(value));
        }
        return true;
    }
    bool other() {
        if (depth_ == 0) {
            return false;
        }
        if (depth_ == 1) {
            // Any other value type removes an earlier kept value, so {"a":"x","a":1} leaves no
            // "a".
            values.erase(key_);
        }
        return true;
    }
    bool enter() {
        if (depth_ == 1) {
            values.erase(key_);
        } else if (depth_ == 0 && seenRoot_) {
            return false;
        }
        seenRoot_ = true;
        return ++depth_ <= maximumDepth;
    }
    bool leave() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    bool seenRoot_ = false;
    std::string key_;
};

} // namespace

ApplicationInfo ApplicationInfo::parse(std::string_view json) {
    ApplicationInfo info;
    // Checked here as well because `parse` can be called directly, without `load`'s size check.
    if (json.size() > maximumFileSize) {
        return info;
    }
    TopLevelValues reader;
    // The root must be an object: a root array or scalar is refused by the reader itself.
    if (Json::sax_parse(json, &reader)) {
        info.values_ = std::move(reader.values);
    }
    return info;
}

ApplicationInfo ApplicationInfo::load(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error || size > maximumFileSize) {
        return {};
    }
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return {};
    }
    const std::string text{std::istreambuf_iterator<char>(stream),
                           std::istreambuf_iterator<char>()};
    // Only `bad()` counts: reading to the end sets eof and fail, which is normal.
    if (stream.bad()) {
        return {};
    }
    return parse(text);
}

ApplicationInfo ApplicationInfo::main() {
    const std::optional<std::filesystem::path> resources = platform::resourceDirectory();
    if (!resources) {
        return {};
    }
    return load(*resources / "Info.json");
}

std::optional<std::string> ApplicationInfo::string(const std::string& key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    // A key holding a boolean gives no string; `boolean` mirrors this.
    if (const auto* text = std::get_if<std::string>(&found->second)) {
        return *text;
    }
    return std::nullopt;
}

std::optional<bool> ApplicationInfo::boolean(const std::string& key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    if (const auto* flag = std::get_if<bool>(&found->second)) {
        return *flag;
    }
    return std::nullopt;
}

} // namespace corvid
