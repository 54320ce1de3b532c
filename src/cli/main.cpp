// corvid: the command-line front of the Marlet engine, for scripts, tests and benchmarks.
// Argument handling and presentation only; every rule lives in the engine.

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <pthread.h>

#include <nlohmann/json.hpp>

#include "cli/CommandLine.hpp"
#include "cli/ProgressDisplay.hpp"
#include "cli/SignalCancellation.hpp"
#include "core/ArchiveEngine.hpp"
#include "core/InPlaceArchivePlan.hpp"
#include "core/Platform.hpp"
#include "core/UnicodeText.hpp"

namespace {

namespace fs = std::filesystem;
using corvid::cli::CommandLine;
using corvid::cli::UsageError;

constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
constexpr int exitCancelled = 130;

constexpr std::string_view usageText =
    "usage: corvid [--engine PATH] [--execution-policy direct|app-sandbox] [--quiet] COMMAND ...\n"
    "\n"
    "Commands:\n"
    "  list [--json] ARCHIVE     check an archive and print its entries\n"
    "  extract ARCHIVE DESTINATION\n"
    "                            unpack into a new folder inside DESTINATION and print\n"
    "                            its path\n"
    "  test ARCHIVE              check that every entry can be decoded\n"
    "  create [--format zip|7z] [--level store|fast|normal|maximum] [--threads N]\n"
    "         OUTPUT SOURCE...   make a new archive OUTPUT from files and folders\n"
    "  compress [--level L] [--threads N] SOURCE...\n"
    "                            make a ZIP next to items of one folder, named after the\n"
    "                            first, and print its path\n"
    "\n"
    "Options:\n"
    "  --engine PATH             use this 7zz instead of the one installed with Marlet\n"
    "  --execution-policy P      direct (confined engine runs) or app-sandbox;\n"
    "                            default: what Info.json says\n"
    "  --quiet                   print no progress\n"
    "  --help                    show this text\n"
    "\n"
    "Exit status: 0 done, 1 failed (the reason is the last thing on standard error),\n"
    "2 usage error, 130 cancelled by SIGINT, SIGTERM, SIGHUP or SIGQUIT.\n";

struct GlobalOptions {
    std::optional<fs::path> engine;
    std::optional<corvid::ArchiveEngineExecutionPolicy> policy;
    bool quiet = false;
};

std::string kindName(const corvid::ArchiveEntry& entry) {
    return entry.isDirectory ? "dir" : "file";
}

int listCommand(corvid::ArchiveEngine& engine, CommandLine& arguments, bool) {
    bool json = false;
    while (arguments.nextIsOption()) {
        const std::string option = arguments.take();
        if (option == "--json") {
            json = true;
        } else {
            throw UsageError("unknown option for list: " + option);
        }
    }
    const fs::path archive = arguments.takeOperand("ARCHIVE");
    arguments.expectEnd();

    const corvid::ArchiveSummary summary = engine.list(archive);
    if (json) {
        nlohmann::ordered_json entries = nlohmann::ordered_json::array();
        for (const corvid::ArchiveEntry& entry : summary.entries) {
            nlohmann::ordered_json item;
            item["path"] = entry.path;
            item["size"] = entry.size;
            item["packedSize"] = entry.compressedSize
                                     ? nlohmann::ordered_json(*entry.compressedSize)
                                     : nlohmann::ordered_json(nullptr);
            item["isDirectory"] = entry.isDirectory;
            entries.push_back(std::move(item));
        }
        nlohmann::ordered_json document;
        document["format"] = summary.format;
        document["totalSize"] = summary.totalSize();
        document["entries"] = std::move(entries);
        std::cout << document.dump(2) << "\n";
        return exitSuccess;
    }
    std::printf("%-4s %15s  %s\n", "kind", "size", "path");
    for (const corvid::ArchiveEntry& entry : summary.entries) {
        std::printf("%-4s %15llu  %s\n", kindName(entry).c_str(),
                    static_cast<unsigned long long>(entry.size), entry.path.c_str());
    }
    std::printf("%zu entries, %llu bytes, format %s\n", summary.entries.size(),
                static_cast<unsigned long long>(summary.totalSize()), summary.format.c_str());
    return exitSuccess;
}

int extractCommand(corvid::ArchiveEngine& engine, CommandLine& arguments, bool quiet) {
    const fs::path archive = arguments.takeOperand("ARCHIVE");
    const fs::path destination = arguments.takeOperand("DESTINATION");
    arguments.expectEnd();
    fs::path result;
    {
        corvid::cli::ProgressDisplay display(quiet);
        result = engine.extract(archive, destination,
                                [&display](const corvid::ArchiveProgress& p) { display.show(p); });
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(result, error);
    std::printf("%s\n", (error ? result : absolute).c_str());
    return exitSuccess;
}

int testCommand(corvid::ArchiveEngine& engine, CommandLine& arguments, bool quiet) {
    const fs::path archive = arguments.takeOperand("ARCHIVE");
    arguments.expectEnd();
    {
        corvid::cli::ProgressDisplay display(quiet);
        engine.test(archive, [&display](const corvid::ArchiveProgress& p) { display.show(p); });
    }
    std::printf("%s\n", corvid::ArchiveEngine::testedMessage.data());
    return exitSuccess;
}

struct CreationOptions {
    corvid::ArchiveFormat format = corvid::ArchiveFormat::zip;
    corvid::CompressionLevel level = corvid::CompressionLevel::normal;
    // Automatic: leave two processors to the rest of the system.
    int threads = std::max(1, static_cast<int>(corvid::platform::activeProcessorCount()) - 2);
};

// The value that the operand named `name` chooses among `choices`.
template <typename Value>
Value chosen(CommandLine& arguments, std::string_view name,
             std::initializer_list<std::pair<std::string_view, Value>> choices) {
    const std::string operand = arguments.takeOperand(name);
    for (const auto& [word, value] : choices) {
        if (word == operand) {
            return value;
        }
    }
    throw UsageError("unknown " + corvid::UnicodeText::asciiLowercased(name) + ": " + operand);
}

CreationOptions parseCreationOptions(CommandLine& arguments, bool allowFormat) {
    CreationOptions options;
    while (arguments.nextIsOption()) {
        const std::string option = arguments.take();
        if (option == "--format" && allowFormat) {
            options.format = chosen<corvid::ArchiveFormat>(
                arguments, "FORMAT",
                {{"zip", corvid::ArchiveFormat::zip}, {"7z", corvid::ArchiveFormat::sevenZip}});
        } else if (option == "--level") {
            options.level =
                chosen<corvid::CompressionLevel>(arguments, "LEVEL",
                                                 {{"store", corvid::CompressionLevel::store},
                                                  {"fast", corvid::CompressionLevel::fast},
                                                  {"normal", corvid::CompressionLevel::normal},
                                                  {"maximum", corvid::CompressionLevel::maximum}});
        } else if (option == "--threads") {
            const std::string value = arguments.takeOperand("N");
            int threads = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), threads);
            if (error != std::errc{} || end != value.data() + value.size()) {
                throw UsageError("not a number of threads: " + value);
            }
            options.threads = threads;
        } else {
            throw UsageError("unknown option: " + option);
        }
    }
    return options;
}

std::vector<fs::path> operandPaths(CommandLine& arguments) {
    std::vector<fs::path> paths;
    for (const std::string& operand : arguments.takeRemainingOperands()) {
        std::error_code error;
        const fs::path absolute = fs::absolute(operand, error);
        paths.push_back(error ? fs::path(operand) : absolute);
    }
    return paths;
}

int createCommand(corvid::ArchiveEngine& engine, CommandLine& arguments, bool quiet) {
    const CreationOptions options = parseCreationOptions(arguments, true);
    const fs::path output = arguments.takeOperand("OUTPUT");
    const std::vector<fs::path> sources = operandPaths(arguments);
    if (sources.empty()) {
        throw UsageError("missing SOURCE");
    }
    {
        corvid::cli::ProgressDisplay display(quiet);
        engine.create(sources, output, options.format, options.level, options.threads,
                      [&display](const corvid::ArchiveProgress& p) { display.show(p); });
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(output, error);
    std::printf("%s\n", (error ? output : absolute).lexically_normal().c_str());
    return exitSuccess;
}

int compressCommand(corvid::ArchiveEngine& engine, CommandLine& arguments, bool quiet) {
    const CreationOptions options = parseCreationOptions(arguments, false);
    const std::vector<fs::path> sources = operandPaths(arguments);
    if (sources.empty()) {
        throw UsageError("missing SOURCE");
    }
    const corvid::InPlaceArchivePlan plan = corvid::InPlaceArchivePlan::make(sources);
    {
        corvid::cli::ProgressDisplay display(quiet);
        engine.create(plan.sources, plan.destination, corvid::ArchiveFormat::zip, options.level,
                      options.threads,
                      [&display](const corvid::ArchiveProgress& p) { display.show(p); });
    }
    std::printf("%s\n", plan.destination.c_str());
    return exitSuccess;
}

using Command = std::function<int(corvid::ArchiveEngine&, CommandLine&, bool quiet)>;

const std::map<std::string, Command, std::less<>>& commands() {
    static const std::map<std::string, Command, std::less<>> table{
        {"list", listCommand},     {"extract", extractCommand},   {"test", testCommand},
        {"create", createCommand}, {"compress", compressCommand},
    };
    return table;
}

GlobalOptions parseGlobalOptions(CommandLine& arguments) {
    GlobalOptions options;
    while (arguments.nextIsOption()) {
        const std::string option = arguments.take();
        if (option == "--quiet") {
            options.quiet = true;
        } else if (option == "--engine") {
            options.engine = arguments.takeOperand("PATH");
        } else if (option == "--execution-policy") {
            using Policy = corvid::ArchiveEngineExecutionPolicy;
            options.policy =
                chosen<Policy>(arguments, "EXECUTION POLICY",
                               {{"direct", Policy::direct}, {"app-sandbox", Policy::appSandbox}});
        } else {
            throw UsageError("unknown option: " + option);
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread inherits the blocked mask and only the
    // watcher receives SIGINT and SIGTERM.
    corvid::cli::SignalCancellation signals;

    CommandLine arguments(argc, argv);
    GlobalOptions options;
    const Command* command = nullptr;
    try {
        if (arguments.contains("--help") || arguments.contains("-h")) {
            std::fputs(usageText.data(), stdout);
            return exitSuccess;
        }
        options = parseGlobalOptions(arguments);
        if (arguments.atEnd()) {
            std::fputs(usageText.data(), stdout);
            return exitSuccess;
        }
        const std::string name = arguments.take();
        const auto found = commands().find(name);
        if (found == commands().end()) {
            throw UsageError("unknown command: " + name);
        }
        command = &found->second;
    } catch (const UsageError& error) {
        std::fprintf(stderr, "corvid: %s\n%s", error.what(), usageText.data());
        return exitUsage;
    }

    corvid::ArchiveEngine engine(
        options.engine, options.policy.value_or(corvid::ArchiveEngineExecutionPolicy::current()));
    signals.watch([&engine] { engine.cancel(); });
    try {
        return (*command)(engine, arguments, options.quiet);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "corvid: %s\n%s", error.what(), usageText.data());
        return exitUsage;
    } catch (const corvid::OperationCancelled&) {
        // The engine has removed its staging folders while the exception left it.
        std::fputs("작업을 취소했습니다\n", stderr);
        return exitCancelled;
    } catch (const std::exception& error) {
        // The engine's own sentence, a system error, or anything else: the reason is the last
        // line on standard error, and the program never ends in std::terminate.
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", error.what());
        return exitFailure;
    }
}
