/*
 * Tests that ensure_signal_stack gives a thread an alternate signal stack and leaves an existing
 * one alone, and that pool threads have one. The alternate stack is a per-thread setting, so it is
 * read on the thread in question.
 */
#include "runtime/signal_stack.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <thread>

#include "runtime/executor.h"
#include "runtime/oneshot.h"

namespace runtime {
namespace {

// The alternate stack of the calling thread, none when it has none.
stack_t current_stack() {
    stack_t stack{};
    // A null first argument makes sigaltstack report the setting without changing it.
    EXPECT_EQ(::sigaltstack(nullptr, &stack), 0);
    return stack;
}

bool has_stack() { return (current_stack().ss_flags & SS_DISABLE) == 0; }

TEST(SignalStack, AThreadGetsOneAndKeepsOneItHadAlready) {
    std::thread([] {
        // Switched off first, so that the call under test starts from a known state.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ASSERT_EQ(::sigaltstack(&off, nullptr), 0);
        ASSERT_FALSE(has_stack());
        ensure_signal_stack();
        const stack_t given = current_stack();
        ASSERT_EQ(given.ss_flags & SS_DISABLE, 0);
        EXPECT_GE(given.ss_size, signal_stack_bytes);
        ensure_signal_stack();
        EXPECT_EQ(current_stack().ss_sp, given.ss_sp);
    }).join();
}

TEST(SignalStack, EveryPoolThreadHasOne) {
    BlockingPool pool(2);
    for (int i = 0; i < 4; ++i) {
        auto [sender, receiver] = make_oneshot<bool>();
        pool.spawn([sender = std::move(sender)]() mutable { sender.send(has_stack()); });
        EXPECT_EQ(receiver.receive(), true);
    }
}

}  // namespace
}  // namespace runtime
