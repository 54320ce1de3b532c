// A one-line progress bar on standard error, shown only to a person at a terminal.
#pragma once

#include <optional>
#include <string>

#include "core/ArchiveModels.hpp"

namespace corvid::cli {

class ProgressDisplay {
public:
    // Shows nothing when `quiet` or when standard error is not a terminal.
    explicit ProgressDisplay(bool quiet);
    ~ProgressDisplay() { finish(); }
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    void show(const ArchiveProgress& progress);
    // Ends the line, so later output starts on its own line.
    void finish();

private:
    bool enabled_;
    bool drawn_ = false;
    std::optional<double> fraction_;
    std::string message_;
};

} // namespace corvid::cli
