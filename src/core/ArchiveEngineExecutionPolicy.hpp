// How engine runs are confined, decided by the distribution channel.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvid {

class ApplicationInfo;

class ArchiveEngineExecutionPolicy {
public:
    enum Value {
        // The program itself is not confined: every engine run goes through the confinement
        // launcher, and staging folders live inside the destination folder.
        direct,
        // The program already runs confined by its distribution: the engine starts directly,
        // the input archive is first copied privately and staging happens in the temporary
        // folder.
        appSandbox,
    };

    constexpr ArchiveEngineExecutionPolicy(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // "app-store" gives appSandbox; anything else, or nothing, gives direct.
    static ArchiveEngineExecutionPolicy
    forDistributionChannel(const std::optional<std::string>& channel);
    // The decision for the "MarletDistributionChannel" key of an information file.
    static ArchiveEngineExecutionPolicy forApplicationInfo(const ApplicationInfo& info);
    // The decision for the running program's Info.json.
    static ArchiveEngineExecutionPolicy current();

    std::string_view name() const { return value_ == direct ? "direct" : "appSandbox"; }

private:
    Value value_;
};

} // namespace corvid
