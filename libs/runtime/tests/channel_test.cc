/*
 * Exercises the bounded queue made by make_channel: its order, its blocking when full or empty,
 * and the ways it ends. Blocking is shown in two steps: a call started with std::async must still
 * be unready after `settle`, then the event that should free it happens and the future must be
 * ready within `generous`. Those calls capture the test's sender or receiver by reference, so they
 * add no sender to the ones that keep the channel open.
 */
#include "runtime/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace runtime {
namespace {

using namespace std::chrono_literals;

// Long enough for a loaded machine to have run a thread that is not blocked; a test that
// expects a wait can only pass wrongly by it, never fail.
constexpr auto settle = 50ms;
// Upper limit for things that must happen; the wait ends as soon as they do, so a passing run does
// not spend it.
constexpr auto generous = 10s;

TEST(Channel, ValuesArriveInTheOrderSent) {
    // Five values fit in eight places, so this single thread does not block on its own sends.
    auto [sender, receiver] = make_channel<int>(8);
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(sender.send(i));
    EXPECT_EQ(sender.queued(), 5U);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(receiver.receive(), i);
    EXPECT_EQ(sender.queued(), 0U);
}

TEST(Channel, SendWaitsWhileFullUntilTheReceiverTakesOne) {
    for (const std::size_t capacity : {std::size_t{3}, std::size_t{0}}) {  // zero is taken as one
        auto [sender, receiver] = make_channel<int>(capacity);
        const std::size_t room = capacity == 0 ? 1 : capacity;
        // With capacity 3 the values 0, 1 and 2 fill the queue and 99 has to wait; taking 0 lets
        // it in, and the rest comes out as 1, 2, 99. With capacity 0 the room is 1, so 0 is
        // followed directly by 99.
        for (std::size_t i = 0; i < room; ++i) ASSERT_TRUE(sender.send(static_cast<int>(i)));

        auto blocked = std::async(std::launch::async, [&s = sender] { return s.send(99); });
        EXPECT_EQ(blocked.wait_for(settle), std::future_status::timeout) << capacity;
        EXPECT_EQ(sender.queued(), room);

        EXPECT_EQ(receiver.receive(), 0);
        ASSERT_EQ(blocked.wait_for(generous), std::future_status::ready) << capacity;
        EXPECT_TRUE(blocked.get());
        for (std::size_t i = 1; i < room; ++i) EXPECT_EQ(receiver.receive(), static_cast<int>(i));
        EXPECT_EQ(receiver.receive(), 99);
    }
}

TEST(Channel, EndsForTheReceiverOnceEverySenderIsGoneAndTheQueueIsDrained) {
    auto [sender, receiver] = make_channel<int>(8);
    // The optionals let the test destroy a sender at a chosen moment; `sender` is moved from, so
    // `first` and `copy` are the two that hold the channel open.
    std::optional<Sender<int>> first(std::move(sender));
    std::optional<Sender<int>> copy(*first);
    ASSERT_TRUE(first->send(1));
    first.reset();
    ASSERT_TRUE(copy->send(2));  // a remaining copy keeps the channel open

    auto waiting = std::async(std::launch::async, [&r = receiver] {
        std::vector<std::optional<int>> got;
        // Takes 1 and 2, blocks on the empty queue until 3 arrives, and gets nullopt on the fourth
        // call once the last sender is gone.
        for (int i = 0; i < 4; ++i) got.push_back(r.receive());
        return got;
    });
    EXPECT_EQ(waiting.wait_for(settle), std::future_status::timeout);
    ASSERT_TRUE(copy->send(3));
    copy.reset();
    ASSERT_EQ(waiting.wait_for(generous), std::future_status::ready);
    EXPECT_EQ(waiting.get(), (std::vector<std::optional<int>>{1, 2, 3, std::nullopt}));
}

TEST(Channel, CloseRefusesNewValuesAndWakesBlockedSendersButKeepsTheQueue) {
    auto [sender, receiver] = make_channel<int>(2);
    ASSERT_TRUE(sender.send(1));
    ASSERT_TRUE(sender.send(2));
    auto blocked = std::async(std::launch::async, [&s = sender] { return s.send(3); });
    EXPECT_EQ(blocked.wait_for(settle), std::future_status::timeout);

    receiver.close();
    ASSERT_EQ(blocked.wait_for(generous), std::future_status::ready);
    EXPECT_EQ(blocked.get(), std::unexpected(SendError::Closed));
    EXPECT_EQ(sender.send(4), std::unexpected(SendError::Closed));
    EXPECT_EQ(receiver.receive(), 1);
    EXPECT_EQ(receiver.receive(), 2);
    EXPECT_EQ(receiver.receive(), std::nullopt);  // senders still exist, but it is closed
}

// An owner that stops its receiving thread closes the channel from a thread of its own.
TEST(Channel, CloseFromAnotherThreadWakesAWaitingReceiveOnceTheQueueIsDrained) {
    auto [sender, receiver] = make_channel<int>(2);
    ASSERT_TRUE(sender.send(1));
    auto received = std::async(std::launch::async, [&r = receiver] {
        std::vector<std::optional<int>> got;
        // The first receive takes 1 and the second blocks, so close() has to wake a receive that
        // is already waiting.
        for (int i = 0; i < 2; ++i) got.push_back(r.receive());
        return got;
    });
    EXPECT_EQ(received.wait_for(settle), std::future_status::timeout);
    receiver.close();
    ASSERT_EQ(received.wait_for(generous), std::future_status::ready);
    EXPECT_EQ(received.get(), (std::vector<std::optional<int>>{1, std::nullopt}));
    EXPECT_EQ(sender.send(2), std::unexpected(SendError::Closed));
}

TEST(Channel, DestroyingTheReceiverDropsTheQueueAndFailsSenders) {
    auto value = std::make_shared<int>(7);
    const std::weak_ptr<int> watch = value;
    auto [sender, receiver] = make_channel<std::shared_ptr<int>>(1);
    ASSERT_TRUE(sender.send(std::move(value)));
    auto blocked = std::async(std::launch::async, [&s = sender] { return s.send(std::make_shared<int>(8)); });
    EXPECT_EQ(blocked.wait_for(settle), std::future_status::timeout);

    { const auto gone = std::move(receiver); }
    // Checked while `sender` still exists, so the queued value was freed by the receiver's end and
    // not by the last sender's.
    EXPECT_TRUE(watch.expired());
    ASSERT_EQ(blocked.wait_for(generous), std::future_status::ready);
    EXPECT_EQ(blocked.get(), std::unexpected(SendError::Closed));
    EXPECT_EQ(sender.send(nullptr), std::unexpected(SendError::Closed));
}

TEST(Channel, ACancelledReceiveReturnsWithoutTakingAValue) {
    auto [sender, receiver] = make_channel<int>(4);
    std::stop_source cancel;
    auto waiting =
        std::async(std::launch::async, [&r = receiver, token = cancel.get_token()] { return r.receive(token); });
    EXPECT_EQ(waiting.wait_for(settle), std::future_status::timeout);
    cancel.request_stop();
    ASSERT_EQ(waiting.wait_for(generous), std::future_status::ready);
    EXPECT_EQ(waiting.get(), std::nullopt);

    // A cancelled token does not hide a value that is there.
    ASSERT_TRUE(sender.send(5));
    EXPECT_EQ(receiver.receive(cancel.get_token()), 5);
    // The queue is empty now, so the same cancelled token ends the receive instead of letting it
    // block.
    EXPECT_EQ(receiver.receive(cancel.get_token()), std::nullopt);
    ASSERT_TRUE(sender.send(6));
    EXPECT_EQ(receiver.receive(), 6);
}

TEST(Channel, ConcurrentSendersLoseNothingAndKeepTheirOwnOrder) {
    constexpr int senders = 4;
    constexpr int per_sender = 3000;
    struct Message {
        int sender;
        int seq;
    };
    auto [sender, receiver] = make_channel<Message>(8);
    std::vector<std::jthread> writers;
    for (int s = 0; s < senders; ++s) {
        // Each writer owns a copy of the sender, destroyed with its lambda when the thread ends;
        // that is what finally ends the receive loop below.
        writers.emplace_back([s, own = sender] {
            for (int i = 0; i < per_sender; ++i) ASSERT_TRUE(own.send(Message{s, i}));
        });
    }
    { const auto last = std::move(sender); }  // the writers' copies now decide the end

    std::vector<int> next(senders, 0);
    int total = 0;
    while (auto message = receiver.receive()) {
        // next[s] is the sequence number due from sender s, so a lost, repeated or overtaken
        // message fails here; how the senders interleave is left open.
        ASSERT_EQ(message->seq, next[static_cast<std::size_t>(message->sender)]);
        ++next[static_cast<std::size_t>(message->sender)];
        ++total;
    }
    EXPECT_EQ(total, senders * per_sender);
}

}  // namespace
}  // namespace runtime
