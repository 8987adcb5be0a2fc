#pragma once
// The Vulkan device's worker threads: a first-in, first-out queue of jobs run by up to eight
// threads, started with the first job. A thread waiting for a job helps: it runs queued jobs
// itself (the awaited one first) and sleeps only while the queue is empty.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::render::gpu {

class WorkerPool {
public:
    struct Job {
        std::function<void()> callable;
        int state = 0; // 0 queued, 1 running, 2 done; guarded by the pool's mutex
    };

    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool(); // stops

    // Threads for a machine with `hardware` threads (0 when unknown): one is left to the main
    // thread, at least 1, at most 8.
    static unsigned workerCount(unsigned hardware);

    // Queues `callable`; may be called from a running job. Any thread.
    std::shared_ptr<Job> submit(std::function<void()> callable);
    // Returns once `job` is done, running queued jobs meanwhile. Any thread.
    void wait(const std::shared_ptr<Job>& job);
    // True when `job` is done (read under the lock, so its writes are visible afterwards).
    bool done(const std::shared_ptr<Job>& job);
    // Runs every queued job, then joins the threads. Later submissions run on no thread until
    // someone waits for them.
    void stop();

    // The hardware thread count the worker count follows; tests set it before the first job.
    unsigned hardwareThreads = std::thread::hardware_concurrency();
    // Started threads (0 before the first job).
    size_t threadCount();

private:
    void workerBody();
    // Runs `job` with `lock` held on entry and exit; the callable runs unlocked.
    void run(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Job>& job);

    std::mutex mutex;
    std::condition_variable workReady;
    std::condition_variable jobDone;
    // Jobs in submission order; `wait` may take one out of the middle: O(n) in the queue.
    std::deque<std::shared_ptr<Job>> queue;
    std::vector<std::thread> threads;
    bool stopping = false;
};

} // namespace vesk::render::gpu
