// Runs one external program to completion under supervision: bounded capture of its output,
// optional streaming of standard output into a new file, progress percentages, and a
// graceful-then-forced stop on cancellation. One runner serves one engine operation and owns
// that operation's cancellation token.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ArchiveModels.hpp"
#include "core/CancellationToken.hpp"

namespace corvid {

using ProgressHandler = std::function<void(const ArchiveProgress&)>;

class ArchiveProcessRunner {
public:
    static constexpr std::string_view progressMessage = "처리 중…";
    static constexpr std::string_view outputLimitMessage =
        "압축 파일의 목록이나 출력이 안전 제한을 초과했습니다.";

    ArchiveProcessRunner() = default;
    ArchiveProcessRunner(const ArchiveProcessRunner&) = delete;
    ArchiveProcessRunner& operator=(const ArchiveProcessRunner&) = delete;

    // Runs `executable` with `arguments` (no shell, no controlling terminal) and returns its
    // standard output as the bytes it wrote (names in a listing need not be UTF-8), or "" when
    // `outputFile` receives standard output. Blocks the calling thread; `progress` is called on it
    // with the engine's percentages. Throws OperationCancelled, ArchiveEngineError, or
    // std::system_error. The child is never left running or unreaped, and reading stops when it
    // exits.
    std::string run(const std::filesystem::path& executable,
                    const std::vector<std::string>& arguments,
                    const std::optional<std::filesystem::path>& directory = std::nullopt,
                    const ProgressHandler& progress = nullptr,
                    const std::optional<std::filesystem::path>& outputFile = std::nullopt);

    // Callable from any thread: cancels the token and stops a running child (SIGTERM now,
    // SIGKILL one second later if it is still running).
    void cancel();

    // The operation's cancellation, for the steps between engine runs.
    const CancellationToken& token() const { return token_; }

    // The first "\b\d{1,3}%" in `text`, when it is at most 100.
    static std::optional<int> percentage(std::string_view text);

private:
    friend class RunningChildRegistration;

    // Guards the launch against cancel(), and the running child: its pidfd, and the event that
    // wakes its supervision loop; -1 when no child runs.
    mutable std::mutex lock_;
    int processFd_ = -1;
    int wakeFd_ = -1;
    CancellationToken token_;
};

} // namespace corvid
