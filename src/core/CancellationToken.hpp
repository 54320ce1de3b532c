// The flag one operation's long steps poll. Only its owner (the operation's process runner)
// sets it; copies, tree walks and publication read it, so that cancel() reaches them all.
#pragma once

#include <atomic>

namespace corvid {

class CancellationToken {
public:
    CancellationToken() = default;
    CancellationToken(const CancellationToken&) = delete;
    CancellationToken& operator=(const CancellationToken&) = delete;

    void cancel() noexcept { cancelled_.store(true, std::memory_order_release); }
    bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }
    // Throws OperationCancelled once cancel() has been called.
    void throwIfCancelled() const;

private:
    std::atomic<bool> cancelled_ = false;
};

} // namespace corvid
