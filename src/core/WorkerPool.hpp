// A few threads that run the independent jobs of one step beside the thread that hands them out
// (the copies of many small files). The pool belongs to the step: its destructor drops the jobs
// not yet started, waits for the running ones and joins every thread, so nothing it runs
// outlives the step, whichever way the step is left.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace corvid {

class WorkerPool {
public:
    // Jobs waiting at most before add() blocks: keeps what waiting jobs hold (open folders,
    // names) small however large the step is.
    static constexpr std::size_t defaultQueueLimit = 32;

    explicit WorkerPool(unsigned threads, std::size_t queueLimit = defaultQueueLimit);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    // Queues `job`, waiting while the queue is full. Jobs are numbered in the order they are
    // added and started in that order. Once a job has failed, the jobs still waiting are dropped
    // and add() rethrows that failure (see finish()), so the caller stops handing out work.
    void add(std::function<void()> job);

    // Waits until every queued job has run, then rethrows the failure of the lowest-numbered
    // job that failed, if any: the failure a one-by-one run in the same order would have met
    // first, as every job numbered below a failed one had already started when it failed.
    void finish();

private:
    void work();
    // With `lock` held: waits for the running jobs (and, without a failure, the waiting ones),
    // then rethrows the first failure.
    void settle(std::unique_lock<std::mutex>& lock);

    std::mutex lock_;
    std::condition_variable jobWaiting_;
    std::condition_variable spaceOrSettled_;
    std::deque<std::pair<std::size_t, std::function<void()>>> queue_;
    const std::size_t queueLimit_;
    std::size_t added_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::size_t failedJob_ = 0;
    std::vector<std::thread> threads_;
};

} // namespace corvid
