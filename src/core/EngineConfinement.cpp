#include "core/EngineConfinement.hpp"

#include <array>
#include <system_error>

#include "core/ArchiveModels.hpp"
#include "core/ArchivePathSafety.hpp"
#include "core/ArchiveProcessRunner.hpp"
#include "core/Platform.hpp"

namespace corvid {
namespace fs = std::filesystem;

namespace {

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

// Everything outside the writable folder read-only, even to calls Landlock does not govern
// (chmod, chown, times, extended attributes); new PID, network, IPC, UTS and cgroup namespaces
// (and a user namespace where one is needed), so that every process of the run dies with it and
// nothing reaches a network; a new session without a controlling terminal; and bubblewrap killed
// when the thread that started it is gone.
std::vector<std::string> bubblewrapArguments(const std::optional<fs::path>& writable,
                                             const std::optional<fs::path>& directory) {
    std::vector<std::string> arguments{"--die-with-parent",
                                       "--new-session",
                                       "--unshare-all",
                                       "--ro-bind",
                                       "/",
                                       "/",
                                       "--dev",
                                       "/dev",
                                       "--proc",
                                       "/proc"};
    if (writable) {
        const std::string folder = platform::realPath(*writable).value_or(*writable).string();
        arguments.insert(arguments.end(), {"--bind", folder, folder});
    }
    if (directory) {
        arguments.insert(arguments.end(),
                         {"--chdir", platform::realPath(*directory).value_or(*directory).string()});
    }
    arguments.emplace_back("--");
    return arguments;
}

bool bubblewrapWorks() {
    const std::optional<fs::path> bubblewrap = bubblewrapPath();
    if (!bubblewrap) {
        return false;
    }
    std::vector<std::string> arguments = bubblewrapArguments(std::nullopt, std::nullopt);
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
                                                   const std::vector<fs::path>& readable,
                                                   const std::optional<fs::path>& writable,
                                                   const std::optional<fs::path>& directory) const {
    std::vector<std::string> confined{launcherPath()->string(), "-p",
                                      ArchivePathSafety::sandboxProfile(readable, writable),
                                      engine.string()};
    confined.insert(confined.end(), arguments.begin(), arguments.end());
    if (!namespacesAvailable()) {
        const fs::path launcher = confined.front();
        confined.erase(confined.begin());
        return {launcher, std::move(confined)};
    }
    std::vector<std::string> outer = bubblewrapArguments(writable, directory);
    outer.insert(outer.end(), confined.begin(), confined.end());
    return {*bubblewrapPath(), std::move(outer)};
}

} // namespace corvid
