// The façade for every archive operation. It finds the engine program, admits one operation at
// a time, stops it when its caller asks, and turns each engine command into a child-process
// invocation under the execution policy. Operations block the calling thread; the application
// calls them from worker threads.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/ArchiveEngineExecutionPolicy.hpp"
#include "core/ArchiveModels.hpp"
#include "core/ArchivePassword.hpp"
#include "core/ArchiveProcessRunner.hpp"
#include "core/ArchiveStaging.hpp"
#include "core/ArchiveVolumes.hpp"
#include "core/EngineConfinement.hpp"
#include "core/FailureExplanation.hpp"

namespace corvid {

// Every command line Marlet sends to 7zz. Switches always end with "--", so an archive path
// that begins with "-" is never read as a switch; every command that reads a user's archive
// carries a dummy password, so the engine never prompts and fails on encrypted content.
struct ArchiveEngineCommand {
    static constexpr std::string_view dummyPasswordSwitch = "-pJbjme-Hivfjlmfekm-Fftekyvk";

    static std::vector<std::string> list(const std::filesystem::path& archive);
    static std::vector<std::string> decode(const std::filesystem::path& archive);
    // The listing of a TAR read from standard input.
    static std::vector<std::string> listTarStream();
    static std::vector<std::string> extract(const std::filesystem::path& archive,
                                            const std::filesystem::path& outputFolder);
    // Extracts only the entries `nameList` names, each literally (no wildcard, no recursion into
    // names that are not listed, letter case as written): a file, or a folder with everything
    // beneath it. The list is read as the engine reads names an archive stores without marking
    // them UTF-8, so that a name's stored bytes name its entry whatever they are.
    static std::vector<std::string> extractNamed(const std::filesystem::path& archive,
                                                 const std::filesystem::path& outputFolder,
                                                 const std::filesystem::path& nameList);
    static std::vector<std::string> test(const std::filesystem::path& archive);
    static std::vector<std::string> create7z(CompressionLevel level, int threads,
                                             const std::filesystem::path& output);
    static std::vector<std::string> createZip(CompressionLevel level, int threads,
                                              const std::filesystem::path& inputList,
                                              const std::filesystem::path& output);
    static std::vector<std::string> verify(const std::filesystem::path& output);
    // Makes a create command encrypt with the password the engine reads from standard input:
    // AES-256 for a ZIP's contents, and a 7z's names as well as its contents.
    static void encrypt(std::vector<std::string>& arguments, ArchiveFormat format);
};

class ArchiveEngine {
public:
    static constexpr std::string_view busyMessage =
        "다른 작업이 진행 중입니다. 완료하거나 취소한 뒤 다시 시도해 주세요.";
    static constexpr std::string_view engineNotFoundMessage =
        "압축 엔진을 찾을 수 없습니다. 앱을 다시 설치해 주세요.";
    static constexpr std::string_view isolationUnavailableMessage =
        "이 시스템에서 안전한 압축 작업을 위한 격리 기능을 사용할 수 없습니다.";
    static constexpr std::string_view streamStructureMessage =
        "압축 스트림의 구조를 안전하게 확인할 수 없습니다.";
    static constexpr std::string_view rarUnavailableMessage =
        "이 컴퓨터의 7-Zip에는 RAR 압축을 푸는 기능이 없어, Debian에서는 non-free 패키지 "
        "7zip-rar를 설치해야 RAR 파일을 열 수 있습니다.";
    static constexpr std::string_view noTarInStreamMessage =
        "압축 스트림 안에 올바른 TAR 파일이 없습니다.";
    static constexpr std::string_view checkingMessage = "압축 파일의 경로와 용량을 확인하는 중…";
    static constexpr std::string_view extractingMessage = "압축을 푸는 중…";
    static constexpr std::string_view extractedMessage = "압축 풀기 완료";
    // "{}" stands for how many entries were left out; their paths follow.
    static constexpr std::string_view damagedLeftOutMessage =
        "손상되어 풀 수 없는 항목 {}개를 빼고 나머지를 풀었습니다. 빠진 항목이 필요하면 원본 "
        "압축 파일을 다시 받아 주세요.";
    static constexpr std::string_view testingMessage = "압축 파일을 검사하는 중…";
    static constexpr std::string_view testedMessage = "검사 완료 · 오류가 없습니다";
    static constexpr std::string_view zipPasswordMessage =
        "ZIP 압축 파일의 암호에는 영문, 숫자, 기호와 공백만 쓸 수 있습니다. 한글 등 다른 문자가 "
        "없는 암호를 입력하거나 7z 형식을 선택해 주세요.";
    static constexpr std::string_view noSourcesMessage = "압축할 파일이나 폴더를 선택해 주세요.";
    static constexpr std::string_view destinationExistsMessage =
        "같은 이름의 파일이 이미 있습니다. 다른 저장 이름을 선택해 주세요.";
    static constexpr std::string_view preparingMessage = "파일을 확인하고 준비하는 중…";
    static constexpr std::string_view compressingMessage = "압축하는 중…";
    static constexpr std::string_view verifyingMessage = "압축 결과를 검사하는 중…";
    static constexpr std::string_view compressedMessage = "압축 완료";
    static constexpr int maximumThreads = 64;

    // Without an explicit engine the lookup below is used; without an explicit launcher the
    // one beside the running executable.
    explicit ArchiveEngine(
        std::optional<std::filesystem::path> executablePath = std::nullopt,
        ArchiveEngineExecutionPolicy executionPolicy = ArchiveEngineExecutionPolicy::current(),
        std::optional<std::filesystem::path> launcherPath = std::nullopt);

    ArchiveEngine(const ArchiveEngine&) = delete;
    ArchiveEngine& operator=(const ArchiveEngine&) = delete;

    // Every operation takes a stop token of its caller's: a stop requested before the operation
    // is admitted, while it runs or as it ends is never lost. The operation then throws
    // OperationCancelled once its staging folders are gone (at once, when the stop came before
    // anything was done).

    // Stops the operation running now, from any other thread; does nothing when idle. An
    // operation not admitted yet is not reached: a caller that must never lose a cancellation
    // hands the operation a stop token instead.
    void cancel();

    // The password for the operations that follow, until another (or none) is given; refused
    // while an operation runs. Without one, every command that reads an archive carries the
    // dummy password and encrypted content is refused. With one, encrypted entries are admitted,
    // the engine asks for the password and reads it on its standard input (never its command
    // line or environment), creation encrypts, and a failure the engine blames on the password
    // says so. The engine keeps only a reference: the caller's copy is the one wiped.
    void usePassword(std::shared_ptr<const ArchivePassword> password);

    // The checked listing of an archive. Single compressed streams are decoded privately to
    // describe their content; compressed TARs list the TAR inside. Nothing is left behind.
    // Names that are not UTF-8 are decoded with the code page `namesEncoding` names (any name
    // ICU knows: "cp949", "cp932", "gbk", ...), otherwise with CP949 when it can decode them
    // all (ArchiveNameEncoding); list, extract and test take the same choice.
    ArchiveSummary list(const std::filesystem::path& archive,
                        const std::optional<std::string>& namesEncoding = std::nullopt,
                        std::stop_token stop = {});

    // Unpacks `archive` into a new folder inside `destination` and returns that folder. The
    // engine writes only into a private "Contents" folder; the produced tree must equal the
    // checked listing, and only then is it renamed into place under a free name. Any failure
    // or cancellation leaves `destination` as it was. Once the folder is in place, `progress`
    // hears of it (ArchiveProgress::Kind::published) before the staging folders are removed.
    // A ZIP whose work can be shared is extracted by up to `threads` engine runs side by side
    // (at most the active processors; by default all of them), each given its own entries.
    std::filesystem::path extract(const std::filesystem::path& archive,
                                  const std::filesystem::path& destination,
                                  const ProgressHandler& progress,
                                  const std::optional<std::string>& namesEncoding = std::nullopt,
                                  int threads = maximumThreads, std::stop_token stop = {});

    // Unpacks only the entries `chosen` names, as extract does everything: paths as the listing
    // gives them, a folder bringing everything beneath it (EntrySelection). The whole listing is
    // checked first; the engine is told exactly those entries, literally, and the produced tree
    // must equal them and the folders leading to them. A path the listing does not hold is
    // refused, naming it, before anything is written. The only entry of a single compressed
    // stream is the whole stream.
    std::filesystem::path extractEntries(const std::filesystem::path& archive,
                                         const std::vector<std::string>& chosen,
                                         const std::filesystem::path& destination,
                                         const ProgressHandler& progress,
                                         const std::optional<std::string>& namesEncoding =
                                             std::nullopt,
                                         std::stop_token stop = {});

    // Extracts as `extract` does, but keeps what is intact: when the engine reports entries it
    // could not decode (a failed checksum, damaged data) and nothing else, or reports nothing,
    // every file is kept whose bytes have the CRC-32 the listing declares, or, where it declares
    // none, that the engine did not name; the others are left out, named in the result (and in
    // the published report), and the tree is proved equal to the listing without them. Any
    // other failure fails as `extract` does. One engine run, then every file with a CRC read
    // once more.
    ExtractedArchive salvage(const std::filesystem::path& archive,
                             const std::filesystem::path& destination,
                             const ProgressHandler& progress,
                             const std::optional<std::string>& namesEncoding = std::nullopt,
                             std::stop_token stop = {});

    // Checks that every entry can be decoded, after all the listing checks; writes nothing
    // outside its own temporary folders.
    void test(const std::filesystem::path& archive, const ProgressHandler& progress,
              const std::optional<std::string>& namesEncoding = std::nullopt,
              std::stop_token stop = {});

    // Makes a new ZIP or 7z archive at `destination` (folder plus file name) from `sources`.
    // 7zz reads only a private, checked copy of the sources and writes only into a staging
    // folder; the archive is tested, then renamed to `destination`, never replacing anything.
    // The copy goes where it costs least (CreationSpace), after the space for it and for the
    // archive has been checked. It is removed while the archive is tested; once the archive is
    // in place, `progress` hears of it (ArchiveProgress::Kind::published, with what was left
    // out) before the rest is removed. Returns the archive and the items left out of it.
    CreatedArchive create(const std::vector<std::filesystem::path>& sources,
                          const std::filesystem::path& destination, ArchiveFormat format,
                          CompressionLevel level, int threads, const ProgressHandler& progress,
                          std::stop_token stop = {});

    // The thread count creation asks the engine for, and the most runs an extraction shares
    // its work among: at least 1, at most the active processors and 64.
    static int clampedThreadCount(int requested);
    static int clampedThreadCount(int requested, unsigned activeProcessors);
    // The "automatic" thread count: the active processors less two, left to the rest of the
    // system; at least 1.
    static int automaticThreadCount(unsigned activeProcessors);

private:
    friend class ArchiveEngineTestAccess;

    // Admission of one operation: holds the engine busy and clears the active runner on every
    // way out, success, failure or cancellation. While admitted, a stop requested through
    // `stop` cancels the operation's runner; one requested earlier cancels it at once.
    class Operation {
    public:
        Operation(ArchiveEngine& engine, std::stop_token stop);
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;
        ~Operation();
        ArchiveProcessRunner& runner() { return *runner_; }

    private:
        struct StopRunner {
            ArchiveProcessRunner* runner;
            void operator()() const { runner->cancel(); }
        };

        ArchiveEngine& engine_;
        std::shared_ptr<ArchiveProcessRunner> runner_;
        // After the runner, so that it is gone (and no stop reaches the runner) before the
        // runner is released.
        std::stop_callback<StopRunner> stopping_;
    };

    // Runs `body` as the one admitted operation. A system call's refusal or an engine run's
    // failure leaves it as a sentence about `subject`, the person's own items, once every
    // staging folder of the operation is gone.
    template <typename Body>
    auto withOperation(const FailureSubject& subject, std::stop_token stop, Body&& body) {
        Operation operation(*this, std::move(stop));
        // A stop asked for before admission ends the operation before it does anything.
        operation.runner().token().throwIfCancelled();
        try {
            return body(operation.runner());
        } catch (const EngineRunFailure& failure) {
            throw FailureExplanation::forEngineFailure(failure, subject);
        } catch (const std::system_error& error) {
            throw FailureExplanation::forSystemError(error, subject);
        }
    }

    // An inspected archive: the archive itself, or the decoded stream ("Payload") in its own
    // staging folder, which goes away with this value.
    struct PreparedArchive {
        std::filesystem::path path;
        ArchiveSummary summary;
        std::optional<StagingDirectory> temporary;
        // `path` is the decoded content of a single-file stream: the summary's one entry is that
        // file itself, already extracted.
        bool isDecodedStream = false;
        // The engine decoded the whole compressed stream while preparing it.
        bool wasDecoded = false;
        // What a run reads to work on `path`: the held archive or every held volume of a split
        // one, or the private copies, or the decoded stream.
        std::vector<ReadablePlace> readable = {};
    };

    // `readable` is what the run reads to open `archive` (every volume of a split one).
    ArchiveSummary inspect(const std::filesystem::path& archive,
                           const std::vector<ReadablePlace>& readable,
                           ArchiveProcessRunner& runner,
                           const std::optional<std::string>& namesEncoding);
    // With a `parent`, a compressed stream is decoded into a staging folder there (to be
    // extracted); without one it is only described, and nothing is written. A split archive
    // must be read from as many volumes as `volumes` holds.
    PreparedArchive prepare(const WorkingItem& input, const ArchiveVolumes& volumes,
                            ArchiveProcessRunner& runner,
                            const std::optional<std::filesystem::path>& parent,
                            const std::optional<std::string>& namesEncoding);
    // The extraction behind `extract`, `extractEntries` and `salvage`: everything when `chosen`
    // is absent; with `keepIntact`, damaged entries are left out instead of failing the whole
    // extraction.
    ExtractedArchive extractArchive(const std::filesystem::path& archive,
                                    const std::vector<std::string>* chosen,
                                    const std::filesystem::path& destination,
                                    const ProgressHandler& progress,
                                    const std::optional<std::string>& namesEncoding, int threads,
                                    std::stop_token stop, bool keepIntact);
    // One engine run into "Contents" that may end with damaged entries: returns the listed paths
    // of those its report names (none when it succeeded); any other failure is thrown.
    std::vector<std::string> extractIntactContents(ArchiveProcessRunner& runner,
                                                   const PreparedArchive& prepared,
                                                   const std::filesystem::path& contents,
                                                   const ProgressHandler& progress);
    // Produces the prepared archive's tree in "Contents" (inside `staging`): one engine run, or
    // several side by side that share the work (ExtractionGroups), each reading the archive and
    // its own list of names in `staging`, all writing into "Contents" and nowhere else. With
    // `engineNames`, one run given exactly those names.
    void extractContents(ArchiveProcessRunner& runner, const PreparedArchive& prepared,
                         const std::filesystem::path& staging,
                         const std::filesystem::path& contents, int threads,
                         const ProgressHandler& progress,
                         const std::vector<std::string>* engineNames);
    static ArchiveSummary streamSummary(const std::filesystem::path& archive,
                                        const ArchiveSummary& outer, std::uint64_t decodedSize);

    // The archive a person named, checked and opened with every volume of it, each held from now
    // until the operation ends.
    ArchiveVolumes holdInputs(const std::filesystem::path& archive) const;

    std::shared_ptr<ArchiveProcessRunner> begin();
    std::filesystem::path enginePath() const;

    // The child-process command for one engine run that may read only `readable` (besides the
    // system's programs and libraries), write only into `writable` and starts in `directory`:
    // confined under both policies whenever the launcher can run; under `direct` never without
    // it. Throws ArchiveEngineError when the engine or, under `direct`, the confinement is
    // missing, and refuses (HeldFile::changedMessage) when a held file's path names another file
    // by now.
    ArchiveEngineInvocation invocation(const std::vector<std::string>& engineArguments,
                                       const std::vector<ReadablePlace>& readable,
                                       const std::optional<std::filesystem::path>& writable,
                                       const std::optional<std::filesystem::path>& directory) const;

    // Prepares and runs one engine command on the operation's runner. Every run names what it
    // reads: the archive (or the private copy, or the decoded stream) it works on, and nothing
    // when all it reads lies in its writable folder. The run sees each place only under its
    // resolved path, so the arguments must name them so.
    std::string runEngine(ArchiveProcessRunner& runner,
                          const std::vector<std::string>& engineArguments,
                          const std::vector<ReadablePlace>& readable,
                          const std::optional<std::filesystem::path>& writable,
                          const std::optional<std::filesystem::path>& directory = std::nullopt,
                          const ProgressHandler& progress = nullptr,
                          const std::optional<std::filesystem::path>& outputFile = std::nullopt);

    const std::optional<std::filesystem::path> executablePath_;
    const ArchiveEngineExecutionPolicy executionPolicy_;
    const EngineConfinement confinement_;
    const ArchiveStaging staging_;

    // Runs once an operation's inputs are held, before anything reads them: a test's way to
    // change what their paths name at that moment.
    std::function<void()> afterInputsHeld_;

    mutable std::mutex stateLock_;
    std::shared_ptr<ArchiveProcessRunner> activeRunner_;
    std::shared_ptr<const ArchivePassword> password_;
};

} // namespace corvid
