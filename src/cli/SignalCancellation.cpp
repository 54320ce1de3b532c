#include "cli/SignalCancellation.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <system_error>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace corvid::cli {
namespace {

sigset_t cancellationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // A closed terminal (SIGHUP) and Ctrl+\ (SIGQUIT) end the program like Ctrl+C, after the
    // engine has removed what it staged.
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    return set;
}

// Waits until `signals` or `finished` is readable. True when `finished` is.
bool waitForFinishOrSignal(int signals, int finished) {
    pollfd fds[2] = {{finished, POLLIN, 0}, {signals, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
        if (errno != EINTR) {
            return true; // nothing left to wait on; behave as if finished
        }
    }
    return fds[0].revents != 0;
}

} // namespace

SignalCancellation::SignalCancellation() {
    const sigset_t set = cancellationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signals_.reset(::signalfd(-1, &set, SFD_CLOEXEC));
    finished_.reset(::eventfd(0, EFD_CLOEXEC));
    if (!signals_ || !finished_) {
        throw std::system_error(errno, std::generic_category(), "signal watcher");
    }
    // One request is enough: the stop stays requested, and every operation admitted after it
    // ends at once. Later signals stay pending in the blocked mask and change nothing.
    watcher_ = std::thread([this] {
        if (!waitForFinishOrSignal(signals_.get(), finished_.get())) {
            stop_.request_stop();
        }
    });
}

SignalCancellation::~SignalCancellation() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(finished_.get(), &one, sizeof one);
    if (watcher_.joinable()) {
        watcher_.join();
    }
}

} // namespace corvid::cli
