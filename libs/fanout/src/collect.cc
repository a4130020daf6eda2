/*
 * Runs one streamed model call and gathers its events into a single reply. collect_reply does the
 * call with a ReplyCollector as the sink and takes the result out once start_stream has returned.
 * The two text functions build on it: one returns the text however the reply ended, the other
 * first turns an incomplete or tool-only reply into an error.
 */
#include "fanout/collect.h"

#include <algorithm>
#include <cctype>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "result/try.h"
#include "tavix-llm/stream.h"

namespace fanout {
namespace {

using tavix::llm::StreamEvent;
using tavix::llm::ToolError;

// The client may hand events from a thread of its own, so the text sits behind a lock.
class ReplyCollector final : public tavix::llm::EventSink {
public:
    ReplyCollector(OnWait on_wait, BusyRetry busy) : on_wait_(std::move(on_wait)), busy_(busy) {}

    void on_wait(const tavix::llm::RetryWait& wait) override {
        // Calling an empty std::function would throw, and callers may leave on_wait out. It runs
        // without the lock held, so a slow callback does not block take() or on_event().
        if (on_wait_) on_wait_(wait);
    }

    [[nodiscard]] bool retries_busy() const override { return busy_ == BusyRetry::ByClient; }

    [[nodiscard]] std::expected<void, ToolError> on_event(StreamEvent event) override {
        if (const auto* finished = std::get_if<tavix::llm::event::Finished>(&event)) {
            std::lock_guard lock(mutex_);
            stop_ = finished->reason;
            stated_ = finished->stated;
            // Combined with the earlier value, so that a tool call already seen is not forgotten
            // when the closing event does not report one.
            asked_for_tool_ = asked_for_tool_ || finished->tool_use;
            return {};
        }
        if (std::holds_alternative<tavix::llm::event::ToolCall>(event)) {
            std::lock_guard lock(mutex_);
            asked_for_tool_ = true;
            return {};
        }
        const auto* piece = std::get_if<tavix::llm::event::Text>(&event);
        // Events of other kinds, and text events whose block holds something other than text,
        // count as handled: an error returned here would be reported to the client as a failure.
        if (piece == nullptr) return {};
        const auto* text = std::get_if<tavix::protocol::TextContent>(&piece->block);
        if (text == nullptr) return {};
        std::lock_guard lock(mutex_);
        text_ += text->text;
        return {};
    }

    // Moves the text out, so it is meant to be called once, after the stream has ended.
    [[nodiscard]] CollectedReply take() {
        std::lock_guard lock(mutex_);
        return CollectedReply{std::move(text_), stop_, std::move(stated_), asked_for_tool_};
    }

private:
    OnWait on_wait_;
    BusyRetry busy_;
    std::mutex mutex_;
    std::string text_;
    // Keeps this value when no Finished event arrives, so such a reply reads as a normal end.
    tavix::llm::StopReason stop_ = tavix::llm::StopReason::EndTurn;
    std::string stated_;
    bool asked_for_tool_ = false;
};

[[nodiscard]] bool is_blank(std::string_view text) {
    // Empty text counts as blank too. The unsigned char matters because isspace is undefined for
    // negative values, which bytes of UTF-8 text can be in a plain char.
    return std::ranges::all_of(text, [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

std::expected<std::string, ToolError> collect_reply_text(const tavix::llm::ModelClient& client,
                                                         tavix::llm::ModelRequest request,
                                                         const std::vector<tavix::llm::ToolDefinition>& tools,
                                                         const runtime::CancellationToken& cancel, OnWait on_wait,
                                                         BusyRetry busy) {
    QLMR_TRY(reply, collect_reply(client, std::move(request), tools, cancel, std::move(on_wait), busy));
    return std::move(reply.text);
}

std::expected<CollectedReply, ToolError> collect_reply(const tavix::llm::ModelClient& client,
                                                       tavix::llm::ModelRequest request,
                                                       const std::vector<tavix::llm::ToolDefinition>& tools,
                                                       const runtime::CancellationToken& cancel, OnWait on_wait,
                                                       BusyRetry busy) {
    auto collector = std::make_shared<ReplyCollector>(std::move(on_wait), busy);
    // A failed call returns its error here, before take(), so partial text never reaches the
    // caller.
    QLMR_TRY_VOID(client.start_stream(std::move(request), tools, collector, cancel));
    return collector->take();
}

std::expected<std::string, ToolError> collect_whole_reply_text(const tavix::llm::ModelClient& client,
                                                               tavix::llm::ModelRequest request,
                                                               const std::vector<tavix::llm::ToolDefinition>& tools,
                                                               const runtime::CancellationToken& cancel, OnWait on_wait,
                                                               BusyRetry busy) {
    QLMR_TRY(reply, collect_reply(client, std::move(request), tools, cancel, std::move(on_wait), busy));
    // Checked before the tool case, so a reply with a notice fails with that notice even if it
    // also asked for a tool.
    if (auto notice = tavix::llm::stop_notice(reply.stop, reply.stated)) {
        return std::unexpected(ToolError{tavix::protocol::ToolErrorKind::Other, std::move(*notice)});
    }
    // Only a reply without real text fails: "\n" plus a tool call is an error, while "Done." plus
    // a tool call returns "Done.".
    if (reply.asked_for_tool && is_blank(reply.text)) {
        return std::unexpected(ToolError{tavix::protocol::ToolErrorKind::Other, std::string(tool_not_offered_text)});
    }
    return std::move(reply.text);
}

}  // namespace fanout
