// A child process for the runner tests. Arguments are steps run in order:
//   out N | err N        write N bytes to standard output / standard error
//   print T | eprint T   write the text T to standard output / standard error
//   sleep MS             sleep
//   ignore-term          ignore SIGTERM from here on
//   fds                  print the open descriptor numbers, space-separated
//   env NAME             print the value of NAME (or "<unset>")
//   cwd                  print the working folder
//   stdin                print how many bytes standard input holds
//   exit N               exit with status N
//   orphan MS            leave a process behind that holds standard output open for MS and
//                        print its process id
//   session              print "leader" when the probe leads a session of its own
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace {

void writeAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            std::_Exit(99);
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

void writeText(int fd, const std::string& text) {
    writeAll(fd, text.data(), text.size());
}

void writeBytes(int fd, long long count) {
    std::string block(65536, 'x');
    while (count > 0) {
        const auto size = static_cast<std::size_t>(std::min<long long>(count, 65536));
        writeAll(fd, block.data(), size);
        count -= static_cast<long long>(size);
    }
}

std::string openDescriptors() {
    std::string result;
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) {
        return "<no /proc>";
    }
    const int own = ::dirfd(directory);
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) {
            continue;
        }
        result += result.empty() ? "" : " ";
        result += entry->d_name;
    }
    ::closedir(directory);
    return result;
}

} // namespace

// The probe also runs confined, where no process may be created; LeakSanitizer's exit-time check
// needs one. A probe that leaks proves nothing about the engine, so the check is switched off.
extern "C" int __lsan_is_turned_off() {
    return 1;
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (step == "out" || step == "err") {
            writeBytes(step == "out" ? 1 : 2, std::atoll(value));
            ++i;
        } else if (step == "print" || step == "eprint") {
            writeText(step == "print" ? 1 : 2, value);
            ++i;
        } else if (step == "sleep") {
            ::usleep(static_cast<useconds_t>(std::atol(value)) * 1000);
            ++i;
        } else if (step == "ignore-term") {
            std::signal(SIGTERM, SIG_IGN);
        } else if (step == "fds") {
            writeText(1, openDescriptors());
        } else if (step == "env") {
            const char* found = std::getenv(value);
            writeText(1, found != nullptr ? found : "<unset>");
            ++i;
        } else if (step == "cwd") {
            char buffer[4096];
            writeText(1, ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "<error>");
        } else if (step == "stdin") {
            char buffer[4096];
            long long total = 0;
            ssize_t count;
            while ((count = ::read(0, buffer, sizeof buffer)) > 0) {
                total += count;
            }
            writeText(1, std::to_string(total));
        } else if (step == "orphan") {
            const long milliseconds = std::atol(value);
            const pid_t orphan = ::fork();
            if (orphan == 0) {
                ::usleep(static_cast<useconds_t>(milliseconds) * 1000);
                std::_Exit(0);
            }
            writeText(1, std::to_string(orphan));
            ++i;
        } else if (step == "session") {
            writeText(1, ::getsid(0) == ::getpid() ? "leader" : "member");
        } else if (step == "exit") {
            return std::atoi(value);
        } else {
            writeText(2, "unknown step: " + step + "\n");
            return 98;
        }
    }
    return 0;
}
