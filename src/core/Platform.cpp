#include "core/Platform.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef CORVID_RESOURCE_SUBDIR
#define CORVID_RESOURCE_SUBDIR "share/marlet"
#endif

namespace corvid::platform {
namespace fs = std::filesystem;

void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::optional<fs::path> realPath(const fs::path& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    return fs::path(resolved.get());
}

std::optional<fs::path> executablePath() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) {
        return std::nullopt;
    }
    return path;
}

std::optional<fs::path> resourceDirectory() {
    const std::optional<fs::path> executable = executablePath();
    if (!executable) {
        return std::nullopt;
    }
    fs::path candidate =
        (executable->parent_path().parent_path() / CORVID_RESOURCE_SUBDIR).lexically_normal();
    std::error_code error;
    if (!fs::is_directory(candidate, error)) {
        return std::nullopt;
    }
    return candidate;
}

bool isInstalledLayout() {
    return resourceDirectory().has_value();
}

fs::path temporaryDirectory() {
    return fs::temp_directory_path();
}

std::uint64_t availableBytes(const fs::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) {
        throw std::system_error(errno, std::generic_category(), "statvfs " + path.string());
    }
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

void renameExclusive(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "renameat2 " + from.string() + " -> " + to.string());
    }
}

bool cloneFile(int sourceFd, int destinationFd) {
    if (::ioctl(destinationFd, FICLONE, sourceFd) == 0) {
        return true;
    }
    switch (errno) {
    case EOPNOTSUPP:
    case ENOTTY:
    case EXDEV:
    case EINVAL:
    case ENOSYS:
        return false;
    default:
        throw std::system_error(errno, std::generic_category(), "ioctl FICLONE");
    }
}

int landlockABIVersion() {
#ifdef SYS_landlock_create_ruleset
    constexpr unsigned int createRulesetVersion = 1U << 0;
    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, createRulesetVersion);
    return version > 0 ? static_cast<int>(version) : 0;
#else
    return 0;
#endif
}

unsigned activeProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<unsigned>(count);
        }
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1U;
}

bool isExecutableFile(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    return ::access(path.c_str(), X_OK) == 0;
}

} // namespace corvid::platform
