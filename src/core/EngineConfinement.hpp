// How one engine run is confined. Every run goes through corvid-sandbox-exec (no_new_privs,
// Landlock, seccomp) whenever the launcher can run. Where the kernel lets bubblewrap make its
// namespaces, bubblewrap runs outside the launcher and gives the run a view that holds only the
// system's programs and libraries and the few system files 7zz reads (read-only), what the run
// reads (read-only) and its one writable folder; a PID namespace whose processes all die with it,
// no network, and a session of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/HeldFile.hpp"

namespace corvid {

// One prepared child-process command.
struct ArchiveEngineInvocation {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    // Descriptors the child starts with as 3, 4, ... in this order (bubblewrap binds them).
    std::vector<int> descriptors = {};
    bool operator==(const ArchiveEngineInvocation&) const = default;
};

class EngineConfinement {
public:
    static constexpr std::string_view launcherName = "corvid-sandbox-exec";

    // Without an explicit launcher, the one beside the running executable.
    explicit EngineConfinement(std::optional<std::filesystem::path> launcherPath);

    // The launcher is an executable file at its place and the kernel has Landlock.
    bool launcherAvailable() const;

    // bubblewrap is installed and can make its namespaces here; found out once per process.
    static bool namespacesAvailable();

    // The command that runs `engine` with `arguments` confined: besides the system's files it
    // may read only `readable` (files, or folders with everything beneath them) and its writable
    // folder, write only into `writable` (and /dev/null), and starts in `directory`. A held file
    // is bound into bubblewrap's view from its descriptor, at its path, and the launcher refuses
    // to run unless its path still leads to that file; Landlock then lets the run read that file
    // alone. Requires launcherAvailable().
    ArchiveEngineInvocation command(const std::filesystem::path& engine,
                                    const std::vector<std::string>& arguments,
                                    const std::vector<ReadablePlace>& readable,
                                    const std::optional<std::filesystem::path>& writable,
                                    const std::optional<std::filesystem::path>& directory) const;

private:
    std::optional<std::filesystem::path> launcherPath() const;

    std::optional<std::filesystem::path> launcherPath_;
};

} // namespace corvid
