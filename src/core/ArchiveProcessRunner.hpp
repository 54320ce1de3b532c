// Runs external programs to completion under supervision: one at a time, a stream relayed from
// one to another, or several side by side as one run; with bounded capture of their output,
// optional streaming of standard output into a new file, progress percentages, and a
// graceful-then-forced stop on cancellation. One runner serves one engine operation and owns
// that operation's cancellation token.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ArchiveModels.hpp"
#include "core/ArchivePassword.hpp"
#include "core/CancellationToken.hpp"

namespace corvid {

using ProgressHandler = std::function<void(const ArchiveProgress&)>;

// One program to start: no shell, no PATH search, in `directory` when one is given, with
// `descriptors` as its descriptors 3, 4, ... in this order (and no others past its standard
// streams).
struct ChildCommand {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    std::optional<std::filesystem::path> directory = std::nullopt;
    std::vector<int> descriptors = {};
};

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
    // The same for a command that may hand the child descriptors of its own.
    std::string run(const ChildCommand& command, const ProgressHandler& progress = nullptr,
                    const std::optional<std::filesystem::path>& outputFile = std::nullopt);

    // Sees each chunk of a relayed stream, in order, on the calling thread; may throw to end the
    // run.
    using StreamObserver = std::function<void(std::string_view)>;

    // Runs `producer` and passes its standard output through this process, chunk by chunk, to
    // `observe` and then to `consumer`'s standard input (or nowhere without a consumer); returns
    // what the consumer printed. Nothing of the stream is kept or written: at most 100 GiB of it
    // pass, and the consumer's output is capped as run's is. The two children are one run:
    // cancelled, stopped and collected together. A producer that fails says why, unless it was
    // only cut off by a consumer that failed first.
    std::string runStream(const ChildCommand& producer, const std::optional<ChildCommand>& consumer,
                          const StreamObserver& observe);

    // Runs `commands` side by side as one run: started together, cancelled, stopped and
    // collected together, none outliving it. The first child that fails stops the others, and
    // the run fails with its reason. `progress` hears one fraction on the calling thread: each
    // child's percentage counted for its part of `shares` (one per command). Each child's output
    // is capped as run's is, and dropped.
    void runTogether(const std::vector<ChildCommand>& commands,
                     const std::vector<std::uint64_t>& shares, const ProgressHandler& progress);

    // From now on every child this runner starts (a relayed stream's producer only) reads
    // `password` as one line on its standard input, from a pipe that holds nothing else; without
    // one, standard input is /dev/null. Set before the first run. With a password, a failure the
    // engine blames on it is told as wrong password, or as wrong password or damage where the
    // engine cannot tell them apart.
    void useSecretInput(std::shared_ptr<const ArchivePassword> password) {
        secret_ = std::move(password);
    }

    // Callable from any thread: cancels the token and stops the running children (SIGTERM now,
    // SIGKILL one second later for any still running).
    void cancel();

    // The operation's cancellation, for the steps between engine runs.
    const CancellationToken& token() const { return token_; }

    // The first "\b\d{1,3}%" in `text`, when it is at most 100.
    static std::optional<int> percentage(std::string_view text);

private:
    friend class RunningChildRegistration;

    // run and runTogether: `commands` side by side as one run, each child's standard output
    // captured (into `outputFile` when one is given); returns the output of a lone child.
    std::string runChildren(const std::vector<ChildCommand>& commands,
                            const std::vector<std::uint64_t>& shares,
                            const ProgressHandler& progress,
                            const std::optional<std::filesystem::path>& outputFile);

    // Guards the launch against cancel(), and the running children: their pidfds (none when no
    // child runs), and the event that wakes their supervision loop.
    mutable std::mutex lock_;
    std::vector<int> processFds_;
    int wakeFd_ = -1;
    CancellationToken token_;
    std::shared_ptr<const ArchivePassword> secret_;
};

} // namespace corvid
