// Feeds arbitrary bytes to the profile parser that corvid-sandbox-exec runs on its command line.
// A refusal (ProfileError) is the parser doing its job; any other exception, a sanitizer report
// or a hang is a finding. Since the grammar admits exactly the texts the engine writes, every
// admitted text must come back unchanged from profileText, and its folder must be absolute.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
    if (parsed.writableFolder &&
        (parsed.writableFolder->empty() || parsed.writableFolder->front() != '/')) {
        violated("the writable folder is absolute");
    }
    if (corvid::sandbox::profileText(parsed.writableFolder) != text) {
        violated("profileText(parseProfile(text).writableFolder) == text");
    }
    return 0;
}
