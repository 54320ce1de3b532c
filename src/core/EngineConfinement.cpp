#include "core/EngineConfinement.hpp"

#include <array>
#include <system_error>

#include <sys/stat.h>

#include "core/ArchiveModels.hpp"
#include "core/ArchivePathSafety.hpp"
#include "core/ArchiveProcessRunner.hpp"
#include "core/Platform.hpp"
#include "sandbox/SandboxProfile.hpp"

namespace corvid {
namespace fs = std::filesystem;

namespace {

constexpr int firstInheritedDescriptor = 3;

// The distribution's bubblewrap, at the places Debian puts it; never looked up through PATH.
constexpr std::array<std::string_view, 2> bubblewrapPlaces{"/usr/bin/bwrap", "/bin/bwrap"};

std::optional<fs::path> bubblewrapPath() {
    for (const std::string_view place : bubblewrapPlaces) {
        if (platform::isExecutableFile(place)) {
            return fs::path(place);
        }
    }
    return std::nullopt;
}

fs::path resolved(const fs::path& path) {
    return platform::realPath(path).value_or(path);
}

// The host's system folder as it is: a link (/lib64 -> usr/lib64 where /usr is merged) recreated
// as the same link, a folder bound read-only, nothing for a name the host does not have.
void addSystemFolder(std::vector<std::string>& arguments, std::string_view folder) {
    const std::string name(folder);
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0) {
        return;
    }
    if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        const fs::path target = fs::read_symlink(name, error);
        if (!error) {
            arguments.insert(arguments.end(), {"--symlink", target.string(), name});
        }
    } else if (S_ISDIR(info.st_mode)) {
        arguments.insert(arguments.end(), {"--ro-bind", name, name});
    }
}

// A view that holds only the system's programs and libraries, the few system files 7zz reads, a
// minimal /dev, the launcher and the engine program (where they live outside /usr, as in a
// development build), what the run reads and its writable folder; the rest of the view is an
// empty folder tree made read-only, so the user's files are simply not there. Mounted read-only,
// everything but the writable folder also refuses the calls Landlock does not govern (chmod,
// chown, times, extended attributes). New PID, network, IPC, UTS and cgroup namespaces (and a user
// namespace where one is needed), so that every process of the run dies with it and nothing
// reaches a network; a new session without a controlling terminal; and bubblewrap killed when the
// thread that started it is gone.
std::vector<std::string> bubblewrapArguments(const std::vector<fs::path>& programs,
                                             const std::vector<ReadablePlace>& readable,
                                             const std::optional<fs::path>& writable,
                                             const std::optional<fs::path>& directory) {
    std::vector<std::string> arguments{"--die-with-parent", "--new-session", "--unshare-all"};
    for (const std::string_view folder : sandbox::systemFolders) {
        addSystemFolder(arguments, folder);
    }
    for (const std::string_view file : sandbox::systemFiles) {
        const std::string name(file);
        arguments.insert(arguments.end(), {"--ro-bind-try", name, name});
    }
    // The device files the launcher lets a run open are part of this /dev.
    arguments.insert(arguments.end(), {"--dev", "/dev", "--proc", "/proc"});
    for (const fs::path& program : programs) {
        const std::string name = resolved(program).string();
        if (!name.starts_with("/usr/")) {
            arguments.insert(arguments.end(), {"--ro-bind", name, name});
        }
    }
    // A held file is bound from the descriptor the child starts with (3, 4, ... in order), so
    // the view holds the file that was checked whatever its path names now.
    int descriptor = firstInheritedDescriptor;
    for (const ReadablePlace& place : readable) {
        if (place.held != nullptr) {
            arguments.insert(arguments.end(), {"--ro-bind-fd", std::to_string(descriptor++),
                                               place.held->path().string()});
            continue;
        }
        const std::string name = resolved(place.path).string();
        arguments.insert(arguments.end(), {"--ro-bind", name, name});
    }
    if (writable) {
        const std::string folder = resolved(*writable).string();
        arguments.insert(arguments.end(), {"--bind", folder, folder});
    }
    // The folders made to hold the mounts stay empty and unwritable.
    arguments.insert(arguments.end(), {"--remount-ro", "/"});
    arguments.insert(arguments.end(),
                     {"--chdir", directory ? resolved(*directory).string() : std::string("/")});
    arguments.emplace_back("--");
    return arguments;
}

bool bubblewrapWorks() {
    const std::optional<fs::path> bubblewrap = bubblewrapPath();
    if (!bubblewrap) {
        return false;
    }
    std::vector<std::string> arguments = bubblewrapArguments({}, {}, std::nullopt, std::nullopt);
    arguments.emplace_back("/usr/bin/true");
    try {
        ArchiveProcessRunner().run(*bubblewrap, arguments);
        return true;
    } catch (const ArchiveEngineError&) {
        // bubblewrap could not make its namespaces here (user namespaces refused, say).
        return false;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace

EngineConfinement::EngineConfinement(std::optional<fs::path> launcherPath)
    : launcherPath_(std::move(launcherPath)) {}

std::optional<fs::path> EngineConfinement::launcherPath() const {
    if (launcherPath_) {
        return launcherPath_;
    }
    if (const std::optional<fs::path> executable = platform::executablePath()) {
        return executable->parent_path() / launcherName;
    }
    return std::nullopt;
}

bool EngineConfinement::launcherAvailable() const {
    const std::optional<fs::path> launcher = launcherPath();
    return launcher && platform::isExecutableFile(*launcher) && platform::landlockABIVersion() >= 1;
}

bool EngineConfinement::namespacesAvailable() {
    static const bool available = bubblewrapWorks();
    return available;
}

ArchiveEngineInvocation EngineConfinement::command(const fs::path& engine,
                                                   const std::vector<std::string>& arguments,
                                                   const std::vector<ReadablePlace>& readable,
                                                   const std::optional<fs::path>& writable,
                                                   const std::optional<fs::path>& directory) const {
    std::vector<fs::path> places;
    std::vector<const HeldFile*> held;
    for (const ReadablePlace& place : readable) {
        if (place.held != nullptr) {
            held.push_back(place.held);
        } else {
            places.push_back(place.path);
        }
    }
    const fs::path launcher = *launcherPath();
    std::vector<std::string> confined{launcher.string(), "-p",
                                      ArchivePathSafety::sandboxProfile(places, writable, held),
                                      engine.string()};
    confined.insert(confined.end(), arguments.begin(), arguments.end());
    if (!namespacesAvailable()) {
        confined.erase(confined.begin());
        return {launcher, std::move(confined)};
    }
    std::vector<std::string> outer =
        bubblewrapArguments({launcher, engine}, readable, writable, directory);
    outer.insert(outer.end(), confined.begin(), confined.end());
    std::vector<int> descriptors;
    for (const HeldFile* file : held) {
        descriptors.push_back(file->descriptor());
    }
    return {*bubblewrapPath(), std::move(outer), std::move(descriptors)};
}

} // namespace corvid
