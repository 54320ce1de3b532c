// Runs one external program to completion under supervision: bounded capture of its output,
// optional streaming of standard output into a new file, progress percentages, and a
// graceful-then-forced stop on cancellation. One runner serves one engine operation and is
// also that operation's cancellation token.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "core/ArchiveModels.hpp"

namespace corvid {

using ProgressHandler = std::function<void(const ArchiveProgress&)>;

class ArchiveProcessRunner {
public:
    static constexpr std::int64_t standardOutputLimit = 33'554'432;  // 32 MiB in memory
    static constexpr std::int64_t standardErrorLimit = 1'048'576;    // 1 MiB in memory
    static constexpr std::int64_t outputFileLimit = 107'374'182'400; // 100 GiB to a file
    static constexpr std::int64_t outputFileReserve = 134'217'728;   // kept free: 128 MiB
    static constexpr std::string_view progressMessage = "처리 중…";

    static constexpr std::string_view outputLimitMessage =
        "압축 파일의 목록이나 출력이 안전 제한을 초과했습니다.";
    static constexpr std::string_view insufficientSpaceMessage =
        "압축을 풀기 위한 저장 공간이 부족합니다.";
    static constexpr std::string_view passwordMessage =
        "암호가 설정된 압축 파일은 아직 지원하지 않습니다.";

    ArchiveProcessRunner() = default;
    ArchiveProcessRunner(const ArchiveProcessRunner&) = delete;
    ArchiveProcessRunner& operator=(const ArchiveProcessRunner&) = delete;

    // Runs `executable` with `arguments` (no shell) and returns its standard output decoded
    // as UTF-8 with replacement, or "" when `outputFile` receives standard output. Blocks the
    // calling thread; `progress` is called on it. Throws OperationCancelled,
    // ArchiveEngineError, or std::system_error. The child is never left running or unreaped.
    std::string run(const std::filesystem::path& executable,
                    const std::vector<std::string>& arguments,
                    const std::optional<std::filesystem::path>& directory = std::nullopt,
                    const ProgressHandler& progress = nullptr,
                    const std::optional<std::filesystem::path>& outputFile = std::nullopt);

    // Callable from any thread: marks the operation cancelled and stops a running child
    // (SIGTERM now, SIGKILL one second later if it is still running).
    void cancel();

    bool isCancelled() const;
    // Throws OperationCancelled once cancel() has been called.
    void throwIfCancelled() const;

    // The first "\b\d{1,3}%" in `text`, when it is at most 100.
    static std::optional<int> percentage(std::string_view text);

private:
    friend class RunningChildRegistration;

    mutable std::mutex lock_;
    // The running child (guarded by lock_): its pidfd, and the event that wakes its
    // supervision loop. -1 when no child runs.
    int processFd_ = -1;
    int wakeFd_ = -1;
    bool cancelled_ = false;
};

} // namespace corvid
