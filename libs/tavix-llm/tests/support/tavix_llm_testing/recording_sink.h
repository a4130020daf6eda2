// An event sink for tests: keeps every event it accepts, and can be told to fail on the n-th
// one or to run a hook on each; keeps the busy waits it is told of too. Thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tavix-llm/stream.h"

namespace tavix::llm::testing {

class RecordingSink : public EventSink {
public:
    // Refuses the event at this position (0-based) with `error`, and keeps nothing from then on.
    void fail_at(std::size_t position, ToolError error) {
        std::lock_guard lock(mutex_);
        fail_at_ = position;
        error_ = std::move(error);
    }
    // Runs after each accepted event (on the calling thread).
    void on_each(std::function<void(const StreamEvent&)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

    std::expected<void, ToolError> on_event(StreamEvent event) override {
        std::function<void(const StreamEvent&)> hook;
        {
            std::lock_guard lock(mutex_);
            if (fail_at_ && seen_ == *fail_at_) {
                ++seen_;
                return std::unexpected(error_);
            }
            ++seen_;
            events_.push_back(event);
            hook = hook_;
        }
        if (hook) hook(event);
        return {};
    }

    void on_wait(const RetryWait& wait) override {
        std::lock_guard lock(mutex_);
        waits_.push_back(wait);
    }

    [[nodiscard]] std::vector<RetryWait> waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }

    [[nodiscard]] std::vector<StreamEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The texts of the Text events whose block is a text block, joined.
    [[nodiscard]] std::string text() const {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const StreamEvent& e : events_) {
            if (const auto* t = std::get_if<event::Text>(&e)) {
                if (const auto* block = std::get_if<protocol::TextContent>(&t->block)) out += block->text;
            }
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<StreamEvent> events_;
    std::vector<RetryWait> waits_;
    std::size_t seen_ = 0;
    std::optional<std::size_t> fail_at_;
    ToolError error_;
    std::function<void(const StreamEvent&)> hook_;
};

}  // namespace tavix::llm::testing
