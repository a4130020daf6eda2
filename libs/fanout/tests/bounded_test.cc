#include "fanout/bounded.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/cancellation.h"
#include "runtime/executor.h"

namespace fanout {
namespace {

// Counts the tasks it is given before handing them to a real pool.
struct CountingPool {
    runtime::BlockingPool pool{16};
    std::atomic<int> spawned = 0;
    void spawn(runtime::Task task) {
        ++spawned;
        pool.spawn(std::move(task));
    }
};

// How many bodies run at once, and the most seen.
struct Gauge {
    std::atomic<int> now = 0;
    std::atomic<int> most = 0;
    void enter() {
        const int in = ++now;
        int seen = most.load();
        while (in > seen && !most.compare_exchange_weak(seen, in)) {
        }
    }
    void leave() { --now; }
};

[[nodiscard]] std::vector<int> numbers(int count) {
    std::vector<int> items(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) items[static_cast<std::size_t>(i)] = i;
    return items;
}

TEST(FanOutBounded, AnEmptyListStartsNoTask) {
    CountingPool pool;
    auto values = fan_out_bounded(pool, std::vector<int>{}, 4, std::make_shared<const int>(0),
                                  [](const int& item, std::size_t, const int&) { return item; });
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(pool.spawned, 0);
}

TEST(FanOutBounded, RunsAtMostTheLimitAtOnce) {
    struct Case {
        std::size_t limit;
        int most_allowed;
    };
    // A limit below 1 counts as 1.
    for (auto [limit, most_allowed] : std::initializer_list<Case>{{4, 4}, {1, 1}, {0, 1}}) {
        SCOPED_TRACE(limit);
        CountingPool pool;
        Gauge gauge;
        auto values = fan_out_bounded(pool, numbers(10), limit, std::make_shared<const int>(0),
                                      [&](const int& item, std::size_t, const int&) {
                                          gauge.enter();
                                          std::this_thread::sleep_for(std::chrono::milliseconds(3));
                                          gauge.leave();
                                          return item;
                                      });
        EXPECT_EQ(values, numbers(10));
        // One worker per permit, which takes the items one after another.
        EXPECT_LE(pool.spawned, most_allowed);
        EXPECT_LE(gauge.most, most_allowed);
        EXPECT_GE(gauge.most, 1);
    }
}

TEST(FanOutBounded, AnswersInItemOrderWhenLaterItemsFinishFirst) {
    CountingPool pool;
    std::atomic<bool> last_done = false;
    std::atomic<int> finished = 0;
    std::vector<int> finish_order(10, -1);
    auto values = fan_out_bounded(pool, numbers(10), 4, std::make_shared<const std::string>("item "),
                                  [&](const int& item, std::size_t index, const std::string& prefix) {
                                      // The first item holds its permit until the last has ended.
                                      if (item == 0) last_done.wait(false);
                                      finish_order[index] = finished++;
                                      if (item == 9) {
                                          last_done = true;
                                          last_done.notify_all();
                                      }
                                      return prefix + std::to_string(item);
                                  });
    ASSERT_EQ(values.size(), 10U);
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], "item " + std::to_string(i));
    EXPECT_EQ(finish_order[0], 9);
}

TEST(FanOutBounded, ATaskThatThrowsGivesNoValueAndTheOthersKeepTheirOrder) {
    CountingPool pool;
    auto values = fan_out_bounded(pool, numbers(6), 4, std::make_shared<const int>(100),
                                  [](const int& item, std::size_t, const int& offset) {
                                      if (item == 2 || item == 5) throw std::runtime_error("lost");
                                      return item + offset;
                                  });
    EXPECT_EQ(values, (std::vector<int>{100, 101, 103, 104}));
}

TEST(FanOutBounded, AThrowingTaskGivesItsPermitBack) {
    CountingPool pool;
    auto values = fan_out_bounded(pool, numbers(8), 1, std::make_shared<const int>(0),
                                  [](const int& item, std::size_t, const int&) {
                                      if (item % 2 == 0) throw std::runtime_error("lost");
                                      return item;
                                  });
    EXPECT_EQ(values, (std::vector<int>{1, 3, 5, 7}));
}

TEST(FanOutBounded, ALargeRunLeavesThePoolFreeForOtherTasks) {
    runtime::BlockingPool pool{8};
    std::atomic<bool> other_ran = false;
    std::atomic<int> inside = 0;
    std::thread run([&] {
        auto values = fan_out_bounded(pool, numbers(100), 4, std::make_shared<const int>(0),
                                      [&](const int& item, std::size_t, const int&) {
                                          ++inside;
                                          // Every item waits until a task of its own pool has run.
                                          other_ran.wait(false);
                                          return item;
                                      });
        EXPECT_EQ(values, numbers(100));
    });
    while (inside < 4) std::this_thread::yield();
    pool.spawn([&] {
        other_ran = true;
        other_ran.notify_all();
    });
    // A hang guard only: the other task needs a free thread, which the run must leave it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!other_ran && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(other_ran);
    other_ran = true;
    other_ran.notify_all();
    run.join();
}

TEST(FanOutBoundedEach, HandsEachValueOverAsItsItemEnds) {
    CountingPool pool;
    std::atomic<int> handed = 0;
    std::vector<std::size_t> order;
    std::vector<std::optional<int>> values(6);
    fan_out_bounded_each(
        pool, numbers(6), 2, std::make_shared<const int>(0),
        [&](const int& item, std::size_t, const int&) {
            // The first item ends only once every other one has been handed over.
            if (item == 0) {
                while (handed < 5) std::this_thread::yield();
            }
            if (item == 3) throw std::runtime_error("lost");
            return item * 10;
        },
        [&](std::size_t index, std::optional<int> value) {
            order.push_back(index);
            values[index] = value;
            ++handed;
        });
    ASSERT_EQ(order.size(), 6U);
    EXPECT_EQ(order.back(), 0U);
    EXPECT_EQ(values, (std::vector<std::optional<int>>{0, 10, 20, std::nullopt, 40, 50}));
}

// A run stopped by its caller (a step it could not record) starts no further item: the bodies
// running end as they will and are handed over, the items never begun are not.
TEST(FanOutBoundedEach, StartsNoItemOnceStopped) {
    CountingPool pool;
    runtime::CancellationToken stop;
    std::atomic<int> begun = 0;
    std::vector<std::size_t> handed;
    fan_out_bounded_each(
        pool, numbers(10), 2, std::make_shared<const int>(0),
        [&](const int& item, std::size_t, const int&) {
            ++begun;
            // Every item but the first ends only after the caller has stopped the run on it.
            if (item != 0) stop.wait();
            return item;
        },
        [&](std::size_t index, std::optional<int>) {
            handed.push_back(index);
            if (index == 0) stop.cancel();
        },
        stop);
    std::sort(handed.begin(), handed.end());
    // Item 0, item 1 if the second worker had taken it by then, and at most the one the first
    // worker took as 0 came in; each begun item is handed over.
    EXPECT_LE(begun, 3);
    std::vector<std::size_t> first(static_cast<std::size_t>(begun.load()));
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = i;
    EXPECT_EQ(handed, first);
}

}  // namespace
}  // namespace fanout
