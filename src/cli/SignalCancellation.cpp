#include "cli/SignalCancellation.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>

#include <pthread.h>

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

} // namespace

SignalCancellation::SignalCancellation() {
    const sigset_t set = cancellationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void SignalCancellation::watch(std::function<void()> cancel) {
    watcher_ = std::thread([this, cancel = std::move(cancel)] {
        const sigset_t set = cancellationSignals();
        const timespec pause{0, 100'000'000};
        while (true) {
            {
                std::lock_guard guard(lock_);
                if (done_) {
                    return;
                }
            }
            if (sigtimedwait(&set, nullptr, &pause) > 0) {
                break;
            }
        }
        std::unique_lock guard(lock_);
        while (!done_) {
            guard.unlock();
            cancel();
            guard.lock();
            finished_.wait_for(guard, std::chrono::milliseconds(100), [this] { return done_; });
        }
    });
}

SignalCancellation::~SignalCancellation() {
    {
        std::lock_guard guard(lock_);
        done_ = true;
    }
    finished_.notify_all();
    if (watcher_.joinable()) {
        watcher_.join();
    }
}

} // namespace corvid::cli
