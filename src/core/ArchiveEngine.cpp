#include "core/ArchiveEngine.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ArchiveListingParser.hpp"
#include "core/ArchivePathSafety.hpp"
#include "core/ArchiveSourceCopier.hpp"
#include "core/CreationSpace.hpp"
#include "core/EntrySelection.hpp"
#include "core/DamagedEntries.hpp"
#include "core/EngineReport.hpp"
#include "core/ExtractedNameRestoration.hpp"
#include "core/ExtractedTreeValidation.hpp"
#include "core/ExtractionGroups.hpp"
#include "core/FileDescriptor.hpp"
#include "core/FileLocation.hpp"
#include "core/Platform.hpp"
#include "core/PublishedMetadata.hpp"
#include "core/SourceMeasurement.hpp"
#include "core/WindowsPathPolicy.hpp"
#include "sandbox/SandboxProfile.hpp"

namespace corvid {
namespace fs = std::filesystem;

namespace {

// A run names every volume of a split archive it reads, and a ZIP run its list of names too.
static_assert(ArchiveVolumes::maximumVolumes + 1 <= sandbox::maximumReadablePaths);

#ifdef CORVID_VENDORED_ENGINE_LOOKUP
constexpr bool vendoredEngineLookup = true;
#else
constexpr bool vendoredEngineLookup = false;
#endif

void report(const ProgressHandler& progress, std::optional<double> fraction,
            std::string_view message) {
    if (progress) {
        progress(ArchiveProgress{fraction, std::string(message), ArchiveProgress::Kind::step});
    }
}

// The result is in its place: a caller may show it now, while the staging folders are removed.
void reportPublished(const ProgressHandler& progress, const fs::path& result,
                     const LeftOutItems& leftOut = {}) {
    if (progress) {
        progress(ArchiveProgress{1.0, "", ArchiveProgress::Kind::published, result, leftOut});
    }
}

// A RAR archive by its signature (RAR 1.5 to 4.x, or 5.0 and later): the held file the run
// read `archive` from, or else our own copy at that path.
bool hasRarSignature(const fs::path& archive, const std::vector<ReadablePlace>& readable) {
    constexpr std::string_view rar4("Rar!\x1a\x07\x00", 7);
    constexpr std::string_view rar5("Rar!\x1a\x07\x01\x00", 8);
    const auto held =
        std::find_if(readable.begin(), readable.end(), [&](const ReadablePlace& place) {
            return place.held != nullptr && place.path == archive;
        });
    const FileDescriptor file =
        held != readable.end()
            ? held->held->openForReading()
            : FileDescriptor(::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        return false;
    }
    std::array<char, 8> head{};
    const ssize_t count = ::pread(file.get(), head.data(), head.size(), 0);
    const std::string_view bytes(head.data(), count > 0 ? static_cast<std::size_t>(count) : 0);
    return bytes.starts_with(rar4) || bytes.starts_with(rar5);
}

// The first block of a decoded stream, as it passes: a TAR starts with a header whose checksum
// holds, or with a zero block when it is empty. The engine reads anything else from a stream as
// an empty TAR, so a stream that is no TAR must be told apart here.
class TarStart {
public:
    void take(std::string_view chunk) {
        bytes_ += chunk.size();
        if (block_.size() < blockSize) {
            block_.append(chunk.substr(0, blockSize - block_.size()));
        }
    }

    std::uint64_t size() const { return bytes_; }

    bool isTar() const {
        if (block_.size() < blockSize) {
            return false;
        }
        if (std::all_of(block_.begin(), block_.end(), [](char c) { return c == 0; })) {
            return true;
        }
        // The checksum field counts as eight spaces; writers sum the bytes unsigned or signed.
        constexpr std::size_t checksumAt = 148;
        constexpr std::size_t checksumSize = 8;
        std::uint64_t unsignedSum = 0;
        std::int64_t signedSum = 0;
        for (std::size_t index = 0; index < blockSize; ++index) {
            const bool inField = index >= checksumAt && index < checksumAt + checksumSize;
            const char c = inField ? ' ' : block_[index];
            unsignedSum += static_cast<unsigned char>(c);
            signedSum += static_cast<signed char>(c);
        }
        std::uint64_t stored = 0;
        bool digits = false;
        for (std::size_t index = checksumAt; index < checksumAt + checksumSize; ++index) {
            const char c = block_[index];
            if (c >= '0' && c <= '7') {
                stored = stored * 8 + static_cast<std::uint64_t>(c - '0');
                digits = true;
            } else if (c == ' ' && !digits) {
                continue;
            } else {
                break;
            }
        }
        return digits && (stored == unsignedSum || static_cast<std::int64_t>(stored) == signedSum);
    }

private:
    static constexpr std::size_t blockSize = 512;
    std::string block_;
    std::uint64_t bytes_ = 0;
};

void makeFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0777) != 0) {
        platform::throwErrno("mkdir " + folder.string());
    }
}

// A list file for the engine: one line per name, the name in double quotes, each line ended by
// "\n", no byte-order mark; a new file, never one that was there. The engine trims a line and
// then takes off one pair of enclosing quotes only, so a name that starts or ends with a space or
// holds a quote comes through as it is (names hold no line break or other control character).
void writeNameList(const fs::path& file, const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += '"';
        text += name;
        text += "\"\n";
    }
    const FileDescriptor out(
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
        platform::throwErrno("open " + file.string());
    }
    platform::writeAll(out.get(), text, file.string());
}

} // namespace

std::vector<std::string> ArchiveEngineCommand::list(const fs::path& archive) {
    return {"l", "-slt", "-sccUTF-8", std::string(dummyPasswordSwitch), "--", archive.string()};
}

std::vector<std::string> ArchiveEngineCommand::decode(const fs::path& archive) {
    return {"x",  "-so",           "-y", "-bd", "-bb0", std::string(dummyPasswordSwitch),
            "--", archive.string()};
}

std::vector<std::string> ArchiveEngineCommand::listTarStream() {
    return {"l", "-slt", "-sccUTF-8", std::string(dummyPasswordSwitch), "-si", "-ttar", "--"};
}

std::vector<std::string> ArchiveEngineCommand::extract(const fs::path& archive,
                                                       const fs::path& outputFolder) {
    return {"x",         "-y",
            "-aos",      std::string(dummyPasswordSwitch),
            "-sccUTF-8", "-bsp1",
            "-bb0",      "-o" + outputFolder.string(),
            "--",        archive.string()};
}

std::vector<std::string> ArchiveEngineCommand::extractNamed(const fs::path& archive,
                                                            const fs::path& outputFolder,
                                                            const fs::path& nameList) {
    // "-spd": no wildcards, so "*", "?" and "[" in a name are themselves; "-r-": a name without
    // a folder is one at the top only; "-ssc": letter case counts. "-scsWIN" reads the list with
    // the conversion the engine gives a name stored without the UTF-8 mark: UTF-8, every other
    // byte kept as it is.
    return {"x",
            "-y",
            "-aos",
            std::string(dummyPasswordSwitch),
            "-sccUTF-8",
            "-scsWIN",
            "-spd",
            "-r-",
            "-ssc",
            "-bsp1",
            "-bb0",
            "-o" + outputFolder.string(),
            "-i@" + nameList.string(),
            "--",
            archive.string()};
}

std::vector<std::string> ArchiveEngineCommand::test(const fs::path& archive) {
    return {"t",     "-y",   "-sccUTF-8", std::string(dummyPasswordSwitch),
            "-bsp1", "-bb0", "--",        archive.string()};
}

namespace {

std::vector<std::string> createCommon(ArchiveFormat format, CompressionLevel level, int threads) {
    return {"a",
            "-t" + std::string(fileExtension(format)),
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

void ArchiveEngineCommand::encrypt(std::vector<std::string>& arguments, ArchiveFormat format) {
    // "-p" without a value: the engine asks for the password and reads it from standard input.
    std::vector<std::string> switches{"-p"};
    switches.push_back(format == ArchiveFormat::zip ? "-mem=AES256" : "-mhe=on");
    const auto end = std::find(arguments.begin(), arguments.end(), "--");
    arguments.insert(end, switches.begin(), switches.end());
}

std::vector<std::string> ArchiveEngineCommand::verify(const fs::path& output) {
    return {"t", "-y", "-bd", "-sccUTF-8", "--", output.string()};
}

ArchiveEngine::ArchiveEngine(std::optional<fs::path> executablePath,
                             ArchiveEngineExecutionPolicy executionPolicy,
                             std::optional<fs::path> launcherPath)
    : executablePath_(std::move(executablePath)), executionPolicy_(executionPolicy),
      confinement_(std::move(launcherPath)), staging_(executionPolicy) {}

ArchiveEngine::Operation::Operation(ArchiveEngine& engine, std::stop_token stop)
    : engine_(engine), runner_(engine.begin()),
      stopping_(std::move(stop), StopRunner{runner_.get()}) {}

ArchiveEngine::Operation::~Operation() {
    std::lock_guard guard(engine_.stateLock_);
    engine_.activeRunner_.reset();
}

ArchiveVolumes ArchiveEngine::holdInputs(const fs::path& archive) const {
    ArchiveVolumes volumes = ArchiveVolumes::of(ArchiveStaging::checkedArchive(archive));
    if (afterInputsHeld_) {
        afterInputsHeld_();
    }
    return volumes;
}

std::shared_ptr<ArchiveProcessRunner> ArchiveEngine::begin() {
    std::lock_guard guard(stateLock_);
    if (activeRunner_) {
        refuse(busyMessage);
    }
    activeRunner_ = std::make_shared<ArchiveProcessRunner>();
    activeRunner_->useSecretInput(password_);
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

fs::path ArchiveEngine::enginePath() const {
    std::vector<fs::path> candidates;
    if (executablePath_) {
        candidates.push_back(*executablePath_);
    } else {
        if (const std::optional<fs::path> executable = platform::executablePath()) {
            candidates.push_back(executable->parent_path() / "7zz");
        }
        if (const std::optional<fs::path> resources = platform::resourceDirectory()) {
            candidates.push_back(*resources / "Engine" / "7zz");
        } else if (vendoredEngineLookup) {
            // Only a development build looks in the working folder: anywhere else, whoever can
            // write there could plant a program for us to run.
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
    refuse(engineNotFoundMessage);
}

void ArchiveEngine::usePassword(std::shared_ptr<const ArchivePassword> password) {
    std::lock_guard guard(stateLock_);
    if (activeRunner_) {
        refuse(busyMessage);
    }
    password_ = std::move(password);
}

ArchiveEngineInvocation ArchiveEngine::invocation(const std::vector<std::string>& requested,
                                                  const std::vector<ReadablePlace>& readable,
                                                  const std::optional<fs::path>& writable,
                                                  const std::optional<fs::path>& directory) const {
    // The engine opens a held file by its path: a file put in its place since the check stops the
    // operation here, and the confinement below lets the run read the held file alone.
    for (const ReadablePlace& place : readable) {
        if (place.held != nullptr) {
            place.held->checkStillNamed();
        }
    }
    // With a password the engine asks for it and reads it from its standard input; the dummy
    // one would stop it from asking.
    std::vector<std::string> engineArguments = requested;
    if (password_) {
        std::erase(engineArguments, std::string(ArchiveEngineCommand::dummyPasswordSwitch));
    }
    const fs::path engine = enginePath();
    // Checked before every run: under `direct` an engine run is never started unconfined.
    // Under `appSandbox` the program's own sandbox surrounds the engine, and the launcher adds
    // its confinement wherever it can run.
    if (!confinement_.launcherAvailable()) {
        if (executionPolicy_ == ArchiveEngineExecutionPolicy::direct) {
            refuse(isolationUnavailableMessage);
        }
        return {engine, engineArguments};
    }
    return confinement_.command(engine, engineArguments, readable, writable, directory);
}

std::string ArchiveEngine::runEngine(ArchiveProcessRunner& runner,
                                     const std::vector<std::string>& engineArguments,
                                     const std::vector<ReadablePlace>& readable,
                                     const std::optional<fs::path>& writable,
                                     const std::optional<fs::path>& directory,
                                     const ProgressHandler& progress,
                                     const std::optional<fs::path>& outputFile) {
    const ArchiveEngineInvocation prepared =
        invocation(engineArguments, readable, writable, directory);
    return runner.run({prepared.executable, prepared.arguments, directory, prepared.descriptors},
                      progress, outputFile);
}

ArchiveSummary ArchiveEngine::list(const fs::path& archive,
                                   const std::optional<std::string>& namesEncoding,
                                   std::stop_token stop) {
    return withOperation({archive, std::nullopt, {}}, stop, [&](ArchiveProcessRunner& runner) {
        const ArchiveVolumes volumes = holdInputs(archive);
        // Declared in this order so that the decoded stream goes first, then the private copy.
        const WorkingItem input = staging_.prepareHelperInput(volumes, runner.token());
        const PreparedArchive prepared =
            prepare(input, volumes, runner, std::nullopt, namesEncoding);
        return prepared.summary;
    });
}

fs::path ArchiveEngine::extract(const fs::path& archive, const fs::path& destination,
                                const ProgressHandler& progress,
                                const std::optional<std::string>& namesEncoding, int threads,
                                std::stop_token stop) {
    return extractArchive(archive, nullptr, destination, progress, namesEncoding, threads,
                          std::move(stop), false)
        .path;
}

fs::path ArchiveEngine::extractEntries(const fs::path& archive,
                                       const std::vector<std::string>& chosen,
                                       const fs::path& destination,
                                       const ProgressHandler& progress,
                                       const std::optional<std::string>& namesEncoding,
                                       std::stop_token stop) {
    return extractArchive(archive, &chosen, destination, progress, namesEncoding, maximumThreads,
                          std::move(stop), false)
        .path;
}

ExtractedArchive ArchiveEngine::salvage(const fs::path& archive, const fs::path& destination,
                                        const ProgressHandler& progress,
                                        const std::optional<std::string>& namesEncoding,
                                        std::stop_token stop) {
    return extractArchive(archive, nullptr, destination, progress, namesEncoding, 1,
                          std::move(stop), true);
}

ExtractedArchive ArchiveEngine::extractArchive(const fs::path& archive,
                                               const std::vector<std::string>* chosen,
                                               const fs::path& destination,
                                               const ProgressHandler& progress,
                                               const std::optional<std::string>& namesEncoding,
                                               int threads, std::stop_token stop,
                                               bool keepIntact) {
    return withOperation({archive, destination, {}}, stop, [&](ArchiveProcessRunner& runner) {
        // Declared in the order of creation: leaving this scope removes the publication copy,
        // the decoded stream, the staging folder, then the private input copy.
        const CancellationToken& cancellation = runner.token();
        const ArchiveVolumes volumes = holdInputs(archive);
        const WorkingItem input = staging_.prepareHelperInput(volumes, cancellation);
        const fs::path target = ArchiveStaging::checkedDirectory(destination);
        const StagingDirectory staging =
            ArchiveStaging::makeStagingDirectory(staging_.stagingParent(target));
        const fs::path contents = staging.path() / "Contents";
        makeFolder(contents);
        report(progress, std::nullopt, checkingMessage);

        const PreparedArchive prepared = prepare(input, volumes, runner, target, namesEncoding);
        // The whole listing has passed its checks; only then is the choice made from it.
        std::optional<EntrySelection> selection;
        if (chosen) {
            const std::string& format = prepared.summary.format;
            selection = EntrySelection::choose(prepared.summary.entries, *chosen,
                                               format == "tar" || format.starts_with("tar + "));
        }
        const std::vector<ArchiveEntry>& wanted =
            selection ? selection->entries : prepared.summary.entries;
        ArchiveStaging::checkCapacity(wanted, target);
        if (executionPolicy_ == ArchiveEngineExecutionPolicy::appSandbox) {
            ArchiveStaging::checkCapacity(wanted, staging.path());
        }
        report(progress, std::nullopt, extractingMessage);

        std::vector<std::string> reported;
        if (prepared.isDecodedStream) {
            // Its one entry is the whole stream, already decoded.
            exclusiveMove(prepared.path, contents / prepared.summary.entries.front().path);
        } else if (keepIntact) {
            reported = extractIntactContents(runner, prepared, contents, progress);
        } else {
            extractContents(runner, prepared, staging.path(), contents, clampedThreadCount(threads),
                            progress, selection ? &selection->engineNames : nullptr);
        }
        cancellation.throwIfCancelled();

        // Every engine run has ended. Items the engine wrote under a legacy code page's spelling
        // get their decoded names first, so that the walk checks the tree against the listing as it
        // was admitted.
        ExtractedNameRestoration::restore(contents, wanted, &cancellation);
        // Keeping what is intact publishes only what is proven: each file's bytes against the
        // CRC its listing declares, whatever the engine said. Without that request, any damage
        // the engine finds fails the whole extraction, so its bytes are not read a second time.
        const std::vector<std::string> damaged =
            keepIntact ? DamagedEntries::judge(contents, wanted, reported, &cancellation)
                       : std::vector<std::string>{};
        const std::vector<ArchiveEntry> expected =
            damaged.empty() ? wanted : DamagedEntries::leaveOut(contents, wanted, damaged);
        ExtractedTreeValidation::validate(contents, expected, &cancellation);
        cancellation.throwIfCancelled();

        const std::string stem = ArchivePathSafety::archiveStem(volumes.name());
        ArchivePathSafety::validate(stem);
        const WorkingItem published = staging_.preparePublication(contents, target, cancellation);
        fs::path result = ArchiveStaging::publish(published, target, stem, cancellation);
        const LeftOutItems leftOut{damaged.size(), damaged};
        reportPublished(progress, result, leftOut);
        report(progress, 1.0, extractedMessage);
        return ExtractedArchive{std::move(result), leftOut};
    });
}

std::vector<std::string> ArchiveEngine::extractIntactContents(ArchiveProcessRunner& runner,
                                                              const PreparedArchive& prepared,
                                                              const fs::path& contents,
                                                              const ProgressHandler& progress) {
    try {
        runEngine(runner, ArchiveEngineCommand::extract(prepared.path, contents),
                  prepared.readable, contents, std::nullopt, progress);
        return {};
    } catch (const EngineRunFailure& failure) {
        // The engine ends with status 2 after writing every entry it could, and names each one
        // it could not decode on its error stream.
        std::optional<std::vector<std::string>> damaged;
        if (failure.exitStatus() == 2) {
            damaged = DamagedEntries::fromEngineReport(failure.report(), prepared.summary.entries);
        }
        if (!damaged) {
            throw;
        }
        return std::move(*damaged);
    }
}

void ArchiveEngine::extractContents(ArchiveProcessRunner& runner, const PreparedArchive& prepared,
                                    const fs::path& staging, const fs::path& contents, int threads,
                                    const ProgressHandler& progress,
                                    const std::vector<std::string>* engineNames) {
    if (engineNames) {
        // Chosen entries run as one: a share of them could name a folder whose other items
        // were not chosen.
        const fs::path list = staging / "Names-1.txt";
        writeNameList(list, *engineNames);
        std::vector<ReadablePlace> readable = prepared.readable;
        readable.emplace_back(list);
        runEngine(runner, ArchiveEngineCommand::extractNamed(prepared.path, contents, list),
                  readable, contents, std::nullopt, progress);
        return;
    }
    // A ZIP's members are independent of each other, so each run decodes only its own.
    std::optional<ExtractionGroups> groups;
    if (prepared.summary.format == "zip") {
        groups = ExtractionGroups::split(prepared.summary.entries, threads);
    }
    if (!groups) {
        runEngine(runner, ArchiveEngineCommand::extract(prepared.path, contents),
                  prepared.readable, contents, std::nullopt, progress);
        return;
    }
    // Nothing has run in "Contents" yet, and each folder comes after the one holding it: every
    // folder two runs write into exists before they start, so none of them creates it while
    // another one does.
    for (const std::string& folder : groups->sharedFolders) {
        makeFolder(contents / folder);
    }
    std::vector<ChildCommand> commands;
    std::vector<std::uint64_t> shares;
    for (std::size_t index = 0; index < groups->groups.size(); ++index) {
        const ExtractionGroups::Group& group = groups->groups[index];
        const fs::path list = staging / ("Names-" + std::to_string(index + 1) + ".txt");
        writeNameList(list, group.names);
        std::vector<ReadablePlace> readable = prepared.readable;
        readable.emplace_back(list);
        const ArchiveEngineInvocation run =
            invocation(ArchiveEngineCommand::extractNamed(prepared.path, contents, list),
                       readable, contents, std::nullopt);
        commands.push_back({run.executable, run.arguments, std::nullopt, run.descriptors});
        shares.push_back(group.share);
    }
    runner.runTogether(commands, shares, progress);
}

void ArchiveEngine::test(const fs::path& archive, const ProgressHandler& progress,
                         const std::optional<std::string>& namesEncoding, std::stop_token stop) {
    withOperation({archive, std::nullopt, {}}, stop, [&](ArchiveProcessRunner& runner) {
        const ArchiveVolumes volumes = holdInputs(archive);
        const WorkingItem input = staging_.prepareHelperInput(volumes, runner.token());
        const PreparedArchive prepared =
            prepare(input, volumes, runner, std::nullopt, namesEncoding);
        report(progress, std::nullopt, testingMessage);
        // A single stream was decoded in full while it was prepared (and the TAR inside it
        // read through): that was its test.
        if (!prepared.wasDecoded) {
            runEngine(runner, ArchiveEngineCommand::test(prepared.path), prepared.readable,
                      std::nullopt, std::nullopt, progress);
        }
        runner.token().throwIfCancelled();
        report(progress, 1.0, testedMessage);
    });
}

CreatedArchive ArchiveEngine::create(const std::vector<fs::path>& sources,
                                     const fs::path& destination, ArchiveFormat format,
                                     CompressionLevel level, int threads,
                                     const ProgressHandler& progress, std::stop_token stop) {
    // Told what the archive takes at most once the sources are measured, so that a disk that
    // fills while it is written can be said to need that.
    FailureSubject subject{std::nullopt, destination.parent_path(), sources, destination};
    return withOperation(subject, stop, [&](ArchiveProcessRunner& runner) {
        const CancellationToken& cancellation = runner.token();
        if (sources.empty()) {
            refuse(noSourcesMessage);
        }
        // The engine encrypts a ZIP only with an ASCII password; say so before any work.
        if (password_ && format == ArchiveFormat::zip && !password_->isAscii()) {
            refuse(zipPasswordMessage);
        }
        const fs::path named = FileLocation::standardized(destination);
        const fs::path folder = ArchiveStaging::checkedDirectory(named.parent_path());
        const fs::path target = folder / named.filename();
        if (FileLocation::exists(target)) {
            refuse(destinationExistsMessage);
        }
        ArchivePathSafety::validate(target.filename().string());
        const std::vector<fs::path> admitted = ArchiveSourceCopier::admit(sources, target);
        report(progress, std::nullopt, preparingMessage);
        const SourceMeasurement measured = SourceMeasurement::measure(admitted, cancellation);
        if (measured.complete) {
            subject.outputBytesAtMost = CreationSpace::archiveBound(measured);
        }

        // Declared before the publication copy, so that it is removed after it.
        const StagingDirectory staging =
            ArchiveStaging::makeStagingDirectory(staging_.stagingParent(folder));
        // The archive is made in `staging`; the private copy goes where it costs least, and
        // never into a folder of the person's but that one.
        const bool stagedInTemporary = executionPolicy_ == ArchiveEngineExecutionPolicy::appSandbox;
        const CreationSpace::CopyPlace place = CreationSpace::plan(
            measured, staging.path(), stagedInTemporary ? std::optional(folder) : std::nullopt,
            CreationSpace::knownArchiveSize(measured, level), !stagedInTemporary);
        std::optional<StagingDirectory> copyStaging;
        if (place == CreationSpace::CopyPlace::temporaryFolder) {
            copyStaging = ArchiveStaging::makeStagingDirectory(platform::temporaryDirectory());
        }
        const StagingDirectory& inputHolder = copyStaging ? *copyStaging : staging;
        const fs::path input = inputHolder.path() / "Input";
        makeFolder(input);
        const ArchiveSourceCopier::PreparedSources prepared =
            ArchiveSourceCopier::copy(admitted, input, cancellation);
        cancellation.throwIfCancelled();
        if (format == ArchiveFormat::zip) {
            WindowsPathPolicy::validate(prepared.paths);
        }

        const fs::path output = staging.path() / ("Output." + std::string(fileExtension(format)));
        const int threadCount = clampedThreadCount(threads);
        std::vector<std::string> arguments;
        if (format == ArchiveFormat::zip) {
            const fs::path list = staging.path() / "Inputs.txt";
            writeNameList(list, prepared.filesAndEmptyDirectories);
            arguments = ArchiveEngineCommand::createZip(level, threadCount, list, output);
        } else {
            arguments = ArchiveEngineCommand::create7z(level, threadCount, output);
        }
        if (password_) {
            ArchiveEngineCommand::encrypt(arguments, format);
        }
        report(progress, std::nullopt, compressingMessage);
        // It writes into the archive's staging folder ("Inputs.txt" lies there too) and reads
        // "Input", which is named as a folder to read when it lies elsewhere.
        std::vector<ReadablePlace> readable;
        if (copyStaging) {
            readable.push_back(input);
        }
        runEngine(runner, arguments, readable, staging.path(), input, progress);
        cancellation.throwIfCancelled();

        // The engine run that read the private copy has ended with every process of it: the copy
        // goes while the archive is tested. Joined before the staging folders are removed, on
        // every way out.
        const std::jthread inputRemoval(
            [&inputHolder, name = input.filename().string()] { inputHolder.removeItem(name); });
        report(progress, std::nullopt, verifyingMessage);
        runEngine(runner, ArchiveEngineCommand::verify(output), {output}, std::nullopt);
        cancellation.throwIfCancelled();
        // The last engine run has ended: the archive it wrote gets our metadata, not its own.
        PublishedMetadata().takeOverResultFile(output, target.filename().string());

        const WorkingItem published = staging_.preparePublication(output, folder, cancellation);
        cancellation.throwIfCancelled();
        exclusiveMove(published.path, target);
        reportPublished(progress, target, prepared.leftOut);
        report(progress, 1.0, compressedMessage);
        return CreatedArchive{target, prepared.leftOut};
    });
}

ArchiveSummary ArchiveEngine::inspect(const fs::path& archive,
                                      const std::vector<ReadablePlace>& readable,
                                      ArchiveProcessRunner& runner,
                                      const std::optional<std::string>& namesEncoding) {
    std::string listing;
    try {
        listing = runEngine(runner, ArchiveEngineCommand::list(archive), readable, std::nullopt);
    } catch (const EngineRunFailure& failure) {
        // The distribution's 7zz comes without the non-free RAR code and cannot even open a
        // RAR archive: say so plainly instead of in the engine's own words.
        const EngineReport report(failure.report(), failure.archive());
        if (report.says(EngineReport::Statement::archiveNotOpened) &&
            hasRarSignature(archive, readable)) {
            refuse(rarUnavailableMessage);
        }
        throw;
    }
    runner.token().throwIfCancelled();
    return ArchiveListingParser::parse(listing, archive, namesEncoding, password_ != nullptr);
}

ArchiveEngine::PreparedArchive
ArchiveEngine::prepare(const WorkingItem& input, const ArchiveVolumes& volumes,
                       ArchiveProcessRunner& runner, const std::optional<fs::path>& parent,
                       const std::optional<std::string>& namesEncoding) {
    const fs::path& archive = input.path;
    const std::vector<ReadablePlace> readable =
        input.readable.empty() ? std::vector<ReadablePlace>{archive} : input.readable;
    ArchiveSummary summary;
    try {
        summary = inspect(archive, readable, runner, namesEncoding);
    } catch (const EngineRunFailure& failure) {
        volumes.explainUnopened(failure);
        throw;
    }
    // The engine may have found fewer volumes than the archive records, or more than were found
    // here; either way it would not read what was checked.
    volumes.checkListedCount(summary.volumes);
    if (!isSingleStreamFormat(summary.format)) {
        return {archive, std::move(summary), std::nullopt, false, false, readable};
    }
    if (summary.entries.size() != 1 || summary.entries.front().isDirectory) {
        refuse(streamStructureMessage);
    }
    const bool holdsTar = !compressedTarEnding(archive.filename().string()).empty();
    if (!parent) {
        // Only described: the decoded stream passes through this process, counted, and (for a
        // TAR inside) into a second engine run that lists it. Nothing is written.
        TarStart start;
        std::optional<ChildCommand> lister;
        if (holdsTar) {
            // It reads nothing but its standard input.
            const ArchiveEngineInvocation listing =
                invocation(ArchiveEngineCommand::listTarStream(), {}, std::nullopt, std::nullopt);
            lister = ChildCommand{listing.executable, listing.arguments, std::nullopt,
                                  listing.descriptors};
        }
        const ArchiveEngineInvocation decoding =
            invocation(ArchiveEngineCommand::decode(archive), readable, std::nullopt, std::nullopt);
        std::string listing;
        try {
            listing = runner.runStream(
                {decoding.executable, decoding.arguments, std::nullopt, decoding.descriptors},
                lister, [&start](std::string_view chunk) { start.take(chunk); });
        } catch (const EngineRunFailure&) {
            // The lister fails on a stream that is no TAR at all, and says so less plainly.
            if (holdsTar && start.size() > 0 && !start.isTar()) {
                refuse(noTarInStreamMessage);
            }
            throw;
        }
        runner.token().throwIfCancelled();
        if (holdsTar) {
            if (!start.isTar()) {
                refuse(noTarInStreamMessage);
            }
            ArchiveSummary inner =
                ArchiveListingParser::parse(listing, archive, namesEncoding, password_ != nullptr);
            if (inner.format != "tar") {
                refuse(noTarInStreamMessage);
            }
            return {archive,
                    ArchiveSummary{std::move(inner.entries), "tar + " + summary.format,
                                   std::move(inner.namesEncoding)},
                    std::nullopt, false, true, readable};
        }
        return {archive, streamSummary(archive, summary, start.size()), std::nullopt, true, true,
                readable};
    }
    const fs::path target =
        ArchiveStaging::checkedDirectory(parent ? *parent : platform::temporaryDirectory());
    ArchiveStaging::checkCapacity(summary.totalSize(), target);
    StagingDirectory staging = ArchiveStaging::makeStagingDirectory(staging_.stagingParent(target));
    const fs::path payload = staging.path() / "Payload";
    // The engine only writes to its standard output; this process writes the file.
    runEngine(runner, ArchiveEngineCommand::decode(archive), readable, std::nullopt, std::nullopt,
              nullptr, payload);
    runner.token().throwIfCancelled();

    if (holdsTar) {
        ArchiveSummary inner = inspect(payload, {payload}, runner, namesEncoding);
        if (inner.format != "tar") {
            refuse(noTarInStreamMessage);
        }
        return {payload,
                ArchiveSummary{std::move(inner.entries), "tar + " + summary.format,
                               std::move(inner.namesEncoding)},
                std::move(staging), false, true, {payload}};
    }
    std::error_code error;
    const std::uintmax_t size = fs::file_size(payload, error);
    return {payload,
            streamSummary(archive, summary, error ? 0 : static_cast<std::uint64_t>(size)),
            std::move(staging), true, true, {payload}};
}

// A bare compressed stream holds one file, named after the archive without its extension.
ArchiveSummary ArchiveEngine::streamSummary(const fs::path& archive, const ArchiveSummary& outer,
                                            std::uint64_t decodedSize) {
    const std::string name = archive.filename().stem().string();
    ArchivePathSafety::validate(name);
    ArchiveEntry entry{name, decodedSize, outer.entries.front().compressedSize, false};
    return ArchiveSummary{{std::move(entry)}, outer.format};
}

int ArchiveEngine::clampedThreadCount(int requested) {
    return clampedThreadCount(requested, platform::activeProcessorCount());
}

int ArchiveEngine::automaticThreadCount(unsigned activeProcessors) {
    return std::max(1, static_cast<int>(std::min(activeProcessors, 1024U)) - 2);
}

int ArchiveEngine::clampedThreadCount(int requested, unsigned activeProcessors) {
    if (requested < 1) {
        return 1;
    }
    const int processors = static_cast<int>(std::max(1U, std::min(activeProcessors, 1024U)));
    return std::min({requested, processors, maximumThreads});
}

} // namespace corvid
