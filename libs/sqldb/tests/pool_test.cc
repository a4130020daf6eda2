/*
 * Exercises the connection pool against scratch SQLite files: opening, queueing, time-outs,
 * limits, closing, replacement and the report of slow waits. Many tests set max_connections to 1
 * and keep that connection in an optional, so any further acquire must wait until reset() gives it
 * back. Worker threads only count or record, and the checks on their results come after join().
 */
#include "sqldb/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "test_support.h"
#include "test_support/blocked.h"
#include "test_support/scratch_dir.h"

namespace sqldb {
namespace {

using namespace std::chrono_literals;
using sqldb_test::ok;
using test_support::ScratchDir;

// Fails the test through ok() if the pool cannot be opened. The file lives in dir, so dir must be
// declared before the pool and outlive it.
std::shared_ptr<Pool> open_pool(const ScratchDir& dir, PoolOptions options = {}) {
    return ok(Pool::connect(dir.sqlite_address("pool.db"), std::move(options)));
}

TEST(Pool, ConnectOpensOneConnectionAtOnce) {
    ScratchDir dir;
    auto pool = open_pool(dir);
    EXPECT_EQ(pool->dialect(), Dialect::Sqlite);
    EXPECT_EQ(pool->open_connections(), 1u);
    EXPECT_EQ(pool->idle_connections(), 1u);

    // Connect reports a bad path itself because it opens a first connection at once; otherwise the
    // error would surface only at the first acquire.
    auto bad = Pool::connect(dir.sqlite_address("no/such/dir.db"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ErrorKind::Connect);
    EXPECT_EQ(message(bad.error()), "unable to open database file");
    auto unknown = Pool::connect("mysql://h/db");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, ErrorKind::Address);
}

TEST(Pool, WaitersAreServedInArrivalOrder) {
    ScratchDir dir;
    PoolOptions options;
    options.max_connections = 1;
    auto pool = open_pool(dir, options);
    std::optional<PooledConnection> held = ok(pool->acquire());

    std::mutex mutex;
    std::vector<int> order;
    const auto record = [&](int who) {
        std::lock_guard lock(mutex);
        order.push_back(who);
    };
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        std::atomic<pid_t> waiting = 0;
        waiters.emplace_back([&, i] {
            // Published before acquire, so the main thread can tell when this very thread has gone
            // to sleep in the queue.
            waiting = gettid();
            auto conn = pool->acquire();
            // Recorded while the only connection is still held, so the next waiter cannot write
            // its number first and the list shows the true order of service. A failed acquire is
            // recorded as -1 and breaks the comparison.
            record(conn ? i : -1);
            std::this_thread::sleep_for(10ms);
        });
        EXPECT_TRUE(test_support::wait_until_blocked(waiting)) << i;  // queued before the next one comes
    }
    // Giving the connection back and asking again at once must not jump the queue.
    held.reset();
    auto again = pool->acquire();
    record(again ? 3 : -1);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

// Each release wakes only the first in line: a wake-up lost on the way would leave a waiter
// asleep until its time-out although connections were free.
TEST(Pool, ACrowdOfWaitersOnTwoConnectionsIsServedWithoutAMissedWakeUp) {
    ScratchDir dir;
    PoolOptions options;
    options.max_connections = 2;
    // Twice the 60 s bound checked at the end, so a single sleeper that nobody wakes is enough to
    // break that bound.
    options.acquire_timeout = 120s;
    auto pool = open_pool(dir, options);
    std::atomic<int> served = 0;
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < 32; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                auto conn = pool->acquire();
                // The query runs while the connection is held, which puts real work between
                // acquire and release. Either failure counts once and is not served, so the two
                // counters add up to 32 * 50 = 1600.
                if (!conn || !(*conn)->query("SELECT 1", {})) {
                    ++failures;
                    continue;
                }
                ++served;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(served, 32 * 50);
    // A waiter left asleep is found by its time-out; the bound, far below it, by the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_LE(pool->open_connections(), 2u);
}

TEST(Pool, AcquireTimesOutAndLeavesTheQueue) {
    ScratchDir dir;
    PoolOptions options;
    options.max_connections = 1;
    options.acquire_timeout = 100ms;
    auto pool = open_pool(dir, options);
    std::optional<PooledConnection> held = ok(pool->acquire());

    const auto start = std::chrono::steady_clock::now();
    auto late = pool->acquire();
    // The clock starts before acquire, so the measured time covers the whole wait and cannot fall
    // short of a time-out that was kept.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, ErrorKind::PoolTimeout);
    EXPECT_EQ(message(late.error()), "timed out waiting for a free database connection");

    // The timed-out waiter is gone from the queue, so it cannot hold up the next one.
    held.reset();
    ok(pool->acquire());
}

// Eight threads compete for three connections. Each one counts itself in while it holds a
// connection, and the highest count seen is the peak.
TEST(Pool, NeverOpensMoreThanTheMaximum) {
    ScratchDir dir;
    PoolOptions options;
    options.max_connections = 3;
    auto pool = open_pool(dir, options);

    std::atomic<int> in_use = 0;
    std::atomic<int> peak = 0;
    std::atomic<std::size_t> most_open = 0;
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                auto conn = pool->acquire();
                if (!conn || !(*conn)->query("SELECT 1", {})) {
                    ++failures;
                    continue;
                }
                const int now = ++in_use;
                int seen = peak.load();
                // Raises peak to now unless it is already that high. A failed exchange reloads
                // seen: with now 2 and another thread having just stored 3, seen becomes 3 and the
                // loop ends without lowering the peak.
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                std::size_t open = pool->open_connections();
                std::size_t most = most_open.load();
                while (open > most && !most_open.compare_exchange_weak(most, open)) {
                }
                std::this_thread::sleep_for(1ms);
                // Must come before conn is destroyed at the end of the round. After the release
                // another thread could count itself in first and push the peak to 4 although only
                // three connections exist.
                --in_use;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    // Exactly 3, not just at most 3: the pool must also grow to its limit under load.
    EXPECT_EQ(peak, 3);
    EXPECT_LE(most_open, 3u);
    // After the joins nothing is lent out, so every open connection must be back among the idle
    // ones.
    EXPECT_EQ(pool->open_connections(), pool->idle_connections());
}

TEST(Pool, OpenTransactionIsRolledBackOnReturn) {
    ScratchDir dir;
    PoolOptions options;
    options.max_connections = 1;  // so the next acquire gets the same connection back
    auto pool = open_pool(dir, options);
    ok(pool->execute("CREATE TABLE t(x)", {}));
    {
        auto conn = ok(pool->acquire());
        // A plain BEGIN, not pool->begin(), so no transaction object is there to roll back;
        // returning the connection has to do it.
        ok(conn->execute("BEGIN", {}));
        ok(conn->execute("INSERT INTO t VALUES (1)", {}));
    }
    {
        auto conn = ok(pool->acquire());
        EXPECT_FALSE(conn->in_transaction());
        EXPECT_EQ(ok(ok(conn->query("SELECT count(*) AS n FROM t", {})).at(0).int64("n")), 0);
    }
    EXPECT_EQ(pool->open_connections(), 1u);  // rolled back, so kept
}

// Closing must wake a waiter with an error, refuse new work and still leave the lent connection to
// its holder until it comes back.
TEST(Pool, ClosedPoolRefusesAndDropsConnections) {
    ScratchDir dir;
    PoolOptions options;
    options.max_connections = 1;
    auto pool = open_pool(dir, options);
    std::optional<PooledConnection> held = ok(pool->acquire());

    std::optional<Error> waiter_error;
    std::thread waiter([&] {
        auto conn = pool->acquire();
        if (!conn) waiter_error = conn.error();
    });
    // Gives the waiter time to queue up. Should it come later than close(), it still gets the
    // Closed error, so the checks hold either way.
    std::this_thread::sleep_for(50ms);
    pool->close();
    waiter.join();  // woken by close, not by the 30 s time-out
    ASSERT_TRUE(waiter_error);
    EXPECT_EQ(waiter_error->kind, ErrorKind::Closed);
    EXPECT_EQ(waiter_error->message, "the database pool is closed");

    auto acquired = pool->acquire();
    ASSERT_FALSE(acquired);
    EXPECT_EQ(acquired.error().kind, ErrorKind::Closed);
    auto queried = pool->query("SELECT 1", {});
    ASSERT_FALSE(queried);
    EXPECT_EQ(queried.error().kind, ErrorKind::Closed);
    // The held connection still counts as open after close(). Returning it drops it instead of
    // making it idle, so both counts reach 0.
    EXPECT_EQ(pool->open_connections(), 1u);
    held.reset();
    EXPECT_EQ(pool->open_connections(), 0u);
    EXPECT_EQ(pool->idle_connections(), 0u);
}

TEST(Pool, IdleAndOldConnectionsAreReplaced) {
    struct Case {
        std::string_view name;
        std::chrono::milliseconds max_lifetime;
        std::chrono::milliseconds idle_timeout;
        std::size_t min_connections;
        bool same_connection;
    };
    // With a pause of 100 ms a limit of 50 ms has passed and one of 600 s or more has not. In the
    // last row the idle limit has passed too, but closing the connection would leave 0 open with a
    // minimum of 1, so it is kept.
    for (const auto& [name, max_lifetime, idle_timeout, min_connections, same_connection] : std::initializer_list<Case>{
             {"defaults", 1800s, 600s, 0, true},
             {"never", std::chrono::milliseconds::max(), std::chrono::milliseconds::max(), 0, true},
             {"past its lifetime", 50ms, 600s, 0, false},
             {"idle too long", 1800s, 50ms, 0, false},
             {"idle too long but within the minimum", 1800s, 50ms, 1, true},
         }) {
        ScratchDir dir;
        PoolOptions options;
        options.max_lifetime = max_lifetime;
        options.idle_timeout = idle_timeout;
        options.min_connections = min_connections;
        options.acquire_timeout = std::chrono::milliseconds::max();  // "wait for ever" must not overflow
        auto pool = open_pool(dir, options);
        {
            // A temporary table lives only as long as the connection that made it.
            auto conn = ok(pool->acquire());
            ok(conn->execute("CREATE TEMP TABLE mark(x)", {}));
        }
        std::this_thread::sleep_for(100ms);
        auto conn = ok(pool->acquire());
        // The query succeeds only if the same connection came back; a new one has no table called
        // mark.
        EXPECT_EQ(conn->query("SELECT * FROM mark", {}).has_value(), same_connection) << name;
        // One connection is open either way, so a replaced connection was closed and not merely
        // left aside.
        EXPECT_EQ(pool->open_connections(), 1u) << name;
    }
}

TEST(Pool, ReportsSlowAcquires) {
    ScratchDir dir;
    // The callback may run on whichever thread did the waiting, so the list is guarded.
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> reports;
    PoolOptions options;
    options.max_connections = 1;
    options.slow_acquire_threshold = 50ms;
    options.on_slow_acquire = [&](std::chrono::milliseconds waited) {
        std::lock_guard lock(mutex);
        reports.push_back(waited);
    };
    auto pool = open_pool(dir, options);
    std::optional<PooledConnection> held = ok(pool->acquire());  // quick: not reported

    std::atomic<pid_t> waiting = 0;
    // Written by the waiter and read only after join(), so it needs no lock.
    std::chrono::steady_clock::duration took{};
    std::thread waiter([&] {
        waiting = gettid();
        const auto start = std::chrono::steady_clock::now();
        (void)pool->acquire();
        took = std::chrono::steady_clock::now() - start;
    });
    EXPECT_TRUE(test_support::wait_until_blocked(waiting));
    // The wait has already begun when this sleep starts, so the reported time must be at least 150
    // ms.
    std::this_thread::sleep_for(150ms);  // past the threshold, however late the waiter began
    held.reset();
    waiter.join();
    // Exactly one report: the first acquire found a free connection and stayed under the
    // threshold.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_GE(reports[0], 150ms);
    // took is measured around the whole acquire call, so it is an upper limit for the wait the
    // pool measured inside it.
    EXPECT_LE(reports[0], took);
}

}  // namespace
}  // namespace sqldb
