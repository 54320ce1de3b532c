/*
 * Turns the running program's distribution channel, read from its information file, into the
 * execution policy that decides how engine runs are confined.
 */
#include "core/ArchiveEngineExecutionPolicy.hpp"

#include "core/ApplicationInfo.hpp"

namespace corvid {

ArchiveEngineExecutionPolicy
ArchiveEngineExecutionPolicy::forDistributionChannel(const std::optional<std::string>& channel) {
    // A missing key and any other text, a misspelling included, both give direct, so every run
    // then goes through the confinement launcher.
    return channel && *channel == "app-store" ? appSandbox : direct;
}

ArchiveEngineExecutionPolicy
ArchiveEngineExecutionPolicy::forApplicationInfo(const ApplicationInfo& info) {
    return forDistributionChannel(info.string("MarletDistributionChannel"));
}

ArchiveEngineExecutionPolicy ArchiveEngineExecutionPolicy::current() {
    return forApplicationInfo(ApplicationInfo::main());
}

} // namespace corvid
