#pragma once

#include "sandbox/SandboxProfile.hpp"

#include <stdexcept>
#include <utility>

namespace corvid::sandbox {

// Owns one file descriptor and closes it when destroyed.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

class ConfinementError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The files the Landlock rules are attached to. They are opened before the process is confined
// at all, so that a missing folder is refused while nothing has been changed yet.
struct ConfinementTargets {
    UniqueFd writableFolder; // not valid when the program may write nowhere but /dev/null
    UniqueFd devNull;
};

// Opens the writable folder (which must exist and be a directory) and /dev/null with O_PATH.
// Throws ConfinementError.
ConfinementTargets openConfinementTargets(const ParsedProfile& profile);

// The Landlock ABI version the running kernel supports, or 0 when it has none (or it is disabled).
int landlockAbiVersion();

// Confines the calling process for good: no_new_privs, then Landlock (writes only beneath the
// targets, no TCP, and from ABI 6 no abstract Unix sockets or signals leaving the sandbox), then a
// seccomp filter refusing sockets and io_uring. Everything it opens is closed again before it
// returns. Throws ConfinementError; the caller must then not run the program.
void confineSelf(ConfinementTargets targets);

} // namespace corvid::sandbox
