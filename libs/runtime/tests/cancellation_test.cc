/*
 * Checks that copies of a CancellationToken share one flag, that cancelling it from another thread
 * ends both the unbounded and the timed wait, and that a timed wait tells by its result how it
 * ended: true for cancelled, false for time up. Tokens are captured by value, so each thread works
 * through its own copy.
 */
#include "runtime/cancellation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace runtime {
namespace {

using namespace std::chrono_literals;

TEST(Cancellation, CopiesShareOneFlagAndFreshTokensAreIndependent) {
    const CancellationToken token;
    const CancellationToken copy = token;
    const CancellationToken other;
    EXPECT_FALSE(token.is_cancelled());

    copy.cancel();
    EXPECT_TRUE(token.is_cancelled());
    EXPECT_TRUE(copy.is_cancelled());
    EXPECT_TRUE(token.stop_token().stop_requested());
    EXPECT_FALSE(other.is_cancelled());

    token.cancel();  // again: no change
    EXPECT_TRUE(token.is_cancelled());
}

TEST(Cancellation, WaitsEndOnCancellationFromAnotherThread) {
    const CancellationToken token;
    auto waiting = std::async(std::launch::async, [token] { token.wait(); });
    auto timed = std::async(std::launch::async, [token] { return token.wait_for(10s); });
    // Shows that the wait really blocks: while nobody has cancelled the token, the future must
    // stay unready.
    EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);

    std::jthread canceller([token] { token.cancel(); });
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(timed.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(timed.get());
    token.wait();  // already cancelled: returns at once
}

TEST(Cancellation, WaitForGivesUpWhenTheTimeIsUp) {
    const CancellationToken token;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(token.wait_for(30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

}  // namespace
}  // namespace runtime
