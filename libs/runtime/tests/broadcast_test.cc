/*
 * Exercises the broadcast channel from one thread first, then with blocked receivers and with many
 * senders and receivers at once. The single-threaded tests pin down where a new receiver starts,
 * what a lagging one loses and how moves and closing behave. The concurrent ones share
 * run_concurrently, which returns what each receiver got and skipped, so the same run can be
 * judged with a capacity that holds everything and with one that is far too small. Threads are
 * joined before their results are read.
 */
#include "runtime/broadcast.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <initializer_list>
#include <thread>
#include <utility>
#include <vector>

namespace runtime {
namespace {

// Takes what is there without waiting, so it stops at an empty channel even while that is still
// open.
std::vector<int> drain(BroadcastReceiver<int>& receiver) {
    std::vector<int> values;
    while (auto value = receiver.try_receive()) values.push_back(*value);
    return values;
}

TEST(Broadcast, EachReceiverGetsEverythingSentAfterItSubscribedInOrder) {
    const BroadcastSender<int> sender(16);
    auto early = sender.subscribe();
    EXPECT_EQ(sender.send(1), 1U);
    // A receiver starts at the sequence number the next value will get, here 1, so the value sent
    // before is not part of what it reads.
    auto late = sender.subscribe();
    EXPECT_EQ(sender.send(2), 2U);
    EXPECT_EQ(sender.send(3), 2U);

    EXPECT_EQ(drain(early), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(drain(late), (std::vector<int>{2, 3}));
    EXPECT_EQ(early.try_receive(), std::nullopt);

    // Taking values from one receiver leaves the others' untouched.
    EXPECT_EQ(sender.send(4), 2U);
    EXPECT_EQ(late.receive(), 4);
    EXPECT_EQ(early.receive(), 4);
    EXPECT_EQ(early.skipped(), 0U);
    EXPECT_EQ(late.skipped(), 0U);
}

TEST(Broadcast, SendWithoutReceiversDropsTheValue) {
    const BroadcastSender<int> sender(4);
    EXPECT_EQ(sender.send(1), 0U);
    {
        auto gone = sender.subscribe();
        EXPECT_EQ(sender.send(2), 1U);
    }
    EXPECT_EQ(sender.receiver_count(), 0U);
    EXPECT_EQ(sender.send(3), 0U);

    // Value 2 was kept when it was sent, but this receiver starts after it and so finds nothing; 1
    // and 3 were never stored.
    auto receiver = sender.subscribe();
    EXPECT_EQ(receiver.try_receive(), std::nullopt);
    EXPECT_EQ(sender.send(4), 1U);
    EXPECT_EQ(drain(receiver), (std::vector<int>{4}));
    EXPECT_EQ(receiver.skipped(), 0U);
}

TEST(Broadcast, LaggingReceiverSkipsToTheOldestKeptValueAndCountsTheLoss) {
    struct Case {
        std::size_t capacity;
        int sent;
        int first_received;
    };
    // The first value received is the number sent minus the capacity, or 0 if all fit: 600 - 512 =
    // 88. Values count up from 0, so the same number is also how many were skipped. Capacity 0 is
    // raised to 1, hence 3 - 1 = 2.
    for (auto [capacity, sent, first_received] : std::initializer_list<Case>{
             {512, 600, 88},
             {512, 512, 0},
             {512, 513, 1},
             {1, 3, 2},
             {0, 3, 2},  // a capacity of zero still keeps the newest value
         }) {
        const BroadcastSender<int> sender(capacity);
        auto receiver = sender.subscribe();
        for (int i = 0; i < sent; ++i) sender.send(i);

        std::vector<int> expected;
        for (int i = first_received; i < sent; ++i) expected.push_back(i);
        EXPECT_EQ(drain(receiver), expected) << capacity << " " << sent;
        EXPECT_EQ(receiver.skipped(), static_cast<std::uint64_t>(first_received)) << capacity << " " << sent;
    }
}

TEST(Broadcast, SkippedAddsUpOverSeveralLags) {
    const BroadcastSender<int> sender(2);
    auto lagging = sender.subscribe();
    auto keeping_up = sender.subscribe();
    int next = 0;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 5; ++i) {
            sender.send(next);
            EXPECT_EQ(keeping_up.try_receive(), next);
            ++next;
        }
        // Five values went through a capacity of two, so the first round leaves 3 and 4 and skips
        // three. Three such rounds make the 9 checked below.
        EXPECT_EQ(drain(lagging), (std::vector<int>{next - 2, next - 1}));
    }
    EXPECT_EQ(lagging.skipped(), 9U);
    EXPECT_EQ(keeping_up.skipped(), 0U);
}

TEST(Broadcast, MovedReceiverKeepsItsPlaceAndIsCountedOnce) {
    const BroadcastSender<int> sender(8);
    auto first = sender.subscribe();
    sender.send(1);
    sender.send(2);
    EXPECT_EQ(first.try_receive(), 1);

    // The channel keeps a pointer to each receiver's position. The move has to replace that
    // pointer, not add a second one, or the count would be 2 and the old address would dangle.
    auto moved = std::move(first);
    EXPECT_EQ(sender.receiver_count(), 1U);
    EXPECT_EQ(moved.try_receive(), 2);
    {
        auto moved_again = std::move(moved);
        EXPECT_EQ(sender.send(3), 1U);
        EXPECT_EQ(moved_again.try_receive(), 3);
    }
    EXPECT_EQ(sender.receiver_count(), 0U);
}

// A sender of a burst longer than the capacity waits for the receivers to keep up, so that none
// of the burst is lost; a receiver moved meanwhile is still the one waited for.
TEST(Broadcast, ABurstPacedByTheReceiversLosesNothing) {
    const BroadcastSender<int> sender(8);
    // A zero limit only tests the condition: with nobody subscribed the lag is 0, which is below
    // 1.
    EXPECT_TRUE(sender.wait_for_receivers(1, std::chrono::milliseconds(0)));  // none subscribed
    auto subscribed = sender.subscribe();
    auto receiver = std::move(subscribed);
    sender.send(0);
    // One value is still untaken, so the lag is 1, not fewer than 1, and the time runs out.
    EXPECT_FALSE(sender.wait_for_receivers(1, std::chrono::milliseconds(1)));
    EXPECT_EQ(receiver.try_receive(), 0);
    EXPECT_TRUE(sender.wait_for_receivers(1, std::chrono::milliseconds(0)));

    constexpr int burst = 1000;
    std::vector<int> got;
    std::thread reader([&] {
        while (auto value = receiver.receive()) got.push_back(*value);
    });
    // Fewer than 4 values are left before each group of four, so at most 3 + 4 = 7 are
    // outstanding. That stays under the capacity of 8, and none is pushed out unread.
    for (int i = 0; i < burst; ++i) {
        // A hang guard only: the reader takes each value at once.
        if (i % 4 == 0 && !sender.wait_for_receivers(4, std::chrono::seconds(60))) {
            ADD_FAILURE() << "the reader did not keep up by value " << i;
            break;
        }
        sender.send(i);
    }
    // Ends the reader's loop once it has drained the rest; without it the join would wait forever.
    // The break above leads here as well.
    sender.close();
    reader.join();
    // Read only after the join, since skipped() takes no lock.
    EXPECT_EQ(receiver.skipped(), 0U);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(burst));
    for (int i = 0; i < burst; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
}

TEST(Broadcast, CloseWakesABlockedReceiveAfterTheQueueIsDrained) {
    const BroadcastSender<int> sender(8);
    auto receiver = sender.subscribe();
    std::atomic<bool> waiting = false;
    std::vector<std::optional<int>> results;
    std::thread thread([&] {
        waiting = true;
        results.push_back(receiver.receive());
        results.push_back(receiver.receive());
        results.push_back(receiver.receive());
    });
    while (!waiting) std::this_thread::yield();
    sender.send(7);
    // Gives the receiver time to block again on the empty channel; the test passes either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sender.close();
    thread.join();
    // The third receive shows that the end is lasting: a closed and drained channel returns
    // nullopt again instead of blocking.
    EXPECT_EQ(results, (std::vector<std::optional<int>>{7, std::nullopt, std::nullopt}));
}

TEST(Broadcast, ValuesSentBeforeCloseAreStillReceived) {
    const BroadcastSender<int> sender(8);
    auto receiver = sender.subscribe();
    sender.send(1);
    sender.send(2);
    // Closing sets a flag and wakes waiters but leaves the kept values in place, so both can still
    // be taken.
    sender.close();
    EXPECT_EQ(receiver.receive(), 1);
    EXPECT_EQ(receiver.receive(), 2);
    EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(Broadcast, DestroyingTheLastSenderWakesABlockedReceiverOnceDrained) {
    // Held in optionals so that each sender can be destroyed at a chosen point.
    std::optional<BroadcastSender<int>> original(std::in_place, 8);
    auto receiver = original->subscribe();
    std::optional<BroadcastSender<int>> copy(*original);
    // The copy above raised the sender count to 2; this move takes over the original's share and
    // leaves the count as it is.
    std::optional<BroadcastSender<int>> moved(std::move(*original));
    original.reset();  // moved from: counts for nothing

    auto waiting = std::async(std::launch::async, [&receiver] {
        std::vector<std::optional<int>> got;
        for (int i = 0; i < 3; ++i) got.push_back(receiver.receive());
        return got;
    });
    EXPECT_EQ(copy->send(1), 1U);
    moved.reset();  // a copy is left, so the channel stays open
    // Only one value has been sent, so the second receive must still be blocked. A ready future
    // would mean that destroying one of two senders had closed the channel.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(copy->send(2), 1U);
    copy.reset();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), (std::vector<std::optional<int>>{1, 2, std::nullopt}));
}

TEST(Broadcast, AssigningOverTheLastSenderClosesItsOldChannel) {
    BroadcastSender<int> first(4);
    const BroadcastSender<int> second(4);
    auto old_receiver = first.subscribe();
    auto new_receiver = second.subscribe();
    first.send(1);
    // The assignment takes its argument by value and swaps, so the old channel leaves with the
    // parameter. That was its last sender, and its destructor closes the channel.
    first = second;
    EXPECT_EQ(old_receiver.receive(), 1);
    EXPECT_EQ(old_receiver.receive(), std::nullopt);

    EXPECT_EQ(first.send(2), 1U);
    EXPECT_EQ(new_receiver.try_receive(), 2);
}

struct Message {
    int sender;
    int seq;
};

constexpr int sender_threads = 4;
constexpr int receiver_threads = 4;
constexpr int per_sender = 2000;

struct Received {
    std::vector<Message> values;
    std::uint64_t skipped = 0;
};

// Runs the senders against receivers that each subscribed before any send; returns, per
// receiver, what it received and how many it skipped.

std::vector<Received> run_concurrently(std::size_t capacity) {
    const BroadcastSender<Message> sender(capacity);
    std::vector<BroadcastReceiver<Message>> receivers;
    // Subscribed before any writer starts, so each receiver begins at sequence 0 and must account
    // for all 4 * 2000 = 8000 values. Growing the vector moves receivers already in it, which
    // relies on the move keeping their registration valid.
    for (int i = 0; i < receiver_threads; ++i) receivers.push_back(sender.subscribe());

    std::vector<Received> received(receiver_threads);
    std::vector<std::thread> readers;
    for (std::size_t r = 0; r < receivers.size(); ++r) {
        // The index is captured by value because the loop goes on changing it. Each thread touches
        // only its own receiver and its own result, so neither needs a lock here.
        readers.emplace_back([&, r] {
            while (auto message = receivers[r].receive()) received[r].values.push_back(*message);
            received[r].skipped = receivers[r].skipped();
        });
    }
    // Receivers coming and going while values flow must not disturb the subscribed ones.
    std::atomic<bool> done = false;
    std::thread churn([&] {
        while (!done) {
            auto passing = sender.subscribe();
            (void)passing.try_receive();
        }
    });
    std::vector<std::thread> writers;
    for (int s = 0; s < sender_threads; ++s) {
        writers.emplace_back([&, s] {
            for (int i = 0; i < per_sender; ++i) sender.send(Message{s, i});
        });
    }
    // The order matters: closing before the writers are done would let a reader that had caught up
    // see the end and miss later values.
    for (auto& writer : writers) writer.join();
    done = true;
    churn.join();
    sender.close();
    for (auto& reader : readers) reader.join();
    return received;
}

// Each sender's values must arrive in the order it sent them, whatever was lost.
void expect_per_sender_order(const std::vector<Message>& values) {
    // Starts at -1 so that sequence 0 passes. Gaps are allowed, repeats and steps back are not:
    // after 3, a 7 passes, but a second 7 fails.
    std::vector<int> last(sender_threads, -1);
    for (const Message& m : values) {
        ASSERT_GT(m.seq, last[static_cast<std::size_t>(m.sender)]);
        last[static_cast<std::size_t>(m.sender)] = m.seq;
    }
}

TEST(Broadcast, ConcurrentSendersAndReceiversLoseNothingWithinCapacity) {
    // The capacity equals the total sent, so nothing can be pushed out however slow a reader is.
    const auto received = run_concurrently(sender_threads * per_sender);
    for (const Received& r : received) {
        EXPECT_EQ(r.values.size(), static_cast<std::size_t>(sender_threads * per_sender));
        EXPECT_EQ(r.skipped, 0U);
        expect_per_sender_order(r.values);
    }
}

TEST(Broadcast, ConcurrentLaggingReceiversAccountForEveryValue) {
    const auto received = run_concurrently(8);
    for (const Received& r : received) {
        // How many values are lost depends on scheduling, but the sum does not. A reader stops
        // only once its position has reached the last sequence number, and each step there was
        // either a value taken or one counted as skipped.
        EXPECT_EQ(r.values.size() + r.skipped, static_cast<std::size_t>(sender_threads * per_sender));
        expect_per_sender_order(r.values);
    }
}

}  // namespace
}  // namespace runtime
