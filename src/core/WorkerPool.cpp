#include "core/WorkerPool.hpp"

#include <algorithm>
#include <system_error>

namespace corvid {

WorkerPool::WorkerPool(unsigned threads, std::size_t queueLimit)
    : queueLimit_(std::max<std::size_t>(1, queueLimit)) {
    threads_.reserve(std::max(1U, threads));
    try {
        for (unsigned i = 0; i < std::max(1U, threads); ++i) {
            threads_.emplace_back([this] { work(); });
        }
    } catch (const std::system_error&) {
        // The threads already started must be joined before the error leaves the constructor,
        // where no destructor would run.
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        jobWaiting_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
        throw;
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        queue_.clear();
    }
    jobWaiting_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void WorkerPool::add(std::function<void()> job) {
    std::unique_lock lock(lock_);
    spaceOrSettled_.wait(lock, [this] { return failure_ || queue_.size() < queueLimit_; });
    if (failure_) {
        settle(lock);
    }
    queue_.emplace_back(added_++, std::move(job));
    lock.unlock();
    jobWaiting_.notify_one();
}

void WorkerPool::finish() {
    std::unique_lock lock(lock_);
    settle(lock);
}

void WorkerPool::settle(std::unique_lock<std::mutex>& lock) {
    spaceOrSettled_.wait(lock, [this] { return running_ == 0 && (failure_ || queue_.empty()); });
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

void WorkerPool::work() {
    std::unique_lock lock(lock_);
    while (true) {
        jobWaiting_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) {
            return;
        }
        auto [number, job] = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        spaceOrSettled_.notify_all();
        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            // Carried to the thread that calls add() or finish(), and rethrown there unchanged.
            failure = std::current_exception();
        }
        // The job's captures (open folders among them) are released before the step goes on.
        job = nullptr;
        lock.lock();
        --running_;
        if (failure && (!failure_ || number < failedJob_)) {
            failure_ = failure;
            failedJob_ = number;
        }
        if (failure_) {
            // Every waiting job is numbered above the failed one: none of them would have run.
            queue_.clear();
        }
        if (running_ == 0 || failure_) {
            spaceOrSettled_.notify_all();
        }
    }
}

} // namespace corvid
