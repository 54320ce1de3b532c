#include "core/ArchiveProcessRunner.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/Platform.hpp"
#include "core/UnicodeText.hpp"

extern char** environ;

namespace corvid {
namespace {

using platform::throwErrno;

using Clock = std::chrono::steady_clock;
constexpr auto killDelay = std::chrono::seconds(1);
constexpr std::size_t readChunkSize = 1 << 20;

int pidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void pidfdSignal(int pidfd, int signal) {
    // Signalling through the pidfd can never reach a recycled process id.
    ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
}

void writeEvent(int fd) {
    const std::uint64_t one = 1;
    // The counter only needs to become non-zero; a full counter is just as good.
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

// Collects one output stream of one run, in memory or into a new file, refusing any chunk
// that would pass its limit.
class LimitedProcessOutput {
public:
    LimitedProcessOutput(std::int64_t limit, const std::optional<std::filesystem::path>& file)
        : limit_(limit) {
        if (!file) {
            return;
        }
        std::filesystem::path folder = file->parent_path();
        if (folder.empty()) {
            folder = ".";
        }
        const std::uint64_t free = platform::availableBytes(folder);
        constexpr auto reserve =
            static_cast<std::uint64_t>(ArchiveProcessRunner::outputFileReserve);
        const std::uint64_t usable = free > reserve ? free - reserve : 0;
        const auto usableLimit =
            static_cast<std::int64_t>(std::min<std::uint64_t>(usable, INT64_MAX));
        limit_ = std::min(limit_, usableLimit);
        if (limit_ < 1) {
            throw ArchiveEngineError(std::string(ArchiveProcessRunner::insufficientSpaceMessage));
        }
        file_.reset(
            ::open(file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file_) {
            throwErrno("open " + file->string());
        }
    }

    bool append(const char* bytes, std::size_t length) {
        if (writeError_ != 0 || exceeded_) {
            return false;
        }
        const auto size = static_cast<std::int64_t>(length);
        if (limit_ - byteCount_ < size) {
            exceeded_ = true;
            return false;
        }
        byteCount_ += size;
        if (!file_) {
            data_.append(bytes, length);
            return true;
        }
        while (length > 0) {
            const ssize_t written = ::write(file_.get(), bytes, length);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                writeError_ = errno;
                return false;
            }
            bytes += written;
            length -= static_cast<std::size_t>(written);
        }
        return true;
    }

    void finish() { file_.reset(); }

    bool exceeded() const { return exceeded_; }
    int writeError() const { return writeError_; }
    const std::string& data() const { return data_; }

private:
    std::string data_;
    bool exceeded_ = false;
    int writeError_ = 0;
    std::int64_t limit_;
    std::int64_t byteCount_ = 0;
    FileDescriptor file_;
};

// Owns a launched child: if the run leaves early (an exception, a throwing progress
// callback), the child is killed and reaped so that no process or zombie outlives the run.
class ChildProcess {
public:
    ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (pid_ > 0) {
            pidfdSignal(pidfd_.get(), SIGKILL);
            reap();
        }
    }

    int pidfd() const { return pidfd_.get(); }
    void signal(int signal) const { pidfdSignal(pidfd_.get(), signal); }

    // Collects the exit status; the child must have exited or be about to.
    int reap() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
    FileDescriptor pidfd_;
};

std::vector<std::string> childEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with("LC_ALL=") || text.starts_with("LANG=")) {
            continue;
        }
        environment.emplace_back(text);
    }
    environment.emplace_back("LC_ALL=en_US.UTF-8");
    environment.emplace_back("LANG=en_US.UTF-8");
    return environment;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (std::string& text : strings) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

class SpawnActions {
public:
    SpawnActions() { check(::posix_spawn_file_actions_init(&actions_)); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }
    static void check(int result) {
        if (result != 0) {
            throw std::system_error(result, std::generic_category(), "posix_spawn setup");
        }
    }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { SpawnActions::check(::posix_spawnattr_init(&attributes_)); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

Pipe makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throwErrno("pipe2");
    }
    Pipe pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
    if (::fcntl(pipe.read.get(), F_SETFL, O_NONBLOCK) != 0) {
        throwErrno("fcntl O_NONBLOCK");
    }
    return pipe;
}

const icu::RegexPattern& percentagePattern() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(icu::UnicodeString(u"\\b\\d{1,3}%"), 0, parseError, status));
        if (U_FAILURE(status)) {
            throw std::runtime_error(std::string("percentage pattern: ") + u_errorName(status));
        }
        return compiled;
    }();
    return *pattern;
}

std::string failureMessage(int exitStatus, const std::string& standardError) {
    const std::string lowered = UnicodeText::asciiLowercased(standardError);
    // Every password failure of the engine says "wrong password" on standard error; standard
    // output and other words ("Encrypted = -" in every listing block, an archive named
    // "encrypted.zip") say nothing about it.
    if (lowered.find("wrong password") != std::string::npos) {
        return std::string(ArchiveProcessRunner::passwordMessage);
    }
    std::string message =
        "압축 엔진이 작업을 완료하지 못했습니다 (코드 " + std::to_string(exitStatus) + ").";
    const std::string detail = UnicodeText::trimmed(standardError);
    if (!detail.empty()) {
        message += "\n";
        message += UnicodeText::prefixCharacters(detail, 700);
    }
    return message;
}

} // namespace

// Publishes the running child to cancel() for exactly as long as it may be signalled.
class RunningChildRegistration {
public:
    RunningChildRegistration(ArchiveProcessRunner& runner, int pidfd, int wakeFd)
        : runner_(runner) {
        runner_.processFd_ = pidfd;
        runner_.wakeFd_ = wakeFd;
    }
    RunningChildRegistration(const RunningChildRegistration&) = delete;
    RunningChildRegistration& operator=(const RunningChildRegistration&) = delete;
    ~RunningChildRegistration() { clear(); }

    void clear() {
        std::lock_guard guard(runner_.lock_);
        runner_.processFd_ = -1;
        runner_.wakeFd_ = -1;
    }

private:
    ArchiveProcessRunner& runner_;
};

std::string ArchiveProcessRunner::run(const std::filesystem::path& executable,
                                      const std::vector<std::string>& arguments,
                                      const std::optional<std::filesystem::path>& directory,
                                      const ProgressHandler& progress,
                                      const std::optional<std::filesystem::path>& outputFile) {
    throwIfCancelled();

    Pipe output = makePipe();
    Pipe error = makePipe();
    // A larger pipe lets a decoded stream move in fewer, larger chunks; best effort.
    ::fcntl(output.write.get(), F_SETPIPE_SZ, static_cast<int>(readChunkSize));

    LimitedProcessOutput outputCollector(outputFile ? outputFileLimit : standardOutputLimit,
                                         outputFile);
    LimitedProcessOutput errorCollector(standardErrorLimit, std::nullopt);

    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        throwErrno("eventfd");
    }

    SpawnActions actions;
    SpawnActions::check(
        ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    SpawnActions::check(
        ::posix_spawn_file_actions_adddup2(actions.get(), output.write.get(), STDOUT_FILENO));
    SpawnActions::check(
        ::posix_spawn_file_actions_adddup2(actions.get(), error.write.get(), STDERR_FILENO));
    if (directory) {
        SpawnActions::check(
            ::posix_spawn_file_actions_addchdir_np(actions.get(), directory->c_str()));
    }
    // Nothing but the three standard streams reaches the child.
    SpawnActions::check(::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3));

    SpawnAttributes attributes;
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    SpawnActions::check(::posix_spawnattr_setsigdefault(attributes.get(), &defaults));
    SpawnActions::check(::posix_spawnattr_setsigmask(attributes.get(), &unblocked));
    // A process group of its own keeps terminal signals away from the child: stopping it is
    // the runner's decision, so that clean-up always happens in order.
    SpawnActions::check(::posix_spawnattr_setpgroup(attributes.get(), 0));
    SpawnActions::check(::posix_spawnattr_setflags(
        attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP));

    std::vector<std::string> argumentStrings;
    argumentStrings.reserve(arguments.size() + 1);
    argumentStrings.push_back(executable.string());
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointers(argumentStrings);
    std::vector<std::string> environmentStrings = childEnvironment();
    std::vector<char*> envp = pointers(environmentStrings);

    std::unique_ptr<ChildProcess> child;
    std::optional<RunningChildRegistration> registration;
    {
        // Held across the launch so that a cancellation either prevents it or sees the child.
        std::lock_guard guard(lock_);
        if (cancelled_) {
            throw OperationCancelled();
        }
        pid_t pid = -1;
        const int spawnError = ::posix_spawn(&pid, executable.c_str(), actions.get(),
                                             attributes.get(), argv.data(), envp.data());
        if (spawnError != 0) {
            throw std::system_error(spawnError, std::generic_category(),
                                    "launch " + executable.string());
        }
        const int pidfd = pidfdOpen(pid);
        if (pidfd < 0) {
            const int openError = errno;
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            throw std::system_error(openError, std::generic_category(), "pidfd_open");
        }
        child = std::make_unique<ChildProcess>(pid, pidfd);
        registration.emplace(*this, pidfd, wake.get());
    }
    output.write.reset();
    error.write.reset();

    std::optional<Clock::time_point> killDeadline;
    bool exited = false;
    const auto stop = [&] {
        if (exited || killDeadline) {
            return;
        }
        child->signal(SIGTERM);
        killDeadline = Clock::now() + killDelay;
    };

    std::vector<char> buffer(readChunkSize);
    const auto drain = [&](FileDescriptor& pipe, LimitedProcessOutput& collector,
                           const ProgressHandler* reporter) {
        while (true) {
            const ssize_t count = ::read(pipe.get(), buffer.data(), buffer.size());
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno == EAGAIN) {
                    return;
                }
                throwErrno("read from child");
            }
            if (count == 0) {
                pipe.reset();
                return;
            }
            const auto length = static_cast<std::size_t>(count);
            if (!collector.append(buffer.data(), length)) {
                // Keep reading to the end so the child never blocks on a full pipe.
                stop();
            }
            if (reporter != nullptr && *reporter) {
                const std::string_view chunk(buffer.data(), length);
                if (UnicodeText::isValidUtf8(chunk)) {
                    if (const std::optional<int> percent = percentage(chunk)) {
                        (*reporter)(
                            ArchiveProgress{*percent / 100.0, std::string(progressMessage)});
                    }
                }
            }
            if (length < buffer.size()) {
                return;
            }
        }
    };

    while (output.read || error.read || !exited) {
        pollfd fds[4];
        nfds_t count = 0;
        int outputIndex = -1;
        int errorIndex = -1;
        int childIndex = -1;
        if (output.read) {
            outputIndex = static_cast<int>(count);
            fds[count++] = {output.read.get(), POLLIN, 0};
        }
        if (error.read) {
            errorIndex = static_cast<int>(count);
            fds[count++] = {error.read.get(), POLLIN, 0};
        }
        if (!exited) {
            childIndex = static_cast<int>(count);
            fds[count++] = {child->pidfd(), POLLIN, 0};
        }
        const int wakeIndex = static_cast<int>(count);
        fds[count++] = {wake.get(), POLLIN, 0};

        int timeout = -1;
        if (killDeadline && !exited) {
            const auto remaining =
                std::chrono::ceil<std::chrono::milliseconds>(*killDeadline - Clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(0, remaining.count()));
        }
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno("poll");
        }
        if (fds[wakeIndex].revents != 0) {
            std::uint64_t ignored = 0;
            [[maybe_unused]] const ssize_t read = ::read(wake.get(), &ignored, sizeof ignored);
            // cancel() has already asked the child to terminate; arm the forced stop.
            if (!exited && !killDeadline) {
                killDeadline = Clock::now() + killDelay;
            }
        }
        if (outputIndex >= 0 && fds[outputIndex].revents != 0) {
            drain(output.read, outputCollector, &progress);
        }
        if (errorIndex >= 0 && fds[errorIndex].revents != 0) {
            drain(error.read, errorCollector, nullptr);
        }
        if (childIndex >= 0 && fds[childIndex].revents != 0) {
            exited = true;
        }
        if (killDeadline && !exited && Clock::now() >= *killDeadline) {
            child->signal(SIGKILL);
            killDeadline = Clock::time_point::max();
        }
    }
    outputCollector.finish();

    registration->clear();
    const int status = child->reap();
    throwIfCancelled();

    if (outputCollector.exceeded() || errorCollector.exceeded()) {
        throw ArchiveEngineError(std::string(outputLimitMessage));
    }
    if (outputCollector.writeError() != 0) {
        throw std::system_error(outputCollector.writeError(), std::generic_category(),
                                "write " + outputFile->string());
    }
    const int exitStatus = WIFEXITED(status)     ? WEXITSTATUS(status)
                           : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                 : 255;
    if (exitStatus == 0) {
        return UnicodeText::decodeLossy(outputCollector.data());
    }
    throw ArchiveEngineError(
        failureMessage(exitStatus, UnicodeText::decodeLossy(errorCollector.data())));
}

void ArchiveProcessRunner::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    if (processFd_ >= 0) {
        pidfdSignal(processFd_, SIGTERM);
        writeEvent(wakeFd_);
    }
}

bool ArchiveProcessRunner::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

void ArchiveProcessRunner::throwIfCancelled() const {
    if (isCancelled()) {
        throw OperationCancelled();
    }
}

std::optional<int> ArchiveProcessRunner::percentage(std::string_view text) {
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(percentagePattern().matcher(input, status));
    if (U_FAILURE(status) || !matcher->find()) {
        return std::nullopt;
    }
    const icu::UnicodeString match = matcher->group(status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    int value = 0;
    // Only ASCII digits parse as a number; other decimal digits the pattern matches do not.
    for (int32_t i = 0; i + 1 < match.length(); ++i) {
        const char16_t c = match.charAt(i);
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        value = value * 10 + (c - u'0');
    }
    if (value > 100) {
        return std::nullopt;
    }
    return value;
}

} // namespace corvid
