#include "sandbox/SandboxConfinement.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvid::sandbox {

namespace {

// The Landlock interface is a stable kernel ABI. The distribution's headers predate the parts we
// use (network rules, scopes), so the numbers are written out here rather than taken from
// <linux/landlock.h>.
constexpr long kSysLandlockCreateRuleset = 444;
constexpr long kSysLandlockAddRule = 445;
constexpr long kSysLandlockRestrictSelf = 446;

constexpr std::uint32_t kCreateRulesetVersion = 1U << 0;
constexpr int kRulePathBeneath = 1;

constexpr std::uint64_t kAccessFsWriteFile = 1ULL << 1;
constexpr std::uint64_t kAccessFsRemoveDir = 1ULL << 4;
constexpr std::uint64_t kAccessFsRemoveFile = 1ULL << 5;
constexpr std::uint64_t kAccessFsMakeChar = 1ULL << 6;
constexpr std::uint64_t kAccessFsMakeDir = 1ULL << 7;
constexpr std::uint64_t kAccessFsMakeReg = 1ULL << 8;
constexpr std::uint64_t kAccessFsMakeSock = 1ULL << 9;
constexpr std::uint64_t kAccessFsMakeFifo = 1ULL << 10;
constexpr std::uint64_t kAccessFsMakeBlock = 1ULL << 11;
constexpr std::uint64_t kAccessFsMakeSym = 1ULL << 12;
constexpr std::uint64_t kAccessFsRefer = 1ULL << 13;    // ABI 2
constexpr std::uint64_t kAccessFsTruncate = 1ULL << 14; // ABI 3

constexpr std::uint64_t kAccessNetBindTcp = 1ULL << 0;    // ABI 4
constexpr std::uint64_t kAccessNetConnectTcp = 1ULL << 1; // ABI 4

constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0; // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;             // ABI 6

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

// Every write-class right this ABI knows. Reading and executing are deliberately not handled, so
// they stay allowed everywhere.
std::uint64_t handledFsRights(int abi) {
    std::uint64_t rights = kAccessFsWriteFile | kAccessFsRemoveDir | kAccessFsRemoveFile |
                           kAccessFsMakeChar | kAccessFsMakeDir | kAccessFsMakeReg |
                           kAccessFsMakeSock | kAccessFsMakeFifo | kAccessFsMakeBlock |
                           kAccessFsMakeSym;
    if (abi >= 2) {
        rights |= kAccessFsRefer;
    }
    if (abi >= 3) {
        rights |= kAccessFsTruncate;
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

void addPathRule(const UniqueFd& ruleset, const UniqueFd& target, std::uint64_t rights,
                 const char* what) {
    const PathBeneathAttr rule{rights, target.get()};
    if (syscall(kSysLandlockAddRule, ruleset.get(), kRulePathBeneath, &rule, 0U) != 0) {
        throw ConfinementError(describeErrno(what, errno));
    }
}

void restrictFileSystemAndNetwork(int abi, ConfinementTargets targets) {
    const std::uint64_t fsRights = handledFsRights(abi);
    RulesetAttr attr{};
    attr.handledAccessFs = fsRights;
    if (abi >= 4) {
        // Handled with no rule allowing them: no TCP bind or connect at all.
        attr.handledAccessNet = kAccessNetBindTcp | kAccessNetConnectTcp;
    }
    if (abi >= 6) {
        attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
    }

    const UniqueFd ruleset(
        static_cast<int>(syscall(kSysLandlockCreateRuleset, &attr, rulesetAttrSize(abi), 0U)));
    if (!ruleset.valid()) {
        throw ConfinementError(describeErrno("cannot create the Landlock ruleset", errno));
    }

    if (targets.writableFolder.valid()) {
        addPathRule(ruleset, targets.writableFolder, fsRights,
                    "cannot allow writing into the writable folder");
    }
    // Only file rights may be granted on something that is not a directory.
    std::uint64_t devNullRights = kAccessFsWriteFile;
    if (abi >= 3) {
        devNullRights |= kAccessFsTruncate;
    }
    addPathRule(ruleset, targets.devNull, devNullRights, "cannot allow writing to /dev/null");

    // The rules now hold their own references; the program does not need these descriptors.
    targets.writableFolder.reset();
    targets.devNull.reset();

    if (syscall(kSysLandlockRestrictSelf, ruleset.get(), 0U) != 0) {
        throw ConfinementError(describeErrno("cannot apply the Landlock ruleset", errno));
    }
}

struct SeccompContextDeleter {
    void operator()(void* context) const { seccomp_release(static_cast<scmp_filter_ctx>(context)); }
};
using SeccompContext = std::unique_ptr<void, SeccompContextDeleter>;

void refuseSyscall(const SeccompContext& context, const char* name, int error) {
    const int number = seccomp_syscall_resolve_name(name);
    if (number == __NR_SCMP_ERROR) {
        throw ConfinementError(std::string("seccomp does not know the system call ") + name);
    }
    const int result = seccomp_rule_add(context.get(), SCMP_ACT_ERRNO(error), number, 0);
    if (result != 0) {
        throw ConfinementError(describeErrno(
            (std::string("cannot add the seccomp rule for ") + name).c_str(), -result));
    }
}

// Landlock cannot refuse UDP or Unix sockets, and io_uring would let the program issue requests
// outside the system call path this filter sees, so both are cut off here.
void installSeccompFilter() {
    // The default bad-architecture action stays: a call made under another architecture's
    // calling convention (for example the 32-bit socketcall) kills the process.
    SeccompContext context(seccomp_init(SCMP_ACT_ALLOW));
    if (!context) {
        throw ConfinementError("cannot create the seccomp filter");
    }
    refuseSyscall(context, "socket", EACCES);
    refuseSyscall(context, "socketpair", EACCES);
    // socketcall multiplexes every socket operation on the architectures that have it; elsewhere
    // libseccomp only knows it as a negative pseudo number, and the bad-architecture action
    // already covers the compat entry points.
    if (seccomp_syscall_resolve_name("socketcall") >= 0) {
        refuseSyscall(context, "socketcall", EACCES);
    }
    refuseSyscall(context, "io_uring_setup", EPERM);
    refuseSyscall(context, "io_uring_enter", EPERM);
    refuseSyscall(context, "io_uring_register", EPERM);

    const int result = seccomp_load(static_cast<scmp_filter_ctx>(context.get()));
    if (result != 0) {
        throw ConfinementError(describeErrno("cannot load the seccomp filter", -result));
    }
}

} // namespace

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

ConfinementTargets openConfinementTargets(const ParsedProfile& profile) {
    ConfinementTargets targets;
    if (profile.writableFolder) {
        targets.writableFolder =
            UniqueFd(::open(profile.writableFolder->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!targets.writableFolder.valid()) {
            throw ConfinementError(describeErrno("cannot open the writable folder", errno));
        }
    }
    targets.devNull = UniqueFd(::open("/dev/null", O_PATH | O_CLOEXEC));
    if (!targets.devNull.valid()) {
        throw ConfinementError(describeErrno("cannot open /dev/null", errno));
    }
    return targets;
}

int landlockAbiVersion() {
    const long version = syscall(kSysLandlockCreateRuleset, nullptr, 0U, kCreateRulesetVersion);
    return version < 1 ? 0 : static_cast<int>(version);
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
