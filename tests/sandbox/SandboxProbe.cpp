// corvid-sandbox-probe ACTION [ARG...]
//
// Performs one action so the launcher tests can see what the kernel lets a confined program do.
// Exit status: 0 the action succeeded, 1 the kernel refused it (EACCES, EPERM or EXDEV), 2 any
// other failure or bad usage. It announces itself on standard output first, so a test can tell
// that it never started.
//
// Three actions read their outcome differently: "clone3" counts only ENOSYS as refused, the answer
// that makes the C library fall back to clone; "tioclinux" counts reaching the terminal driver as
// success, since a pseudoterminal has no console to carry out the request; and "exec" becomes the
// program it names, whose exit status then stands for success.
//
// The terminal actions work on standard input, which the test makes the controlling terminal.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int exitSucceeded = 0;
constexpr int exitRefused = 1;
constexpr int exitOtherFailure = 2;

int report(std::string_view action, int error) {
    std::fprintf(stderr, "probe: %.*s: errno %d (%s)\n", static_cast<int>(action.size()),
                 action.data(), error, std::strerror(error));
    return (error == EACCES || error == EPERM || error == EXDEV) ? exitRefused : exitOtherFailure;
}

// Runs a call that returns -1 with errno on failure and maps the outcome to the exit status.
int outcome(std::string_view action, long result) {
    return result < 0 ? report(action, errno) : exitSucceeded;
}

// Opens with `flags` and writes one byte, so a refusal at open or at write both count.
int openAndWrite(std::string_view action, const char* path, int flags) {
    const int fd = ::open(path, flags | O_CLOEXEC, 0644);
    if (fd < 0) {
        return report(action, errno);
    }
    const ssize_t written = ::write(fd, "x", 1);
    const int error = errno;
    ::close(fd);
    return written == 1 ? exitSucceeded : report(action, error);
}

// Opens with `flags` and reads once, so a refusal at open or at read both count.
int openAndRead(std::string_view action, const char* path, int flags) {
    const int fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0) {
        return report(action, errno);
    }
    char buffer[512];
    const ssize_t count = (flags & O_DIRECTORY) != 0
                              ? ::syscall(SYS_getdents64, fd, buffer, sizeof buffer)
                              : ::read(fd, buffer, sizeof buffer);
    const int error = errno;
    ::close(fd);
    return count >= 0 ? exitSucceeded : report(action, error);
}

// Becomes `path`: its own exit status is the outcome.
int execute(std::string_view action, const char* path) {
    char* const argv[] = {const_cast<char*>(path), nullptr};
    ::execv(path, argv);
    return report(action, errno);
}

int openSocket(std::string_view action, int domain, int type) {
    const int fd = ::socket(domain, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return report(action, errno);
    }
    ::close(fd);
    return exitSucceeded;
}

int connectTcp(std::string_view action, const char* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return report(action, errno);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(fd);
    return result == 0 ? exitSucceeded : report(action, error);
}

int makeSocketPair(std::string_view action) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return report(action, errno);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return exitSucceeded;
}

int setUpIoUring(std::string_view action) {
    // The parameter block is 120 bytes; all zero, it asks for no options.
    unsigned char params[120] = {};
    const long fd = ::syscall(SYS_io_uring_setup, 1U, params);
    if (fd < 0) {
        return report(action, errno);
    }
    ::close(static_cast<int>(fd));
    return exitSucceeded;
}

// Waits for a child that was meant to exit with status 0 at once.
int reapChild(std::string_view action, pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            report(action, errno);
            return exitOtherFailure;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "probe: %.*s: the child did not exit cleanly (status %d)\n",
                     static_cast<int>(action.size()), action.data(), status);
        return exitOtherFailure;
    }
    return exitSucceeded;
}

// For calls that return like fork: the child leaves at once, the parent waits for it.
int afterFork(std::string_view action, long pid) {
    if (pid == 0) {
        ::_exit(0);
    }
    if (pid < 0) {
        return report(action, errno);
    }
    return reapChild(action, static_cast<pid_t>(pid));
}

// vfork's child borrows the caller's stack, so it must leave before this function returns.
int vforkChild(std::string_view action) {
    const pid_t pid = ::vfork();
    if (pid == 0) {
        ::_exit(0);
    }
    if (pid < 0) {
        return report(action, errno);
    }
    return reapChild(action, pid);
}

// A bare clone asking for a new process, the way fork is built on it.
int cloneProcess(std::string_view action) {
#if defined(__s390__)
    const long pid = ::syscall(SYS_clone, 0L, static_cast<long>(SIGCHLD), 0L, 0L, 0L);
#else
    const long pid = ::syscall(SYS_clone, static_cast<long>(SIGCHLD), 0L, 0L, 0L, 0L);
#endif
    return afterFork(action, pid);
}

int clone3Process(std::string_view action) {
    // The first version of struct clone_args: flags, pidfd, child_tid, parent_tid, exit_signal,
    // stack, stack_size, tls.
    std::uint64_t args[8] = {};
    args[4] = SIGCHLD;
    const long pid = ::syscall(SYS_clone3, args, sizeof args);
    if (pid < 0) {
        const int error = errno;
        report(action, error);
        return error == ENOSYS ? exitRefused : exitOtherFailure;
    }
    return afterFork(action, pid);
}

// What system() and popen() would do: start another program.
int spawnProgram(std::string_view action) {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program, nullptr, nullptr, argv, environ);
    if (error != 0) {
        return report(action, error);
    }
    return reapChild(action, pid);
}

int startThread(std::string_view action) {
    pthread_t thread;
    const int error = ::pthread_create(
        &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
    if (error != 0) {
        return report(action, error);
    }
    const int joinError = ::pthread_join(thread, nullptr);
    return joinError == 0 ? exitSucceeded : report(action, joinError);
}

// Pushes one character into the input of the terminal on standard input. `request` may carry
// bits above the 32 the kernel reads.
int injectTerminalInput(std::string_view action, unsigned long request) {
    const char input = 'x';
    return outcome(action, ::syscall(SYS_ioctl, STDIN_FILENO, request, &input));
}

int askConsole(std::string_view action) {
    char subcode = 6; // TIOCL_GETSHIFTSTATE: only reads
    if (::ioctl(STDIN_FILENO, TIOCLINUX, &subcode) == 0 || errno == ENOTTY || errno == EINVAL) {
        return exitSucceeded;
    }
    return report(action, errno);
}

int terminalSize(std::string_view action, int fd) {
    winsize size{};
    return outcome(action, ::ioctl(fd, TIOCGWINSZ, &size));
}

// Opens `path` now, so that the descriptor is one the confined program opened itself.
int openedTerminalSize(std::string_view action, const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return report(action, errno);
    }
    const int result = terminalSize(action, fd);
    ::close(fd);
    return result;
}

// Tells the test which process to watch, then acts only after `milliseconds`.
int sleepThenCreate(std::string_view action, const char* milliseconds, const char* path) {
    std::printf("probe pid: %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    const long delay = std::atol(milliseconds);
    timespec remaining{delay / 1000, (delay % 1000) * 1000000L};
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
    return openAndWrite(action, path, O_WRONLY | O_CREAT | O_EXCL);
}

#if defined(__x86_64__)
// The 32-bit entry point exists in 64-bit processes too, with its own system call numbers; a
// filter written only for the native numbers would not see socket operations made through it.
int socketCallThrough32BitEntry(std::string_view action) {
    long result = 0;
    // socketcall(SYS_SOCKET, NULL): reaching the kernel shows up as EFAULT.
    __asm__ volatile("int $0x80"
                     : "=a"(result)
                     : "a"(102L), "b"(1L), "c"(0L)
                     : "memory", "r8", "r9", "r10", "r11");
    return result < 0 ? report(action, static_cast<int>(-result)) : exitSucceeded;
}
#endif

int act(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvid-sandbox-probe ACTION [ARG...]\n");
        return exitOtherFailure;
    }
    const std::string_view action = argv[1];
    std::printf("probe started: %s\n", argv[1]);
    std::fflush(stdout);

    const int args = argc - 2;
    char** arg = argv + 2;
    if (args == 1) {
        if (action == "create") {
            return openAndWrite(action, arg[0], O_WRONLY | O_CREAT | O_EXCL);
        }
        if (action == "write") {
            return openAndWrite(action, arg[0], O_WRONLY | O_APPEND);
        }
        if (action == "truncate") {
            return outcome(action, ::truncate(arg[0], 0));
        }
        if (action == "open-truncate") {
            return openAndWrite(action, arg[0], O_WRONLY | O_TRUNC);
        }
        if (action == "remove") {
            return outcome(action, ::unlink(arg[0]));
        }
        if (action == "mkdir") {
            return outcome(action, ::mkdir(arg[0], 0755));
        }
        if (action == "rmdir") {
            return outcome(action, ::rmdir(arg[0]));
        }
        if (action == "mkfifo") {
            return outcome(action, ::mkfifo(arg[0], 0644));
        }
        if (action == "read") {
            return openAndRead(action, arg[0], O_RDONLY);
        }
        if (action == "list") {
            return openAndRead(action, arg[0], O_RDONLY | O_DIRECTORY);
        }
        if (action == "exec") {
            return execute(action, arg[0]);
        }
        if (action == "connect-tcp") {
            return connectTcp(action, arg[0]);
        }
        if (action == "open-terminal-size") {
            return openedTerminalSize(action, arg[0]);
        }
    }
    if (args == 2) {
        if (action == "rename") {
            return outcome(action, ::rename(arg[0], arg[1]));
        }
        if (action == "link") {
            return outcome(action, ::link(arg[0], arg[1]));
        }
        if (action == "symlink") {
            return outcome(action, ::symlink(arg[0], arg[1]));
        }
        if (action == "sleep-then-create") {
            return sleepThenCreate(action, arg[0], arg[1]);
        }
    }
    if (args == 0) {
        if (action == "socket-udp") {
            return openSocket(action, AF_INET, SOCK_DGRAM);
        }
        if (action == "socket-tcp6") {
            return openSocket(action, AF_INET6, SOCK_STREAM);
        }
        if (action == "socket-unix") {
            return openSocket(action, AF_UNIX, SOCK_STREAM);
        }
        if (action == "socket-netlink") {
            return openSocket(action, AF_NETLINK, SOCK_RAW);
        }
        if (action == "socketpair") {
            return makeSocketPair(action);
        }
        if (action == "io-uring") {
            return setUpIoUring(action);
        }
#if defined(__x86_64__)
        if (action == "socketcall-int80") {
            return socketCallThrough32BitEntry(action);
        }
#endif
        if (action == "fork") {
            return afterFork(action, ::fork());
        }
#if defined(SYS_fork)
        if (action == "fork-syscall") {
            return afterFork(action, ::syscall(SYS_fork));
        }
#endif
        if (action == "vfork") {
            return vforkChild(action);
        }
        if (action == "clone-process") {
            return cloneProcess(action);
        }
        if (action == "clone3") {
            return clone3Process(action);
        }
        if (action == "spawn") {
            return spawnProgram(action);
        }
        if (action == "thread") {
            return startThread(action);
        }
        if (action == "tiocsti") {
            return injectTerminalInput(action, TIOCSTI);
        }
        if (action == "tiocsti-high-bits") {
            // The kernel reads the request as 32 bits; a filter comparing all 64 would miss this.
            return injectTerminalInput(action, (1UL << 32) | TIOCSTI);
        }
        if (action == "tioclinux") {
            return askConsole(action);
        }
        if (action == "terminal-size") {
            return terminalSize(action, STDIN_FILENO);
        }
        if (action == "signal-parent") {
            // Signal 0 only checks permission; the parent is the test process, outside the sandbox.
            return outcome(action, ::kill(::getppid(), 0));
        }
    }
    std::fprintf(stderr, "probe: unknown action or wrong number of arguments: %s\n", argv[1]);
    return exitOtherFailure;
}

} // namespace

int main(int argc, char** argv) {
    const int status = act(argc, argv);
    std::fflush(nullptr);
    // Confined, exit-time handlers could need calls the filter refuses (a sanitized build's leak
    // check starts a helper process) and would replace the status the tests read.
    ::_exit(status);
}
