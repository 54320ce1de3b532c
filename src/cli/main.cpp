// corvid: the command-line front of the Marlet engine, for scripts, tests and benchmarks.
// Argument handling and presentation only; every rule lives in the engine.

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ArchiveEngineExecutionPolicy.hpp"

namespace {

constexpr int exitSuccess = 0;
constexpr int exitUsage = 2;

constexpr std::string_view usageText =
    "usage: corvid [--engine PATH] [--execution-policy direct|app-sandbox] [--quiet] COMMAND ...\n"
    "\n"
    "Options:\n"
    "  --engine PATH             use this 7zz instead of the one installed with Marlet\n"
    "  --execution-policy P      direct (confined engine runs) or app-sandbox;\n"
    "                            default: what Info.json says\n"
    "  --quiet                   print no progress\n"
    "  --help                    show this text\n"
    "\n"
    "The archive commands arrive with the operations they drive.\n";

struct GlobalOptions {
    std::optional<std::string> engine;
    std::optional<corvid::ArchiveEngineExecutionPolicy> policy;
    bool quiet = false;
};

int usage(std::FILE* stream, int status) {
    std::fputs(usageText.data(), stream);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    GlobalOptions options;
    std::size_t index = 0;
    for (; index < arguments.size(); ++index) {
        const std::string_view argument = arguments[index];
        if (argument == "--help" || argument == "-h") {
            return usage(stdout, exitSuccess);
        }
        if (argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "--engine" && index + 1 < arguments.size()) {
            options.engine = std::string(arguments[++index]);
        } else if (argument == "--execution-policy" && index + 1 < arguments.size()) {
            const std::string_view value = arguments[++index];
            if (value == "direct") {
                options.policy = corvid::ArchiveEngineExecutionPolicy::direct;
            } else if (value == "app-sandbox") {
                options.policy = corvid::ArchiveEngineExecutionPolicy::appSandbox;
            } else {
                std::cerr << "corvid: unknown execution policy: " << value << "\n";
                return usage(stderr, exitUsage);
            }
        } else if (argument.starts_with("-")) {
            std::cerr << "corvid: unknown option: " << argument << "\n";
            return usage(stderr, exitUsage);
        } else {
            break;
        }
    }
    if (index == arguments.size()) {
        return usage(stdout, exitSuccess);
    }
    std::cerr << "corvid: unknown command: " << arguments[index] << "\n";
    return usage(stderr, exitUsage);
}
