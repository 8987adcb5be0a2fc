/*
 * Every job goes from state 0 to 2 through `run`, which the worker loop and a waiting caller
 * share, so it is handled the same on either thread. One mutex guards the queue, the states, the
 * thread list and the stop flag. `submit` signals workReady for the workers; `run` signals jobDone
 * for the waiters.
 */
#include "render/gpu/vk/worker_pool.h"

#include <algorithm>

namespace vesk::render::gpu {

WorkerPool::~WorkerPool() { stop(); }

unsigned WorkerPool::workerCount(unsigned hardware) {
    if (hardware < 2) return 1;
    // 6 gives 5 and 16 gives 8; the return above keeps 0 from wrapping round in the subtraction.
    return std::clamp(hardware - 1, 1u, 8u);
}

std::shared_ptr<WorkerPool::Job> WorkerPool::submit(std::function<void()> callable) {
    auto job = std::make_shared<Job>();
    job->callable = std::move(callable);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // `stop` empties the list, so only the flag keeps a later submission from starting new
        // threads.
        if (threads.empty() && !stopping) {
            const unsigned n = workerCount(hardwareThreads);
            for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { workerBody(); });
        }
        queue.push_back(job);
    }
    workReady.notify_one();
    return job;
}

void WorkerPool::run(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Job>& job) {
    job->state = 1;
    lock.unlock();
    job->callable();
    lock.lock();
    job->state = 2;
    jobDone.notify_all();
}

void WorkerPool::workerBody() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        workReady.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty()) return; // stopping, and everything queued before has run
        std::shared_ptr<Job> job = std::move(queue.front());
        queue.pop_front();
        run(lock, job);
    }
}

void WorkerPool::wait(const std::shared_ptr<Job>& job) {
    if (!job) return;
    std::unique_lock<std::mutex> lock(mutex);
    while (job->state != 2) {
        if (queue.empty()) {
            // Signalled for every finished job, so the loop tests this one's state again.
            jobDone.wait(lock);
            continue;
        }
        auto it = std::find(queue.begin(), queue.end(), job);
        // Another thread already took the awaited job: help with the oldest instead.
        if (it == queue.end()) it = queue.begin();
        std::shared_ptr<Job> next = std::move(*it);
        queue.erase(it);
        run(lock, next);
    }
}

bool WorkerPool::done(const std::shared_ptr<Job>& job) {
    std::lock_guard<std::mutex> lock(mutex);
    return job && job->state == 2;
}

void WorkerPool::stop() {
    std::vector<std::thread> joining;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        // Joined outside the lock, which the workers need to finish; a second call finds none.
        joining.swap(threads);
    }
    workReady.notify_all();
    for (std::thread& t : joining) t.join();
}

size_t WorkerPool::threadCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return threads.size();
}

} // namespace vesk::render::gpu
