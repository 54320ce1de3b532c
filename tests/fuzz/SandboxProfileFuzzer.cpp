// Feeds arbitrary bytes to the profile parser that corvid-sandbox-exec runs on its command line.
// A refusal (ProfileError) is the parser doing its job; any other exception, a sanitizer report
// or a hang is a finding. Since the grammar admits exactly the texts the engine writes, every
// admitted text must come back unchanged from profileText, and every path it names must be
// absolute; there are never more readable paths than the cap, and none twice.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "sandbox/SandboxProfile.hpp"

namespace {

[[noreturn]] void violated(const char* promise) {
    std::fprintf(stderr, "admitted profile breaks \"%s\"\n", promise);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A view straight onto libFuzzer's exact-size buffer: an overread is an AddressSanitizer
    // report.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    corvid::sandbox::ParsedProfile parsed;
    try {
        parsed = corvid::sandbox::parseProfile(text);
    } catch (const corvid::sandbox::ProfileError&) {
        return 0;
    }
    const auto absolute = [](const std::string& path) {
        return !path.empty() && path.front() == '/';
    };
    if (parsed.writableFolder && !absolute(*parsed.writableFolder)) {
        violated("the writable folder is absolute");
    }
    if (parsed.readable.size() > corvid::sandbox::maximumReadablePaths) {
        violated("no more readable paths than the cap");
    }
    std::set<std::string> named;
    for (const corvid::sandbox::ReadablePath& item : parsed.readable) {
        if (!absolute(item.path)) {
            violated("every readable path is absolute");
        }
        if (!named.insert(item.path).second) {
            violated("no readable path is named twice");
        }
    }
    if (corvid::sandbox::profileText(parsed.readable, parsed.writableFolder) != text) {
        violated("profileText(parseProfile(text)) == text");
    }
    return 0;
}
