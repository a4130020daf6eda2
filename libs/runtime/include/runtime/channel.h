// A bounded multi-producer, single-consumer channel. `send` waits while `capacity` values are
// queued, so fast producers are slowed down instead of queueing without limit. The channel
// ends for the receiver once every sender is gone (or it closed it) and the queue is drained;
// it ends for senders once the receiver closed it or is gone, and queued values are then
// dropped with the receiver.
// Thread-safe: any number of threads may send through their own or shared senders; one
// thread at a time receives, and any thread may close the receiving side meanwhile.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace runtime {

enum class SendError {
    Closed,  // the receiver closed the channel or is gone; the value was dropped
};

namespace detail {

template <class T>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
    std::mutex mutex;
    std::condition_variable_any not_empty;  // "_any": the receiver's wait can be cancelled
    std::condition_variable not_full;
    std::deque<T> queue;
    std::size_t capacity;
    std::size_t senders = 1;
    bool closed = false;  // by the receiver
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        // The last sender gone ends the channel for a receiver waiting on an empty queue.
        if (--state_->senders == 0) state_->not_empty.notify_all();
    }

    // Queues the value, waiting without a time limit while the channel is full.
    [[nodiscard]] std::expected<void, SendError> send(T value) const {
        {
            std::unique_lock lock(state_->mutex);
            state_->not_full.wait(lock, [&] { return state_->closed || state_->queue.size() < state_->capacity; });
            if (state_->closed) return std::unexpected(SendError::Closed);
            state_->queue.push_back(std::move(value));
        }
        state_->not_empty.notify_one();
        return {};
    }

    // How many values are queued now; for diagnostics and tests, stale once returned.
    [[nodiscard]] std::size_t queued() const {
        std::lock_guard lock(state_->mutex);
        return state_->queue.size();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
    Receiver& operator=(Receiver&&) = delete;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
            dropped.swap(state_->queue);
        }
        state_->not_full.notify_all();
        // `dropped` dies here, outside the lock: a value's destructor may touch this channel.
    }

    // Waits for the next value. Nullopt once the channel is closed or every sender is gone
    // and the queue is drained, or when `cancel` is requested while the queue is empty.
    [[nodiscard]] std::optional<T> receive(std::stop_token cancel = {}) {
        std::optional<T> value;
        {
            std::unique_lock lock(state_->mutex);
            (void)state_->not_empty.wait(
                lock, cancel, [&] { return !state_->queue.empty() || state_->closed || state_->senders == 0; });
            if (state_->queue.empty()) return std::nullopt;
            value.emplace(std::move(state_->queue.front()));
            state_->queue.pop_front();
        }
        state_->not_full.notify_one();
        return value;
    }

    // Refuses further values and wakes every waiting sender, and a receive waiting on another
    // thread; what is queued is still received.
    void close() {
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
        }
        state_->not_full.notify_all();
        state_->not_empty.notify_all();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A capacity of zero is taken as one: a send always has somewhere to go.
template <class T>
[[nodiscard]] std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace runtime
