// The model client of the tests, answering in-process: each request goes to the test's
// `answer` function, whose text is streamed back in small pieces (or whose error ends the
// call), or every call replays the same events and then ends as told. It can refuse embedded
// PDFs before "sending", as a client whose wire format cannot carry them does, keeps every
// request it was given and how many tools it offered, and counts how many calls run at once.
// Each answer ends of itself unless `set_stop` says otherwise. Told to, it holds each call
// until that many have been in flight together, so that a test of how many run at once does
// not hang on the threads' pace. Safe from any thread once set.
#pragma once

#include <atomic>
#include <cstddef>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavix-llm/client.h"
#include "tavix-llm/stream.h"

namespace tavix::llm::testing {

class FakeModelClient final : public tavix::llm::ModelClient {
public:
    using Answer = std::function<std::expected<std::string, tavix::llm::ToolError>(const tavix::llm::ModelRequest&)>;

    // `carries_pdf` false: a request with an embedded PDF fails as unsupported content.
    FakeModelClient(Answer answer, bool carries_pdf) : answer_(std::move(answer)), carries_pdf_(carries_pdf) {}
    // Hands `events` to each call's sink as they are, then ends with `end`: its error after them,
    // or success, the events holding their own Finished if the test wants one.
    FakeModelClient(std::vector<tavix::llm::StreamEvent> events, std::expected<void, tavix::llm::ToolError> end)
        : replay_(Replay{std::move(events), std::move(end)}), carries_pdf_(true) {}

    [[nodiscard]] std::string provider_name() const override { return "fake"; }

    // What the client says a PDF request may hold (nothing known at first); before any call.
    void set_document_limits(tavix::llm::DocumentLimits limits) { limits_ = limits; }
    [[nodiscard]] tavix::llm::DocumentLimits document_limits() const override { return limits_; }

    // How the answer to each request ends (cut at the output limit, refused); before any call.
    using Stop = std::function<tavix::llm::StopReason(const tavix::llm::ModelRequest&)>;
    void set_stop(Stop stop) { stop_ = std::move(stop); }

    [[nodiscard]] std::vector<tavix::llm::ModelRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // How many tools each request offered, in the order of `requests()`.
    [[nodiscard]] std::vector<std::size_t> tools_offered() const {
        std::lock_guard lock(mutex_);
        return tools_offered_;
    }
    [[nodiscard]] int most_at_once() const { return most_; }

    // Every call waits, before it answers, until `count` calls have once been in flight at the
    // same time; a minute at most, a guard for a caller that never runs that many.
    void hold_until_at_once(int count) { hold_for_ = count; }

private:
    [[nodiscard]] static bool images_only(std::string_view media_type) { return media_type.starts_with("image/"); }

    [[nodiscard]] std::expected<void, tavix::llm::ToolError> run_stream(
        tavix::llm::ModelRequest request, const std::vector<tavix::llm::ToolDefinition>& tools,
        std::shared_ptr<tavix::llm::EventSink> sink, const runtime::CancellationToken&) const override {
        if (!carries_pdf_) {
            if (auto refused = tavix::llm::find_unsupported_resource(request, images_only)) {
                return std::unexpected(tavix::llm::ToolError{.kind = tavix::protocol::ToolErrorKind::UnsupportedContent,
                                                             .text = "fake: " + *refused});
            }
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            tools_offered_.push_back(tools.size());
        }
        const int in = ++now_;
        int seen = most_.load();
        while (in > seen && !most_.compare_exchange_weak(seen, in)) {
        }
        if (const int hold = hold_for_; hold > 0) {
            std::unique_lock lock(mutex_);  // taken after the count changed, so no waiter misses it
            at_once_.notify_all();
            at_once_.wait_for(lock, std::chrono::minutes(1), [&] { return most_ >= hold; });
        }
        if (replay_) {
            --now_;
            for (const auto& e : replay_->events) {
                if (auto accepted = sink->on_event(e); !accepted) return accepted;
            }
            return replay_->end;
        }
        auto reply = answer_(request);
        --now_;
        if (!reply) return std::unexpected(std::move(reply.error()));
        // In pieces of three bytes, as a stream splits a reply.
        for (std::size_t at = 0; at < reply->size(); at += 3) {
            auto accepted = sink->on_event(tavix::llm::event::Text{
                tavix::protocol::TextContent{.text = reply->substr(at, 3), .annotations = {}, .meta = {}}});
            if (!accepted) return accepted;
        }
        return sink->on_event(tavix::llm::event::Finished{stop_ ? stop_(request) : tavix::llm::StopReason::EndTurn});
    }

    struct Replay {
        std::vector<tavix::llm::StreamEvent> events;
        std::expected<void, tavix::llm::ToolError> end;
    };

    Answer answer_;
    std::optional<Replay> replay_;
    bool carries_pdf_;
    tavix::llm::DocumentLimits limits_;
    Stop stop_;
    mutable std::mutex mutex_;
    mutable std::vector<tavix::llm::ModelRequest> requests_;
    mutable std::vector<std::size_t> tools_offered_;
    mutable std::atomic<int> now_ = 0;
    mutable std::atomic<int> most_ = 0;
    std::atomic<int> hold_for_ = 0;
    mutable std::condition_variable at_once_;
};

}  // namespace tavix::llm::testing
