/*
 * Runs the sandbox launcher as a real child process, confining either a probe program or the 7zz
 * archiver with profiles built here, and judges each run by its exit code or signal, its output
 * and what it left on disk. The helpers build profile text with the engine's escaping. They fork
 * and execv children with pipes or a fresh pseudoterminal as standard streams, drain that output
 * and then collect the wait status. Each fixture test gets a new canonical temporary root holding
 * a writable folder, and TearDown removes it together with any names it reserved directly in /tmp.
 * Most checks first run the same probe action without the launcher, so that a refusal under
 * confinement can be credited to the profile. The final parser tests call parseProfile and
 * profileText directly on text made by the same rule builders.
 */
#include "core/FileDescriptor.hpp"
#include "sandbox/SandboxProfile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using corvid::FileDescriptor;
using namespace std::chrono_literals;

// Program paths come from build definitions, and run and runOnTerminal start them with execv,
// which does no PATH search.
const std::string launcherPath = CORVID_TEST_SANDBOX_EXEC;
const std::string probePath = CORVID_TEST_SANDBOX_PROBE;
const std::string sevenZipPath = CORVID_TEST_7ZZ;
const std::string stracePath = CORVID_TEST_STRACE; // empty when strace is not installed

// Exit codes compared by the tests: the probe's 0 and 1 for an action that worked or was refused,
// and the launcher's own 125 and 127. Any other value, such as the 126 that run's children use
// when they cannot set up or exec, fails those comparisons.
constexpr int probeSucceeded = 0;
constexpr int probeRefused = 1;
constexpr int launcherRefused = 125;
constexpr int launcherCannotExecute = 127;

// Written out rather than taken from the launcher's header: this is the text the engine sends,
// and the launcher must keep accepting exactly it.
constexpr std::string_view fixedProfile =
    "(version 1)(allow default)(deny file-read*)(deny file-write*)(deny network*)"
    "(allow file-read* (subpath \"/usr\"))(allow file-read* (subpath \"/bin\"))"
    "(allow file-read* (subpath \"/sbin\"))(allow file-read* (subpath \"/lib\"))"
    "(allow file-read* (subpath \"/lib32\"))(allow file-read* (subpath \"/lib64\"))"
    "(allow file-read* (literal \"/etc/ld.so.cache\"))"
    "(allow file-read* (literal \"/etc/localtime\"))"
    "(allow file-read* (literal \"/sys/devices/system/cpu/possible\"))"
    "(allow file-read* (literal \"/sys/devices/system/cpu/online\"))"
    "(allow file-read* (literal \"/dev/null\"))(allow file-read* (literal \"/dev/urandom\"))"
    "(allow file-write* (literal \"/dev/null\"))";

// The engine's escaping, in its order: backslash first, so the later escapes stay unambiguous.
std::string escapeLikeEngine(std::string_view path) {
    std::string escaped;
    for (const char c : path) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '"':
            escaped += "\\\"";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            escaped.push_back(c);
        }
    }
    return escaped;
}

// Takes a path that is already escaped and adds no escaping of its own. The malformed-profile test
// depends on this, passing raw quotes, line feeds and stray backslashes to build texts the
// launcher must refuse.
std::string writableFolderRule(std::string_view escapedPath) {
    return "(allow file-write* (subpath \"" + std::string(escapedPath) + "\"))";
}

// A literal rule grants reading one exact path. Like the other builders, it expects its argument
// to be escaped already.
std::string readableFileRule(std::string_view escapedPath) {
    return "(allow file-read* (literal \"" + std::string(escapedPath) + "\"))";
}

// A file the engine holds open: its path, then "DEV:INO".
std::string heldFileRule(std::string_view escapedPath, std::string_view identity) {
    // The identity is pasted in as given, with no check. This lets tests build empty, half,
    // padded, signed and oversized identities alongside real ones.
    return "(allow file-read* (held-file \"" + std::string(escapedPath) + "\" \"" +
           std::string(identity) + "\"))";
}

// The "DEV:INO" of what `path` names now.
std::string identityOf(const fs::path& path) {
    // Uses lstat, so a symlink yields the link's own device and inode rather than its target's.
    // For example, st_dev 2049 and st_ino 131 give "2049:131". A path that cannot be examined
    // yields "0:0".
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return "0:0";
    }
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// A subpath rule grants reading a folder and everything beneath it.
std::string readableFolderRule(std::string_view escapedPath) {
    return "(allow file-read* (subpath \"" + std::string(escapedPath) + "\"))";
}

// A profile that lets the program read `readableFiles` and `readableFolders` besides the system's
// files, and write into `writableFolder`.
std::string profileFor(const fs::path& writableFolder,
                       const std::vector<fs::path>& readableFiles = {},
                       const std::vector<fs::path>& readableFolders = {}) {
    // Rules are appended in a fixed order: the fixed text, then readable files, then readable
    // folders, then the writable folder last. The parser refuses a readable rule placed after the
    // folder rule, so this order has to hold. The same path passed twice would also be refused.
    std::string profile(fixedProfile);
    for (const fs::path& file : readableFiles) {
        profile += readableFileRule(escapeLikeEngine(file.string()));
    }
    for (const fs::path& folder : readableFolders) {
        profile += readableFolderRule(escapeLikeEngine(folder.string()));
    }
    return profile + writableFolderRule(escapeLikeEngine(writableFolder.string()));
}

// The defaults are also what run and runOnTerminal return when they cannot start a child. An
// expected exit of 0 or 1 therefore fails instead of passing by accident.
struct RunResult {
    int exitCode = -1; // -1 when the child was killed by a signal
    int killedBy = 0;  // the signal that killed the child, if one did
    std::string out;
    std::string err;
};

// Lets a whole run, with both exit fields and both streams, be streamed into a gtest failure
// message.
std::ostream& operator<<(std::ostream& stream, const RunResult& result) {
    return stream << "exit " << result.exitCode << ", signal " << result.killedBy
                  << ", stdout: " << result.out << ", stderr: " << result.err;
}

// The pointers aim into the strings of `argv`, so they stay valid only while that vector lives
// unchanged. execv needs the trailing null. It is built before fork so the child only uses memory
// prepared in advance.
std::vector<char*> pointers(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    return args;
}

// The two ends of one pipe. The parent drops `write` after forking, so that reading `read` ends
// once every child-side copy is closed.
struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

// O_CLOEXEC keeps both ends out of programs that are exec'd. A child gets one only as the stream
// it was dup2'd onto, because dup2 clears that flag on the new descriptor. On failure it records a
// non-fatal test failure and returns nothing.
std::optional<Pipe> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return std::nullopt;
    }
    return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

// Reads each source until its writers are gone (end of file, or EIO from a pseudoterminal whose
// other side is closed).
void readToEnd(const std::vector<std::pair<const FileDescriptor*, std::string*>>& sources) {
    // Polls every source together so a child blocked writing one stream cannot stall the drain of
    // the other. A finished source is set to -1, which poll ignores, and the wait has no timeout.
    std::vector<pollfd> fds;
    for (const auto& source : sources) {
        fds.push_back({source.first->get(), POLLIN, 0});
    }
    // Counts the sources not yet finished. The loop ends when this reaches zero.
    std::size_t open = fds.size();
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            ADD_FAILURE() << "poll: " << std::strerror(errno);
            return;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Skips sources already finished and those with nothing to report in this round.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            // At most one chunk is read per ready source per round, so no source can crowd out
            // another.
            const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                sources[i].second->append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

// Blocks until `pid` ends, retrying on EINTR. A normal exit fills exitCode and leaves killedBy at
// 0, while a signal death leaves exitCode at -1. If waitpid fails, `result` is left unchanged.
void waitForExit(pid_t pid, RunResult& result) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            return;
        }
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.killedBy = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Runs argv[0] (an absolute path) with stdin on /dev/null, collecting stdout and stderr.
RunResult run(const std::vector<std::string>& argv, const fs::path& workingDirectory = {}) {
    // Everything the child needs (argument pointers, directory string, pipes, /dev/null) is
    // prepared before fork. After the fork the child only calls dup2, chdir, execv and _exit.
    std::vector<char*> args = pointers(argv);
    const std::string directory = workingDirectory.string();

    std::optional<Pipe> out = makePipe();
    std::optional<Pipe> err = makePipe();
    if (!out || !err) {
        // Returns the default result, with exit -1, when either pipe could not be made.
        return {};
    }
    // Not checked here: if the open fails, the child's dup2 of -1 fails and it exits with 126.
    const FileDescriptor devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));

    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return {};
    }
    // The child exits with 126 on any setup or exec failure. That code differs from the launcher's
    // 125 and 127, so a harness failure is never mistaken for a refusal.
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        if (::dup2(devNull.get(), STDIN_FILENO) < 0 ||
            ::dup2(out->write.get(), STDOUT_FILENO) < 0 ||
            ::dup2(err->write.get(), STDERR_FILENO) < 0 ||
            (!directory.empty() && ::chdir(directory.c_str()) != 0)) {
            ::_exit(126);
        }
        ::execv(args[0], args.data());
        ::_exit(126);
    }
    // The parent must give up its write ends. Otherwise readToEnd would never see end of file,
    // because the parent would still count as a writer.
    out->write.reset();
    err->write.reset();

    RunResult result;
    // Output is drained before waiting. A child that fills a pipe blocks until it is read, so
    // waiting first could hang.
    readToEnd({{&out->read, &result.out}, {&err->read, &result.err}});
    waitForExit(pid, result);
    return result;
}

// Runs argv[0] the way a shell would: in a session of its own, with a fresh pseudoterminal as its
// controlling terminal and on all three standard streams. Everything it writes to the terminal
// ends up in `out`.
RunResult runOnTerminal(const std::vector<std::string>& argv) {
    std::vector<char*> args = pointers(argv);
    // This is the master side. O_NOCTTY keeps the test process from taking it as its own
    // controlling terminal.
    const FileDescriptor terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    char name[128];
    if (!terminal || ::grantpt(terminal.get()) != 0 || ::unlockpt(terminal.get()) != 0 ||
        ::ptsname_r(terminal.get(), name, sizeof name) != 0) {
        ADD_FAILURE() << "cannot open a pseudoterminal: " << std::strerror(errno);
        return {};
    }
    // The slave is opened in the parent so the child inherits it already open, ready for TIOCSCTTY
    // and dup2.
    FileDescriptor program(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!program) {
        ADD_FAILURE() << "open " << name << ": " << std::strerror(errno);
        return {};
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return {};
    }
    // The order matters. setsid leaves the child leading a new session with no controlling
    // terminal, and TIOCSCTTY only attaches a terminal to such a session leader. The slave then
    // becomes stdin, stdout and stderr.
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        if (::setsid() < 0 || ::ioctl(program.get(), TIOCSCTTY, 0) != 0 ||
            ::dup2(program.get(), STDIN_FILENO) < 0 || ::dup2(program.get(), STDOUT_FILENO) < 0 ||
            ::dup2(program.get(), STDERR_FILENO) < 0) {
            ::_exit(126);
        }
        ::execv(args[0], args.data());
        ::_exit(126);
    }
    // Dropping the parent's slave copy means that, once the child and its descendants close
    // theirs, reading the master fails with EIO and readToEnd stops.
    program.reset();

    RunResult result;
    // Both output streams pass through the one terminal, so everything lands in `out` as the line
    // discipline delivers it and `err` stays empty. The tests therefore search the output rather
    // than compare it whole.
    readToEnd({{&terminal, &result.out}});
    waitForExit(pid, result);
    return result;
}

// ASSERT_TRUE returns only from this helper. The test is marked failed, but the caller keeps
// running.
void writeFile(const fs::path& path, std::string_view content) {
    std::ofstream stream(path, std::ios::binary);
    stream << content;
    ASSERT_TRUE(stream.good()) << path;
}

// A file that cannot be opened reads as an empty string. Callers rely on this: a missing
// legacy_tiocsti setting does not start with "0", and a stolen.zip that was never written holds no
// text.
std::string readFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

// Present at all, counting a dangling symlink.
bool isPresent(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The Landlock ABI version of the running kernel, 0 without Landlock.
int landlockAbi() {
    // Asks landlock_create_ruleset for its version only, passing a null attribute and size 0. Any
    // result below 1, including -1 when the call is unknown or Landlock is unavailable, is
    // reported as 0.
    constexpr long sysLandlockCreateRuleset = 444;
    constexpr unsigned int createRulesetVersion = 1U << 0;
    const long version = ::syscall(sysLandlockCreateRuleset, nullptr, 0U, createRulesetVersion);
    return version < 1 ? 0 : static_cast<int>(version);
}

// While it lives, orphaned descendants are handed to this process rather than to init, so that a
// test can wait for a grandchild whose parent it killed and see how it ended.
class ChildSubreaper {
public:
    // `active_` records whether the kernel accepted the request. Tests assert active() before
    // relying on adoption, because without it an orphaned grandchild would go to init and could
    // not be waited for.
    ChildSubreaper() : active_(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0) {}
    // Not copyable, so the cleanup in the destructor runs once per successful request.
    ChildSubreaper(const ChildSubreaper&) = delete;
    ChildSubreaper& operator=(const ChildSubreaper&) = delete;
    // Only a request that took effect is undone. The WNOHANG loop reaps adopted descendants that
    // have already ended without waiting for the rest.
    ~ChildSubreaper() {
        if (active_) {
            // Collect the descendants that were handed over, then stop taking them.
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
        }
    }
    bool active() const { return active_; }

private:
    // Fixed at construction: true only if PR_SET_CHILD_SUBREAPER was set.
    bool active_;
};

// The wait status of `pid` once it has ended, or nothing if it is still running after `timeout`.
std::optional<int> waitAtMost(pid_t pid, std::chrono::milliseconds timeout) {
    // Polls with WNOHANG every 10 ms until the deadline. A status comes back only once, because
    // that call also reaps the process. It works only for children of this process, including ones
    // adopted through ChildSubreaper.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        const pid_t result = ::waitpid(pid, &status, WNOHANG);
        // A zero result means the process is still running, so it falls through to the deadline
        // check.
        if (result == pid) {
            return status;
        }
        // A failure such as ECHILD, which means `pid` is not a child here, ends the wait with
        // nothing.
        if (result < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid " << pid << ": " << std::strerror(errno);
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(10ms);
    }
}

// Waits in blocking mode after SIGKILL, so the process is reaped before the test moves on. Any
// wait error other than EINTR, such as the process not being a child, ends the loop without a
// report.
void killAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Reads from `fd` until a whole line starting with `prefix` has arrived; returns the rest of that
// line, or nothing if `timeout` passes first or the writers are gone.
std::optional<std::string> readLineStartingWith(const FileDescriptor& fd, std::string_view prefix,
                                                std::chrono::milliseconds timeout) {
    // Rescans everything received so far on each round and looks only at complete lines, so a line
    // split across reads is found once its newline arrives. For example, "x\nprobe pid: 42\n" with
    // the prefix "probe pid: " yields "42".
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string text;
    while (true) {
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                break;
            }
            const std::string_view line = std::string_view(text).substr(start, end - start);
            if (line.starts_with(prefix)) {
                return std::string(line.substr(prefix.size()));
            }
            start = end + 1;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left is recomputed every round, so repeated reads cannot stretch the total wait
        // past `timeout`.
        if (left <= 0ms) {
            return std::nullopt;
        }
        pollfd pfd{fd.get(), POLLIN, 0};
        // A timeout (0) or a poll error ends the search. Only an interrupted wait goes round
        // again.
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        char buffer[512];
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        // A zero read means every writer has closed, so no such line can still arrive.
        if (count == 0 || (count < 0 && errno != EINTR)) {
            return std::nullopt;
        }
        if (count > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
        }
    }
}

// A refusal must be a single line from the launcher and nothing from the program.
void expectRefusedWithoutRunning(const RunResult& result, int expectedExit) {
    // stdout must be empty and stderr must hold exactly one newline, at its end, after the
    // launcher's prefix. Any output from the program, or a second line, fails the check.
    EXPECT_EQ(result.exitCode, expectedExit) << result;
    EXPECT_EQ(result.out, "") << "the program started: " << result;
    EXPECT_TRUE(result.err.starts_with("corvid-sandbox-exec: ")) << result;
    EXPECT_TRUE(result.err.ends_with("\n")) << result;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result;
}

class SandboxLauncherTest : public ::testing::Test {
protected:
    // mkdtemp gives each test its own fresh folder. canonical resolves any links in the temp path,
    // and the launcher refuses paths that are links, so every profile path built from `root_` must
    // be resolved.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "corvid-sandbox-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        root_ = fs::canonical(pattern);
        // The one folder that default profiles let the program write.
        writable_ = root_ / "writable";
        fs::create_directory(writable_);
    }

    // Errors are ignored, so a partly built test still cleans up whatever exists, including the
    // names reserved in /tmp.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        for (const fs::path& path : outsideTempPaths_) {
            fs::remove_all(path, ignored);
        }
    }

    // A name directly in /tmp, unique to this test, removed again in TearDown.
    fs::path inSystemTemp(std::string_view suffix) {
        // Reuses the root's unique name. For example, root /tmp/corvid-sandbox-Ab12Cd with suffix
        // "-new" gives /tmp/corvid-sandbox-Ab12Cd-new. The path is only recorded for removal, not
        // created. It is built under /tmp directly because temp_directory_path need not be /tmp.
        fs::path path = fs::path("/tmp") / (root_.filename().string() + std::string(suffix));
        outsideTempPaths_.push_back(path);
        return path;
    }

    // Produces `launcher -p profile program...`. program[0] must be an absolute path, because run
    // uses execv.
    static RunResult confined(const std::string& profile, std::vector<std::string> program) {
        program.insert(program.begin(), {launcherPath, "-p", profile});
        return run(program);
    }

    RunResult probe(std::vector<std::string> args) const {
        // The default profile: system files readable, only `writable_` writable, nothing else
        // named.
        return probeWithProfile(profileFor(writable_), std::move(args));
    }

    // Prepends the probe's path to `args`, which start with the probe's action name.
    static RunResult probeWithProfile(const std::string& profile, std::vector<std::string> args) {
        args.insert(args.begin(), probePath);
        return confined(profile, std::move(args));
    }

    // The same probe action with no launcher. The tests use it as the baseline that must succeed.
    static RunResult probeUnconfined(std::vector<std::string> args) {
        args.insert(args.begin(), probePath);
        return run(args);
    }

    // The probe on a terminal of its own (see runOnTerminal), confined or not.
    RunResult probeOnTerminal(std::vector<std::string> args, bool confine) const {
        // When `confine` is set, the launcher goes in front, so the terminal belongs to the
        // launcher and the probe inherits it.
        args.insert(args.begin(), probePath);
        if (confine) {
            args.insert(args.begin(), {launcherPath, "-p", profileFor(writable_)});
        }
        return runOnTerminal(args);
    }

    // Canonical path of this test's temporary folder.
    fs::path root_;
    fs::path writable_;
    // Names directly in /tmp handed out by inSystemTemp, removed in TearDown.
    std::vector<fs::path> outsideTempPaths_;
};

// The steps run in order and build on each other: the rename needs the file, the link needs the
// moved file. ASSERT therefore stops at the first failure. The last two steps write /dev/null
// through the fixed profile's rule.
TEST_F(SandboxLauncherTest, CanWriteInsideWritableFolder) {
    const std::string w = writable_.string();
    const std::vector<std::vector<std::string>> steps = {
        {"create", w + "/file"},
        {"write", w + "/file"},
        {"truncate", w + "/file"},
        {"rename", w + "/file", w + "/renamed"},
        {"mkdir", w + "/folder"},
        {"rename", w + "/renamed", w + "/folder/moved"},
        {"link", w + "/folder/moved", w + "/hardlink"},
        {"symlink", "folder/moved", w + "/symlink"},
        {"mkfifo", w + "/fifo"},
        {"remove", w + "/fifo"},
        {"remove", w + "/symlink"},
        {"remove", w + "/hardlink"},
        {"remove", w + "/folder/moved"},
        {"rmdir", w + "/folder"},
        {"write", "/dev/null"},
        {"open-truncate", "/dev/null"},
    };
    for (const auto& step : steps) {
        // Traces the action together with its last argument, which is the target for every step.
        SCOPED_TRACE(step.front() + " " + step.back());
        const RunResult result = probe(step);
        ASSERT_EQ(result.exitCode, probeSucceeded) << result;
    }
    // Each entry created was removed again, so any leftover means some step did less than it
    // reported.
    EXPECT_TRUE(fs::is_empty(writable_));
}

// Runs twice: once with targets beside the writable folder and once directly in /tmp. `escapeLink`
// sits inside the writable folder but points at the outside file, so writing through it must still
// be refused.
TEST_F(SandboxLauncherTest, CannotWriteOutsideWritableFolder) {
    const fs::path escapeLink = writable_ / "escape";
    for (const bool inSystemTempFolder : {false, true}) {
        const fs::path existing =
            inSystemTempFolder ? inSystemTemp("-existing") : root_ / "existing";
        const fs::path fresh = inSystemTempFolder ? inSystemTemp("-new") : root_ / "new";
        writeFile(existing, "keep");
        // create_symlink fails if the name already exists, so the link from the previous round is
        // removed first.
        fs::remove(escapeLink);
        fs::create_symlink(existing, escapeLink);

        const std::string e = existing.string();
        const std::string f = fresh.string();
        const std::string w = writable_.string();
        // Each attempt names either the existing file or a fresh name outside, some trying to pull
        // the file into the writable folder by rename or hard link.
        const std::vector<std::vector<std::string>> attacks = {
            {"create", f},
            {"write", e},
            {"truncate", e},
            {"open-truncate", e},
            {"rename", e, f},
            {"rename", e, w + "/moved-in"},
            {"remove", e},
            {"link", e, f},
            {"link", e, w + "/linked-in"},
            {"mkdir", f},
            {"mkfifo", f},
            {"symlink", e, f},
            {"write", escapeLink.string()},
            {"truncate", escapeLink.string()},
        };
        for (const auto& attack : attacks) {
            SCOPED_TRACE(attack.front() + " " + attack.back());
            const RunResult result = probe(attack);
            EXPECT_EQ(result.exitCode, probeRefused) << result;
            // Checked after every attempt, so a partial success (file changed, fresh name created,
            // something moved or linked in) is pinned to the attempt that caused it.
            EXPECT_EQ(readFile(existing), "keep");
            EXPECT_FALSE(isPresent(fresh));
            EXPECT_FALSE(isPresent(writable_ / "moved-in"));
            EXPECT_FALSE(isPresent(writable_ / "linked-in"));
        }
    }
}

// The fixed text alone grants no writable folder, so creating fails even inside `writable_`.
// /dev/null stays writable through the fixed text's own rule.
TEST_F(SandboxLauncherTest, CannotWriteAnywhereWithoutWritableFolder) {
    const std::string profile(fixedProfile);
    const fs::path inSystemTempFolder = inSystemTemp("-new");
    for (const fs::path& target : {writable_ / "new", root_ / "new", inSystemTempFolder}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(probeWithProfile(profile, {"create", target.string()}).exitCode, probeRefused);
        EXPECT_EQ(probeWithProfile(profile, {"mkdir", target.string()}).exitCode, probeRefused);
        EXPECT_FALSE(isPresent(target));
    }
    EXPECT_EQ(probeWithProfile(profile, {"write", "/dev/null"}).exitCode, probeSucceeded);
}

TEST_F(SandboxLauncherTest, CannotReadOrRunWhatTheProfileDoesNotName) {
    // What a taken-over engine would go for: a private key, the folder around the archive it was
    // given and another archive beside it, the system's accounts, other processes' command lines,
    // and a program it wrote itself.
    const fs::path archive = root_ / "opened.zip";
    // Has the same kind of content as the granted archive, so refusing it depends only on its path
    // not being named.
    const fs::path sibling = root_ / "other.zip";
    const fs::path key = root_ / "id_ed25519";
    const fs::path given = root_ / "given";
    writeFile(archive, "PK opened");
    writeFile(sibling, "PK other");
    writeFile(key, "private");
    // Owner-only permissions still let the unconfined probe read the key, which every attempt
    // needs as its baseline.
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(given);
    writeFile(given / "inside.txt", "inside");
    // A program the test places in the writable folder. Listing that folder is allowed, but
    // running something from it must be refused.
    fs::copy_file("/usr/bin/true", writable_ / "true");
    // Grants only the archive as a file and `given` as a folder, beyond the system's paths and
    // `writable_`.
    const std::string profile = profileFor(writable_, {archive}, {given});

    struct Attempt {
        std::string action;
        fs::path path;
        int confinedExit;
    };
    // The granted paths, including system files the fixed text names, must keep working.
    // Everything else must be refused even though the unconfined probe reaches it.
    const std::vector<Attempt> attempts = {
        {"read", archive, probeSucceeded},
        {"list", given, probeSucceeded},
        {"read", given / "inside.txt", probeSucceeded},
        {"list", writable_, probeSucceeded},
        {"read", "/etc/ld.so.cache", probeSucceeded},
        {"read", "/dev/urandom", probeSucceeded},
        {"list", "/usr/lib", probeSucceeded},
        {"exec", "/usr/bin/true", probeSucceeded},
        {"read", key, probeRefused},
        {"read", sibling, probeRefused},
        {"list", root_, probeRefused},
        {"list", "/tmp", probeRefused},
        {"read", "/etc/passwd", probeRefused},
        {"list", "/etc", probeRefused},
        {"read", "/proc/1/cmdline", probeRefused},
        {"exec", writable_ / "true", probeRefused},
    };
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.action + " " + attempt.path.string());
        // Only meaningful if the same attempt works without the launcher.
        const RunResult unconfined = probeUnconfined({attempt.action, attempt.path.string()});
        EXPECT_EQ(unconfined.exitCode, probeSucceeded) << unconfined;
        // The same probe action under the launcher, judged against the exit this attempt expects.
        const RunResult result = probeWithProfile(profile, {attempt.action, attempt.path.string()});
        EXPECT_EQ(result.exitCode, attempt.confinedExit) << result;
    }
}

TEST_F(SandboxLauncherTest, CannotOpenSocketsUseIoUringOrSignalOutside) {
    // A live loopback listener gives connect-tcp a reachable target, so refusal under the launcher
    // is not mistaken for a closed port.
    const FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(listener.get(), 0) << std::strerror(errno);
    // The zeroed port asks the kernel for any free port, which getsockname reports after bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 16), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    // Covers TCP to the listener, other socket families, a socket pair, io_uring and signalling
    // the parent. Every one must work unconfined and be refused confined.
    const std::vector<std::vector<std::string>> attempts = {
        {"connect-tcp", port}, {"socket-udp"}, {"socket-tcp6"}, {"socket-unix"},
        {"socket-netlink"},    {"socketpair"}, {"io-uring"},    {"signal-parent"},
    };
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt.front());
        // Only meaningful if the same attempt works without the launcher.
        const RunResult unconfined = probeUnconfined(attempt);
        EXPECT_EQ(unconfined.exitCode, probeSucceeded) << unconfined;
        const RunResult result = probe(attempt);
        EXPECT_EQ(result.exitCode, probeRefused) << result;
    }
}

TEST_F(SandboxLauncherTest, CannotStartProcessesButCanStartThreads) {
    struct Attempt {
        std::string action;
        int confinedExit;
    };
    // Every way of starting a new process must be refused while threads still work. fork-syscall
    // is only listed where the platform defines a fork system call.
    const std::vector<Attempt> attempts = {
        {"fork", probeRefused}, // the C library's fork, a clone without CLONE_THREAD
#if defined(SYS_fork)
        {"fork-syscall", probeRefused},
#endif
        {"vfork", probeRefused},
        {"clone-process", probeRefused},
        {"spawn", probeRefused}, // what system() and popen() do
        // Counted as refused only when answered with ENOSYS, so the C library falls back to clone.
        {"clone3", probeRefused},
        {"thread", probeSucceeded},
    };
    // Each action is run unconfined first, so a platform that cannot perform it fails here instead
    // of passing as a refusal.
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.action);
        const RunResult unconfined = probeUnconfined({attempt.action});
        EXPECT_EQ(unconfined.exitCode, probeSucceeded) << unconfined;
        const RunResult result = probe({attempt.action});
        EXPECT_EQ(result.exitCode, attempt.confinedExit) << result;
    }
}

TEST_F(SandboxLauncherTest, CannotPushInputIntoItsTerminal) {
    // Without CAP_SYS_ADMIN, a kernel built without legacy TIOCSTI refuses it by itself; the
    // filter's refusal could then not be told apart.
    const bool kernelRefusesTiocsti =
        ::geteuid() != 0 && readFile("/proc/sys/dev/tty/legacy_tiocsti").starts_with("0");
    // TIOCLINUX is always tried. The TIOCSTI attempts are added only when the kernel would not
    // refuse them by itself. A root user counts as able to use TIOCSTI regardless of the setting.
    std::vector<std::string> attempts = {"tioclinux"};
    if (!kernelRefusesTiocsti) {
        attempts.insert(attempts.end(), {"tiocsti", "tiocsti-high-bits"});
    }
    for (const std::string& attempt : attempts) {
        SCOPED_TRACE(attempt);
        const RunResult unconfined = probeOnTerminal({attempt}, false);
        EXPECT_EQ(unconfined.exitCode, probeSucceeded) << unconfined;
        const RunResult result = probeOnTerminal({attempt}, true);
        EXPECT_EQ(result.exitCode, probeRefused) << result;
    }
    // The skip comes after the loop, so the TIOCLINUX result still counts when the TIOCSTI checks
    // are left out.
    if (kernelRefusesTiocsti) {
        GTEST_SKIP() << "TIOCSTI not checked: this kernel allows it only with CAP_SYS_ADMIN "
                        "(dev.tty.legacy_tiocsti = 0)";
    }
}

TEST_F(SandboxLauncherTest, CannotDriveDevicesItOpensButKeepsItsTerminal) {
    // The terminal it was started on was opened before the launcher confined itself, so it stays
    // usable: 7zz asks it for its size.
    const RunResult inherited = probeOnTerminal({"terminal-size"}, true);
    // Checked before the ABI test, so this part also runs on kernels that end up skipping the
    // rest.
    EXPECT_EQ(inherited.exitCode, probeSucceeded) << inherited;

    // With an ABI below 5 the test skips, since reopened devices could not be held back by
    // Landlock.
    const int abi = landlockAbi();
    if (abi < 5) {
        GTEST_SKIP() << "Landlock ABI " << abi
                     << " cannot restrict ioctl on devices; that needs ABI 5";
    }
    // The same terminal opened anew, and a new pseudoterminal.
    for (const std::string device : {"/dev/tty", "/dev/ptmx"}) {
        SCOPED_TRACE(device);
        // Each device is first opened unconfined and asked for its size on the probe's own
        // terminal, which must work.
        const RunResult unconfined = probeOnTerminal({"open-terminal-size", device}, false);
        EXPECT_EQ(unconfined.exitCode, probeSucceeded) << unconfined;
        const RunResult result = probeOnTerminal({"open-terminal-size", device}, true);
        EXPECT_EQ(result.exitCode, probeRefused) << result;
    }
}

TEST_F(SandboxLauncherTest, ProgramIsKilledWhenTheLaunchersParentDies) {
    // Left alone, the probe writes its marker once the delay is over.
    const fs::path control = writable_ / "control";
    // A 200 ms delay is short enough to wait out. It shows the probe creates its marker when left
    // alone, so a missing marker later means it was stopped.
    const RunResult finished = probe({"sleep-then-create", "200", control.string()});
    ASSERT_EQ(finished.exitCode, probeSucceeded) << finished;
    ASSERT_TRUE(isPresent(control));

    // Adoption must be in place before the launcher's parent is killed, so the orphaned probe
    // becomes this process's child and waitAtMost can read its status.
    const ChildSubreaper subreaper;
    ASSERT_TRUE(subreaper.active()) << std::strerror(errno);
    std::optional<Pipe> out = makePipe();
    ASSERT_TRUE(out);
    const fs::path marker = writable_ / "marker";
    // The 3000 ms delay leaves time to read the pid and kill the parent before the marker would be
    // written.
    const std::vector<std::string> argv = {
        launcherPath,        "-p",   profileFor(writable_), probePath,
        "sleep-then-create", "3000", marker.string()};
    std::vector<char*> args = pointers(argv);

    // This process stands in for the launcher's parent. It forks the launcher with stdout on the
    // pipe and then pauses until killed, so the test decides exactly when the parent dies.
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0) << std::strerror(errno);
    if (parent == 0) {
        // The launcher's parent: starts it, then waits to be killed. Async-signal-safe calls only.
        const pid_t launcher = ::fork();
        if (launcher == 0) {
            if (::dup2(out->write.get(), STDOUT_FILENO) >= 0) {
                ::execv(args[0], args.data());
            }
            ::_exit(126);
        }
        while (true) {
            ::pause();
        }
    }
    // The test keeps only the read end, so readLineStartingWith sees end of file if the launcher
    // and probe close stdout early.
    out->write.reset();

    // Waits for the line starting "probe pid: " so the test knows which process to watch once its
    // parent is gone.
    const std::optional<std::string> pidText = readLineStartingWith(out->read, "probe pid: ", 10s);
    if (!pidText) {
        killAndReap(parent);
        FAIL() << "the probe did not start";
    }
    const pid_t program = static_cast<pid_t>(std::stol(*pidText));
    // The parent is killed only after the pid is known, so the probe is certainly running at that
    // moment.
    killAndReap(parent);

    // Handed to this process when its parent died; the probe's delay is far longer than this wait
    // would take for a killed process.
    const std::optional<int> status = waitAtMost(program, 10s);
    // A probe still running after the wait is killed and reaped so it cannot outlive the test.
    if (!status) {
        killAndReap(program);
        FAIL() << "the program outlived the launcher's parent";
    }
    // The probe must end by SIGKILL and must not have reached its marker.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "wait status " << *status;
    EXPECT_FALSE(isPresent(marker));
}

TEST_F(SandboxLauncherTest, RefusesWhenItsParentExitsDuringSetUp) {
    // Needs strace, to hold the launcher at one system call while its parent exits.
    if (stracePath.empty()) {
        GTEST_SKIP() << "strace is not installed; it holds the launcher while its parent exits";
    }
    // Skips where tracing is not permitted, rather than failing.
    const RunResult tracing = run({stracePath, "-qq", "-o", "/dev/null", "/bin/true"});
    if (tracing.exitCode != 0) {
        GTEST_SKIP() << "processes cannot be traced here: " << tracing;
    }

    // Once the parent is killed, the held launcher is adopted by this process, which can then wait
    // for it and read its exit status.
    const ChildSubreaper subreaper;
    ASSERT_TRUE(subreaper.active()) << std::strerror(errno);
    std::optional<Pipe> out = makePipe();
    std::optional<Pipe> err = makePipe();
    // Carries the launcher's pid, written as raw bytes by its parent, back to the test.
    std::optional<Pipe> pidPipe = makePipe();
    ASSERT_TRUE(out && err && pidPipe);
    const fs::path marker = writable_ / "marker";
    // With -D the tracer runs elsewhere and the launcher stays the child of the process that
    // started it. The launcher is held on entering its first prctl, the request to die with the
    // parent, after it has recorded its parent and before the request takes effect. A sanitized
    // build's leak check cannot run under a tracer and would replace the exit status.
    const std::vector<std::string> argv = {stracePath,
                                           "-D",
                                           "-qq",
                                           "-o",
                                           "/dev/null",
                                           "-E",
                                           "ASAN_OPTIONS=detect_leaks=0",
                                           "-e",
                                           "trace=prctl",
                                           "-e",
                                           "inject=prctl:delay_enter=3000000:when=1",
                                           launcherPath,
                                           "-p",
                                           profileFor(writable_),
                                           probePath,
                                           "create",
                                           marker.string()};
    // Prepared before fork, so the forked processes only call fork, dup2, execv, write, pause and
    // _exit.
    std::vector<char*> args = pointers(argv);

    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0) << std::strerror(errno);
    if (parent == 0) {
        // The launcher's parent: starts it, says which process it is, then waits to be killed.
        // Async-signal-safe calls only.
        const pid_t launcher = ::fork();
        if (launcher == 0) {
            if (::dup2(out->write.get(), STDOUT_FILENO) >= 0 &&
                ::dup2(err->write.get(), STDERR_FILENO) >= 0) {
                ::execv(args[0], args.data());
            }
            ::_exit(126);
        }
        // Sends the pid as a raw pid_t. A short or failed write makes this process exit with 126,
        // and the test then reports that the launcher was not reported.
        if (::write(pidPipe->write.get(), &launcher, sizeof launcher) != sizeof launcher) {
            ::_exit(126);
        }
        while (true) {
            ::pause();
        }
    }
    // The test drops its write ends. Output then ends once the launcher and the tracer, which hold
    // the remaining copies, are gone.
    out->write.reset();
    err->write.reset();
    pidPipe->write.reset();

    pid_t launcher = -1;
    // A read of fewer bytes than a pid_t means the parent did not report, so it is killed and the
    // test fails.
    if (::read(pidPipe->read.get(), &launcher, sizeof launcher) != sizeof launcher) {
        killAndReap(parent);
        FAIL() << "the launcher's parent did not report it";
    }

    // Held once it runs the launcher and stands at prctl(PR_SET_PDEATHSIG, ...).
    std::ostringstream heldCallText;
    // /proc/PID/syscall begins with the system call number in decimal followed by the arguments in
    // hex. The prefix is "<prctl number> 0x<PR_SET_PDEATHSIG in hex> ", which matches only while
    // the launcher is stopped entering that exact request.
    heldCallText << SYS_prctl << " 0x" << std::hex << PR_SET_PDEATHSIG << ' ';
    const std::string heldCall = heldCallText.str();
    const fs::path process = fs::path("/proc") / std::to_string(launcher);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool held = false;
    // Polls every 5 ms for up to 10 s. The exe link must already be the launcher, so the forked
    // child before exec, or strace itself, cannot match.
    while (!held && std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        held = fs::read_symlink(process / "exe", error) == fs::canonical(launcherPath) &&
               readFile(process / "syscall").starts_with(heldCall);
        if (!held) {
            std::this_thread::sleep_for(5ms);
        }
    }
    // The parent dies while the launcher is held, after it recorded its parent and before the
    // request takes effect. The launcher then has to notice by itself that its parent changed.
    killAndReap(parent);
    // 20 s leaves room beyond the injected 3 s hold. A launcher still running after that is
    // killed, so the assertions below never leave it behind.
    const std::optional<int> status = waitAtMost(launcher, 20s);
    if (!status) {
        killAndReap(launcher);
    }
    // Both asserts come after the cleanup, so a failure here leaves no process running.
    ASSERT_TRUE(held) << "the launcher was never seen held in prctl";
    ASSERT_TRUE(status) << "the launcher did not finish";

    // Filled by hand from the adopted status, since run was not used for this child.
    RunResult result;
    result.exitCode = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    result.killedBy = WIFSIGNALED(*status) ? WTERMSIG(*status) : 0;
    // The tracer keeps copies of both pipes and leaves with the launcher.
    readToEnd({{&out->read, &result.out}, {&err->read, &result.err}});
    // The refusal must look like every other launcher refusal, mention the parent and leave no
    // marker.
    expectRefusedWithoutRunning(result, launcherRefused);
    EXPECT_NE(result.err.find("parent"), std::string::npos) << result;
    EXPECT_FALSE(isPresent(marker));
}

TEST_F(SandboxLauncherTest, CannotReachSocketsThroughThe32BitEntry) {
#if defined(__x86_64__)
    // The unconfined run must not be killed and must mention "errno 14" on stderr. Otherwise the
    // kernel is taken to lack the 32-bit entry and the test skips.
    const RunResult unconfined = probeUnconfined({"socketcall-int80"});
    if (unconfined.killedBy != 0 || unconfined.err.find("errno 14") == std::string::npos) {
        GTEST_SKIP() << "this kernel has no 32-bit entry to attack: " << unconfined;
    }
    // Calls under another architecture's convention are not filtered by number at all: the
    // process is killed.
    const RunResult result = probe({"socketcall-int80"});
    // Under confinement the result is the process killed by SIGSYS, not a refused call with an
    // error code.
    EXPECT_EQ(result.killedBy, SIGSYS) << result;
#else
    GTEST_SKIP() << "the 32-bit entry exists only on x86-64";
#endif
}

// The folder name holds quotes, a backslash, a literal backslash-n pair, a real line feed and a
// carriage return. The decoy differs only where that backslash-n pair is a backslash followed by a
// real line feed instead.
TEST_F(SandboxLauncherTest, EscapedQuoteBackslashAndNewlineNameTheRightFolder) {
    const fs::path odd = root_ / "odd \"quoted\" back\\slash\\n new\nline cr\r end";
    // Decoded wrongly, the profile would name one of these instead.
    const fs::path decoy = root_ / "odd \"quoted\" back\\slash\n new\nline cr\r end";
    fs::create_directory(odd);
    fs::create_directory(decoy);

    // profileFor escapes the odd name the way the engine does, so only correct decoding grants
    // that exact folder.
    const std::string profile = profileFor(odd);
    EXPECT_EQ(probeWithProfile(profile, {"create", (odd / "inside").string()}).exitCode,
              probeSucceeded);
    EXPECT_TRUE(isPresent(odd / "inside"));
    // The decoy must stay unwritable, so confusing the escapes cannot grant its neighbour.
    EXPECT_EQ(probeWithProfile(profile, {"create", (decoy / "inside").string()}).exitCode,
              probeRefused);
    EXPECT_FALSE(isPresent(decoy / "inside"));
}

// Each profile below differs from an acceptable one in a single way. For every one, the launcher
// must refuse before the probe can create its marker.
TEST_F(SandboxLauncherTest, MalformedProfileIsRefusedBeforeTheProgramRuns) {
    const std::string base(fixedProfile);
    const std::string w = writable_.string();
    // A correctly escaped rule for `writable_`, reused as the valid ending of most profiles.
    const std::string rule = writableFolderRule(escapeLikeEngine(w));
    writeFile(root_ / "a-file", "");
    fs::create_directory(root_ / "quote\"d");
    fs::create_directory(root_ / "line\nfeed");
    std::string changedDeny = base;
    // Both "(deny file-write*)" and "(deny file-read*) " are 18 characters. The text keeps its
    // length and differs from the fixed text only in that one rule.
    changedDeny.replace(changedDeny.find("(deny file-write*)"), 18, "(deny file-read*) ");
    const std::string file = root_.string() + "/a-file";
    // A file link and a folder link, so that naming a link in place of the real path can be tried.
    fs::create_symlink(file, root_ / "a-link");
    fs::create_directory_symlink(root_, root_ / "folder-link");
    std::string tooMany = base;
    // The loop runs maximumReadablePaths + 1 times. With a cap of 3, indices 0 through 3 give 4
    // rules, one past the cap. Each named file exists, so only the count is wrong.
    for (std::size_t index = 0; index <= corvid::sandbox::maximumReadablePaths; ++index) {
        const fs::path readable = root_ / ("readable-" + std::to_string(index));
        writeFile(readable, "");
        tooMany += readableFileRule(readable.string());
    }

    // Covers the whole grammar: rule order and count, the fixed text, escapes, absolute and
    // existing paths, the kind of each path, duplicates, the cap and held-file identities. The
    // oversized identity is one more than the largest 64-bit value, and "1:1" stands for an
    // identity the file no longer has.
    const std::vector<std::pair<std::string, std::string>> profiles = {
        {"empty profile", ""},
        {"another rule", base + "(allow network*)"},
        {"another rule after the folder", base + rule + "(allow file-write* (subpath \"/\"))"},
        {"two folders", base + rule + rule},
        {"unknown escape \\t", base + writableFolderRule(w + "\\tx")},
        {"unknown escape \\x", base + writableFolderRule(w + "\\x41")},
        {"lone trailing backslash", base + writableFolderRule(w + "\\")},
        {"trailing space", base + rule + " "},
        {"trailing newline", base + rule + "\n"},
        {"trailing newline without folder", base + "\n"},
        {"leading space", " " + base + rule},
        {"relative folder", base + writableFolderRule("writable")},
        {"empty folder path", base + writableFolderRule("")},
        {"missing folder", base + writableFolderRule(w + "/missing")},
        {"a file instead of a folder", base + writableFolderRule(root_.string() + "/a-file")},
        {"missing closing", base + "(allow file-write* (subpath \"" + w},
        {"closing cut short", base + "(allow file-write* (subpath \"" + w + "\")"},
        {"deny rule changed", changedDeny + rule},
        {"fixed text cut short", base.substr(0, base.size() - 1)},
        {"unescaped quote", base + writableFolderRule(root_.string() + "/quote\"d")},
        {"unescaped line feed", base + writableFolderRule(root_.string() + "/line\nfeed")},
        {"unescaped quote adding a rule",
         base + writableFolderRule(w + "\"))(allow file-write* (subpath \"/")},
        {"the profile from before reads were limited",
         "(version 1)(allow default)(deny file-write*)(deny network*)"
         "(allow file-write* (literal \"/dev/null\"))" +
             rule},
        {"readable rule after the folder", base + rule + readableFileRule(file)},
        {"another kind of read rule", base + "(allow file-read* (regex \"/\"))" + rule},
        {"relative readable path", base + readableFileRule("a-file") + rule},
        {"empty readable path", base + readableFolderRule("") + rule},
        {"missing readable file", base + readableFileRule(root_.string() + "/missing") + rule},
        {"missing readable folder", base + readableFolderRule(root_.string() + "/missing") + rule},
        {"a folder named as a file", base + readableFileRule(root_.string()) + rule},
        {"a file named as a folder", base + readableFolderRule(file) + rule},
        {"a link named as a file", base + readableFileRule(root_.string() + "/a-link") + rule},
        {"a link named as a folder",
         base + readableFolderRule(root_.string() + "/folder-link") + rule},
        {"a device named as a file", base + readableFileRule("/dev/zero") + rule},
        {"the same path twice", base + readableFileRule(file) + readableFileRule(file) + rule},
        {"more readable paths than a run reads", tooMany + rule},
        {"unescaped quote in a readable path",
         base + readableFileRule(root_.string() + "/quote\"d") + rule},
        {"held file without its identity", base + heldFileRule(file, "") + rule},
        {"held file with half an identity", base + heldFileRule(file, "1:") + rule},
        {"held file with a padded identity",
         base + heldFileRule(file, "0" + identityOf(file)) + rule},
        {"held file with a signed identity",
         base + heldFileRule(file, "+" + identityOf(file)) + rule},
        {"held file with an identity past 64 bits",
         base + heldFileRule(file, "1:18446744073709551616") + rule},
        {"held file that is another file by now", base + heldFileRule(file, "1:1") + rule},
        {"held file whose path is a link to it",
         base + heldFileRule(root_.string() + "/a-link", identityOf(file)) + rule},
    };
    // Every profile drives the same create action, so a profile the launcher wrongly accepts shows
    // up as a marker or as output from the probe.
    for (const auto& [label, profile] : profiles) {
        SCOPED_TRACE(label);
        const RunResult result = probeWithProfile(profile, {"create", w + "/marker"});
        expectRefusedWithoutRunning(result, launcherRefused);
        EXPECT_FALSE(isPresent(writable_ / "marker"));
    }
}

TEST_F(SandboxLauncherTest, BadUsageIsRefusedBeforeTheProgramRuns) {
    const std::string profile = profileFor(writable_);
    const std::string marker = (writable_ / "marker").string();
    // Used as the working directory, so the bare program name below would resolve to the real
    // probe if the launcher searched for it.
    const fs::path probeFolder = fs::path(probePath).parent_path();
    const std::string probeName = fs::path(probePath).filename().string();

    struct Usage {
        std::string label;
        std::vector<std::string> args;
        int exitCode;
    };
    // Options must appear exactly as -p then the profile as a separate argument, followed by an
    // absolute program. Anything else is a refusal with 125, and a program that cannot be run
    // gives 127.
    const std::vector<Usage> usages = {
        {"no arguments", {}, launcherRefused},
        {"no -p", {probePath, "create", marker}, launcherRefused},
        {"no program", {"-p", profile}, launcherRefused},
        {"other option", {"-f", profile, probePath, "create", marker}, launcherRefused},
        {"profile glued to -p", {"-p" + profile, probePath, "create", marker}, launcherRefused},
        {"option terminator", {"--", "-p", profile, probePath, "create", marker}, launcherRefused},
        // Resolves to the real probe from the working directory, yet must not be searched for.
        {"relative program", {"-p", profile, probeName, "create", marker}, launcherRefused},
        {"program that does not exist",
         {"-p", profile, (root_ / "no-such-program").string()},
         launcherCannotExecute},
    };
    for (const Usage& usage : usages) {
        SCOPED_TRACE(usage.label);
        std::vector<std::string> argv = usage.args;
        argv.insert(argv.begin(), launcherPath);
        // Runs from the probe's folder and checks that no marker was ever created.
        expectRefusedWithoutRunning(run(argv, probeFolder), usage.exitCode);
        EXPECT_FALSE(isPresent(marker));
    }
}

TEST_F(SandboxLauncherTest, SevenZipListsAndExtractsButCannotExtractOutside) {
    const fs::path input = root_ / "input";
    fs::create_directory(input);
    writeFile(input / "hello.txt", "hello from marlet\n");
    const std::string archive = (root_ / "sample.zip").string();
    // Created unconfined from inside `input`, so the archive stores the bare name hello.txt.
    ASSERT_EQ(run({sevenZipPath, "a", "-tzip", archive, "hello.txt"}, input).exitCode, 0);

    // Only the archive is readable beyond the system's files, and only `writable_` is writable.
    const std::string profile = profileFor(writable_, {archive});
    const RunResult listed = confined(profile, {sevenZipPath, "l", "-slt", archive});
    EXPECT_EQ(listed.exitCode, 0) << listed;
    EXPECT_NE(listed.out.find("Path = hello.txt"), std::string::npos) << listed;

    const RunResult extracted =
        confined(profile, {sevenZipPath, "x", "-o" + (writable_ / "out").string(), archive});
    EXPECT_EQ(extracted.exitCode, 0) << extracted;
    EXPECT_EQ(readFile(writable_ / "out" / "hello.txt"), "hello from marlet\n");

    // Extracting beside the writable folder must fail and create nothing there.
    const RunResult escaped =
        confined(profile, {sevenZipPath, "x", "-o" + (root_ / "out").string(), archive});
    EXPECT_NE(escaped.exitCode, 0) << escaped;
    EXPECT_FALSE(isPresent(root_ / "out"));
}

TEST_F(SandboxLauncherTest, SevenZipReadsOnlyTheArchiveItIsGiven) {
    const fs::path input = root_ / "input";
    fs::create_directory(input);
    writeFile(input / "hello.txt", "hello from marlet\n");
    const std::string archive = (root_ / "sample.zip").string();
    const std::string sibling = (root_ / "sibling.zip").string();
    ASSERT_EQ(run({sevenZipPath, "a", "-tzip", archive, "hello.txt"}, input).exitCode, 0);
    // The sibling is a byte-for-byte copy, so failing to list it depends only on its path.
    fs::copy_file(archive, sibling);

    const std::string profile = profileFor(writable_, {archive});
    const RunResult listed = confined(profile, {sevenZipPath, "l", "-slt", archive});
    EXPECT_EQ(listed.exitCode, 0) << listed;
    const RunResult other = confined(profile, {sevenZipPath, "l", "-slt", sibling});
    EXPECT_NE(other.exitCode, 0) << other;
    EXPECT_EQ(other.out.find("hello.txt"), std::string::npos) << other;

    // Stored uncompressed, a file it could read would show up in the archive as it is.
    const fs::path stolen = writable_ / "stolen.zip";
    // Tries to pack a file the profile does not name into the writable folder. With -mx0 the
    // content would appear verbatim if it had been read. If the archive was never written,
    // readFile returns empty and the check still holds.
    const RunResult packed = confined(profile, {sevenZipPath, "a", "-tzip", "-mx0", stolen.string(),
                                                (input / "hello.txt").string()});
    EXPECT_NE(packed.exitCode, 0) << packed;
    EXPECT_EQ(readFile(stolen).find("hello from marlet"), std::string::npos);
}

TEST_F(SandboxLauncherTest, SevenZipReadsAHeldArchiveOnlyWhileItsPathLeadsToIt) {
    const fs::path input = root_ / "input";
    fs::create_directory(input);
    writeFile(input / "hello.txt", "hello from marlet\n");
    const fs::path archive = root_ / "sample.zip";
    ASSERT_EQ(run({sevenZipPath, "a", "-tzip", archive.string(), "hello.txt"}, input).exitCode, 0);
    // The archive is named through a held-file rule carrying its device and inode as they are now,
    // instead of a plain literal rule.
    const std::string profile =
        std::string(fixedProfile) +
        heldFileRule(escapeLikeEngine(archive.string()), identityOf(archive)) +
        writableFolderRule(escapeLikeEngine(writable_.string()));
    const RunResult listed = confined(profile, {sevenZipPath, "l", "-slt", archive.string()});
    EXPECT_EQ(listed.exitCode, 0) << listed;

    // Another file renamed into its place: same name, same bytes, another inode.
    fs::copy_file(archive, root_ / "incoming.zip");
    // rename replaces the name in one step, so the path now leads to a file with the same bytes
    // but another inode.
    fs::rename(root_ / "incoming.zip", archive);
    const RunResult swapped = confined(profile, {sevenZipPath, "l", "-slt", archive.string()});
    // The launcher must notice the changed identity and refuse before 7zz runs.
    expectRefusedWithoutRunning(swapped, launcherRefused);
    EXPECT_NE(swapped.err.find("no longer the file that was checked"), std::string::npos)
        << swapped;
}

TEST_F(SandboxLauncherTest, SevenZipCreatesArchivesOnSeveralThreads) {
    const fs::path input = root_ / "input";
    fs::create_directory(input);
    std::string text;
    // 200000 lines make several megabytes of text, giving both compression threads real work.
    for (int line = 0; line < 200000; ++line) {
        text += "line " + std::to_string(line) + " of some compressible text\n";
    }
    writeFile(input / "text.txt", text);

    // The input folder is granted through a folder rule, and the archives are written into
    // `writable_`.
    const std::string profile = profileFor(writable_, {}, {input});
    // Both the zip and the 7z formats are created and then tested with two threads each.
    for (const std::string type : {"zip", "7z"}) {
        SCOPED_TRACE(type);
        const std::string archive = (writable_ / ("threads." + type)).string();
        const RunResult created = confined(profile, {sevenZipPath, "a", "-t" + type, "-mmt=2",
                                                     archive, (input / "text.txt").string()});
        EXPECT_EQ(created.exitCode, 0) << created;
        // Tests the archive just written under the same confinement. "Everything is Ok" is the
        // success text searched for.
        const RunResult tested = confined(profile, {sevenZipPath, "t", "-mmt=2", archive});
        EXPECT_EQ(tested.exitCode, 0) << tested;
        EXPECT_NE(tested.out.find("Everything is Ok"), std::string::npos) << tested;
    }
}

TEST_F(SandboxLauncherTest, SevenZipWorksOnATerminal) {
    const fs::path input = root_ / "input";
    fs::create_directory(input);
    writeFile(input / "hello.txt", "hello from marlet\n");
    const std::string archive = (root_ / "sample.zip").string();
    ASSERT_EQ(run({sevenZipPath, "a", "-tzip", archive, "hello.txt"}, input).exitCode, 0);

    // 7zz looks at its streams to decide how to show progress; they are a terminal here.
    const RunResult listed = runOnTerminal(
        {launcherPath, "-p", profileFor(writable_, {archive}), sevenZipPath, "l", "-slt", archive});
    EXPECT_EQ(listed.exitCode, 0) << listed;
    EXPECT_NE(listed.out.find("Path = hello.txt"), std::string::npos) << listed;
}

TEST(SandboxProfileParser, DecodesExactlyTheEngineEscapes) {
    using corvid::sandbox::parseProfile;
    // The fixed text alone parses to an empty result: no readable paths and no writable folder.
    EXPECT_EQ(parseProfile(fixedProfile), corvid::sandbox::ParsedProfile{});
    // Each path goes through engine escaping and must come back byte for byte. The list covers
    // paths ending in a backslash and a literal backslash followed by n.
    for (const std::string path : {
             "/plain/folder",
             "/with \"quotes\"",
             "/back\\slash",
             "/literal backslash-n \\n and backslash-quote \\\"",
             "/line\nfeed and carriage\rreturn",
             "/\\\\\"\"\n\r",
             "/ends in backslash\\",
         }) {
        SCOPED_TRACE(path);
        const std::string profile =
            std::string(fixedProfile) + writableFolderRule(escapeLikeEngine(path));
        // Only the writable rule is present, so the path must come back as the writable folder.
        EXPECT_EQ(parseProfile(profile).writableFolder, path);
        const corvid::sandbox::ParsedProfile readable =
            parseProfile(std::string(fixedProfile) + readableFileRule(escapeLikeEngine(path)) +
                         readableFolderRule(escapeLikeEngine(path + "/folder")));
        using Kind = corvid::sandbox::ReadablePath::Kind;
        // Readable paths come back in the order written, each with its kind, and with no writable
        // folder.
        EXPECT_EQ(readable.readable, (std::vector<corvid::sandbox::ReadablePath>{
                                         {Kind::file, path}, {Kind::folder, path + "/folder"}}));
        EXPECT_EQ(readable.writableFolder, std::nullopt);
    }
}

TEST(SandboxProfileParser, TheEngineWritesWhatTheLauncherReadsBack) {
    using namespace corvid::sandbox;
    // Mixes a non-ASCII path with quotes, a held file whose inode is the largest 64-bit value, a
    // folder with a line feed and a writable folder holding a backslash.
    const ParsedProfile profile{{{ReadablePath::Kind::file, "/home/사용자/\"archive\".zip"},
                                 {ReadablePath::Kind::file, "/srv/shared/t.tar.002",
                                  FileIdentity{0, 18446744073709551615U}},
                                 {ReadablePath::Kind::folder, "/tmp/line\nfeed"}},
                                "/tmp/staging\\folder"};
    const std::string text = profileText(profile.readable, profile.writableFolder);
    // Expected order: the fixed text, then each readable rule in the given order, with the held
    // file as a held-file rule, then the writable folder. The held file's path needs no escaping,
    // so it is passed as it is.
    EXPECT_EQ(text, std::string(fixedProfile) +
                        readableFileRule(escapeLikeEngine("/home/사용자/\"archive\".zip")) +
                        heldFileRule("/srv/shared/t.tar.002", "0:18446744073709551615") +
                        readableFolderRule(escapeLikeEngine("/tmp/line\nfeed")) +
                        writableFolderRule(escapeLikeEngine("/tmp/staging\\folder")));
    // Parsing the generated text must reproduce the exact structure, identity included.
    EXPECT_EQ(parseProfile(text), profile);
}

} // namespace
