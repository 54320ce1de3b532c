// corvid-sandbox-exec -p PROFILE PROGRAM [ARG...]
//
// Confines itself as the profile says and then replaces itself with PROGRAM. Every check happens
// before the program starts; if any of them fails the program is not run at all, never run with
// less confinement than asked for. The program ends when the launcher's parent does, even if the
// parent is killed.

#include "sandbox/SandboxConfinement.hpp"
#include "sandbox/SandboxProfile.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

namespace {

constexpr int exitRefused = 125;
constexpr int exitCannotExecute = 127;

// The caller reads exactly one line from us, so control characters from a path must not break
// it into several.
std::string oneLine(std::string_view message) {
    std::string line;
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            line += escaped;
        } else {
            line.push_back(c);
        }
    }
    return line;
}

int fail(int status, std::string_view message) {
    std::fprintf(stderr, "corvid-sandbox-exec: %s\n", oneLine(message).c_str());
    return status;
}

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Invocation {
    std::string_view profile;
    const char* program = nullptr;
    char** programArgv = nullptr; // argv for the program, starting with the program path itself
};

Invocation parseArguments(int argc, char** argv) {
    if (argc < 4 || std::string_view(argv[1]) != "-p") {
        throw UsageError("usage: corvid-sandbox-exec -p PROFILE PROGRAM [ARG...]");
    }
    Invocation invocation{argv[2], argv[3], argv + 3};
    // No PATH search: the engine always names the exact binary it means.
    if (invocation.program[0] != '/') {
        throw UsageError("the program must be given as an absolute path");
    }
    return invocation;
}

} // namespace

int main(int argc, char** argv) {
    // Taken before anything else, so that a parent exiting at any point during setup is noticed.
    const pid_t parent = getppid();

    using namespace corvid::sandbox;

    Invocation invocation;
    try {
        invocation = parseArguments(argc, argv);
        const ParsedProfile profile = parseProfile(invocation.profile);
        ConfinementTargets targets = openConfinementTargets(profile, invocation.program);
        dieWithParent(parent);
        confineSelf(std::move(targets));
    } catch (const UsageError& error) {
        return fail(exitRefused, error.what());
    } catch (const ProfileError& error) {
        return fail(exitRefused, std::string("refusing the profile: ") + error.what());
    } catch (const ConfinementError& error) {
        return fail(exitRefused, std::string("cannot confine the program: ") + error.what());
    } catch (const std::exception& error) {
        return fail(exitRefused, std::string("setup failed: ") + error.what());
    }

    execv(invocation.program, invocation.programArgv);
    const int error = errno;
    fail(exitCannotExecute,
         std::string("cannot run ") + invocation.program + ": " + std::strerror(error));
    // Confined by now, with nothing left to clean up. Exit-time handlers could need calls the
    // filter refuses (a sanitized build's leak check starts a helper process) and would turn this
    // status into another.
    _exit(exitCannotExecute);
}
