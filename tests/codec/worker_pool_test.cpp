// CWorkerPool: every task runs once, on a worker index in range, never two
// at a time on one worker; the owner takes part while it waits, so a pool
// of one thread still finishes; destruction drops what is still queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "codec/core/worker_pool.h"

TEST(WorkerPool, RunsEveryTaskOnceOnAFreeWorker)
{
    for (int threads : {1, 2, 5}) {
        SCOPED_TRACE(threads);
        CWorkerPool pool(threads);
        ASSERT_GE(pool.Threads(), 1);
        ASSERT_LE(pool.Threads(), threads);
        const int tasks = 200;
        std::vector<std::atomic<int>> runs(tasks);
        std::vector<std::atomic<int>> busy(size_t(pool.Threads()));
        std::atomic<int> finished{0};
        std::atomic<bool> sharedWorker{false};
        std::atomic<bool> badIndex{false};
        for (int t = 0; t < tasks; ++t) {
            pool.Submit([&, t](int worker) {
                if (worker < 0 || worker >= pool.Threads()) {
                    badIndex = true;
                } else {
                    if (busy[size_t(worker)].fetch_add(1) != 0)
                        sharedWorker = true;
                    std::this_thread::sleep_for(std::chrono::microseconds(t % 7 * 20));
                    busy[size_t(worker)].fetch_sub(1);
                }
                runs[size_t(t)].fetch_add(1);
                finished.fetch_add(1, std::memory_order_release);
            });
        }
        pool.WaitUntil([&] { return finished.load(std::memory_order_acquire) == tasks; });
        EXPECT_FALSE(badIndex);
        EXPECT_FALSE(sharedWorker);
        for (int t = 0; t < tasks; ++t)
            EXPECT_EQ(runs[size_t(t)].load(), 1) << t;
    }
}

TEST(WorkerPool, ThrowingTasksAndQueuedTasksAtDestruction)
{
    std::atomic<int> ran{0};
    {
        CWorkerPool pool(3);
        std::atomic<bool> afterThrow{false};
        // Two tasks hold two of the three workers until the task after the
        // throwing one has run on the third.
        for (int t = 0; t < 2; ++t)
            pool.Submit([&](int) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (!afterThrow.load() && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
                ++ran;
            });
        pool.Submit([](int) { throw 1; });
        pool.Submit([&](int) { afterThrow = true; });
        pool.WaitUntil([&] { return afterThrow.load(); });
        EXPECT_TRUE(afterThrow.load());
        for (int t = 0; t < 50; ++t)
            pool.Submit([&](int) { ++ran; });
    }  // queued tasks may be dropped; the running ones finish before the join
    EXPECT_GE(ran.load(), 2);
    EXPECT_LE(ran.load(), 52);
}
