/*
 * Sends one model request and returns the reply's text as a single string. A sink handed to the
 * client appends the text pieces in the order they arrive and passes over other events. The text
 * is taken as soon as start_stream returns, which relies on the events having been delivered by
 * then.
 */
#include "infra/fanout/collect.h"

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tavix-llm/stream.h"

namespace infra::fanout {
namespace {

using tavix::llm::StreamEvent;
using tavix::llm::ToolError;

// The client may hand events from a thread of its own, so the text sits behind a lock.
class ReplyCollector final : public tavix::llm::EventSink {
public:
    [[nodiscard]] std::expected<void, ToolError> on_event(StreamEvent event) override {
        const auto* piece = std::get_if<tavix::llm::event::Text>(&event);
        // Other events are answered with success, so they do not stop the stream.
        if (piece == nullptr) return {};
        const auto* text = std::get_if<tavix::protocol::TextContent>(&piece->block);
        if (text == nullptr) return {};
        std::lock_guard lock(mutex_);
        text_ += text->text;
        return {};
    }

    // Moves the text out, so it is meant to be called once, after the stream has ended.
    [[nodiscard]] std::string take() {
        std::lock_guard lock(mutex_);
        return std::move(text_);
    }

private:
    std::mutex mutex_;
    std::string text_;
};

}  // namespace

std::expected<std::string, ToolError> collect_reply_text(const tavix::llm::ModelClient& client,
                                                         tavix::llm::ModelRequest request,
                                                         const std::vector<tavix::llm::ToolDefinition>& tools) {
    auto collector = std::make_shared<ReplyCollector>();
    auto ended = client.start_stream(std::move(request), tools, collector);
    // Text gathered before a failure is not returned; the caller gets the error alone.
    if (!ended) return std::unexpected(std::move(ended.error()));
    return collector->take();
}

}  // namespace infra::fanout
