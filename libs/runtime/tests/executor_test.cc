/*
 * Tests how Executor and BlockingPool spread tasks over threads, using Rendezvous to make tasks
 * meet or to hold them back. Where a pool sits in an inner block, results are read after the block
 * closes: destroying the pool finishes the queued tasks, so what they captured by reference is
 * complete by then and must be declared before the pool.
 */
#include "runtime/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/oneshot.h"

namespace runtime {
namespace {

using namespace std::chrono_literals;

constexpr auto generous = 10s;

// Counts arrivals; lets the test wait for a number of them or hold them until opened.
class Rendezvous {
public:
    // The count never goes back down, so a waiter that comes late still sees earlier arrivals.
    void arrive() {
        std::lock_guard lock(mutex_);
        ++arrived_;
        changed_.notify_all();
    }
    [[nodiscard]] bool wait_for_arrivals(int count) {
        std::unique_lock lock(mutex_);
        // The predicate is checked under the lock, so an arrival before the wait is not missed;
        // after `generous` the result is false instead of a hung test.
        return changed_.wait_for(lock, generous, [&] { return arrived_ >= count; });
    }
    [[nodiscard]] int arrived() {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    [[nodiscard]] bool wait_open() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, generous, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

TEST(Executor, RunsAsManyTasksAtOnceAsItHasThreads) {
    constexpr int threads = 4;
    Rendezvous all_in;
    std::atomic<int> met = 0;
    {
        Executor executor(threads);
        for (int i = 0; i < threads; ++i) {
            executor.spawn([&] {
                all_in.arrive();
                // Only passes if every task is running at the same time.
                if (all_in.wait_for_arrivals(threads)) ++met;
            });
        }
    }
    EXPECT_EQ(met, threads);
}

TEST(Executor, OneThreadRunsTasksInTheOrderSpawned) {
    std::vector<int> order;
    {
        Executor executor(1);
        // `order` needs no lock: the single pool thread does all the writing, and the test reads
        // it after the executor is gone.
        for (int i = 0; i < 50; ++i) executor.spawn([&order, i] { order.push_back(i); });
    }
    ASSERT_EQ(order.size(), 50U);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(Executor, DestroyingRunsTheQueuedTasksIncludingThoseTheySpawn) {
    Rendezvous gate;
    std::atomic<int> ran = 0;
    {
        Executor executor(2);
        executor.spawn([&] {
            (void)gate.wait_open();
            ++ran;
        });
        for (int i = 0; i < 10; ++i) {
            executor.spawn([&] {
                ++ran;
                // Spawned from inside a task, possibly while the destructor is already draining
                // the queue, and still has to run. The total is 1 gated task + 10 + the 10 they
                // spawn = 21.
                executor.spawn([&] { ++ran; });
            });
        }
        gate.open();
    }
    EXPECT_EQ(ran, 21);
}

TEST(Executor, ATaskMayBlockOnAReplyFromOutsideThePool) {
    Executor executor(1);
    auto [reply, answer] = make_oneshot<int>();
    auto [done, result] = make_oneshot<int>();
    // The one pool thread blocks in receive() until the outside thread sends 21, then answers 21 *
    // 2 = 42; a dropped reply would give -1.
    executor.spawn([answer = std::move(answer), done = std::move(done)]() mutable {
        auto value = answer.receive();
        done.send(value ? *value * 2 : -1);
    });
    std::jthread elsewhere([reply = std::move(reply)]() mutable { reply.send(21); });
    EXPECT_EQ(result.receive(), 42);
}

TEST(BlockingPool, StartsThreadsOnDemandUpToItsLimit) {
    constexpr int limit = 3;
    constexpr int jobs = 5;
    Rendezvous started;
    Rendezvous gate;
    std::atomic<int> finished = 0;
    {
        BlockingPool pool(limit);
        for (int i = 0; i < jobs; ++i) {
            pool.spawn([&] {
                started.arrive();
                (void)gate.wait_open();
                ++finished;
            });
        }
        // Every job blocks, so the limit is reached and not passed while the gate is shut.
        EXPECT_TRUE(started.wait_for_arrivals(limit));
        // Gives a thread beyond the limit, if one were started, time to show up in the count.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(started.arrived(), limit);
        gate.open();
        // The two jobs left over run once threads are free again, bringing the arrivals from 3 to
        // 5.
        EXPECT_TRUE(started.wait_for_arrivals(jobs));
    }
    EXPECT_EQ(finished, jobs);
}

TEST(BlockingPool, ABusyThreadDoesNotDelayAJobWhileThereIsRoom) {
    // Jobs spawned back to back, faster than an idle thread wakes, still each get a thread.
    for (int round = 0; round < 20; ++round) {
        Rendezvous all_in;
        std::atomic<int> met = 0;
        {
            BlockingPool pool(2);
            pool.spawn([] {});
            std::this_thread::sleep_for(1ms);  // usually leaves the first thread idle
            // Both jobs must run together. If both were left to the one idle thread, the first
            // would wait out `generous` without meeting the second, and `met` would stay below 2.
            for (int i = 0; i < 2; ++i) {
                pool.spawn([&] {
                    all_in.arrive();
                    if (all_in.wait_for_arrivals(2)) ++met;
                });
            }
        }
        ASSERT_EQ(met, 2) << round;
    }
}

}  // namespace
}  // namespace runtime
