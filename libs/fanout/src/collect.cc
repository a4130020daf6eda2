#include "fanout/collect.h"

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
    explicit ReplyCollector(OnWait on_wait) : on_wait_(std::move(on_wait)) {}

    void on_wait(const tavix::llm::RetryWait& wait) override {
        if (on_wait_) on_wait_(wait);
    }

    [[nodiscard]] std::expected<void, ToolError> on_event(StreamEvent event) override {
        if (const auto* finished = std::get_if<tavix::llm::event::Finished>(&event)) {
            std::lock_guard lock(mutex_);
            stop_ = finished->reason;
            stated_ = finished->stated;
            return {};
        }
        const auto* piece = std::get_if<tavix::llm::event::Text>(&event);
        if (piece == nullptr) return {};
        const auto* text = std::get_if<tavix::protocol::TextContent>(&piece->block);
        if (text == nullptr) return {};
        std::lock_guard lock(mutex_);
        text_ += text->text;
        return {};
    }

    [[nodiscard]] CollectedReply take() {
        std::lock_guard lock(mutex_);
        return CollectedReply{std::move(text_), stop_, std::move(stated_)};
    }

private:
    OnWait on_wait_;
    std::mutex mutex_;
    std::string text_;
    tavix::llm::StopReason stop_ = tavix::llm::StopReason::EndTurn;
    std::string stated_;
};

}  // namespace

std::expected<std::string, ToolError> collect_reply_text(const tavix::llm::ModelClient& client,
                                                         tavix::llm::ModelRequest request,
                                                         const std::vector<tavix::llm::ToolDefinition>& tools,
                                                         const runtime::CancellationToken& cancel, OnWait on_wait) {
    QLMR_TRY(reply, collect_reply(client, std::move(request), tools, cancel, std::move(on_wait)));
    return std::move(reply.text);
}

std::expected<CollectedReply, ToolError> collect_reply(const tavix::llm::ModelClient& client,
                                                       tavix::llm::ModelRequest request,
                                                       const std::vector<tavix::llm::ToolDefinition>& tools,
                                                       const runtime::CancellationToken& cancel, OnWait on_wait) {
    auto collector = std::make_shared<ReplyCollector>(std::move(on_wait));
    QLMR_TRY_VOID(client.start_stream(std::move(request), tools, collector, cancel));
    return collector->take();
}

std::expected<std::string, ToolError> collect_whole_reply_text(const tavix::llm::ModelClient& client,
                                                               tavix::llm::ModelRequest request,
                                                               const std::vector<tavix::llm::ToolDefinition>& tools,
                                                               const runtime::CancellationToken& cancel,
                                                               OnWait on_wait) {
    QLMR_TRY(reply, collect_reply(client, std::move(request), tools, cancel, std::move(on_wait)));
    if (auto notice = tavix::llm::stop_notice(reply.stop, reply.stated)) {
        return std::unexpected(ToolError{tavix::protocol::ToolErrorKind::Other, std::move(*notice)});
    }
    return std::move(reply.text);
}

}  // namespace fanout
