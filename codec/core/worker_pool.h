// CWorkerPool: worker threads that live as long as the pool, shared out as
// tasks (the encoder's batches of frames, the decoder's random-access units).
//
// Contract
// - CWorkerPool(threads) starts threads - 1 helper threads (at most
//   kMaxPoolThreads - 1). The thread that owns the pool is worker 0: it runs
//   queued tasks itself while it waits in WaitUntil, so a pool of N keeps N
//   threads busy, and a pool whose helpers could not all be started (the
//   system refused a thread) still runs every task.
// - Submit(task) queues a task, a function of the index of the worker that
//   runs it (0 .. Threads() - 1), so that each worker can keep coding state
//   of its own: no two tasks run on one worker at the same time. Tasks run
//   in the order they were queued (each on whichever worker is free) and
//   must not throw; an exception is swallowed.
// - WaitUntil(done) returns once done() holds. It is evaluated under the
//   pool's lock before each task the owner takes and after every task that
//   finishes, so a task that publishes its result through an atomic (store
//   with release, load with acquire in done()) wakes the owner.
// - Only the owner calls Submit and WaitUntil.
// - Destruction drops the tasks still queued, lets the running ones finish
//   and joins the helpers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

inline constexpr int kMaxPoolThreads = 64;

class CWorkerPool {
public:
    using Task = std::function<void(int worker)>;

    explicit CWorkerPool(int threads);
    ~CWorkerPool();
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    // Workers, the owner included: 1 + the helpers that started.
    int Threads() const { return static_cast<int>(helpers_.size()) + 1; }

    void Submit(Task task);
    void WaitUntil(const std::function<bool()>& done);

private:
    void HelperLoop(int worker);

    std::mutex mutex_;
    std::condition_variable queued_;    // a task was queued, or the pool stops
    std::condition_variable finished_;  // a helper finished a task
    std::deque<Task> tasks_;
    bool stop_ = false;
    std::vector<std::thread> helpers_;
};
