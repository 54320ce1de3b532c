// Turns SIGINT, SIGTERM, SIGHUP and SIGQUIT into a stop of the running operation, so that the
// engine removes its staging folders before the program exits.
#pragma once

#include <stop_token>
#include <thread>

#include "core/FileDescriptor.hpp"

namespace corvid::cli {

class SignalCancellation {
public:
    // Blocks those signals in this thread and every thread started after it, opens the
    // descriptors the watcher waits on, and starts the watcher.
    SignalCancellation();
    ~SignalCancellation();
    SignalCancellation(const SignalCancellation&) = delete;
    SignalCancellation& operator=(const SignalCancellation&) = delete;

    // The stop every engine operation of the program takes. The first signal requests it once;
    // an operation admitted later still sees it, so nothing has to repeat the request.
    std::stop_token token() const { return stop_.get_token(); }

private:
    std::stop_source stop_;
    FileDescriptor signals_;  // a signalfd for the blocked signals
    FileDescriptor finished_; // an eventfd written when this object goes away
    std::thread watcher_;
};

} // namespace corvid::cli
