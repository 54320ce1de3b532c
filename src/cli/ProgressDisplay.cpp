/*
 * Redraws one progress line in place, keeping the last fraction and step message between calls so
 * a report lacking either reuses the earlier one.
 */
#include "cli/ProgressDisplay.hpp"

#include <algorithm>
#include <cstdio>

#include <unistd.h>

#include "cli/Output.hpp"

namespace corvid::cli {

ProgressDisplay::ProgressDisplay(bool quiet) : enabled_(!quiet && ::isatty(STDERR_FILENO) == 1) {}

void ProgressDisplay::show(const ArchiveProgress& progress) {
    if (!enabled_) {
        return;
    }
    // The engine's percentages all say the same words; keep the operation's own step beside
    // them.
    if (progress.fraction) {
        fraction_ = progress.fraction;
    }
    // Only a step replaces the message; other reports fill it only when empty.
    if (progress.kind == ArchiveProgress::Kind::step || message_.empty()) {
        message_ = escaped(progress.message);
    }
    constexpr int width = 30;
    const double fraction = std::clamp(fraction_.value_or(0.0), 0.0, 1.0);
    // Truncation: 0.5 gives 15 of 30 marks and 50%, 0.999 gives 29 marks and 99%.
    const int filled = static_cast<int>(fraction * width);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    // The carriage return and ESC [K clear the old line, so a shorter message leaves no leftovers.
    std::fprintf(stderr, "\r\033[K[%s] %3d%% %s", bar.c_str(), static_cast<int>(fraction * 100),
                 message_.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressDisplay::finish() {
    if (drawn_) {
        std::fputc('\n', stderr);
        drawn_ = false;
    }
}

} // namespace corvid::cli
