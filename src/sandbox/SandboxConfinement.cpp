#include "sandbox/SandboxConfinement.hpp"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvid::sandbox {

namespace {

// The Landlock interface is a stable kernel ABI. The distribution's headers predate the parts we
// use (network rules, device ioctl, scopes), so the numbers are written out here rather than taken
// from <linux/landlock.h>.
constexpr long sysLandlockCreateRuleset = 444;
constexpr long sysLandlockAddRule = 445;
constexpr long sysLandlockRestrictSelf = 446;

constexpr std::uint32_t createRulesetVersion = 1U << 0;
constexpr int rulePathBeneath = 1;

constexpr std::uint64_t accessFsExecute = 1ULL << 0;
constexpr std::uint64_t accessFsWriteFile = 1ULL << 1;
constexpr std::uint64_t accessFsReadFile = 1ULL << 2;
constexpr std::uint64_t accessFsReadDir = 1ULL << 3;
constexpr std::uint64_t accessFsRemoveDir = 1ULL << 4;
constexpr std::uint64_t accessFsRemoveFile = 1ULL << 5;
constexpr std::uint64_t accessFsMakeChar = 1ULL << 6;
constexpr std::uint64_t accessFsMakeDir = 1ULL << 7;
constexpr std::uint64_t accessFsMakeReg = 1ULL << 8;
constexpr std::uint64_t accessFsMakeSock = 1ULL << 9;
constexpr std::uint64_t accessFsMakeFifo = 1ULL << 10;
constexpr std::uint64_t accessFsMakeBlock = 1ULL << 11;
constexpr std::uint64_t accessFsMakeSym = 1ULL << 12;
constexpr std::uint64_t accessFsRefer = 1ULL << 13;    // ABI 2
constexpr std::uint64_t accessFsTruncate = 1ULL << 14; // ABI 3
constexpr std::uint64_t accessFsIoctlDev = 1ULL << 15; // ABI 5

constexpr std::uint64_t accessNetBindTcp = 1ULL << 0;    // ABI 4
constexpr std::uint64_t accessNetConnectTcp = 1ULL << 1; // ABI 4

constexpr std::uint64_t scopeAbstractUnixSocket = 1ULL << 0; // ABI 6
constexpr std::uint64_t scopeSignal = 1ULL << 1;             // ABI 6

struct RulesetAttr {
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet;
    std::uint64_t scoped;
};

struct __attribute__((packed)) PathBeneathAttr {
    std::uint64_t allowedAccess;
    std::int32_t parentFd;
};

static_assert(sizeof(PathBeneathAttr) == 12, "must match struct landlock_path_beneath_attr");

std::string describeErrno(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// Every write-class right this ABI knows.
std::uint64_t writeRights(int abi) {
    std::uint64_t rights = accessFsWriteFile | accessFsRemoveDir | accessFsRemoveFile |
                           accessFsMakeChar | accessFsMakeDir | accessFsMakeReg | accessFsMakeSock |
                           accessFsMakeFifo | accessFsMakeBlock | accessFsMakeSym;
    if (abi >= 2) {
        rights |= accessFsRefer;
    }
    if (abi >= 3) {
        rights |= accessFsTruncate;
    }
    return rights;
}

// The kernel rejects a ruleset attribute that mentions fields it does not know, so the size
// passed grows with the ABI.
std::size_t rulesetAttrSize(int abi) {
    if (abi >= 6) {
        return sizeof(RulesetAttr);
    }
    if (abi >= 4) {
        return offsetof(RulesetAttr, scoped);
    }
    return offsetof(RulesetAttr, handledAccessNet);
}

void addPathRule(const FileDescriptor& ruleset, const FileDescriptor& target, std::uint64_t rights,
                 const char* what) {
    const PathBeneathAttr rule{rights, target.get()};
    if (syscall(sysLandlockAddRule, ruleset.get(), rulePathBeneath, &rule, 0U) != 0) {
        throw ConfinementError(describeErrno(what, errno));
    }
}

void restrictFileSystemAndNetwork(int abi, ConfinementTargets targets) {
    const std::uint64_t writing = writeRights(abi);
    const std::uint64_t readingFiles = accessFsReadFile;
    const std::uint64_t readingFolders = accessFsReadFile | accessFsReadDir;
    RulesetAttr attr{};
    // Reading and running are handled as well as writing: the program sees nothing of the user's
    // files but what the rules below name.
    attr.handledAccessFs = writing | readingFolders | accessFsExecute;
    if (abi >= 5) {
        // Handled with no rule allowing it: a terminal or other device opened by the program
        // cannot be driven with ioctl, for example to push keystrokes into the user's shell. The
        // descriptors the program inherits were opened before, so isatty and friends still work
        // on them.
        attr.handledAccessFs |= accessFsIoctlDev;
    }
    if (abi >= 4) {
        // Handled with no rule allowing them: no TCP bind or connect at all.
        attr.handledAccessNet = accessNetBindTcp | accessNetConnectTcp;
    }
    if (abi >= 6) {
        attr.scoped = scopeAbstractUnixSocket | scopeSignal;
    }

    const FileDescriptor ruleset(
        static_cast<int>(syscall(sysLandlockCreateRuleset, &attr, rulesetAttrSize(abi), 0U)));
    if (!ruleset) {
        throw ConfinementError(describeErrno("cannot create the Landlock ruleset", errno));
    }

    for (const FileDescriptor& folder : targets.systemFolders) {
        addPathRule(ruleset, folder, readingFolders | accessFsExecute,
                    "cannot allow the system's programs and libraries");
    }
    // Only file rights may be granted on something that is not a directory.
    for (const FileDescriptor& file : targets.readableFiles) {
        addPathRule(ruleset, file, readingFiles, "cannot allow reading a file");
    }
    for (const FileDescriptor& folder : targets.readableFolders) {
        addPathRule(ruleset, folder, readingFolders, "cannot allow reading a folder");
    }
    if (targets.program) {
        addPathRule(ruleset, targets.program, readingFiles | accessFsExecute,
                    "cannot allow running the program");
    }
    if (targets.writableFolder) {
        // Reading too: a run that writes a tree looks at what it has written.
        addPathRule(ruleset, targets.writableFolder, writing | readingFolders,
                    "cannot allow writing into the writable folder");
    }
    std::uint64_t devNullRights = accessFsWriteFile;
    if (abi >= 3) {
        devNullRights |= accessFsTruncate;
    }
    addPathRule(ruleset, targets.devNull, devNullRights, "cannot allow writing to /dev/null");

    // The rules now hold their own references; the program does not need these descriptors.
    targets = ConfinementTargets{};

    if (syscall(sysLandlockRestrictSelf, ruleset.get(), 0U) != 0) {
        throw ConfinementError(describeErrno("cannot apply the Landlock ruleset", errno));
    }
}

struct SeccompContextDeleter {
    void operator()(void* context) const { seccomp_release(static_cast<scmp_filter_ctx>(context)); }
};
using SeccompContext = std::unique_ptr<void, SeccompContextDeleter>;

// Whether the native architecture has this system call at all; libseccomp knows the others only
// as negative pseudo numbers.
bool nativeSyscallExists(const char* name) {
    return seccomp_syscall_resolve_name(name) >= 0;
}

// Answers `name` with `error` when every condition holds (always, without conditions).
void refuseSyscall(const SeccompContext& context, const char* name, int error,
                   std::initializer_list<scmp_arg_cmp> conditions = {}) {
    const int number = seccomp_syscall_resolve_name(name);
    if (number == __NR_SCMP_ERROR) {
        throw ConfinementError(std::string("seccomp does not know the system call ") + name);
    }
    const std::vector<scmp_arg_cmp> array(conditions);
    const int result = seccomp_rule_add_array(
        static_cast<scmp_filter_ctx>(context.get()), SCMP_ACT_ERRNO(error), number,
        static_cast<unsigned int>(array.size()), array.empty() ? nullptr : array.data());
    if (result != 0) {
        throw ConfinementError(describeErrno(
            (std::string("cannot add the seccomp rule for ") + name).c_str(), -result));
    }
}

// The kernel reads an ioctl request as a 32-bit number and ignores the upper half of the
// register, so the comparison must too, or a request with stray high bits would slip through.
scmp_arg_cmp ioctlRequestIs(unsigned long request) {
    return SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffULL, request);
}

// Where clone takes its flags; a few architectures put the new stack first.
#if defined(__s390__) || defined(__CRIS__)
constexpr unsigned int cloneFlagsArgument = 1;
#else
constexpr unsigned int cloneFlagsArgument = 0;
#endif

void refuseNetworkAndIoUring(const SeccompContext& context) {
    // Landlock cannot refuse UDP or Unix sockets, so all sockets are cut off here.
    refuseSyscall(context, "socket", EACCES);
    refuseSyscall(context, "socketpair", EACCES);
    // socketcall multiplexes every socket operation on the architectures that have it; elsewhere
    // the bad-architecture action already covers the compat entry points.
    if (nativeSyscallExists("socketcall")) {
        refuseSyscall(context, "socketcall", EACCES);
    }
    // io_uring would let the program issue requests outside the system call path this filter
    // sees.
    refuseSyscall(context, "io_uring_setup", EPERM);
    refuseSyscall(context, "io_uring_enter", EPERM);
    refuseSyscall(context, "io_uring_register", EPERM);
}

// A child process could outlive the run, run another program outside the runner's watch and keep
// what the program read. Threads stay possible: 7zz compresses and decompresses on several.
void refuseProcessCreation(const SeccompContext& context) {
    for (const char* name : {"fork", "vfork"}) {
        if (nativeSyscallExists(name)) {
            refuseSyscall(context, name, EPERM);
        }
    }
    // A thread is a clone with CLONE_THREAD (which the kernel accepts only together with a shared
    // address space and signal handlers); everything else is a new process.
    refuseSyscall(context, "clone", EPERM,
                  {SCMP_CMP(cloneFlagsArgument, SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)});
    // clone3 passes its flags in memory, which a filter cannot read. Answering as a kernel that
    // predates it makes the C library fall back to clone, whose flags the rule above checks.
    refuseSyscall(context, "clone3", ENOSYS);
}

// TIOCSTI types into a terminal as if the user had, and TIOCLINUX can paste the console's
// selection into it: either would let the program run commands in the shell the application was
// started from, through an inherited descriptor or /dev/tty opened anew.
void refuseTerminalInput(const SeccompContext& context) {
    refuseSyscall(context, "ioctl", EPERM, {ioctlRequestIs(TIOCSTI)});
    refuseSyscall(context, "ioctl", EPERM, {ioctlRequestIs(TIOCLINUX)});
}

void installSeccompFilter() {
    // The default bad-architecture action stays: a call made under another architecture's
    // calling convention (for example the 32-bit socketcall) kills the process.
    SeccompContext context(seccomp_init(SCMP_ACT_ALLOW));
    if (!context) {
        throw ConfinementError("cannot create the seccomp filter");
    }
    refuseNetworkAndIoUring(context);
    refuseProcessCreation(context);
    refuseTerminalInput(context);

    const int result = seccomp_load(static_cast<scmp_filter_ctx>(context.get()));
    if (result != 0) {
        throw ConfinementError(describeErrno("cannot load the seccomp filter", -result));
    }
}

// The type bits of what `fd` refers to; 0 when it cannot be told.
mode_t kindOf(const FileDescriptor& fd) {
    struct stat info {};
    return ::fstat(fd.get(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// One of the system's fixed paths with O_PATH, or an empty descriptor when the host has none.
FileDescriptor openSystemPath(std::string_view path, int flags) {
    const std::string name(path);
    FileDescriptor opened(::open(name.c_str(), O_PATH | O_CLOEXEC | flags));
    if (!opened && errno != ENOENT) {
        throw ConfinementError(describeErrno(("cannot open " + name).c_str(), errno));
    }
    return opened;
}

} // namespace

ConfinementTargets openConfinementTargets(const ParsedProfile& profile, const char* program) {
    ConfinementTargets targets;
    // The system's own paths are followed through links (/lib64 is one on most hosts); a path the
    // host does not have is left out, which grants nothing.
    for (const std::string_view folder : systemFolders) {
        if (FileDescriptor opened = openSystemPath(folder, O_DIRECTORY)) {
            targets.systemFolders.push_back(std::move(opened));
        }
    }
    const auto addSystemFile = [&targets](std::string_view file) {
        if (FileDescriptor opened = openSystemPath(file, 0)) {
            // Reading a folder's files would reach everything beneath it.
            if (kindOf(opened) == S_IFDIR) {
                throw ConfinementError("the system file " + std::string(file) + " is a directory");
            }
            targets.readableFiles.push_back(std::move(opened));
        }
    };
    for (const std::string_view file : systemFiles) {
        addSystemFile(file);
    }
    for (const std::string_view device : deviceFiles) {
        addSystemFile(device);
    }
    // The profile's paths are the resolved ones the engine meant: a link in their place, a
    // missing path or one of another kind means something changed, and nothing is run.
    for (const ReadablePath& item : profile.readable) {
        const bool folder = item.kind == ReadablePath::Kind::folder;
        FileDescriptor opened(::open(item.path.c_str(),
                                     O_PATH | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
        if (!opened) {
            throw ConfinementError(
                describeErrno(("cannot open the readable path " + item.path).c_str(), errno));
        }
        if (kindOf(opened) != (folder ? S_IFDIR : S_IFREG)) {
            throw ConfinementError("the readable path " + item.path + " is not a " +
                                   (folder ? "folder" : "regular file"));
        }
        // A held file must still be the one the caller checked: the rule is attached to what is
        // opened here, so the program can read that file and no other put in its place later.
        if (item.identity) {
            struct stat info {};
            if (::fstat(opened.get(), &info) != 0 ||
                static_cast<std::uint64_t>(info.st_dev) != item.identity->device ||
                static_cast<std::uint64_t>(info.st_ino) != item.identity->inode) {
                throw ConfinementError("the readable path " + item.path +
                                       " is no longer the file that was checked");
            }
        }
        (folder ? targets.readableFolders : targets.readableFiles).push_back(std::move(opened));
    }
    // The program is opened as execv will find it. Anything but a regular file gets no rule, and
    // execv then fails on it as it would anyway.
    targets.program = FileDescriptor(::open(program, O_PATH | O_CLOEXEC));
    if (targets.program && kindOf(targets.program) != S_IFREG) {
        targets.program.reset();
    }
    if (profile.writableFolder) {
        targets.writableFolder = FileDescriptor(
            ::open(profile.writableFolder->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!targets.writableFolder) {
            throw ConfinementError(describeErrno("cannot open the writable folder", errno));
        }
    }
    targets.devNull = FileDescriptor(::open("/dev/null", O_PATH | O_CLOEXEC));
    if (!targets.devNull) {
        throw ConfinementError(describeErrno("cannot open /dev/null", errno));
    }
    return targets;
}

int landlockAbiVersion() {
    const long version = syscall(sysLandlockCreateRuleset, nullptr, 0U, createRulesetVersion);
    return version < 1 ? 0 : static_cast<int>(version);
}

void dieWithParent(pid_t parent) {
    // A program left running after the application is gone would go on reading and writing with
    // nobody to stop it or clean up after it. The request survives execve, as no_new_privs keeps
    // the program from changing credentials.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) {
        throw ConfinementError(describeErrno("cannot ask to end with the parent", errno));
    }
    // A parent that exited before the request was made sends no signal, but this process has been
    // handed to another parent by then.
    if (getppid() != parent) {
        throw ConfinementError("the parent process has already exited");
    }
}

void confineSelf(ConfinementTargets targets) {
    const int abi = landlockAbiVersion();
    if (abi < 1) {
        throw ConfinementError("Landlock is not available on this kernel");
    }
    // Required by both Landlock and seccomp for an unprivileged process, and it keeps a set-user-ID
    // program from regaining what the sandbox takes away.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        throw ConfinementError(describeErrno("cannot set no_new_privs", errno));
    }
    restrictFileSystemAndNetwork(abi, std::move(targets));
    installSeccompFilter();
}

} // namespace corvid::sandbox
