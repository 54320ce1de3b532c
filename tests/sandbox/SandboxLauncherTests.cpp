/*
 * Drives a sandbox launcher as a child process and checks what a probe program may and may not do
 * when confined by a profile built the way the engine builds it. run() forks, execs an absolute
 * path with stdin on /dev/null, drains stdout and stderr through poll until both pipes close, then
 * reaps the child. The fixture wraps run() to put the launcher and its -p profile in front of the
 * probe, and gives each test a fresh canonical temp root holding a writable subfolder. TearDown
 * removes that root and every /tmp name handed out by inSystemTemp. The last test calls
 * parseProfile directly to check that its decoding reverses escapeLikeEngine.
 */
#include "sandbox/SandboxProfile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Executable paths supplied by the build as compile definitions; run() needs them absolute because
// execv does no PATH search.
const std::string kLauncher = CORVID_TEST_SANDBOX_EXEC;
const std::string kProbe = CORVID_TEST_SANDBOX_PROBE;
const std::string kSevenZip = CORVID_TEST_7ZZ;

// The probe exits 0 when its operation worked and 1 when it was refused; 125 and 127 are the
// launcher's own refusal and can't-execute codes, as the usage tests expect.
constexpr int kProbeSucceeded = 0;
constexpr int kProbeRefused = 1;
constexpr int kLauncherRefused = 125;
constexpr int kLauncherCannotExecute = 127;

// Written out rather than taken from the launcher's header: this is the text the engine sends,
// and the launcher must keep accepting exactly it.
constexpr std::string_view kFixedProfile =
    "(version 1)(allow default)(deny file-write*)"
    "(deny network*)(allow file-write* (literal \"/dev/null\"))";

// The engine's escaping, in its order: backslash first, so the later escapes stay unambiguous.
std::string escapeLikeEngine(std::string_view path) {
    // Every other byte, tabs included, is copied unchanged. Example: the two characters backslash
    // and n become four characters, backslash backslash n, while a real line feed becomes
    // backslash n, so the two stay distinct in the profile.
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

// Takes text that is already escaped; the malformed-profile test passes raw text here on purpose
// to build broken rules.
std::string writableFolderRule(std::string_view escapedPath) {
    return "(allow file-write* (subpath \"" + std::string(escapedPath) + "\"))";
}

// The folder rule follows the fixed text directly, with no separator, matching what the launcher
// must accept.
std::string profileFor(const fs::path& writableFolder) {
    return std::string(kFixedProfile) +
           writableFolderRule(escapeLikeEngine(writableFolder.string()));
}

// Move-only owner of a descriptor, where -1 means none; move assignment is deleted, so each Fd is
// set once at construction.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    // Setting -1 after closing makes a second reset or the destructor a no-op instead of a double
    // close.
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_;
};

struct RunResult {
    int exitCode = -1; // -1 when the child was killed by a signal
    int killedBy = 0;  // the signal that killed the child, if one did
    std::string out;
    std::string err;
};

// Lets gtest failure messages print the whole result after <<.
std::ostream& operator<<(std::ostream& stream, const RunResult& result) {
    return stream << "exit " << result.exitCode << ", signal " << result.killedBy
                  << ", stdout: " << result.out << ", stderr: " << result.err;
}

// Runs argv[0] (an absolute path) with stdin on /dev/null, collecting stdout and stderr.
RunResult run(const std::vector<std::string>& argv, const fs::path& workingDirectory = {}) {
    // The pointers refer into argv's strings, which outlive the execv call; execv needs the
    // trailing nullptr.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // Converted before fork so the child does not allocate.
    const std::string directory = workingDirectory.string();

    int outPipe[2];
    int errPipe[2];
    // O_CLOEXEC keeps these descriptors out of the exec'd program; it gets the pipes only through
    // dup2, whose copy clears the flag. Each end is wrapped at once so an early return closes it,
    // and such a return yields the default RunResult with exitCode -1.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return {};
    }
    Fd outRead(outPipe[0]);
    Fd outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return {};
    }
    Fd errRead(errPipe[0]);
    Fd errWrite(errPipe[1]);
    // If this open fails it holds -1, dup2 then fails in the child and the child exits 126.
    const Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));

    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return {};
    }
    // Exit code 126 marks a failure in this setup or in execv, distinct from the launcher's 125
    // and 127.
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        if (::dup2(devNull.get(), STDIN_FILENO) < 0 || ::dup2(outWrite.get(), STDOUT_FILENO) < 0 ||
            ::dup2(errWrite.get(), STDERR_FILENO) < 0 ||
            (!directory.empty() && ::chdir(directory.c_str()) != 0)) {
            ::_exit(126);
        }
        ::execv(args[0], args.data());
        ::_exit(126);
    }
    // The parent must drop its write ends, or read would never see end of file while the child
    // runs.
    outWrite.reset();
    errWrite.reset();

    RunResult result;
    // Polling both pipes together means a child that fills one pipe while the parent waits on the
    // other cannot stall both.
    pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            ADD_FAILURE() << "poll: " << std::strerror(errno);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A descriptor set to -1 marks a finished stream; poll ignores negative descriptors
            // and reports no events for them.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }

    int status = 0;
    // EINTR is retried; any other error returns the collected output with exitCode still -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            return result;
        }
    }
    // Example: a child killed by SIGSYS gives exitCode -1 and killedBy SIGSYS, while a normal exit
    // with 1 gives exitCode 1 and killedBy 0.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.killedBy = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

void writeFile(const fs::path& path, std::string_view content) {
    std::ofstream stream(path, std::ios::binary);
    stream << content;
    // A failed ASSERT here returns only from this helper; the calling test keeps running.
    ASSERT_TRUE(stream.good()) << path;
}

// A file that cannot be opened reads as an empty string, so the content checks fail on a missing
// file without throwing.
std::string readFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

// Present at all, counting a dangling symlink.
bool isPresent(const fs::path& path) {
    std::error_code error;
    // symlink_status does not follow the link, and the error_code overload makes an unreachable
    // path count as absent instead of throwing.
    return fs::exists(fs::symlink_status(path, error));
}

// A refusal must be a single line from the launcher and nothing from the program.
void expectRefusedWithoutRunning(const RunResult& result, int expectedExit) {
    // Empty stdout shows the probe never ran, and exactly one newline, at the end, means a single
    // prefixed line on stderr.
    EXPECT_EQ(result.exitCode, expectedExit) << result;
    EXPECT_EQ(result.out, "") << "the program started: " << result;
    EXPECT_TRUE(result.err.starts_with("corvid-sandbox-exec: ")) << result;
    EXPECT_TRUE(result.err.ends_with("\n")) << result;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result;
}

class SandboxLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place; canonical resolves any symlinks in the temp path
        // so the folder named in profiles is the resolved one.
        std::string pattern = (fs::temp_directory_path() / "corvid-sandbox-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        root_ = fs::canonical(pattern);
        writable_ = root_ / "writable";
        fs::create_directory(writable_);
    }

    // Errors are ignored, and the /tmp names are removed separately because they are not under
    // root_.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        for (const fs::path& path : outsideTempPaths_) {
            fs::remove_all(path, ignored);
        }
    }

    // A name directly in /tmp, unique to this test, removed again in TearDown.
    fs::path inSystemTemp(std::string_view suffix) {
        // Reuses root_'s random suffix for uniqueness; for a root named corvid-sandbox-Ab12Cd and
        // suffix -new it gives /tmp/corvid-sandbox-Ab12Cd-new. The name is recorded for cleanup
        // even if never created, and root_ must already be set by SetUp.
        fs::path path = fs::path("/tmp") / (root_.filename().string() + std::string(suffix));
        outsideTempPaths_.push_back(path);
        return path;
    }

    static RunResult confined(const std::string& profile, std::vector<std::string> program) {
        // The argv becomes launcher, -p, the whole profile as one argument, then the program and
        // its arguments.
        program.insert(program.begin(), {kLauncher, "-p", profile});
        return run(program);
    }

    RunResult probe(std::vector<std::string> args) const {
        // Uses the standard profile whose only writable folder is writable_.
        return probeWithProfile(profileFor(writable_), std::move(args));
    }

    static RunResult probeWithProfile(const std::string& profile, std::vector<std::string> args) {
        args.insert(args.begin(), kProbe);
        return confined(profile, std::move(args));
    }

    // Runs the same probe with no launcher, as a baseline showing the operation works at all.
    static RunResult probeUnconfined(std::vector<std::string> args) {
        args.insert(args.begin(), kProbe);
        return run(args);
    }

    fs::path root_;
    fs::path writable_;
    std::vector<fs::path> outsideTempPaths_;
};

TEST_F(SandboxLauncherTest, CanWriteInsideWritableFolder) {
    // The steps run in order and each depends on the ones before it; together they undo
    // everything, so writable_ must end empty. The two /dev/null writes rely on the fixed
    // profile's literal rule.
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
    // ASSERT stops at the first failing step, since later steps would only fail because of it.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.front() + " " + step.back());
        const RunResult result = probe(step);
        ASSERT_EQ(result.exitCode, kProbeSucceeded) << result;
    }
    EXPECT_TRUE(fs::is_empty(writable_));
}

TEST_F(SandboxLauncherTest, CannotWriteOutsideWritableFolder) {
    // Runs twice, once under root_ and once directly in /tmp. escapeLink is a symlink inside the
    // writable folder pointing at the outside file, so writing through it must be refused even
    // though the path names the writable folder.
    const fs::path escapeLink = writable_ / "escape";
    for (const bool inSystemTempFolder : {false, true}) {
        const fs::path existing =
            inSystemTempFolder ? inSystemTemp("-existing") : root_ / "existing";
        const fs::path fresh = inSystemTempFolder ? inSystemTemp("-new") : root_ / "new";
        writeFile(existing, "keep");
        // Drops the link left by the first pass so create_symlink can make it again.
        fs::remove(escapeLink);
        fs::create_symlink(existing, escapeLink);

        const std::string e = existing.string();
        const std::string f = fresh.string();
        const std::string w = writable_.string();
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
            EXPECT_EQ(result.exitCode, kProbeRefused) << result;
            // After every attempt, none of the outside effects may have happened, whatever exit
            // code the probe gave.
            EXPECT_EQ(readFile(existing), "keep");
            EXPECT_FALSE(isPresent(fresh));
            EXPECT_FALSE(isPresent(writable_ / "moved-in"));
            EXPECT_FALSE(isPresent(writable_ / "linked-in"));
        }
    }
}

TEST_F(SandboxLauncherTest, CannotWriteAnywhereWithoutWritableFolder) {
    // The fixed text alone has no folder rule, so creating is refused even inside writable_, while
    // /dev/null stays writable.
    const std::string profile(kFixedProfile);
    const fs::path inSystemTempFolder = inSystemTemp("-new");
    for (const fs::path& target : {writable_ / "new", root_ / "new", inSystemTempFolder}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(probeWithProfile(profile, {"create", target.string()}).exitCode, kProbeRefused);
        EXPECT_EQ(probeWithProfile(profile, {"mkdir", target.string()}).exitCode, kProbeRefused);
        EXPECT_FALSE(isPresent(target));
    }
    EXPECT_EQ(probeWithProfile(profile, {"write", "/dev/null"}).exitCode, kProbeSucceeded);
}

TEST_F(SandboxLauncherTest, CannotOpenSocketsUseIoUringOrSignalOutside) {
    // The zeroed address leaves port 0, so bind picks a free loopback port and getsockname reads
    // it back; the listener gives connect-tcp something to reach when unconfined.
    const Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(listener.get(), 0) << std::strerror(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 16), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    const std::vector<std::vector<std::string>> attempts = {
        {"connect-tcp", port}, {"socket-udp"}, {"socket-tcp6"}, {"socket-unix"},
        {"socket-netlink"},    {"socketpair"}, {"io-uring"},    {"signal-parent"},
    };
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt.front());
        // Only meaningful if the same attempt works without the launcher.
        const RunResult unconfined = probeUnconfined(attempt);
        // EXPECT rather than ASSERT, so the confined run is still checked when the baseline fails.
        EXPECT_EQ(unconfined.exitCode, kProbeSucceeded) << unconfined;
        const RunResult result = probe(attempt);
        EXPECT_EQ(result.exitCode, kProbeRefused) << result;
    }
}

TEST_F(SandboxLauncherTest, CannotReachSocketsThroughThe32BitEntry) {
#if defined(__x86_64__)
    const RunResult unconfined = probeUnconfined({"socketcall-int80"});
    // The test is skipped unless the unconfined probe survives and prints the errno text it is
    // checked for here.
    if (unconfined.killedBy != 0 || unconfined.err.find("errno 14") == std::string::npos) {
        GTEST_SKIP() << "this kernel has no 32-bit entry to attack: " << unconfined;
    }
    // Calls under another architecture's convention are not filtered by number at all: the
    // process is killed.
    const RunResult result = probe({"socketcall-int80"});
    EXPECT_EQ(result.killedBy, SIGSYS) << result;
#else
    GTEST_SKIP() << "the 32-bit entry exists only on x86-64";
#endif
}

TEST_F(SandboxLauncherTest, EscapedQuoteBackslashAndNewlineNameTheRightFolder) {
    // odd holds a literal backslash followed by n as well as real line feed and carriage return
    // characters.
    const fs::path odd = root_ / "odd \"quoted\" back\\slash\\n new\nline cr\r end";
    // Decoded wrongly, the profile would name one of these instead.
    const fs::path decoy = root_ / "odd \"quoted\" back\\slash\n new\nline cr\r end";
    fs::create_directory(odd);
    fs::create_directory(decoy);

    const std::string profile = profileFor(odd);
    // The rule must admit the exact folder and refuse its look-alike.
    EXPECT_EQ(probeWithProfile(profile, {"create", (odd / "inside").string()}).exitCode,
              kProbeSucceeded);
    EXPECT_TRUE(isPresent(odd / "inside"));
    EXPECT_EQ(probeWithProfile(profile, {"create", (decoy / "inside").string()}).exitCode,
              kProbeRefused);
    EXPECT_FALSE(isPresent(decoy / "inside"));
}

TEST_F(SandboxLauncherTest, MalformedProfileIsRefusedBeforeTheProgramRuns) {
    const std::string base(kFixedProfile);
    const std::string w = writable_.string();
    const std::string rule = writableFolderRule(escapeLikeEngine(w));
    writeFile(root_ / "a-file", "");
    // Real folders with these names exist, so the unescaped cases can only be refused for their
    // escaping, not for a missing folder.
    fs::create_directory(root_ / "quote\"d");
    fs::create_directory(root_ / "line\nfeed");
    std::string changedDeny = base;
    // 18 is the length of "(deny file-write*)"; the replacement is padded with a space to the same
    // 18 characters, so only the rule's meaning changes.
    changedDeny.replace(changedDeny.find("(deny file-write*)"), 18, "(deny file-read*) ");

    // Each profile differs from an accepted one by a single defect, and every one must give the
    // launcher's 125 with one stderr line.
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
    };
    for (const auto& [label, profile] : profiles) {
        SCOPED_TRACE(label);
        // The probe would create marker if it ran, so its absence confirms nothing was started.
        const RunResult result = probeWithProfile(profile, {"create", w + "/marker"});
        expectRefusedWithoutRunning(result, kLauncherRefused);
        EXPECT_FALSE(isPresent(writable_ / "marker"));
    }
}

TEST_F(SandboxLauncherTest, BadUsageIsRefusedBeforeTheProgramRuns) {
    const std::string profile = profileFor(writable_);
    const std::string marker = (writable_ / "marker").string();
    // Running from the probe's own folder makes the bare probeName resolve to the real probe, so
    // only a launcher that refuses relative programs passes.
    const fs::path probeFolder = fs::path(kProbe).parent_path();
    const std::string probeName = fs::path(kProbe).filename().string();

    struct Usage {
        std::string label;
        std::vector<std::string> args;
        int exitCode;
    };
    // Only the last case reaches exec, so it alone expects 127; the others are refused while
    // parsing arguments.
    const std::vector<Usage> usages = {
        {"no arguments", {}, kLauncherRefused},
        {"no -p", {kProbe, "create", marker}, kLauncherRefused},
        {"no program", {"-p", profile}, kLauncherRefused},
        {"other option", {"-f", profile, kProbe, "create", marker}, kLauncherRefused},
        {"profile glued to -p", {"-p" + profile, kProbe, "create", marker}, kLauncherRefused},
        {"option terminator", {"--", "-p", profile, kProbe, "create", marker}, kLauncherRefused},
        // Resolves to the real probe from the working directory, yet must not be searched for.
        {"relative program", {"-p", profile, probeName, "create", marker}, kLauncherRefused},
        {"program that does not exist",
         {"-p", profile, (root_ / "no-such-program").string()},
         kLauncherCannotExecute},
    };
    for (const Usage& usage : usages) {
        SCOPED_TRACE(usage.label);
        std::vector<std::string> argv = usage.args;
        argv.insert(argv.begin(), kLauncher);
        // Every run also checks that marker was never created.
        expectRefusedWithoutRunning(run(argv, probeFolder), usage.exitCode);
        EXPECT_FALSE(isPresent(marker));
    }
}

TEST_F(SandboxLauncherTest, SevenZipListsAndExtractsButCannotExtractOutside) {
    const fs::path input = root_ / "input";
    fs::create_directory(input);
    writeFile(input / "hello.txt", "hello from marlet\n");
    const std::string archive = (root_ / "sample.zip").string();
    // Built unconfined from inside input, so the archive stores the entry as plain hello.txt.
    ASSERT_EQ(run({kSevenZip, "a", "-tzip", archive, "hello.txt"}, input).exitCode, 0);

    const std::string profile = profileFor(writable_);
    // Listing only reads, so it must work under the profile; -slt prints the "Path = " lines
    // checked below.
    const RunResult listed = confined(profile, {kSevenZip, "l", "-slt", archive});
    EXPECT_EQ(listed.exitCode, 0) << listed;
    EXPECT_NE(listed.out.find("Path = hello.txt"), std::string::npos) << listed;

    const RunResult extracted =
        confined(profile, {kSevenZip, "x", "-o" + (writable_ / "out").string(), archive});
    EXPECT_EQ(extracted.exitCode, 0) << extracted;
    EXPECT_EQ(readFile(writable_ / "out" / "hello.txt"), "hello from marlet\n");

    // Extracting into root_/out lies outside the writable folder, so it must fail and leave no out
    // folder behind.
    const RunResult escaped =
        confined(profile, {kSevenZip, "x", "-o" + (root_ / "out").string(), archive});
    EXPECT_NE(escaped.exitCode, 0) << escaped;
    EXPECT_FALSE(isPresent(root_ / "out"));
}

TEST(SandboxProfileParser, DecodesExactlyTheEngineEscapes) {
    using corvid::sandbox::parseProfile;
    // The fixed text with no folder rule parses to no writable folder.
    EXPECT_EQ(parseProfile(kFixedProfile).writableFolder, std::nullopt);
    // Each literal is copied into a std::string; the last path ends in a backslash, whose escape
    // sits right before the closing quote.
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
            std::string(kFixedProfile) + writableFolderRule(escapeLikeEngine(path));
        // The decoded folder must equal the original path byte for byte.
        EXPECT_EQ(parseProfile(profile).writableFolder, path);
    }
}

} // namespace
