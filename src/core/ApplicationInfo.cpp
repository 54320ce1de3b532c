#include "core/ApplicationInfo.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>

#include "core/Platform.hpp"

namespace corvid {
namespace {

constexpr std::uintmax_t maximumFileSize = 1 << 20;
constexpr int maximumDepth = 64;

// A strict reader for the subset of work we need: the whole document is checked as JSON,
// but only top-level strings and booleans are kept.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    bool readDocument(std::map<std::string, ApplicationInfo::Value>& values) {
        skipSpace();
        if (!consume('{')) {
            return false;
        }
        skipSpace();
        if (!consume('}')) {
            do {
                skipSpace();
                std::string key;
                if (!readString(key)) {
                    return false;
                }
                skipSpace();
                if (!consume(':')) {
                    return false;
                }
                skipSpace();
                ApplicationInfo::Value value;
                if (!readValue(value, 1)) {
                    return false;
                }
                values.insert_or_assign(std::move(key), std::move(value));
                skipSpace();
            } while (consume(','));
            if (!consume('}')) {
                return false;
            }
        }
        skipSpace();
        return position_ == text_.size();
    }

private:
    bool readValue(ApplicationInfo::Value& value, int depth) {
        if (depth > maximumDepth || position_ >= text_.size()) {
            return false;
        }
        const char c = text_[position_];
        if (c == '"') {
            std::string text;
            if (!readString(text)) {
                return false;
            }
            value = std::move(text);
            return true;
        }
        if (literal("true")) {
            value = true;
            return true;
        }
        if (literal("false")) {
            value = false;
            return true;
        }
        value = ApplicationInfo::OtherValue{};
        if (literal("null")) {
            return true;
        }
        if (c == '{' || c == '[') {
            return readComposite(depth);
        }
        return readNumber();
    }

    bool readComposite(int depth) {
        const char close = text_[position_] == '{' ? '}' : ']';
        const bool isObject = close == '}';
        ++position_;
        skipSpace();
        if (consume(close)) {
            return true;
        }
        do {
            skipSpace();
            if (isObject) {
                std::string key;
                if (!readString(key)) {
                    return false;
                }
                skipSpace();
                if (!consume(':')) {
                    return false;
                }
                skipSpace();
            }
            ApplicationInfo::Value ignored;
            if (!readValue(ignored, depth + 1)) {
                return false;
            }
            skipSpace();
        } while (consume(','));
        return consume(close);
    }

    bool readNumber() {
        const std::size_t start = position_;
        consume('-');
        if (!digits()) {
            return false;
        }
        if (consume('.') && !digits()) {
            return false;
        }
        if (position_ < text_.size() && (text_[position_] == 'e' || text_[position_] == 'E')) {
            ++position_;
            if (!consume('+')) {
                consume('-');
            }
            if (!digits()) {
                return false;
            }
        }
        return position_ > start;
    }

    bool digits() {
        const std::size_t start = position_;
        while (position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9') {
            ++position_;
        }
        return position_ > start;
    }

    bool readString(std::string& out) {
        if (!consume('"')) {
            return false;
        }
        while (position_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[position_++]);
            if (c == '"') {
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            if (position_ >= text_.size()) {
                return false;
            }
            const char escape = text_[position_++];
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                out.push_back(escape);
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                std::uint32_t codePoint = 0;
                if (!hex4(codePoint)) {
                    return false;
                }
                if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (!consume('\\') || !consume('u') || !hex4(low) || low < 0xDC00 ||
                        low > 0xDFFF) {
                        return false;
                    }
                    codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
                } else if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) {
                    return false;
                }
                appendUtf8(out, codePoint);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    bool hex4(std::uint32_t& value) {
        if (text_.size() - position_ < 4) {
            return false;
        }
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[position_++];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    static void appendUtf8(std::string& out, std::uint32_t codePoint) {
        if (codePoint < 0x80) {
            out.push_back(static_cast<char>(codePoint));
        } else if (codePoint < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
            out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        } else if (codePoint < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
            out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
            out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        }
    }

    bool literal(std::string_view word) {
        if (text_.substr(position_, word.size()) == word) {
            position_ += word.size();
            return true;
        }
        return false;
    }

    bool consume(char c) {
        if (position_ < text_.size() && text_[position_] == c) {
            ++position_;
            return true;
        }
        return false;
    }

    void skipSpace() {
        while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t' ||
                                            text_[position_] == '\n' || text_[position_] == '\r')) {
            ++position_;
        }
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

} // namespace

ApplicationInfo ApplicationInfo::parse(std::string_view json) {
    ApplicationInfo info;
    std::map<std::string, Value> values;
    if (JsonReader(json).readDocument(values)) {
        info.values_ = std::move(values);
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
