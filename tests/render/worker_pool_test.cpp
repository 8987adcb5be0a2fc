/*
 * Checks how WorkerPool starts its threads and runs its jobs. Each test sets hardwareThreads
 * before the first submit, because the threads start with the first job and their number follows
 * from that field. The handle that submit returns is what wait and done take. Gate holds the only
 * worker inside a job, so the test can look at the queue while it stands still.
 */
#include "render/gpu/vk/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::render::gpu {
namespace {

TEST(WorkerPool, WorkerCountFollowsTheHardware) {
    // Pairs of hardware threads and expected workers: one fewer than the hardware has, at least 1
    // and at most 8, so 0 gives 1, 8 gives 7 and 64 gives 8.
    const std::pair<unsigned, unsigned> cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {8, 7}, {9, 8}, {16, 8}, {64, 8}};
    for (auto [hardware, workers] : cases) {
        EXPECT_EQ(WorkerPool::workerCount(hardware), workers) << hardware << " hardware threads";
        WorkerPool pool;
        pool.hardwareThreads = hardware;
        EXPECT_EQ(pool.threadCount(), 0u) << "no thread before the first job";
        pool.wait(pool.submit([] {}));
        EXPECT_EQ(pool.threadCount(), workers) << hardware << " hardware threads";
    }
}

// A gate the test opens once it has checked what it wants while the workers are blocked.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;
    void pass() {
        std::unique_lock<std::mutex> lock(m);
        // Counted under the lock before the wait begins, so waitFor also sees a job that arrived
        // before it was called.
        ++waiting;
        cv.notify_all();
        cv.wait(lock, [this] { return open; });
    }
    void waitFor(int n) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return waiting >= n; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
};

TEST(WorkerPool, WaitRunsTheAwaitedQueuedJobFirstOnTheCallingThread) {
    WorkerPool pool;
    pool.hardwareThreads = 2; // one worker
    Gate gate;
    auto blocker = pool.submit([&] { gate.pass(); });
    // Until the worker sits in the gate it could still take one of the jobs below, and the order
    // check would hang on timing.
    gate.waitFor(1); // the only worker is busy
    std::vector<int> order;
    std::mutex orderMutex;
    std::thread::id ranOn;
    auto note = [&](int n) {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(n);
    };
    auto first = pool.submit([&] { note(1); });
    auto second = pool.submit([&] { note(2); });
    auto third = pool.submit([&] {
        ranOn = std::this_thread::get_id();
        note(3);
    });
    pool.wait(third);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(order, std::vector<int>({3})) << "only the awaited job ran";
    EXPECT_FALSE(pool.done(first));
    gate.release();
    pool.wait(second);
    pool.wait(first);
    pool.wait(blocker);
    EXPECT_EQ(order.size(), 3u);
}

TEST(WorkerPool, AStoppingPoolStillRunsWhatWasQueued) {
    std::atomic<int> ran{0};
    std::vector<std::shared_ptr<WorkerPool::Job>> jobs;
    {
        WorkerPool pool;
        pool.hardwareThreads = 2;
        for (int i = 0; i < 50; ++i)
            jobs.push_back(pool.submit([&ran] {
                // The pause keeps jobs queued when stop is called: 50 of them take one worker at
                // least 10 ms.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++ran;
            }));
        pool.stop();
        EXPECT_EQ(ran.load(), 50);
        for (auto& job : jobs) EXPECT_TRUE(pool.done(job));
        // After the stop nothing runs a job until someone waits for it.
        auto late = pool.submit([&ran] { ++ran; });
        EXPECT_EQ(pool.threadCount(), 0u);
        pool.wait(late);
        EXPECT_EQ(ran.load(), 51);
    }
}

TEST(WorkerPool, JobsMaySubmitJobsAndManyThreadsWait) {
    WorkerPool pool;
    pool.hardwareThreads = 4;
    std::atomic<int> ran{0};
    std::vector<std::shared_ptr<WorkerPool::Job>> outer;
    for (int i = 0; i < 20; ++i)
        outer.push_back(pool.submit([&] {
            // An outer job holds its worker while it waits, so with 3 workers and 20 outer jobs
            // the wait has to run a queued inner job itself. Each outer job accounts for 2 counts,
            // 40 in all.
            auto inner = pool.submit([&] { ++ran; });
            pool.wait(inner);
            ++ran;
        }));
    std::vector<std::thread> waiters;
    for (int t = 0; t < 3; ++t)
        waiters.emplace_back([&] {
            for (auto& job : outer) pool.wait(job);
        });
    for (auto& job : outer) pool.wait(job);
    for (auto& w : waiters) w.join();
    EXPECT_EQ(ran.load(), 40);
}

} // namespace
} // namespace vesk::render::gpu
