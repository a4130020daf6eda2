/*
 * Checks that permits are counted correctly, bound concurrency and are handed out first come,
 * first served. A Permit gives itself back when destroyed, so the tests steer ownership by scope,
 * move and reset and measure the result with free_permits. That helper borrows the free permits
 * for a moment, so it is called when no other thread is using the semaphore.
 */
#include "runtime/semaphore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace runtime {
namespace {

// How many permits are free, found by taking them all and giving them back.
int free_permits(Semaphore& semaphore) {
    // Keeping the permits here is what makes try_acquire run out; they go back when the vector is
    // destroyed on return.
    std::vector<Semaphore::Permit> taken;
    while (auto permit = semaphore.try_acquire()) taken.push_back(std::move(*permit));
    return static_cast<int>(taken.size());
}

TEST(Semaphore, APermitIsGivenBackExactlyOnceWhenItsLastOwnerIsDestroyed) {
    Semaphore semaphore(2);
    EXPECT_EQ(free_permits(semaphore), 2);
    {
        auto first = semaphore.acquire();
        EXPECT_EQ(free_permits(semaphore), 1);
        auto moved = std::move(first);
        EXPECT_EQ(free_permits(semaphore), 1);
        auto second = semaphore.acquire();
        EXPECT_EQ(semaphore.try_acquire(), std::nullopt);
        // Until here `moved` and `second` hold both permits and none is free; afterwards `second`
        // has the one from `moved`, so one is free.
        second = std::move(moved);  // gives back the permit `second` held
        EXPECT_EQ(free_permits(semaphore), 1);
    }
    EXPECT_EQ(free_permits(semaphore), 2);
}

TEST(Semaphore, BoundsHowManyThreadsHoldAPermitAtOnce) {
    constexpr int permits = 4;
    constexpr int workers = 16;
    Semaphore semaphore(permits);
    std::atomic<int> in_flight = 0;
    std::atomic<int> most = 0;
    std::atomic<int> done = 0;
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < workers; ++i) {
            threads.emplace_back([&] {
                for (int round = 0; round < 20; ++round) {
                    const auto permit = semaphore.acquire();
                    // Counted after acquiring and uncounted before the permit is released, so
                    // in_flight cannot exceed the permits held.
                    const int now = ++in_flight;
                    int seen = most.load();
                    // Raises `most` to `now` unless it is already as high; a failed exchange
                    // reloads `seen`.
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    std::this_thread::yield();
                    --in_flight;
                }
                ++done;
            });
        }
    }
    EXPECT_EQ(done, workers);
    EXPECT_LE(most, permits);
    EXPECT_GE(most, 1);
    EXPECT_EQ(free_permits(semaphore), permits);
}

TEST(Semaphore, WaitersReceivePermitsInTheOrderTheyAsked) {
    constexpr int waiters = 6;
    Semaphore semaphore(1);
    std::optional<Semaphore::Permit> held = semaphore.acquire();
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::jthread> threads;
    for (int i = 0; i < waiters; ++i) {
        threads.emplace_back([&, i] {
            const auto permit = semaphore.acquire();
            // Taken while holding the only permit, so the entries follow the order in which
            // permits were granted.
            std::lock_guard lock(mutex);
            order.push_back(i);
        });
        // The next thread starts only once this one is in line.
        while (semaphore.waiting() != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
    }
    held.reset();
    // Joins the threads, so `order` can be read without the mutex.
    threads.clear();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(semaphore.waiting(), 0U);
    EXPECT_EQ(free_permits(semaphore), 1);
}

}  // namespace
}  // namespace runtime
