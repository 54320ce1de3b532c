#include "core/ArchiveEngine.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ArchiveListingParser.hpp"
#include "core/ArchivePathSafety.hpp"
#include "core/ArchiveSourceCopier.hpp"
#include "core/Platform.hpp"
#include "core/UnicodeText.hpp"
#include "core/WindowsPathPolicy.hpp"

namespace corvid {
namespace fs = std::filesystem;

std::vector<std::string> ArchiveEngineCommand::list(const fs::path& archive) {
    return {"l", "-slt", "-sccUTF-8", std::string(dummyPasswordSwitch), "--", archive.string()};
}

std::vector<std::string> ArchiveEngineCommand::decode(const fs::path& archive) {
    return {"x",  "-so",           "-y", "-bd", "-bb0", std::string(dummyPasswordSwitch),
            "--", archive.string()};
}

std::vector<std::string> ArchiveEngineCommand::extract(const fs::path& archive,
                                                       const fs::path& outputFolder) {
    return {"x",         "-y",
            "-aos",      std::string(dummyPasswordSwitch),
            "-sccUTF-8", "-bsp1",
            "-bb0",      "-o" + outputFolder.string(),
            "--",        archive.string()};
}

std::vector<std::string> ArchiveEngineCommand::test(const fs::path& archive) {
    return {"t",     "-y",   "-sccUTF-8", std::string(dummyPasswordSwitch),
            "-bsp1", "-bb0", "--",        archive.string()};
}

namespace {

std::vector<std::string> createCommon(ArchiveFormat format, CompressionLevel level, int threads) {
    return {"a",
            "-t" + std::string(engineName(format)),
            "-mx" + std::to_string(rawValue(level)),
            "-mmt=" + std::to_string(threads),
            "-y",
            "-sse",
            "-spd",
            "-sccUTF-8",
            "-bsp1",
            "-bb0"};
}

} // namespace

std::vector<std::string> ArchiveEngineCommand::create7z(CompressionLevel level, int threads,
                                                        const fs::path& output) {
    std::vector<std::string> arguments = createCommon(ArchiveFormat::sevenZip, level, threads);
    arguments.insert(arguments.end(), {"--", output.string(), "."});
    return arguments;
}

std::vector<std::string> ArchiveEngineCommand::createZip(CompressionLevel level, int threads,
                                                         const fs::path& inputList,
                                                         const fs::path& output) {
    std::vector<std::string> arguments = createCommon(ArchiveFormat::zip, level, threads);
    arguments.insert(arguments.end(),
                     {level == CompressionLevel::store ? "-mm=Copy" : "-mm=Deflate", "-mcu=on",
                      "-mtc=off", "-mta=off", "-scsUTF-8", "-r-", "-i@" + inputList.string(), "--",
                      output.string()});
    return arguments;
}

std::vector<std::string> ArchiveEngineCommand::verify(const fs::path& output) {
    return {"t", "-y", "-bd", "-sccUTF-8", "--", output.string()};
}

ArchiveEngine::ArchiveEngine(std::optional<fs::path> executableURL,
                             ArchiveEngineExecutionPolicy executionPolicy,
                             std::optional<fs::path> launcherURL)
    : executableURL_(std::move(executableURL)), executionPolicy_(executionPolicy),
      launcherURL_(std::move(launcherURL)), staging_(executionPolicy) {}

ArchiveEngine::Operation::Operation(ArchiveEngine& engine)
    : engine_(engine), runner_(engine.begin()) {}

ArchiveEngine::Operation::~Operation() {
    std::lock_guard guard(engine_.stateLock_);
    engine_.activeRunner_.reset();
}

std::shared_ptr<ArchiveProcessRunner> ArchiveEngine::begin() {
    std::lock_guard guard(stateLock_);
    if (activeRunner_) {
        throw ArchiveEngineError(std::string(busyMessage));
    }
    activeRunner_ = std::make_shared<ArchiveProcessRunner>();
    return activeRunner_;
}

void ArchiveEngine::cancel() {
    std::shared_ptr<ArchiveProcessRunner> runner;
    {
        std::lock_guard guard(stateLock_);
        runner = activeRunner_;
    }
    if (runner) {
        runner->cancel();
    }
}

fs::path ArchiveEngine::engineURL() const {
    std::vector<fs::path> candidates;
    if (executableURL_) {
        candidates.push_back(*executableURL_);
    } else {
        if (const std::optional<fs::path> executable = platform::executablePath()) {
            candidates.push_back(executable->parent_path() / "7zz");
        }
        if (const std::optional<fs::path> resources = platform::resourceDirectory()) {
            candidates.push_back(*resources / "Engine" / "7zz");
        } else {
            // A development run outside any installed layout may use a vendored engine.
            std::error_code error;
            const fs::path workingFolder = fs::current_path(error);
            if (!error) {
                candidates.push_back(workingFolder / "Vendor" / "7zip" / "7zz");
            }
        }
    }
    for (const fs::path& candidate : candidates) {
        if (platform::isExecutableFile(candidate)) {
            std::error_code error;
            fs::path resolved = fs::canonical(candidate, error);
            return error ? candidate : resolved;
        }
    }
    throw ArchiveEngineError(std::string(engineNotFoundMessage));
}

std::optional<fs::path> ArchiveEngine::launcherURL() const {
    if (launcherURL_) {
        return launcherURL_;
    }
    if (const std::optional<fs::path> executable = platform::executablePath()) {
        return executable->parent_path() / launcherName;
    }
    return std::nullopt;
}

bool ArchiveEngine::isolationAvailable() const {
    const std::optional<fs::path> launcher = launcherURL();
    return launcher && platform::isExecutableFile(*launcher) && platform::landlockABIVersion() >= 1;
}

ArchiveEngineInvocation ArchiveEngine::invocation(const std::vector<std::string>& engineArguments,
                                                  const std::optional<fs::path>& writable) const {
    const fs::path engine = engineURL();
    switch (executionPolicy_) {
    case ArchiveEngineExecutionPolicy::appSandbox:
        return {engine, engineArguments};
    case ArchiveEngineExecutionPolicy::direct:
        break;
    }
    // Checked before every wrapped run: an engine run is never started unconfined.
    if (!isolationAvailable()) {
        throw ArchiveEngineError(std::string(isolationUnavailableMessage));
    }
    std::vector<std::string> arguments{"-p", ArchivePathSafety::sandboxProfile(writable),
                                       engine.string()};
    arguments.insert(arguments.end(), engineArguments.begin(), engineArguments.end());
    return {*launcherURL(), std::move(arguments)};
}

std::string ArchiveEngine::runEngine(ArchiveProcessRunner& runner,
                                     const std::vector<std::string>& engineArguments,
                                     const std::optional<fs::path>& writable,
                                     const std::optional<fs::path>& directory,
                                     const ProgressHandler& progress,
                                     const std::optional<fs::path>& outputFile) {
    const ArchiveEngineInvocation prepared = invocation(engineArguments, writable);
    return runner.run(prepared.executable, prepared.arguments, directory, progress, outputFile);
}

namespace {

constexpr std::array<std::string_view, 3> singleStreamFormats{"gzip", "bzip2", "xz"};
constexpr std::array<std::string_view, 7> compressedTarEndings{
    ".tar.gz", ".tar.bz2", ".tar.xz", ".tgz", ".tbz", ".tbz2", ".txz"};

bool isSingleStreamFormat(std::string_view format) {
    return std::find(singleStreamFormats.begin(), singleStreamFormats.end(), format) !=
           singleStreamFormats.end();
}

bool hasCompressedTarEnding(const fs::path& archive) {
    const std::string name = UnicodeText::asciiLowercased(archive.filename().string());
    return std::any_of(compressedTarEndings.begin(), compressedTarEndings.end(),
                       [&](std::string_view ending) { return name.ends_with(ending); });
}

} // namespace

ArchiveSummary ArchiveEngine::list(const fs::path& archive) {
    return withOperation([&](ArchiveProcessRunner& runner) {
        const fs::path checked = ArchiveStaging::checkedArchive(archive);
        // Declared in this order so that the decoded stream goes first, then the private copy.
        const WorkingItem input = staging_.prepareHelperInput(checked, runner);
        const PreparedArchive prepared = prepare(input.url, runner, std::nullopt);
        return prepared.summary;
    });
}

namespace {

void report(const ProgressHandler& progress, std::optional<double> fraction,
            std::string_view message) {
    if (progress) {
        progress(ArchiveProgress{fraction, std::string(message)});
    }
}

} // namespace

fs::path ArchiveEngine::extract(const fs::path& archive, const fs::path& destination,
                                const ProgressHandler& progress) {
    return withOperation([&](ArchiveProcessRunner& runner) {
        // Declared in the order of creation: leaving this scope removes the publication copy,
        // the decoded stream, the staging folder, then the private input copy.
        const fs::path checked = ArchiveStaging::checkedArchive(archive);
        const WorkingItem input = staging_.prepareHelperInput(checked, runner);
        const fs::path target = ArchiveStaging::checkedDirectory(destination);
        const StagingDirectory staging = ArchiveStaging::makeStagingDirectory(
            executionPolicy_ == ArchiveEngineExecutionPolicy::direct
                ? target
                : ArchiveStaging::temporaryDirectory());
        const fs::path contents = staging.path() / "Contents";
        if (::mkdir(contents.c_str(), 0777) != 0) {
            throw std::system_error(errno, std::generic_category(), "mkdir " + contents.string());
        }
        report(progress, std::nullopt, checkingMessage);

        const PreparedArchive prepared = prepare(input.url, runner, target);
        ArchiveStaging::checkCapacity(prepared.summary.totalSize(), target);
        if (executionPolicy_ == ArchiveEngineExecutionPolicy::appSandbox) {
            ArchiveStaging::checkCapacity(prepared.summary.totalSize(), staging.path());
        }
        report(progress, std::nullopt, extractingMessage);

        if (prepared.isDecodedStream) {
            exclusiveMove(prepared.url, contents / prepared.summary.entries.front().path);
        } else {
            runEngine(runner, ArchiveEngineCommand::extract(prepared.url, contents), contents,
                      std::nullopt, progress);
        }
        runner.throwIfCancelled();

        ArchivePathSafety::validateExtractedTree(contents, prepared.summary.entries, &runner);
        runner.throwIfCancelled();

        const std::string stem = ArchivePathSafety::archiveStem(checked.filename().string());
        ArchivePathSafety::validate(stem);
        const WorkingItem published = staging_.preparePublication(contents, target, runner);
        fs::path result = ArchiveStaging::publish(published, target, stem, runner);
        report(progress, 1.0, extractedMessage);
        return result;
    });
}

void ArchiveEngine::test(const fs::path& archive, const ProgressHandler& progress) {
    withOperation([&](ArchiveProcessRunner& runner) {
        const fs::path checked = ArchiveStaging::checkedArchive(archive);
        const WorkingItem input = staging_.prepareHelperInput(checked, runner);
        const PreparedArchive prepared = prepare(input.url, runner, std::nullopt);
        report(progress, std::nullopt, testingMessage);
        // A single stream was decoded in full while it was prepared: that was its test.
        if (!prepared.isDecodedStream) {
            runEngine(runner, ArchiveEngineCommand::test(prepared.url), std::nullopt, std::nullopt,
                      progress);
        }
        runner.throwIfCancelled();
        report(progress, 1.0, testedMessage);
    });
}

namespace {

// One line per entry, the path in double quotes, each line ended by "\n"; UTF-8 without a
// byte-order mark. The Windows check has already refused any name holding a double quote.
void writeInputList(const fs::path& file, const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& entry : entries) {
        text += '"';
        text += entry;
        text += "\"\n";
    }
    FileDescriptor out(
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
        throw std::system_error(errno, std::generic_category(), "open " + file.string());
    }
    const char* data = text.data();
    std::size_t remaining = text.size();
    while (remaining > 0) {
        const ssize_t written = ::write(out.get(), data, remaining);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "write " + file.string());
        }
        data += written;
        remaining -= static_cast<std::size_t>(written);
    }
}

} // namespace

void ArchiveEngine::create(const std::vector<fs::path>& sources, const fs::path& destination,
                           ArchiveFormat format, CompressionLevel level, int threads,
                           const ProgressHandler& progress) {
    withOperation([&](ArchiveProcessRunner& runner) {
        if (sources.empty()) {
            throw ArchiveEngineError(std::string(noSourcesMessage));
        }
        const fs::path named = ArchiveStaging::standardized(destination);
        const fs::path folder = ArchiveStaging::checkedDirectory(named.parent_path());
        const fs::path target = folder / named.filename();
        if (pathExists(target)) {
            throw ArchiveEngineError(std::string(destinationExistsMessage));
        }
        ArchivePathSafety::validate(target.filename().string());
        const std::vector<fs::path> admitted = ArchiveSourceCopier::admit(sources, target);

        // Declared before the publication copy, so that it is removed after it.
        const StagingDirectory staging = ArchiveStaging::makeStagingDirectory(
            executionPolicy_ == ArchiveEngineExecutionPolicy::direct
                ? folder
                : ArchiveStaging::temporaryDirectory());
        const fs::path input = staging.path() / "Input";
        if (::mkdir(input.c_str(), 0777) != 0) {
            throw std::system_error(errno, std::generic_category(), "mkdir " + input.string());
        }
        report(progress, std::nullopt, preparingMessage);
        const ArchiveSourceCopier::PreparedSources prepared =
            ArchiveSourceCopier::copy(admitted, input, runner);
        runner.throwIfCancelled();
        if (format == ArchiveFormat::zip) {
            WindowsPathPolicy::validate(prepared.paths);
        }

        const fs::path output = staging.path() / ("Output." + std::string(fileExtension(format)));
        const int threadCount = clampedThreadCount(threads);
        std::vector<std::string> arguments;
        if (format == ArchiveFormat::zip) {
            const fs::path list = staging.path() / "Inputs.txt";
            writeInputList(list, prepared.filesAndEmptyDirectories);
            arguments = ArchiveEngineCommand::createZip(level, threadCount, list, output);
        } else {
            arguments = ArchiveEngineCommand::create7z(level, threadCount, output);
        }
        report(progress, std::nullopt, compressingMessage);
        runEngine(runner, arguments, staging.path(), input, progress);
        runner.throwIfCancelled();

        report(progress, std::nullopt, verifyingMessage);
        runEngine(runner, ArchiveEngineCommand::verify(output), std::nullopt);
        runner.throwIfCancelled();

        const WorkingItem published = staging_.preparePublication(output, folder, runner);
        runner.throwIfCancelled();
        exclusiveMove(published.url, target);
        report(progress, 1.0, compressedMessage);
    });
}

ArchiveSummary ArchiveEngine::inspect(const fs::path& archive, ArchiveProcessRunner& runner) {
    const std::string listing =
        runEngine(runner, ArchiveEngineCommand::list(archive), std::nullopt);
    runner.throwIfCancelled();
    return ArchiveListingParser::parse(listing, archive);
}

ArchiveEngine::PreparedArchive ArchiveEngine::prepare(const fs::path& archive,
                                                      ArchiveProcessRunner& runner,
                                                      const std::optional<fs::path>& parent) {
    ArchiveSummary summary = inspect(archive, runner);
    if (!isSingleStreamFormat(summary.format)) {
        return {archive, std::move(summary), std::nullopt, false};
    }
    if (summary.entries.size() != 1 || summary.entries.front().isDirectory) {
        throw ArchiveEngineError(std::string(streamStructureMessage));
    }
    const fs::path target =
        ArchiveStaging::checkedDirectory(parent ? *parent : ArchiveStaging::temporaryDirectory());
    ArchiveStaging::checkCapacity(summary.totalSize(), target);
    StagingDirectory staging = ArchiveStaging::makeStagingDirectory(
        executionPolicy_ == ArchiveEngineExecutionPolicy::appSandbox
            ? ArchiveStaging::temporaryDirectory()
            : target);
    const fs::path payload = staging.path() / "Payload";
    // The engine only writes to its standard output; this process writes the file.
    runEngine(runner, ArchiveEngineCommand::decode(archive), std::nullopt, std::nullopt, nullptr,
              payload);
    runner.throwIfCancelled();

    if (hasCompressedTarEnding(archive)) {
        ArchiveSummary inner = inspect(payload, runner);
        if (inner.format != "tar") {
            throw ArchiveEngineError(std::string(noTarInStreamMessage));
        }
        return {payload, ArchiveSummary{std::move(inner.entries), "tar + " + summary.format},
                std::move(staging), false};
    }
    const std::string name = archive.filename().stem().string();
    ArchivePathSafety::validate(name);
    std::error_code error;
    const std::uintmax_t size = fs::file_size(payload, error);
    ArchiveEntry entry{name, error ? 0 : static_cast<std::uint64_t>(size),
                       summary.entries.front().compressedSize, false};
    return {payload, ArchiveSummary{{std::move(entry)}, summary.format}, std::move(staging), true};
}

int ArchiveEngine::clampedThreadCount(int requested) {
    return clampedThreadCount(requested, platform::activeProcessorCount());
}

int ArchiveEngine::clampedThreadCount(int requested, unsigned activeProcessors) {
    if (requested < 1) {
        return 1;
    }
    const int processors = static_cast<int>(std::max(1U, std::min(activeProcessors, 1024U)));
    return std::min({requested, processors, maximumThreads});
}

} // namespace corvid
