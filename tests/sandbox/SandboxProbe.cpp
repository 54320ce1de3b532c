// corvid-sandbox-probe ACTION [ARG...]
//
// Performs one action so the launcher tests can see what the kernel lets a confined program do.
// Exit status: 0 the action succeeded, 1 the kernel refused it (EACCES, EPERM or EXDEV), 2 any
// other failure or bad usage. It announces itself on standard output first, so a test can tell
// that it never started.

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
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kSucceeded = 0;
constexpr int kRefused = 1;
constexpr int kOtherFailure = 2;

int report(std::string_view action, int error) {
    std::fprintf(stderr, "probe: %.*s: errno %d (%s)\n", static_cast<int>(action.size()),
                 action.data(), error, std::strerror(error));
    return (error == EACCES || error == EPERM || error == EXDEV) ? kRefused : kOtherFailure;
}

// Runs a call that returns -1 with errno on failure and maps the outcome to the exit status.
int outcome(std::string_view action, long result) {
    return result < 0 ? report(action, errno) : kSucceeded;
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
    return written == 1 ? kSucceeded : report(action, error);
}

int openSocket(std::string_view action, int domain, int type) {
    const int fd = ::socket(domain, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return report(action, errno);
    }
    ::close(fd);
    return kSucceeded;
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
    return result == 0 ? kSucceeded : report(action, error);
}

int makeSocketPair(std::string_view action) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return report(action, errno);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return kSucceeded;
}

int setUpIoUring(std::string_view action) {
    // The parameter block is 120 bytes; all zero, it asks for no options.
    unsigned char params[120] = {};
    const long fd = ::syscall(SYS_io_uring_setup, 1U, params);
    if (fd < 0) {
        return report(action, errno);
    }
    ::close(static_cast<int>(fd));
    return kSucceeded;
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
    return result < 0 ? report(action, static_cast<int>(-result)) : kSucceeded;
}
#endif

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvid-sandbox-probe ACTION [ARG...]\n");
        return kOtherFailure;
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
        if (action == "connect-tcp") {
            return connectTcp(action, arg[0]);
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
        if (action == "signal-parent") {
            // Signal 0 only checks permission; the parent is the test process, outside the sandbox.
            return outcome(action, ::kill(::getppid(), 0));
        }
    }
    std::fprintf(stderr, "probe: unknown action or wrong number of arguments: %s\n", argv[1]);
    return kOtherFailure;
}
