// The pieces of a streamed reply: what a provider's parser yields per data line (`StreamItem`)
// and what the caller's sink receives (`StreamEvent`), the token counts and stop reasons, and
// the sink interface itself.
//
// A successful call delivers its Text, Usage and completed ToolCall events in stream order,
// then the tool calls still open at the end of the body, then exactly one Finished. A failed
// call delivers no Finished. Pure functions here are safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tavix-llm/request.h"

namespace tavix::llm {

// Each counter is present only when the provider reports it.
struct TokenUsage {
    std::optional<std::uint64_t> input_tokens = {};
    std::optional<std::uint64_t> output_tokens = {};
    std::optional<std::uint64_t> total_tokens = {};
    std::optional<std::uint64_t> reasoning_tokens = {};
    std::optional<std::uint64_t> cache_read_tokens = {};
    std::optional<std::uint64_t> cache_creation_tokens = {};
    friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

// Unknown: a reason the provider gave that is none of the others, so the answer cannot be
// taken for one that ended of itself.
enum class StopReason { EndTurn, MaxTokens, Refusal, Unknown };

// "max_tokens", "length", "MAX_TOKENS" → MaxTokens; "refusal", "content_filter", and Gemini's
// blocks ("SAFETY", "RECITATION", "PROHIBITED_CONTENT", "BLOCKLIST", "SPII", "IMAGE_SAFETY",
// "IMAGE_PROHIBITED_CONTENT", "IMAGE_RECITATION") → Refusal; an answer that ended of itself,
// "end_turn", "stop_sequence", "tool_use", "stop", "tool_calls", "function_call", "STOP" →
// EndTurn; anything else → Unknown. Exact and case-sensitive.
[[nodiscard]] StopReason map_stop_reason(std::string_view text);

// Whether the stop word says the model stopped to call a tool: "tool_use", "tool_calls",
// "function_call".
[[nodiscard]] bool is_tool_stop(std::string_view text);

inline constexpr std::string_view cut_at_limit_text = "the answer was cut off at the model's output limit";
inline constexpr std::string_view declined_text = "the model declined to answer";
inline constexpr std::string_view unknown_stop_prefix = "the answer ended for a reason this program does not know: ";

// What the lawyer must be told of an answer that is not whole: cut at the output limit,
// refused ("the model declined to answer: " and its words, when `stated` holds them), or ended
// for a reason not known here (`stated`, the provider's own word for it).
// None for an answer that ended of itself.
[[nodiscard]] std::optional<std::string> stop_notice(StopReason reason, std::string_view stated = {});

namespace event {
struct Text {
    ContentBlock block = {};  // for model replies always a TextContent with the next piece
    friend bool operator==(const Text&, const Text&) = default;
};
struct ToolCall {
    ToolUse call = {};
    friend bool operator==(const ToolCall&, const ToolCall&) = default;
};
struct Usage {
    TokenUsage usage = {};
    friend bool operator==(const Usage&, const Usage&) = default;
};
struct Finished {
    StopReason reason = StopReason::EndTurn;
    std::string stated = {};  // the provider's own reason when it is Unknown; a refusal's own words
    bool tool_use = false;    // the last stop was the model's to call a tool
    friend bool operator==(const Finished&, const Finished&) = default;
};
}  // namespace event

using StreamEvent = std::variant<event::Text, event::ToolCall, event::Usage, event::Finished>;

// What a provider's parser yields for one data text.
namespace item {
struct Text {
    std::string text = {};
    friend bool operator==(const Text&, const Text&) = default;
};
struct Usage {
    TokenUsage usage = {};
    friend bool operator==(const Usage&, const Usage&) = default;
};
struct Error {
    std::string message = {};  // already prefixed by the provider, e.g. "openai: …"
    protocol::ProviderCondition condition = protocol::ProviderCondition::Unclassified;
    friend bool operator==(const Error&, const Error&) = default;
};
struct ToolCallStart {
    std::string id = {};
    std::string name = {};
    std::optional<Json> meta = {};
    std::uint32_t index = 0;
    friend bool operator==(const ToolCallStart&, const ToolCallStart&) = default;
};
struct ToolCallDelta {
    std::string fragment = {};
    std::uint32_t index = 0;
    friend bool operator==(const ToolCallDelta&, const ToolCallDelta&) = default;
};
struct ToolCallEnd {
    std::uint32_t index = 0;
    friend bool operator==(const ToolCallEnd&, const ToolCallEnd&) = default;
};
struct Stop {
    StopReason reason = StopReason::EndTurn;
    std::string stated = {};  // the provider's own reason when it is Unknown; a refusal's own words
    bool tool_use = false;    // the model stopped to call a tool
    friend bool operator==(const Stop&, const Stop&) = default;
};
// The provider's text of a stop reason as a Stop item.
[[nodiscard]] Stop stop_of(std::string_view text);
// The provider's mark that its reply is whole, where its format has one: Anthropic's
// "message_stop" or a stop reason in "message_delta", Chat Completions' "[DONE]". Nothing but
// usage may follow it. A finish reason elsewhere is only a Stop: Gemini marks every chunk with
// one, and its answer ends with the body.
struct End {
    friend bool operator==(const End&, const End&) = default;
};
}  // namespace item

using StreamItem = std::variant<item::Text, item::Usage, item::Error, item::ToolCallStart, item::ToolCallDelta,
                                item::ToolCallEnd, item::Stop, item::End>;

// Text → a Text event with a bare TextContent; Usage → Usage; Error → ToolError Other with its
// text. Tool-call fragments, Stop and End belong to the stream's accumulator, never here: passing
// one fails with "a tool-call fragment or stop item cannot become an event".
[[nodiscard]] std::expected<StreamEvent, ToolError> item_to_event(StreamItem item);

// A provider answered busy (429 or 5xx) and the call waits `delay` before its next try:
// `asked` when the wait is the one the provider's Retry-After asked for.
struct RetryWait {
    std::chrono::milliseconds delay{0};
    bool asked = false;
    long status = 0;
    friend bool operator==(const RetryWait&, const RetryWait&) = default;
};

// Receives a call's events one at a time; a failure ends the call at once with that error.
// A sink shared by several calls guards its own state.
class EventSink {
public:
    virtual ~EventSink() = default;
    [[nodiscard]] virtual std::expected<void, ToolError> on_event(StreamEvent event) = 0;
    // Told before the call waits out a busy provider, on the call's thread; nothing by default.
    virtual void on_wait(const RetryWait& /*wait*/) {}
    // Whether the call may itself wait out a busy answer and send again. A caller that waits
    // out a busy provider on its own, counting every request, says no: the busy answer then
    // fails the call at once.
    [[nodiscard]] virtual bool retries_busy() const { return true; }
};

}  // namespace tavix::llm
