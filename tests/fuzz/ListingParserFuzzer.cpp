// Feeds arbitrary bytes to the listing parser as if 7zz had printed them. A refusal
// (ArchiveEngineError) is the parser doing its job; any other exception, a sanitizer report or a
// hang is a finding, and so is an admitted summary that breaks a promise extraction relies on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

bool hasParentComponent(std::string_view path) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        if (path.substr(start, end == std::string_view::npos ? end : end - start) == "..") {
            return true;
        }
        if (end == std::string_view::npos) {
            return false;
        }
        start = end + 1;
    }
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
        if (hasParentComponent(path)) {
            violated("no \"..\" component", path);
        }
        // A decoded name is renamed from its stored spelling one component at a time.
        if (entry.storedPath && componentCount(*entry.storedPath) != componentCount(path)) {
            violated("stored and decoded paths have as many components", path);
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
    corvid::ArchiveSummary summary;
    try {
        summary = ArchiveListingParser::parse(listing, archive);
    } catch (const corvid::ArchiveEngineError&) {
        return 0;
    }
    checkAdmitted(summary);
    return 0;
}
