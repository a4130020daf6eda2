// One streamed model call whose whole reply text is what the caller wants: the draft, table,
// OCR and routing jobs run their calls through it. Blocks the calling thread until the call
// has ended; safe from any thread, and any number may run at once on one client. Cancelling
// `cancel` ends the call promptly with the client's cancelled failure; `on_wait` hears, on the
// call's thread, of every wait the client makes for a busy provider.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/cancellation.h"
#include "tavix-llm/client.h"
#include "tavix-llm/request.h"
#include "tavix-llm/stream.h"

namespace fanout {

using OnWait = std::function<void(const tavix::llm::RetryWait&)>;

// Who sends again after a busy answer: the client itself, or the caller, who then gets the
// busy failure back at once and counts every request it makes.
enum class BusyRetry { ByClient, ByCaller };

// On success the texts of the reply's text pieces joined in arrival order, as collected (not
// trimmed; a reply without text is the empty text). On failure the call's error unchanged;
// the text collected so far is dropped. Every other event is accepted and ignored.
[[nodiscard]] std::expected<std::string, tavix::llm::ToolError> collect_reply_text(
    const tavix::llm::ModelClient& client, tavix::llm::ModelRequest request,
    const std::vector<tavix::llm::ToolDefinition>& tools = {}, const runtime::CancellationToken& cancel = {},
    OnWait on_wait = {}, BusyRetry busy = BusyRetry::ByClient);

// The same with how the reply ended, for a job that must tell a whole reply from one cut at
// the model's output limit, refused, or ended for a reason not known here.
struct CollectedReply {
    std::string text;
    tavix::llm::StopReason stop = tavix::llm::StopReason::EndTurn;
    std::string stated = {};      // the provider's own reason when it is Unknown
    bool asked_for_tool = false;  // a tool call came, or the model stopped to make one
};
[[nodiscard]] std::expected<CollectedReply, tavix::llm::ToolError> collect_reply(
    const tavix::llm::ModelClient& client, tavix::llm::ModelRequest request,
    const std::vector<tavix::llm::ToolDefinition>& tools = {}, const runtime::CancellationToken& cancel = {},
    OnWait on_wait = {}, BusyRetry busy = BusyRetry::ByClient);

// A reply that is only a request to call a tool: the jobs that collect a reply offer none.
inline constexpr std::string_view tool_not_offered_text = "the model asked to call a tool this job does not offer";

// The text of a reply that must not be taken for whole when it is not: one cut at the model's
// output limit, refused, or ended for a reason not known here fails with its notice
// (`tavix::llm::stop_notice`); one with no text that asked for a tool fails with
// `tool_not_offered_text`.
[[nodiscard]] std::expected<std::string, tavix::llm::ToolError> collect_whole_reply_text(
    const tavix::llm::ModelClient& client, tavix::llm::ModelRequest request,
    const std::vector<tavix::llm::ToolDefinition>& tools = {}, const runtime::CancellationToken& cancel = {},
    OnWait on_wait = {}, BusyRetry busy = BusyRetry::ByClient);

}  // namespace fanout
