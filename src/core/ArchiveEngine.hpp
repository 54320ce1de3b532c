// The façade for every archive operation. It finds the engine program, admits one operation at
// a time, lets any thread cancel it, and turns each engine command into a child-process
// invocation under the execution policy. Operations block the calling thread; the application
// calls them from worker threads.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ArchiveEngineExecutionPolicy.hpp"
#include "core/ArchiveModels.hpp"
#include "core/ArchiveProcessRunner.hpp"

namespace corvid {

// One prepared child-process command.
struct ArchiveEngineInvocation {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    bool operator==(const ArchiveEngineInvocation&) const = default;
};

// Every command line Marlet sends to 7zz. Switches always end with "--", so an archive path
// that begins with "-" is never read as a switch; every command that reads a user's archive
// carries a dummy password, so the engine never prompts and fails on encrypted content.
struct ArchiveEngineCommand {
    static constexpr std::string_view dummyPasswordSwitch = "-pJbjme-Hivfjlmfekm-Fftekyvk";

    static std::vector<std::string> list(const std::filesystem::path& archive);
    static std::vector<std::string> decode(const std::filesystem::path& archive);
    static std::vector<std::string> extract(const std::filesystem::path& archive,
                                            const std::filesystem::path& outputFolder);
    static std::vector<std::string> test(const std::filesystem::path& archive);
    static std::vector<std::string> create7z(CompressionLevel level, int threads,
                                             const std::filesystem::path& output);
    static std::vector<std::string> createZip(CompressionLevel level, int threads,
                                              const std::filesystem::path& inputList,
                                              const std::filesystem::path& output);
    static std::vector<std::string> verify(const std::filesystem::path& output);
};

class ArchiveEngine {
public:
    static constexpr std::string_view busyMessage =
        "다른 작업이 진행 중입니다. 완료하거나 취소한 뒤 다시 시도해 주세요.";
    static constexpr std::string_view engineNotFoundMessage =
        "압축 엔진을 찾을 수 없습니다. 앱을 다시 설치해 주세요.";
    static constexpr std::string_view isolationUnavailableMessage =
        "이 시스템에서 안전한 압축 작업을 위한 격리 기능을 사용할 수 없습니다.";
    static constexpr std::string_view launcherName = "corvid-sandbox-exec";
    static constexpr int maximumThreads = 64;

    // Without an explicit engine the lookup below is used; without an explicit launcher the
    // one beside the running executable.
    explicit ArchiveEngine(
        std::optional<std::filesystem::path> executableURL = std::nullopt,
        ArchiveEngineExecutionPolicy executionPolicy = ArchiveEngineExecutionPolicy::current(),
        std::optional<std::filesystem::path> launcherURL = std::nullopt);

    ArchiveEngine(const ArchiveEngine&) = delete;
    ArchiveEngine& operator=(const ArchiveEngine&) = delete;

    ArchiveEngineExecutionPolicy executionPolicy() const { return executionPolicy_; }

    // Callable from any thread while an operation blocks in another; does nothing when idle.
    void cancel();

    // The operations list, extract, test and create plug into withOperation().

    // The child-process command for one engine run that may write only into `writable`.
    // Throws ArchiveEngineError when the engine or, under `direct`, the confinement is missing.
    ArchiveEngineInvocation invocation(const std::vector<std::string>& engineArguments,
                                       const std::optional<std::filesystem::path>& writable) const;

    // The thread count creation asks the engine for: at least 1, at most the active
    // processors and 64.
    static int clampedThreadCount(int requested);
    static int clampedThreadCount(int requested, unsigned activeProcessors);

private:
    friend class ArchiveEngineTestAccess;

    // Admission of one operation: holds the engine busy and clears the active runner on every
    // way out, success, failure or cancellation.
    class Operation {
    public:
        explicit Operation(ArchiveEngine& engine);
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;
        ~Operation();
        ArchiveProcessRunner& runner() { return *runner_; }

    private:
        ArchiveEngine& engine_;
        std::shared_ptr<ArchiveProcessRunner> runner_;
    };

    template <typename Body>
    auto withOperation(Body&& body) {
        Operation operation(*this);
        return body(operation.runner());
    }

    std::shared_ptr<ArchiveProcessRunner> begin();
    std::filesystem::path engineURL() const;
    std::optional<std::filesystem::path> launcherURL() const;
    bool isolationAvailable() const;

    // Prepares and runs one engine command on the operation's runner.
    std::string runEngine(ArchiveProcessRunner& runner,
                          const std::vector<std::string>& engineArguments,
                          const std::optional<std::filesystem::path>& writable,
                          const std::optional<std::filesystem::path>& directory = std::nullopt,
                          const ProgressHandler& progress = nullptr,
                          const std::optional<std::filesystem::path>& outputFile = std::nullopt);

    const std::optional<std::filesystem::path> executableURL_;
    const ArchiveEngineExecutionPolicy executionPolicy_;
    const std::optional<std::filesystem::path> launcherURL_;

    mutable std::mutex stateLock_;
    std::shared_ptr<ArchiveProcessRunner> activeRunner_;
};

} // namespace corvid
