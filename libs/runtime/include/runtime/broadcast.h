// A bounded broadcast channel: every subscribed receiver gets every value sent after it
// subscribed; a receiver more than `capacity` values behind skips to the oldest value still
// kept. Sending never blocks and, with no receiver, drops the value. Copies of a sender feed
// the same channel; destroying the last of them closes it. Thread-safe.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace runtime {

template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastSender {
public:
    explicit BroadcastSender(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}
    BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    BroadcastSender(BroadcastSender&& other) noexcept : state_(std::move(other.state_)) {}
    BroadcastSender& operator=(BroadcastSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~BroadcastSender() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        // Nobody can send any more: receivers drain what is kept, then see the end.
        if (--state_->senders == 0) close_locked();
    }

    // Returns how many receivers were subscribed when the value was sent.
    std::size_t send(T value) const {
        std::lock_guard lock(state_->mutex);
        if (state_->positions.empty()) return 0;
        state_->values.push_back(std::move(value));
        ++state_->next_seq;
        if (state_->values.size() > state_->capacity) state_->values.pop_front();
        state_->ready.notify_all();
        return state_->positions.size();
    }

    [[nodiscard]] BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

    // Waits, at most `limit`, until every receiver has fewer than `behind` values left to take,
    // so that a sender of a burst longer than the capacity can let them keep up; true when they
    // did (or none is subscribed).
    template <class Rep, class Period>
    bool wait_for_receivers(std::size_t behind, std::chrono::duration<Rep, Period> limit) const {
        std::unique_lock lock(state_->mutex);
        return state_->taken.wait_for(lock, limit, [&] { return state_->closed || lag_locked() < behind; });
    }

    [[nodiscard]] std::size_t receiver_count() const {
        std::lock_guard lock(state_->mutex);
        return state_->positions.size();
    }

    // Wakes every waiting receiver; their receive() then returns nullopt once drained.
    void close() const {
        std::lock_guard lock(state_->mutex);
        close_locked();
    }

private:
    friend class BroadcastReceiver<T>;
    // How many values the slowest receiver has yet to take (what it can still take, at most).
    [[nodiscard]] std::uint64_t lag_locked() const {
        std::uint64_t lag = 0;
        for (const std::uint64_t* next : state_->positions) {
            lag = std::max(lag, std::min<std::uint64_t>(state_->next_seq - *next, state_->values.size()));
        }
        return lag;
    }
    void close_locked() const {
        state_->closed = true;
        state_->ready.notify_all();
    }

    struct State {
        explicit State(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
        std::mutex mutex;
        std::condition_variable ready;
        std::condition_variable taken;  // a receiver took a value
        // Each subscribed receiver's next sequence number, one per receiver, for senders that wait for them.
        std::vector<const std::uint64_t*> positions;
        std::deque<T> values;        // the newest `capacity` values
        std::uint64_t next_seq = 0;  // sequence number the next sent value will get
        std::size_t capacity;
        std::size_t senders = 1;
        bool closed = false;
    };
    std::shared_ptr<State> state_;
};

template <class T>
class BroadcastReceiver {
public:
    BroadcastReceiver(BroadcastReceiver&& other) noexcept : state_(std::move(other.state_)) {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        next_ = other.next_;
        skipped_ = other.skipped_;
        std::ranges::replace(state_->positions, &other.next_, &next_);
    }
    BroadcastReceiver& operator=(BroadcastReceiver&&) = delete;
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
    ~BroadcastReceiver() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        std::erase(state_->positions, &next_);
        state_->taken.notify_all();
    }

    // The next value without waiting, or nullopt when none is there.
    [[nodiscard]] std::optional<T> try_receive() {
        std::lock_guard lock(state_->mutex);
        return take_locked();
    }

    // Waits for the next value; nullopt once the channel is closed and drained.
    [[nodiscard]] std::optional<T> receive() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return next_ < state_->next_seq || state_->closed; });
        return take_locked();
    }

    // How many values this receiver lost by lagging, in all.
    [[nodiscard]] std::uint64_t skipped() const { return skipped_; }

private:
    friend class BroadcastSender<T>;
    using State = typename BroadcastSender<T>::State;

    explicit BroadcastReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {
        std::lock_guard lock(state_->mutex);
        next_ = state_->next_seq;
        state_->positions.push_back(&next_);
    }

    std::optional<T> take_locked() {
        const std::uint64_t oldest = state_->next_seq - state_->values.size();
        if (next_ < oldest) {
            skipped_ += oldest - next_;
            next_ = oldest;
        }
        if (next_ >= state_->next_seq) return std::nullopt;
        const auto index = static_cast<std::size_t>(next_ - oldest);
        ++next_;
        state_->taken.notify_all();
        return state_->values[index];
    }

    std::shared_ptr<State> state_;
    std::uint64_t next_ = 0;
    std::uint64_t skipped_ = 0;
};

}  // namespace runtime
