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
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/CommandLine.hpp"
#include "cli/Output.hpp"
#include "cli/ProgressDisplay.hpp"
#include "cli/SignalCancellation.hpp"
#include "core/ArchiveEngine.hpp"
#include "core/ArchiveNameEncoding.hpp"
#include "core/ArchivePassword.hpp"
#include "core/ArchiveSourceCopier.hpp"
#include "core/InPlaceArchivePlan.hpp"
#include "core/Platform.hpp"
#include "core/UnicodeText.hpp"

namespace {

namespace fs = std::filesystem;
using corvid::cli::CommandLine;
using corvid::cli::escaped;
using corvid::cli::Stream;
using corvid::cli::UsageError;
using corvid::cli::writeLine;

constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
// The extraction kept what was intact and left damaged entries out.
constexpr int exitLeftOut = 3;
constexpr int exitCancelled = 130;

constexpr std::string_view usageText =
    "usage: corvid [--engine PATH] [--execution-policy direct|app-sandbox] [--quiet] COMMAND ...\n"
    "\n"
    "Commands:\n"
    "  list [--json] [--names-encoding NAME] [--password-stdin] ARCHIVE\n"
    "                            check an archive and print its entries\n"
    "  extract [--names-encoding NAME] [--threads N] [--entry PATH]... [--salvage]\n"
    "          [--password-stdin] ARCHIVE DESTINATION\n"
    "                            unpack into a new folder inside DESTINATION and print\n"
    "                            its path; a ZIP is shared among up to N engine runs;\n"
    "                            with --entry, only those entries (a folder with all\n"
    "                            it holds), each PATH as list prints it; with\n"
    "                            --salvage, entries that cannot be decoded are left\n"
    "                            out (and named) instead of failing the whole\n"
    "                            extraction\n"
    "  test [--names-encoding NAME] [--password-stdin] ARCHIVE\n"
    "                            check that every entry can be decoded\n"
    "  create [--format zip|7z] [--level store|fast|normal|maximum] [--threads N]\n"
    "         [--password-stdin] OUTPUT SOURCE...\n"
    "                            make a new archive OUTPUT from files and folders\n"
    "  compress [--level L] [--threads N] [--password-stdin] SOURCE...\n"
    "                            make a ZIP next to items of one folder, named after the\n"
    "                            first, and print its path\n"
    "\n"
    "  --names-encoding NAME     (list, extract, test) the code page of names stored\n"
    "                            without UTF-8: cp949, cp932, gbk, cp437, ...;\n"
    "                            default: cp949 when every such name fits it\n"
    "  --password-stdin          read the archive's password as one line from standard\n"
    "                            input (nothing else is read); create and compress\n"
    "                            encrypt with it: ZIP with AES-256, 7z with its names\n"
    "\n"
    "Options:\n"
    "  --engine PATH             use this 7zz instead of the one installed with Marlet\n"
    "  --execution-policy P      direct (confined engine runs) or app-sandbox;\n"
    "                            default: what Info.json says\n"
    "  --quiet                   print no progress\n"
    "  --help                    show this text\n"
    "\n"
    "Exit status: 0 done, 1 failed (the reason is the last thing on standard error),\n"
    "2 usage error, 3 extracted with damaged entries left out (--salvage),\n"
    "130 cancelled by SIGINT, SIGTERM, SIGHUP or SIGQUIT.\n";

struct GlobalOptions {
    std::optional<fs::path> engine;
    std::optional<corvid::ArchiveEngineExecutionPolicy> policy;
    bool quiet = false;
};

// What every command runs with besides its own arguments.
struct Run {
    bool quiet = false;
    // Requested by the first cancelling signal; handed to every engine operation.
    std::stop_token stop;
};

// A JSON document as it is printed: JSON escapes C0 controls in its strings, but not DEL and C1,
// which get the same escape here. Line by line, so that the line breaks between the document's
// lines stay.
std::string printableJson(std::string_view document) {
    std::string text;
    text.reserve(document.size());
    std::size_t start = 0;
    while (true) {
        const std::size_t end = document.find('\n', start);
        text += escaped(document.substr(start, end - start));
        if (end == std::string_view::npos) {
            return text;
        }
        text += '\n';
        start = end + 1;
    }
}

std::string kindName(const corvid::ArchiveEntry& entry) {
    return entry.isDirectory ? "dir" : "file";
}

// What corvid offers next for a failure, in its own terms: the switch that helps.
constexpr std::string_view passwordHint =
    "--password-stdin을 붙이고 암호를 표준 입력에 한 줄로 주세요.";
constexpr std::string_view salvageHint =
    "손상되지 않은 항목만 풀려면 extract에 --salvage를 붙여 다시 실행해 주세요.";
constexpr std::string_view namesEncodingHint =
    "이름을 다른 코드 페이지로 읽으려면 --names-encoding을 붙여 주세요 (예: cp932, gbk, big5, "
    "cp866, cp437).";

std::string_view nextStep(corvid::ArchiveEngineError::Reason reason) {
    using Reason = corvid::ArchiveEngineError::Reason;
    switch (reason) {
    case Reason::passwordNeeded:
        return passwordHint;
    case Reason::damaged:
        return salvageHint;
    default:
        return {};
    }
}

// The code page named after "--names-encoding"; a name the engine would not know is a usage
// error, told in the engine's own sentence.
std::string namesEncodingOperand(CommandLine& arguments) {
    std::string name = arguments.takeOperand("NAME");
    try {
        [[maybe_unused]] const corvid::ArchiveNameEncoding known(name);
    } catch (const corvid::ArchiveEngineError& error) {
        throw UsageError(error.what());
    }
    return name;
}

// The number after "--threads".
int threadsOperand(CommandLine& arguments) {
    const std::string value = arguments.takeOperand("N");
    int threads = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), threads);
    if (error != std::errc{} || end != value.data() + value.size()) {
        throw UsageError("not a number of threads: " + value);
    }
    return threads;
}

// Automatic: leave two processors to the rest of the system.
int automaticThreads() {
    return corvid::ArchiveEngine::automaticThreadCount(corvid::platform::activeProcessorCount());
}

// The options of a command that reads an archive: "--names-encoding NAME", "--json" where `json`
// may receive it, "--threads N" where `threads` may, "--entry PATH" where `entries` may, and
// "--salvage" where `salvage` may; "--password-stdin" sets `password`.
std::optional<std::string> parseReadingOptions(CommandLine& arguments, std::string_view command,
                                               bool& password, bool* json = nullptr,
                                               int* threads = nullptr,
                                               std::vector<std::string>* entries = nullptr,
                                               bool* salvage = nullptr) {
    std::optional<std::string> namesEncoding;
    while (arguments.nextIsOption()) {
        const std::string option = arguments.take();
        if (option == "--json" && json != nullptr) {
            *json = true;
        } else if (option == "--password-stdin") {
            password = true;
        } else if (option == "--salvage" && salvage != nullptr) {
            *salvage = true;
        } else if (option == "--threads" && threads != nullptr) {
            *threads = threadsOperand(arguments);
        } else if (option == "--entry" && entries != nullptr) {
            // Whatever follows is the entry's path, even one that begins with "-".
            entries->push_back(arguments.take());
        } else if (option == "--names-encoding") {
            namesEncoding = namesEncodingOperand(arguments);
        } else {
            throw UsageError("unknown option for " + std::string(command) + ": " + option);
        }
    }
    return namesEncoding;
}

// Hands the engine the password on standard input, read only once the command line is known to
// be good; the engine's copy is wiped when the engine goes.
void usePasswordFromStandardInput(corvid::ArchiveEngine& engine, bool wanted) {
    if (wanted) {
        engine.usePassword(corvid::ArchivePassword::readLine(STDIN_FILENO));
    }
}

int listCommand(corvid::ArchiveEngine& engine, CommandLine& arguments, const Run& run) {
    bool json = false;
    bool password = false;
    const std::optional<std::string> namesEncoding =
        parseReadingOptions(arguments, "list", password, &json);
    const fs::path archive = arguments.takeOperand("ARCHIVE");
    arguments.expectEnd();
    usePasswordFromStandardInput(engine, password);

    const corvid::ArchiveSummary summary = engine.list(archive, namesEncoding, run.stop);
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
        document["namesEncoding"] = summary.namesEncoding
                                        ? nlohmann::ordered_json(*summary.namesEncoding)
                                        : nlohmann::ordered_json(nullptr);
        document["entries"] = std::move(entries);
        std::cout << printableJson(document.dump(2)) << "\n";
        return exitSuccess;
    }
    // The table is always escaped, even for a pipe: the engine refuses every name holding a
    // control character, and one that got past it still never reaches a terminal raw (CSI alone
    // starts an escape sequence, a line break would forge a row).
    std::printf("%-4s %15s  %s\n", "kind", "size", "path");
    for (const corvid::ArchiveEntry& entry : summary.entries) {
        std::printf("%-4s %15llu  %s\n", kindName(entry).c_str(),
                    static_cast<unsigned long long>(entry.size), escaped(entry.path).c_str());
    }
    std::printf("%zu entries, %llu bytes, format %s", summary.entries.size(),
                static_cast<unsigned long long>(summary.totalSize()),
                escaped(summary.format).c_str());
    if (summary.namesEncoding) {
        std::printf(", names decoded from %s", escaped(*summary.namesEncoding).c_str());
    }
    std::printf("\n");
    return exitSuccess;
}

// The path made absolute, or as given when the working folder cannot be read.
fs::path absoluteOrSame(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    return error ? path : absolute;
}

// What an operation left out, on standard error (standard output holds only the result's path):
// the sentence, then each item kept by name, indented.
void printLeftOut(const corvid::LeftOutItems& leftOut, const std::string& note) {
    if (leftOut.count == 0) {
        return;
    }
    writeLine(Stream::error, note);
    for (const std::string& path : leftOut.paths) {
        writeLine(Stream::error, "  " + path);
    }
    if (leftOut.count > leftOut.paths.size()) {
        writeLine(Stream::error, "  …");
    }
}

// Runs an operation that publishes a result and returns it, drawing its progress, and prints the
// result's line on standard output the moment the engine reports the result in place, so that
// nobody waits for the staging folders to be removed to learn it (or, without such a report,
// once the operation returns). The bar ends there.
template <typename Operation>
void printWhenPublished(bool quiet, const std::function<std::string(const fs::path&)>& line,
                        Operation&& operation,
                        const std::function<std::string(const corvid::LeftOutItems&)>& leftOutNote =
                            corvid::ArchiveSourceCopier::leftOutNote) {
    bool printed = false;
    fs::path result;
    {
        corvid::cli::ProgressDisplay display(quiet);
        result = operation([&](const corvid::ArchiveProgress& progress) {
            if (printed) {
                return;
            }
            if (progress.kind == corvid::ArchiveProgress::Kind::published && progress.published) {
                display.finish();
                writeLine(Stream::output, line(*progress.published));
                std::fflush(stdout);
                printLeftOut(progress.leftOut, leftOutNote(progress.leftOut));
                printed = true;
                return;
            }
            display.show(progress);
        });
    }
    if (!printed) {
        writeLine(Stream::output, line(result));
    }
}

int extractCommand(corvid::ArchiveEngine& engine, CommandLine& arguments, const Run& run) {
    int threads = automaticThreads();
    std::vector<std::string> entries;
    bool salvage = false;
    bool password = false;
    const std::optional<std::string> namesEncoding = parseReadingOptions(
        arguments, "extract", password, nullptr, &threads, &entries, &salvage);
    const fs::path archive = arguments.takeOperand("ARCHIVE");
    const fs::path destination = arguments.takeOperand("DESTINATION");
    arguments.expectEnd();
    if (salvage && !entries.empty()) {
        throw UsageError("--salvage extracts the whole archive; it does not take --entry");
    }
    usePasswordFromStandardInput(engine, password);
    if (salvage) {
        std::size_t leftOut = 0;
        printWhenPublished(
            run.quiet, [](const fs::path& result) { return absoluteOrSame(result).string(); },
            [&](const auto& progress) {
                try {
                    const corvid::ExtractedArchive extracted =
                        engine.salvage(archive, destination, progress, namesEncoding, run.stop);
                    leftOut = extracted.leftOut.count;
                    return extracted.path;
                } catch (const corvid::ArchiveEngineError& error) {
                    // Keeping what is intact was asked for already: damage it could not get
                    // around leaves nothing more to offer than the sentence.
                    if (error.reason() != corvid::ArchiveEngineError::Reason::damaged) {
                        throw;
                    }
                    throw corvid::ArchiveEngineError(error.what(), error.detail());
                }
            },
            [](const corvid::LeftOutItems& items) {
                return corvid::filledMessage(corvid::ArchiveEngine::damagedLeftOutMessage,
                                             {std::to_string(items.count)});
            });
        return leftOut > 0 ? exitLeftOut : exitSuccess;
    }
    printWhenPublished(
        run.quiet, [](const fs::path& result) { return absoluteOrSame(result).string(); },
        [&](const auto& progress) {
            if (!entries.empty()) {
                return engine.extractEntries(archive, entries, destination, progress,
                                             namesEncoding, run.stop);
            }
            return engine.extract(archive, destination, progress, namesEncoding, threads,
                                  run.stop);
        });
    return exitSuccess;
}

int testCommand(corvid::ArchiveEngine& engine, CommandLine& arguments, const Run& run) {
    bool password = false;
    const std::optional<std::string> namesEncoding =
        parseReadingOptions(arguments, "test", password);
    const fs::path archive = arguments.takeOperand("ARCHIVE");
    arguments.expectEnd();
    usePasswordFromStandardInput(engine, password);
    {
        corvid::cli::ProgressDisplay display(run.quiet);
        engine.test(
            archive, [&display](const corvid::ArchiveProgress& p) { display.show(p); },
            namesEncoding, run.stop);
    }
    writeLine(Stream::output, corvid::ArchiveEngine::testedMessage);
    return exitSuccess;
}

struct CreationOptions {
    corvid::ArchiveFormat format = corvid::ArchiveFormat::zip;
    corvid::CompressionLevel level = corvid::CompressionLevel::normal;
    int threads = automaticThreads();
    bool password = false;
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
            options.threads = threadsOperand(arguments);
        } else if (option == "--password-stdin") {
            options.password = true;
        } else {
            throw UsageError("unknown option: " + option);
        }
    }
    return options;
}

std::vector<fs::path> operandPaths(CommandLine& arguments) {
    std::vector<fs::path> paths;
    for (const std::string& operand : arguments.takeRemainingOperands()) {
        paths.push_back(absoluteOrSame(operand));
    }
    return paths;
}

int createCommand(corvid::ArchiveEngine& engine, CommandLine& arguments, const Run& run) {
    const CreationOptions options = parseCreationOptions(arguments, true);
    const fs::path output = arguments.takeOperand("OUTPUT");
    const std::vector<fs::path> sources = operandPaths(arguments);
    if (sources.empty()) {
        throw UsageError("missing SOURCE");
    }
    usePasswordFromStandardInput(engine, options.password);
    // The path as it was typed, made absolute, whatever links the engine resolved.
    const std::string shown = absoluteOrSame(output).lexically_normal().string();
    printWhenPublished(
        run.quiet, [&](const fs::path&) { return shown; },
        [&](const auto& progress) {
            engine.create(sources, output, options.format, options.level, options.threads,
                          progress, run.stop);
            return output;
        });
    return exitSuccess;
}

int compressCommand(corvid::ArchiveEngine& engine, CommandLine& arguments, const Run& run) {
    const CreationOptions options = parseCreationOptions(arguments, false);
    const std::vector<fs::path> sources = operandPaths(arguments);
    if (sources.empty()) {
        throw UsageError("missing SOURCE");
    }
    const corvid::InPlaceArchivePlan plan = corvid::InPlaceArchivePlan::make(sources);
    usePasswordFromStandardInput(engine, options.password);
    printWhenPublished(
        run.quiet, [&](const fs::path&) { return plan.destination.string(); },
        [&](const auto& progress) {
            engine.create(plan.sources, plan.destination, corvid::ArchiveFormat::zip, options.level,
                          options.threads, progress, run.stop);
            return plan.destination;
        });
    return exitSuccess;
}

using Command = std::function<int(corvid::ArchiveEngine&, CommandLine&, const Run&)>;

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
        writeLine(Stream::error, std::string("corvid: ") + error.what());
        std::fputs(usageText.data(), stderr);
        return exitUsage;
    }

    corvid::ArchiveEngine engine(
        options.engine, options.policy.value_or(corvid::ArchiveEngineExecutionPolicy::current()));
    try {
        return (*command)(engine, arguments, Run{options.quiet, signals.token()});
    } catch (const UsageError& error) {
        writeLine(Stream::error, std::string("corvid: ") + error.what());
        std::fputs(usageText.data(), stderr);
        return exitUsage;
    } catch (const corvid::OperationCancelled&) {
        // The engine has removed its staging folders while the exception left it.
        writeLine(Stream::error, corvid::OperationCancelled::message);
        return exitCancelled;
    } catch (const corvid::UndecodableNames& error) {
        // The names that could not be read, as stored, then the sentence and the switch that
        // reads them in another code page.
        std::fflush(stdout);
        for (std::size_t index = 0; index < std::min<std::size_t>(5, error.storedNames().size());
             ++index) {
            writeLine(Stream::error, "  " + corvid::cli::storedBytes(error.storedNames()[index]));
        }
        writeLine(Stream::error, std::string(error.what()) + " " + std::string(namesEncodingHint));
        return exitFailure;
    } catch (const corvid::ArchiveEngineError& error) {
        // The engine's sentence is the last line on standard error, with what to do next where
        // a switch helps; the technical words behind it (the engine's own report), if any, come
        // first, indented.
        std::fflush(stdout);
        corvid::cli::writeDetail(error.detail());
        const std::string_view hint = nextStep(error.reason());
        std::string sentence = error.what();
        if (!hint.empty()) {
            sentence += " ";
            sentence += hint;
        }
        writeLine(Stream::error, sentence);
        return exitFailure;
    } catch (const std::exception& error) {
        // Anything else still ends with its reason as the last line, never in std::terminate.
        std::fflush(stdout);
        writeLine(Stream::error, error.what());
        return exitFailure;
    }
}
