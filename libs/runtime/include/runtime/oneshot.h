// A one-shot channel: one value, sent at most once, received once. The usual reply path of
// a request: the requester keeps the receiver and hands the sender along with the request.
// Thread-safe across the pair: the sender and the receiver may live on different threads;
// each side is used by one thread at a time.
#pragma once

#include <cassert>
#include <expected>
#include <future>
#include <utility>

namespace runtime {

enum class OneshotError {
    SenderDropped,  // the sender was destroyed without sending
};

template <class T>
class OneshotReceiver;

template <class T>
class OneshotSender {
public:
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&&) noexcept = default;
    OneshotSender(const OneshotSender&) = delete;
    OneshotSender& operator=(const OneshotSender&) = delete;
    ~OneshotSender() = default;  // unsent: the receiver gets SenderDropped

    // Never fails: a value nobody waits for any more is dropped.
    void send(T value) {
        assert(!sent_ && "a one-shot sender sends once");
        sent_ = true;
        promise_.set_value(std::move(value));
    }

private:
    template <class U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
    OneshotSender() = default;

    std::promise<T> promise_;
    bool sent_ = false;
};

template <class T>
class OneshotReceiver {
public:
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
    OneshotReceiver(const OneshotReceiver&) = delete;
    OneshotReceiver& operator=(const OneshotReceiver&) = delete;
    ~OneshotReceiver() = default;

    // Waits, without a time limit, for the value or for the sender to be dropped. Once only.
    [[nodiscard]] std::expected<T, OneshotError> receive() {
        assert(future_.valid() && "a one-shot receiver receives once");
        try {
            return future_.get();
        } catch (const std::future_error&) {
            // The only failure left once the future is valid: the promise died unsatisfied.
            return std::unexpected(OneshotError::SenderDropped);
        }
    }

private:
    template <class U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
    explicit OneshotReceiver(std::future<T> future) : future_(std::move(future)) {}

    std::future<T> future_;
};

template <class T>
[[nodiscard]] std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
    OneshotSender<T> sender;
    OneshotReceiver<T> receiver(sender.promise_.get_future());
    return {std::move(sender), std::move(receiver)};
}

}  // namespace runtime
