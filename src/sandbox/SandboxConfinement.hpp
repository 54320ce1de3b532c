#pragma once

#include "core/FileDescriptor.hpp"
#include "sandbox/SandboxProfile.hpp"

#include <stdexcept>
#include <vector>

#include <sys/types.h>

namespace corvid::sandbox {

class ConfinementError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The files the Landlock rules are attached to. They are opened before the process is confined
// at all, so that a missing path is refused while nothing has been changed yet.
struct ConfinementTargets {
    std::vector<FileDescriptor> systemFolders;   // read and execute beneath
    std::vector<FileDescriptor> readableFiles;   // system files, devices, the profile's files
    std::vector<FileDescriptor> readableFolders; // read beneath
    FileDescriptor program;        // read and execute; empty when it is no regular file
    FileDescriptor writableFolder; // empty when the program may write nowhere but /dev/null
    FileDescriptor devNull;
};

// Opens with O_PATH every path the rules will name: the system folders and files the host has,
// each readable path of the profile (a file named as one must be a regular file, a folder a
// directory, neither a link), the program to run, the writable folder (which must exist and be a
// directory) and /dev/null. Throws ConfinementError.
ConfinementTargets openConfinementTargets(const ParsedProfile& profile, const char* program);

// The Landlock ABI version the running kernel supports, or 0 when it has none (or it is disabled).
int landlockAbiVersion();

// Has the kernel kill this process (and so the program it becomes) with SIGKILL as soon as its
// parent exits. `parent` is the parent process id recorded when the launcher started; if the
// parent is no longer that process, it exited before the request took effect and ConfinementError
// is thrown.
void dieWithParent(pid_t parent);

// Confines the calling process for good: no_new_privs, then Landlock (reads, runs and writes only
// beneath the targets, no ioctl on devices opened from now on, no TCP, and from ABI 6 no abstract
// Unix sockets or signals leaving the sandbox), then a seccomp filter refusing sockets, io_uring,
// creating processes and pushing input into a terminal. Everything it opens is closed again before
// it returns. Throws ConfinementError; the caller must then not run the program.
void confineSelf(ConfinementTargets targets);

} // namespace corvid::sandbox
