/*
 * Tests the single-value channel of make_oneshot: a sent value reaches the receiver, and a sender
 * destroyed without sending turns the wait into SenderDropped. Ends are destroyed at a chosen
 * point by moving them into a std::optional or into a local of a small block.
 */
#include "runtime/oneshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace runtime {
namespace {

using namespace std::chrono_literals;

TEST(Oneshot, TheSentValueArrivesAcrossThreadsUnchanged) {
    auto [sender, receiver] = make_oneshot<std::unique_ptr<int>>();
    std::jthread replier([s = std::move(sender)]() mutable {
        std::this_thread::sleep_for(10ms);  // usually lets the receiver block first
        s.send(std::make_unique<int>(42));
    });
    auto got = receiver.receive();
    ASSERT_TRUE(got);
    ASSERT_NE(*got, nullptr);
    EXPECT_EQ(**got, 42);
}

TEST(Oneshot, ASenderDroppedUnsentWakesTheReceiverWithAnError) {
    // Covers both orders: the drop before receive() is called and, usually, the drop while it is
    // already blocked.
    for (const bool from_another_thread : {false, true}) {
        auto [sender, receiver] = make_oneshot<int>();
        std::optional<OneshotSender<int>> held(std::move(sender));
        if (from_another_thread) {
            std::jthread dropper([&held] {
                std::this_thread::sleep_for(10ms);
                held.reset();
            });
            EXPECT_EQ(receiver.receive(), std::unexpected(OneshotError::SenderDropped));
        } else {
            held.reset();
            EXPECT_EQ(receiver.receive(), std::unexpected(OneshotError::SenderDropped));
        }
    }
}

TEST(Oneshot, AValueSentAfterTheReceiverIsGoneIsDropped) {
    auto value = std::make_shared<int>(1);
    const std::weak_ptr<int> watch = value;
    auto [sender, receiver] = make_oneshot<std::shared_ptr<int>>();
    { const auto gone = std::move(receiver); }
    sender.send(std::move(value));
    { const auto done = std::move(sender); }
    // Expires only if nothing, the channel's own storage included, still holds the value.
    EXPECT_TRUE(watch.expired());
}

TEST(Oneshot, AMovedSenderStillReaches) {
    auto [sender, receiver] = make_oneshot<int>();
    // The move hands over the duty to answer, so destroying the husk must not end the wait with
    // SenderDropped before 3 is sent.
    auto moved = std::move(sender);
    { const auto husk = std::move(sender); }  // the moved-from sender does not count as dropped
    moved.send(3);
    EXPECT_EQ(receiver.receive(), 3);
}

}  // namespace
}  // namespace runtime
