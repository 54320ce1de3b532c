// corvid: the command-line front of the Marlet engine, for scripts, tests and benchmarks.
// Argument handling and presentation only; every rule lives in the engine.

#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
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
    "\n"
    "Options:\n"
    "  --engine PATH             use this 7zz instead of the one installed with Marlet\n"
    "  --execution-policy P      direct (confined engine runs) or app-sandbox;\n"
    "                            default: what Info.json says\n"
    "  --quiet                   print no progress\n"
    "  --help                    show this text\n"
    "\n"
    "Exit status: 0 done, 1 failed (the reason is the last thing on standard error),\n"
    "2 usage error, 130 cancelled by SIGINT or SIGTERM.\n";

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

using Command = std::function<int(corvid::ArchiveEngine&, CommandLine&, bool quiet)>;

const std::map<std::string, Command, std::less<>>& commands() {
    static const std::map<std::string, Command, std::less<>> table{
        {"list", listCommand},
        {"extract", extractCommand},
        {"test", testCommand},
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
            const std::string value = arguments.takeOperand("POLICY");
            if (value == "direct") {
                options.policy = corvid::ArchiveEngineExecutionPolicy::direct;
            } else if (value == "app-sandbox") {
                options.policy = corvid::ArchiveEngineExecutionPolicy::appSandbox;
            } else {
                throw UsageError("unknown execution policy: " + value);
            }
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
    } catch (const corvid::ArchiveEngineError& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", error.what());
        return exitFailure;
    } catch (const std::system_error& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", error.what());
        return exitFailure;
    }
}
