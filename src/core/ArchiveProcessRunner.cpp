#include "core/ArchiveProcessRunner.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <memory>
#include <numeric>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/ArchiveLimits.hpp"
#include "core/EngineReport.hpp"
#include "core/Platform.hpp"
#include "core/StorageCapacity.hpp"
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
        : limit_(limit), path_(file.value_or(std::filesystem::path())) {
        if (!file) {
            return;
        }
        std::filesystem::path folder = file->parent_path();
        if (folder.empty()) {
            folder = ".";
        }
        const std::uint64_t usable = StorageCapacity::usableBytes(folder);
        if (usable < static_cast<std::uint64_t>(limit_)) {
            limit_ = static_cast<std::int64_t>(usable);
            spaceFolder_ = folder;
        }
        if (limit_ < 1) {
            StorageCapacity::refuseNoSpace(folder);
        }
        file_.reset(
            ::open(file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file_) {
            throwErrno("open " + file->string());
        }
    }

    // False when the chunk was refused: past the limit, or the file could not take it.
    bool append(std::string_view chunk) {
        if (writeError_ != 0 || exceeded_) {
            return false;
        }
        const auto size = static_cast<std::int64_t>(chunk.size());
        if (limit_ - byteCount_ < size) {
            exceeded_ = true;
            return false;
        }
        byteCount_ += size;
        if (!file_) {
            data_.append(chunk);
            return true;
        }
        try {
            platform::writeAll(file_.get(), chunk, path_.string());
        } catch (const std::system_error& error) {
            // Reported once the child is gone, so that it is never left blocked on a full pipe.
            writeError_ = error.code().value();
            return false;
        }
        return true;
    }

    // Closes the file and reports what went wrong while collecting.
    void finish() {
        file_.reset();
        if (exceeded_ && !spaceFolder_.empty()) {
            // The file system, not the engine, set the limit that was reached.
            StorageCapacity::refuseNoSpace(spaceFolder_);
        }
        if (exceeded_) {
            refuse(ArchiveProcessRunner::outputLimitMessage);
        }
        if (writeError_ != 0) {
            platform::throwError(writeError_, "write " + path_.string());
        }
    }

    const std::string& data() const { return data_; }
    std::string takeData() { return std::move(data_); }

private:
    std::string data_;
    bool exceeded_ = false;
    int writeError_ = 0;
    std::int64_t limit_;
    std::int64_t byteCount_ = 0;
    std::filesystem::path path_;
    // The folder whose free space (less the reserve) became the limit, if it did.
    std::filesystem::path spaceFolder_;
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

    // Whether the child, which has exited, ended with anything but status 0; it stays to be
    // collected by reap().
    bool endedBadly() const {
        siginfo_t exited{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &exited, WEXITED | WNOWAIT | WNOHANG) < 0) {
            if (errno != EINTR) {
                return true;
            }
        }
        return exited.si_pid == pid_ && (exited.si_code != CLD_EXITED || exited.si_status != 0);
    }

    // Collects the wait status; the child must have exited or be about to. Whatever is left of
    // its process group is killed first: a process the child started and that has not left the
    // group yet (bubblewrap's own child, stopped between its fork and its set-up when its parent
    // was killed) would otherwise wait forever. The group's number is the child's, which its
    // zombie keeps from being reused until it is collected below.
    int reap() {
        siginfo_t exited{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &exited, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
        ::kill(-pid_, SIGKILL);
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

void checkSpawnSetup(int result) {
    if (result != 0) {
        platform::throwError(result, "posix_spawn setup");
    }
}

class SpawnActions {
public:
    SpawnActions() { checkSpawnSetup(::posix_spawn_file_actions_init(&actions_)); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { checkSpawnSetup(::posix_spawnattr_init(&attributes_)); }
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

// A pipe whose end this process keeps does not block (the supervision polls it); the child's end
// blocks, as a program expects of its standard streams. By default the child writes into it.
Pipe makePipe(bool childReads = false) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throwErrno("pipe2");
    }
    Pipe pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
    if (::fcntl(childReads ? pipe.write.get() : pipe.read.get(), F_SETFL, O_NONBLOCK) != 0) {
        throwErrno("fcntl O_NONBLOCK");
    }
    return pipe;
}

// A pipe already holding the password line and closed behind it, for a child's standard input;
// none without a password. The line is far below the pipe's capacity, so the write never waits,
// and the secret passes only through the kernel's pipe buffer.
std::optional<Pipe> secretInput(const ArchivePassword* password) {
    if (password == nullptr) {
        return std::nullopt;
    }
    Pipe pipe = makePipe(true);
    platform::writeAll(pipe.write.get(), password->line(), "password pipe");
    pipe.write.reset();
    return pipe;
}

// Copies of `descriptors` numbered above every descriptor the child is to receive, so that
// placing one at its number in the child never overwrites another still to be placed.
std::vector<FileDescriptor> raisedCopies(const std::vector<int>& descriptors) {
    std::vector<FileDescriptor> copies;
    const int above = STDERR_FILENO + 1 + static_cast<int>(descriptors.size());
    for (const int descriptor : descriptors) {
        FileDescriptor copy(::fcntl(descriptor, F_DUPFD_CLOEXEC, above));
        if (!copy) {
            throwErrno("fcntl F_DUPFD_CLOEXEC");
        }
        copies.push_back(std::move(copy));
    }
    return copies;
}

// What the child starts with: standard input from /dev/null (or the read end of `input`), the
// two pipes, `handed` as 3, 4, ..., nothing else, the given working folder.
void describeFiles(SpawnActions& actions, const Pipe* input, const Pipe& output, const Pipe& error,
                   const std::vector<FileDescriptor>& handed,
                   const std::optional<std::filesystem::path>& directory) {
    if (input != nullptr) {
        checkSpawnSetup(
            ::posix_spawn_file_actions_adddup2(actions.get(), input->read.get(), STDIN_FILENO));
    } else {
        checkSpawnSetup(::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO,
                                                           "/dev/null", O_RDONLY, 0));
    }
    checkSpawnSetup(
        ::posix_spawn_file_actions_adddup2(actions.get(), output.write.get(), STDOUT_FILENO));
    checkSpawnSetup(
        ::posix_spawn_file_actions_adddup2(actions.get(), error.write.get(), STDERR_FILENO));
    if (directory) {
        checkSpawnSetup(::posix_spawn_file_actions_addchdir_np(actions.get(), directory->c_str()));
    }
    int number = STDERR_FILENO + 1;
    for (const FileDescriptor& descriptor : handed) {
        // dup2 clears close-on-exec on the copy the child keeps.
        checkSpawnSetup(
            ::posix_spawn_file_actions_adddup2(actions.get(), descriptor.get(), number++));
    }
    checkSpawnSetup(::posix_spawn_file_actions_addclosefrom_np(actions.get(), number));
}

// Default dispositions and no blocked signals, whatever the caller inherited, and a session of
// its own: no controlling terminal to read from or push input into, and no terminal signals.
// Stopping the child is the runner's decision, so that clean-up always happens in order.
void describeProcess(SpawnAttributes& attributes) {
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    checkSpawnSetup(::posix_spawnattr_setsigdefault(attributes.get(), &defaults));
    checkSpawnSetup(::posix_spawnattr_setsigmask(attributes.get(), &unblocked));
    checkSpawnSetup(::posix_spawnattr_setflags(
        attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID));
}

// Starts the child. The caller holds the runner's lock, so a cancellation either comes before
// (and the child never starts) or sees the child.
std::unique_ptr<ChildProcess> spawnChild(const ChildCommand& command, const Pipe* input,
                                         const Pipe& output, const Pipe& error) {
    const std::filesystem::path& executable = command.executable;
    const std::vector<std::string>& arguments = command.arguments;
    SpawnActions actions;
    const std::vector<FileDescriptor> handed = raisedCopies(command.descriptors);
    describeFiles(actions, input, output, error, handed, command.directory);
    SpawnAttributes attributes;
    describeProcess(attributes);

    std::vector<std::string> argumentStrings;
    argumentStrings.reserve(arguments.size() + 1);
    argumentStrings.push_back(executable.string());
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointers(argumentStrings);
    std::vector<std::string> environmentStrings = childEnvironment();
    std::vector<char*> envp = pointers(environmentStrings);

    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, executable.c_str(), actions.get(), attributes.get(),
                                         argv.data(), envp.data());
    if (spawnError != 0) {
        platform::throwError(spawnError, "launch " + executable.string());
    }
    const int pidfd = pidfdOpen(pid);
    if (pidfd < 0) {
        const int openError = errno;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        platform::throwError(openError, "pidfd_open");
    }
    return std::make_unique<ChildProcess>(pid, pidfd);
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

// The wait status as one number: the exit status, or 128 + the signal that ended the child.
int exitStatusOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
}

// How much of standard output a failure keeps: a listing reports its errors at its end.
constexpr std::size_t outputTailBytes = 4096;

// The engine names the archive as it was given it: every command that reads one ends with it.
std::string_view archiveOperand(const ChildCommand& command) {
    return command.arguments.empty() ? std::string_view() : command.arguments.back();
}

// The verdict comes from the words the engine starts a line with (EngineReport), never from
// words inside a name it quotes: an entry "wrong password.txt" that failed its checksum, or an
// archive named "not wrong password.zip", is no password failure. Without a password, any of the
// engine's password lines means encrypted content. With one, only the engine's certain report is
// a wrong password: a ZIP entry's own password check failed. Its guesses (encrypted data that did
// not decode, an encrypted list of names that did not open) come as well from damage, which the
// engine cannot tell from a wrong key, so the person hears both. Anything else is left to the
// general explanation.
[[noreturn]] void throwFailure(int exitStatus, std::string standardError, std::string_view archive,
                               std::string_view standardOutput, bool passwordGiven) {
    using Statement = EngineReport::Statement;
    const EngineReport report(standardError, archive);
    const bool doubted = report.says(Statement::entryPasswordDoubted) ||
                         report.says(Statement::archivePasswordDoubted);
    const bool wrong = report.says(Statement::entryPasswordWrong);
    using Reason = ArchiveEngineError::Reason;
    if ((doubted || wrong) && !passwordGiven) {
        throw ArchiveEngineError(Reason::passwordNeeded, std::string(passwordProtectedMessage));
    }
    if (doubted) {
        throw ArchiveEngineError(Reason::wrongPasswordOrDamaged,
                                 std::string(wrongPasswordOrDamagedMessage));
    }
    if (wrong) {
        throw ArchiveEngineError(Reason::wrongPassword, std::string(wrongPasswordMessage));
    }
    const std::string_view tail = standardOutput.substr(
        standardOutput.size() - std::min(standardOutput.size(), outputTailBytes));
    throw EngineRunFailure(exitStatus, std::move(standardError), UnicodeText::decodeLossy(tail),
                           std::string(archive));
}

// A stream one child writes and this process passes on to another child's standard input, or
// drops, showing every chunk to an observer on the way. Nothing of it is kept.
class StreamRelay {
public:
    StreamRelay(Pipe& source, Pipe* sink, const ArchiveProcessRunner::StreamObserver& observe)
        : source_(source.read), sink_(sink != nullptr ? &sink->write : nullptr), observe_(observe) {}

    // The descriptor to wait on and what for; -1 when the relay waits for nothing now.
    pollfd request() const {
        if (pending_.size() > sent_ && sink_ != nullptr && *sink_) {
            return {sink_->get(), POLLOUT, 0};
        }
        if (source_ && pending_.size() == sent_) {
            return {source_.get(), POLLIN, 0};
        }
        return {-1, 0, 0};
    }

    // Moves what can move now without blocking. `sourceEnded`: the writer has exited, so a
    // source with nothing in it is at its end (a descendant holding it open is never waited for).
    // False when the stream passed its limit.
    bool advance(std::vector<char>& buffer, bool sourceEnded) {
        while (true) {
            if (pending_.size() > sent_) {
                if (!send()) {
                    return true;
                }
                continue;
            }
            if (!source_) {
                closeSink();
                return true;
            }
            const ssize_t count = ::read(source_.get(), buffer.data(), buffer.size());
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno != EAGAIN) {
                    throwErrno("read from child");
                }
                if (sourceEnded) {
                    source_.reset();
                    continue;
                }
                return true;
            }
            if (count == 0) {
                source_.reset();
                continue;
            }
            const std::string_view chunk(buffer.data(), static_cast<std::size_t>(count));
            byteCount_ += chunk.size();
            if (byteCount_ > static_cast<std::uint64_t>(ArchiveLimits::outputFileBytes)) {
                exceeded_ = true;
                source_.reset();
                closeSink();
                return false;
            }
            if (observe_) {
                observe_(chunk);
            }
            if (sink_ != nullptr && *sink_) {
                pending_.assign(chunk);
                sent_ = 0;
            }
        }
    }

    bool exceeded() const { return exceeded_; }

private:
    // False when the sink is full for now.
    bool send() {
        // A reader that has gone would raise SIGPIPE in this process: it is held back and taken
        // away before it could be delivered, and the write fails with EPIPE instead.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        sigset_t previous;
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
        const ssize_t count = ::write(sink_->get(), pending_.data() + sent_, pending_.size() - sent_);
        const int error = errno;
        if (count < 0 && error == EPIPE) {
            const timespec now{0, 0};
            while (::sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (count >= 0) {
            sent_ += static_cast<std::size_t>(count);
            return true;
        }
        if (error == EINTR) {
            return true;
        }
        if (error == EAGAIN) {
            return false;
        }
        if (error != EPIPE) {
            platform::throwError(error, "write to child");
        }
        // The reader is gone (it failed, and says why): the writer gets nothing more.
        closeSink();
        source_.reset();
        return true;
    }

    void closeSink() {
        pending_.clear();
        sent_ = 0;
        if (sink_ != nullptr) {
            sink_->reset();
        }
    }

    FileDescriptor& source_;
    FileDescriptor* sink_;
    const ArchiveProcessRunner::StreamObserver& observe_;
    std::string pending_;
    std::size_t sent_ = 0;
    std::uint64_t byteCount_ = 0;
    bool exceeded_ = false;
};

// Hears a percentage one child printed (by its place among the run's children).
using PercentageHandler = std::function<void(std::size_t child, int percent)>;

// The watch over one run's children: reads the pipes this process keeps as they fill, moves a
// relayed stream along, reports percentages, and carries out a stop (SIGTERM, then SIGKILL a
// second later). Ends when every child has exited: what they wrote by then is read, and nothing
// that a descendant might still hold a pipe open for is waited for.
class Supervision {
public:
    // One stream this process reads and keeps (or refuses past its limit).
    struct Reading {
        FileDescriptor* pipe;
        LimitedProcessOutput* collector;
        bool reportsProgress;
        std::size_t child = 0; // whose percentages it carries
    };

    // With `stopOnFailure`, the first child that ends badly stops the others: children that
    // work side by side fail as one.
    Supervision(std::vector<ChildProcess*> children, std::vector<Reading> readings, int wake,
                PercentageHandler percentage, StreamRelay* relay = nullptr,
                bool stopOnFailure = false)
        : children_(std::move(children)), exited_(children_.size(), false),
          readings_(std::move(readings)), relay_(relay), wake_(wake),
          percentage_(std::move(percentage)), stopOnFailure_(stopOnFailure),
          buffer_(readChunkSize) {}

    void untilExit() {
        while (std::find(exited_.begin(), exited_.end(), false) != exited_.end()) {
            waitForEvents();
        }
        // Every child is gone: take what they left in the pipes, without waiting for more.
        for (Reading& reading : readings_) {
            drain(reading);
            reading.pipe->reset();
        }
    }

    // The stream passed its limit; the children were stopped for it.
    bool relayExceeded() const { return relay_ != nullptr && relay_->exceeded(); }

    // With stopOnFailure: the child whose failure stopped the others, if one did.
    std::optional<std::size_t> firstFailure() const { return firstFailure_; }

private:
    enum class StopState {
        none,
        terminating, // SIGTERM sent; SIGKILL follows at killDeadline_
        killed,
    };

    void waitForEvents() {
        std::vector<pollfd> fds;
        const auto watch = [&fds](pollfd request) {
            if (request.fd < 0) {
                return -1;
            }
            fds.push_back(request);
            return static_cast<int>(fds.size() - 1);
        };
        std::vector<int> readingIndices;
        for (const Reading& reading : readings_) {
            readingIndices.push_back(watch({reading.pipe->get(), POLLIN, 0}));
        }
        const int relayIndex = relay_ != nullptr ? watch(relay_->request()) : -1;
        std::vector<int> childIndices;
        for (std::size_t index = 0; index < children_.size(); ++index) {
            childIndices.push_back(exited_[index] ? -1 : watch({children_[index]->pidfd(), POLLIN, 0}));
        }
        const int wakeIndex = watch({wake_, POLLIN, 0});

        if (::poll(fds.data(), fds.size(), timeoutMilliseconds()) < 0) {
            if (errno == EINTR) {
                return;
            }
            throwErrno("poll");
        }
        if (fds[static_cast<std::size_t>(wakeIndex)].revents != 0) {
            std::uint64_t ignored = 0;
            [[maybe_unused]] const ssize_t read = ::read(wake_, &ignored, sizeof ignored);
            // cancel() has already sent SIGTERM; the forced stop follows from here.
            beginStop(false);
        }
        for (std::size_t index = 0; index < readings_.size(); ++index) {
            if (readingIndices[index] >= 0 &&
                fds[static_cast<std::size_t>(readingIndices[index])].revents != 0) {
                drain(readings_[index]);
            }
        }
        for (std::size_t index = 0; index < children_.size(); ++index) {
            if (childIndices[index] >= 0 &&
                fds[static_cast<std::size_t>(childIndices[index])].revents != 0) {
                exited_[index] = true;
                // Only a failure of its own: a child ended by a stop already under way fails for
                // the reason of that stop.
                if (stopOnFailure_ && stopState_ == StopState::none &&
                    children_[index]->endedBadly()) {
                    firstFailure_ = index;
                    beginStop(true);
                }
            }
        }
        // The relay's writer is the first child; once it has exited, an empty source is ended.
        if (relay_ != nullptr &&
            (relayIndex < 0 || fds[static_cast<std::size_t>(relayIndex)].revents != 0 ||
             exited_.front())) {
            if (!relay_->advance(buffer_, exited_.front())) {
                beginStop(true);
            }
        }
        if (stopState_ == StopState::terminating && Clock::now() >= killDeadline_) {
            signalRunning(SIGKILL);
            stopState_ = StopState::killed;
        }
    }

    int timeoutMilliseconds() const {
        if (stopState_ != StopState::terminating) {
            return -1;
        }
        const auto remaining =
            std::chrono::ceil<std::chrono::milliseconds>(killDeadline_ - Clock::now());
        return static_cast<int>(std::max<std::int64_t>(0, remaining.count()));
    }

    void signalRunning(int signal) {
        for (std::size_t index = 0; index < children_.size(); ++index) {
            if (!exited_[index]) {
                children_[index]->signal(signal);
            }
        }
    }

    void beginStop(bool sendTerminate) {
        if (stopState_ != StopState::none) {
            return;
        }
        if (sendTerminate) {
            signalRunning(SIGTERM);
        }
        stopState_ = StopState::terminating;
        killDeadline_ = Clock::now() + killDelay;
    }

    // Reads what the pipe holds now. A refused chunk stops the children, while reading goes on
    // so that none of them ever blocks on a full pipe.
    void drain(Reading& reading) {
        FileDescriptor& pipe = *reading.pipe;
        while (pipe) {
            const ssize_t count = ::read(pipe.get(), buffer_.data(), buffer_.size());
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
            const std::string_view chunk(buffer_.data(), static_cast<std::size_t>(count));
            if (!reading.collector->append(chunk)) {
                beginStop(true);
            }
            if (reading.reportsProgress) {
                report(reading.child, chunk);
            }
        }
    }

    void report(std::size_t child, std::string_view chunk) const {
        if (!percentage_ || !UnicodeText::isValidUtf8(chunk)) {
            return;
        }
        if (const std::optional<int> percent = ArchiveProcessRunner::percentage(chunk)) {
            percentage_(child, *percent);
        }
    }

    std::vector<ChildProcess*> children_;
    std::vector<bool> exited_;
    std::vector<Reading> readings_;
    StreamRelay* relay_;
    int wake_;
    PercentageHandler percentage_;
    bool stopOnFailure_;
    std::optional<std::size_t> firstFailure_;
    std::vector<char> buffer_;
    StopState stopState_ = StopState::none;
    Clock::time_point killDeadline_;
};

// A percentage of the engine as the operation reports it.
ArchiveProgress engineProgress(double fraction) {
    return ArchiveProgress{fraction, std::string(ArchiveProcessRunner::progressMessage),
                           ArchiveProgress::Kind::engine};
}

} // namespace

// Publishes the running child to cancel() for exactly as long as it may be signalled.
class RunningChildRegistration {
public:
    RunningChildRegistration(ArchiveProcessRunner& runner, std::vector<int> pidfds, int wakeFd)
        : runner_(runner) {
        runner_.processFds_ = std::move(pidfds);
        runner_.wakeFd_ = wakeFd;
    }
    RunningChildRegistration(const RunningChildRegistration&) = delete;
    RunningChildRegistration& operator=(const RunningChildRegistration&) = delete;
    ~RunningChildRegistration() { clear(); }

    void clear() {
        std::lock_guard guard(runner_.lock_);
        runner_.processFds_.clear();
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
    return runChildren({{executable, arguments, directory}}, {1}, progress, outputFile);
}

std::string ArchiveProcessRunner::run(const ChildCommand& command, const ProgressHandler& progress,
                                      const std::optional<std::filesystem::path>& outputFile) {
    return runChildren({command}, {1}, progress, outputFile);
}

std::string ArchiveProcessRunner::runStream(const ChildCommand& producer,
                                            const std::optional<ChildCommand>& consumer,
                                            const StreamObserver& observe) {
    token_.throwIfCancelled();

    Pipe stream = makePipe();
    ::fcntl(stream.write.get(), F_SETPIPE_SZ, static_cast<int>(readChunkSize));
    Pipe producerError = makePipe();
    std::optional<Pipe> feed;
    std::optional<Pipe> consumerOutput;
    std::optional<Pipe> consumerError;
    if (consumer) {
        feed = makePipe(true);
        ::fcntl(feed->write.get(), F_SETPIPE_SZ, static_cast<int>(readChunkSize));
        consumerOutput = makePipe();
        consumerError = makePipe();
    }
    LimitedProcessOutput producerErrorData(ArchiveLimits::standardErrorBytes, std::nullopt);
    LimitedProcessOutput outputData(ArchiveLimits::standardOutputBytes, std::nullopt);
    LimitedProcessOutput consumerErrorData(ArchiveLimits::standardErrorBytes, std::nullopt);
    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        throwErrno("eventfd");
    }

    std::unique_ptr<ChildProcess> writer;
    std::unique_ptr<ChildProcess> reader;
    std::optional<RunningChildRegistration> registration;
    {
        std::lock_guard guard(lock_);
        token_.throwIfCancelled();
        const std::optional<Pipe> input = secretInput(secret_.get());
        writer = spawnChild(producer, input ? &*input : nullptr, stream, producerError);
        if (consumer) {
            reader = spawnChild(*consumer, &*feed, *consumerOutput, *consumerError);
            registration.emplace(*this, std::vector<int>{writer->pidfd(), reader->pidfd()},
                                 wake.get());
        } else {
            registration.emplace(*this, std::vector<int>{writer->pidfd()}, wake.get());
        }
    }
    stream.write.reset();
    producerError.write.reset();
    std::vector<ChildProcess*> children{writer.get()};
    std::vector<Supervision::Reading> readings{{&producerError.read, &producerErrorData, false}};
    if (consumer) {
        feed->read.reset();
        consumerOutput->write.reset();
        consumerError->write.reset();
        children.push_back(reader.get());
        readings.push_back({&consumerOutput->read, &outputData, false});
        readings.push_back({&consumerError->read, &consumerErrorData, false});
    }

    StreamRelay relay(stream, consumer ? &*feed : nullptr, observe);
    Supervision supervision(std::move(children), std::move(readings), wake.get(), nullptr, &relay);
    supervision.untilExit();
    registration->clear();
    const int writerStatus = exitStatusOf(writer->reap());
    const int readerStatus = reader ? exitStatusOf(reader->reap()) : 0;

    token_.throwIfCancelled();
    producerErrorData.finish();
    outputData.finish();
    consumerErrorData.finish();
    if (supervision.relayExceeded()) {
        refuse(outputLimitMessage);
    }
    // A writer ended by a reader that gave up (SIGPIPE) failed for the reader's reason.
    constexpr int endedByClosedPipe = 128 + SIGPIPE;
    if (writerStatus != 0 && !(readerStatus != 0 && writerStatus == endedByClosedPipe)) {
        throwFailure(writerStatus, producerErrorData.takeData(), archiveOperand(producer), "",
                     secret_ != nullptr);
    }
    if (readerStatus != 0) {
        throwFailure(readerStatus, consumerErrorData.takeData(), archiveOperand(*consumer),
                     outputData.data(), false);
    }
    return outputData.takeData();
}

void ArchiveProcessRunner::runTogether(const std::vector<ChildCommand>& commands,
                                       const std::vector<std::uint64_t>& shares,
                                       const ProgressHandler& progress) {
    runChildren(commands, shares, progress, std::nullopt);
}

std::string ArchiveProcessRunner::runChildren(
    const std::vector<ChildCommand>& commands, const std::vector<std::uint64_t>& shares,
    const ProgressHandler& progress, const std::optional<std::filesystem::path>& outputFile) {
    token_.throwIfCancelled();

    // One child's pipes and what it printed; kept in place, as the supervision points at them.
    struct Child {
        explicit Child(const std::optional<std::filesystem::path>& outputFile)
            : outputData(outputFile ? ArchiveLimits::outputFileBytes
                                    : ArchiveLimits::standardOutputBytes,
                         outputFile) {
            // A larger pipe lets a decoded stream move in fewer, larger chunks; best effort.
            ::fcntl(output.write.get(), F_SETPIPE_SZ, static_cast<int>(readChunkSize));
        }
        Pipe output = makePipe();
        Pipe error = makePipe();
        LimitedProcessOutput outputData;
        LimitedProcessOutput errorData{ArchiveLimits::standardErrorBytes, std::nullopt};
        std::unique_ptr<ChildProcess> process;
    };
    std::deque<Child> children;
    for (std::size_t index = 0; index < commands.size(); ++index) {
        children.emplace_back(outputFile);
    }
    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        throwErrno("eventfd");
    }

    std::optional<RunningChildRegistration> registration;
    {
        std::lock_guard guard(lock_);
        token_.throwIfCancelled();
        std::vector<int> pidfds;
        for (std::size_t index = 0; index < commands.size(); ++index) {
            Child& child = children[index];
            const std::optional<Pipe> input = secretInput(secret_.get());
            child.process = spawnChild(commands[index], input ? &*input : nullptr, child.output,
                                       child.error);
            pidfds.push_back(child.process->pidfd());
        }
        registration.emplace(*this, std::move(pidfds), wake.get());
    }
    std::vector<ChildProcess*> processes;
    std::vector<Supervision::Reading> readings;
    for (std::size_t index = 0; index < children.size(); ++index) {
        Child& child = children[index];
        child.output.write.reset();
        child.error.write.reset();
        processes.push_back(child.process.get());
        readings.push_back({&child.output.read, &child.outputData, true, index});
        readings.push_back({&child.error.read, &child.errorData, false, index});
    }

    // One fraction for the whole run: each child's percentage counts for its share.
    std::vector<int> percents(children.size(), 0);
    const double total = std::accumulate(shares.begin(), shares.end(), 0.0);
    double reported = -1;
    PercentageHandler percentage;
    if (progress && total > 0) {
        percentage = [&](std::size_t child, int percent) {
            percents[child] = percent;
            double done = 0;
            for (std::size_t index = 0; index < percents.size() && index < shares.size(); ++index) {
                done += static_cast<double>(shares[index]) * percents[index];
            }
            done /= 100 * total;
            if (done != reported) {
                reported = done;
                progress(engineProgress(done));
            }
        };
    }
    Supervision supervision(std::move(processes), std::move(readings), wake.get(),
                            std::move(percentage), nullptr, true);
    supervision.untilExit();
    registration->clear();
    std::vector<int> statuses;
    for (Child& child : children) {
        statuses.push_back(exitStatusOf(child.process->reap()));
    }

    token_.throwIfCancelled();
    for (Child& child : children) {
        child.outputData.finish();
        child.errorData.finish();
    }
    // The child that failed first says why; the others were only stopped for it.
    std::optional<std::size_t> failed = supervision.firstFailure();
    for (std::size_t index = 0; !failed && index < statuses.size(); ++index) {
        if (statuses[index] != 0) {
            failed = index;
        }
    }
    if (failed) {
        Child& child = children[*failed];
        throwFailure(statuses[*failed], child.errorData.takeData(),
                     archiveOperand(commands[*failed]), child.outputData.data(),
                     secret_ != nullptr);
    }
    return children.size() == 1 ? children.front().outputData.takeData() : std::string();
}

void ArchiveProcessRunner::cancel() {
    std::lock_guard guard(lock_);
    token_.cancel();
    for (const int pidfd : processFds_) {
        pidfdSignal(pidfd, SIGTERM);
    }
    if (!processFds_.empty()) {
        writeEvent(wakeFd_);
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
