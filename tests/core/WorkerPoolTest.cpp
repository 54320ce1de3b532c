#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/WorkerPool.hpp"

namespace corvid {
namespace {

// Hands `jobs` to `pool` in order and waits for them: the failure the caller sees, if any.
std::string failureOf(WorkerPool& pool, const std::vector<std::function<void()>>& jobs) {
    try {
        for (const std::function<void()>& job : jobs) {
            pool.add(job);
        }
        pool.finish();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "<none>";
}

TEST(WorkerPoolTest, RunsEveryJobAndReportsNothingWhenAllSucceed) {
    std::vector<std::atomic<int>> runs(500);
    std::vector<std::function<void()>> jobs;
    for (std::atomic<int>& run : runs) {
        jobs.emplace_back([&run] { ++run; });
    }
    WorkerPool pool(3, 4);
    EXPECT_EQ(failureOf(pool, jobs), "<none>");
    for (const std::atomic<int>& run : runs) {
        EXPECT_EQ(run, 1);
    }
}

// Job 10 fails first in time, job 5 only after it: a one-by-one run would have met job 5's
// failure, and so does the caller.
TEST(WorkerPoolTest, TheFailureOfTheEarliestJobWinsWhateverFailedFirst) {
    std::atomic<bool> laterFailed = false;
    std::atomic<int> startedAfterFailure = 0;
    std::vector<std::function<void()>> jobs;
    for (int job = 0; job < 40; ++job) {
        jobs.emplace_back([&, job] {
            if (job == 5) {
                while (!laterFailed) {
                    std::this_thread::yield();
                }
                throw std::runtime_error("job 5");
            }
            if (job == 10) {
                laterFailed = true;
                throw std::runtime_error("job 10");
            }
            if (laterFailed && job > 10) {
                ++startedAfterFailure;
            }
        });
    }
    WorkerPool pool(2, 64);
    EXPECT_EQ(failureOf(pool, jobs), "job 5");
    // The jobs after the failed one were dropped, not run.
    EXPECT_EQ(startedAfterFailure, 0);
}

TEST(WorkerPoolTest, AFailureStopsTheJobsStillWaitingAndTheNextAdd) {
    std::atomic<bool> laterJobRan = false;
    WorkerPool pool(1, 64);
    EXPECT_EQ(failureOf(pool, {[] { throw std::runtime_error("first"); },
                               [&] {
                                   laterJobRan = true;
                               }}),
              "first");
    EXPECT_FALSE(laterJobRan);
}

} // namespace
} // namespace corvid
