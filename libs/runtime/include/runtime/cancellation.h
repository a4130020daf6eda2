// A cancellation token: a shared flag that one side sets and others watch. Copies share the
// flag; once cancelled it stays cancelled. Thread-safe: any thread may cancel, test or wait.
#pragma once

#include <chrono>
#include <stop_token>

namespace runtime {

class CancellationToken {
public:
    CancellationToken() = default;  // a fresh token, not cancelled

    void cancel() const { source_.request_stop(); }
    [[nodiscard]] bool is_cancelled() const { return source_.stop_requested(); }

    // Blocks until the token is cancelled.
    void wait() const;
    // Blocks until the token is cancelled or the time is up; true when cancelled.
    [[nodiscard]] bool wait_for(std::chrono::milliseconds timeout) const;

    // For waits that must also end on cancellation (std::condition_variable_any, Receiver).
    [[nodiscard]] std::stop_token stop_token() const { return source_.get_token(); }

private:
    // Mutable: cancelling sets the shared flag, not this handle, so cancel() is const.
    mutable std::stop_source source_;
};

}  // namespace runtime
