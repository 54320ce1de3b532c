// Turns SIGINT, SIGTERM, SIGHUP and SIGQUIT into a cancellation of the running operation, so that
// the engine removes its staging folders before the program exits.
#pragma once

#include <functional>
#include <thread>

#include "core/FileDescriptor.hpp"

namespace corvid::cli {

class SignalCancellation {
public:
    // Blocks those signals in this thread and every thread started after it, and opens the
    // descriptors the watcher waits on.
    SignalCancellation();
    ~SignalCancellation();
    SignalCancellation(const SignalCancellation&) = delete;
    SignalCancellation& operator=(const SignalCancellation&) = delete;

    // After the first signal, `cancel` is called again and again until this object goes away:
    // a signal that arrives between two operations, or before the first one has been admitted,
    // still reaches it.
    void watch(std::function<void()> cancel);

private:
    FileDescriptor signals_;  // a signalfd for the blocked signals
    FileDescriptor finished_; // an eventfd written when this object goes away
    std::thread watcher_;
};

} // namespace corvid::cli
