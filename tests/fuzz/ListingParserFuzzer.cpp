// Feeds arbitrary bytes to the listing parser as if 7zz had printed them. A refusal
// (ArchiveEngineError) is the parser doing its job; any other exception, a sanitizer report or a
// hang is a finding, and so is an admitted summary that breaks a promise extraction relies on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/ArchiveListingParser.hpp"
#include "core/ArchiveModels.hpp"

namespace {

using corvid::ArchiveListingParser;

// The promises as the rest of the engine relies on them, written out here rather than read from
// the library: a limit raised there must show up as a finding, not quietly move the check.
constexpr std::size_t maximumEntries = 100'000;
constexpr std::uint64_t maximumTotalSize = 107'374'182'400; // 100 GiB

// Only a bare gzip, bzip2 or xz stream reads the archive's name (its entry is named after it), so
// one ordinary name is enough; the listing is the hostile part.
const std::filesystem::path archive = "/home/user/Downloads/notes.txt.gz";

// Names that are not UTF-8 are read with the default code page, and with one that reads every
// byte pair as a character, where a stored spelling and its decoded name differ the most (2E 2E
// is U+2E2E).
const std::optional<std::string> namesEncodings[] = {std::nullopt, "UTF-16BE"};

[[noreturn]] void violated(const char* promise, std::string_view path) {
    std::fprintf(stderr, "admitted listing breaks \"%s\" at entry path \"%.*s\" (%zu bytes)\n",
                 promise, static_cast<int>(path.size()), path.data(), path.size());
    std::abort();
}

std::size_t componentCount(std::string_view path) {
    std::size_t count = 1;
    for (const char c : path) {
        count += c == '/' ? 1 : 0;
    }
    return count;
}

// An empty, "." or ".." component: a path that names something else than an item below the
// folder it is written into.
bool hasUnsafeComponent(std::string_view path) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        const std::string_view component =
            path.substr(start, end == std::string_view::npos ? end : end - start);
        if (component.empty() || component == "." || component == "..") {
            return true;
        }
        if (end == std::string_view::npos) {
            return false;
        }
        start = end + 1;
    }
}

// A character a terminal acts on: C0 controls and DEL, and C1 controls (C2 80 to C2 9F in UTF-8).
bool hasControlCharacter(std::string_view path) {
    for (std::size_t index = 0; index < path.size(); ++index) {
        const auto byte = static_cast<unsigned char>(path[index]);
        const auto next = index + 1 < path.size() ? static_cast<unsigned char>(path[index + 1]) : 0;
        if (byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next < 0xA0)) {
            return true;
        }
    }
    return false;
}

// What the staging and tree checks take for granted about every summary parse() returns.
void checkAdmitted(const corvid::ArchiveSummary& summary) {
    if (summary.entries.size() > maximumEntries) {
        violated("at most 100,000 entries", "");
    }
    std::uint64_t total = 0;
    for (const corvid::ArchiveEntry& entry : summary.entries) {
        const std::string_view path = entry.path;
        if (path.empty()) {
            violated("entry path not empty", path);
        }
        if (path.front() == '/') {
            violated("entry path relative", path);
        }
        if (hasUnsafeComponent(path)) {
            violated("no empty, \".\" or \"..\" component", path);
        }
        if (hasControlCharacter(path)) {
            violated("no C0, DEL or C1 control character", path);
        }
        if (entry.storedPath) {
            // A decoded name is renamed from its stored spelling one component at a time.
            if (componentCount(*entry.storedPath) != componentCount(path)) {
                violated("stored and decoded paths have as many components", path);
            }
            // The engine writes the stored spelling to disk as the kernel reads it.
            if (entry.storedPath->empty() || entry.storedPath->front() == '/' ||
                hasUnsafeComponent(*entry.storedPath)) {
                violated("stored path relative, without an empty, \".\" or \"..\" component", path);
            }
        }
        // Compared before adding, so the sum itself can never wrap past the limit.
        if (entry.size > maximumTotalSize - total) {
            violated("total size at most 100 GiB", path);
        }
        total += entry.size;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A view straight onto libFuzzer's buffer, which is exactly `size` bytes long, so
    // AddressSanitizer catches a read even one byte past the end of the listing.
    const std::string_view listing(reinterpret_cast<const char*>(data), size);
    for (const std::optional<std::string>& namesEncoding : namesEncodings) {
        corvid::ArchiveSummary summary;
        try {
            summary = ArchiveListingParser::parse(listing, archive, namesEncoding);
        } catch (const corvid::ArchiveEngineError&) {
            continue;
        }
        checkAdmitted(summary);
    }
    return 0;
}
