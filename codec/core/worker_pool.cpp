/*
 * Runs queued tasks on helper threads and on the owner's own thread. One mutex guards the queue
 * and the stop flag, and both loops release it while a task runs, so tasks overlap and may finish
 * out of order. Helpers sleep on queued_, the owner on finished_.
 */
#include "codec/core/worker_pool.h"

#include <algorithm>
#include <system_error>

namespace {

void RunTask(const CWorkerPool::Task& task, int worker)
{
    try {
        task(worker);
    } catch (...) {
        // Tasks report their own failures; nothing may leave a worker.
    }
}

}  // namespace

CWorkerPool::CWorkerPool(int threads)
{
    // The owner counts as one worker: 0 or 1 gives no helpers, 8 gives 7, 100 gives 63.
    const int helpers = std::clamp(threads, 1, kMaxPoolThreads) - 1;
    helpers_.reserve(static_cast<size_t>(helpers));
    for (int w = 1; w <= helpers; ++w) {
        try {
            helpers_.emplace_back(&CWorkerPool::HelperLoop, this, w);
        } catch (const std::system_error&) {
            break;  // fewer helpers; the owner runs what they would have
        }
    }
}

CWorkerPool::~CWorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        tasks_.clear();
    }
    queued_.notify_all();
    for (std::thread& t : helpers_)
        t.join();
}

void CWorkerPool::Submit(Task task)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    queued_.notify_one();
}

void CWorkerPool::WaitUntil(const std::function<bool()>& done)
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done()) {
        if (tasks_.empty()) {
            finished_.wait(lock);
            continue;
        }
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        RunTask(task, 0);
        lock.lock();
    }
}

void CWorkerPool::HelperLoop(int worker)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
        if (stop_)
            return;
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        RunTask(task, worker);
        // Taking the mutex before notifying means the owner is either already waiting or has yet
        // to test done(), so the wake-up cannot be lost.
        lock.lock();
        finished_.notify_one();
    }
}
