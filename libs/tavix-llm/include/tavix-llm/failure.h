// What a provider's failure is, read once, here, in each wire format's own words: its status,
// its error object's type, code or status, and the wait it asked for. The clients stamp every
// failure they return with it (`ToolError::condition`, `ToolError::wait_seconds`); callers ask
// the questions below instead of reading the provider's text. Pure; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "tavix-protocol/content.h"
#include "tavix-protocol/tool.h"

namespace tavix::llm {

using protocol::ProviderCondition;
using protocol::ToolError;

enum class WireFormat : std::uint8_t {
    Anthropic,         // Messages: {"type":"error","error":{"type":"overloaded_error",…}}
    OpenAiCompatible,  // Chat Completions (OpenAI, Fireworks): {"error":{"code":"…","type":"…",…}}
    Gemini,            // {"error":{"code":429,"status":"RESOURCE_EXHAUSTED","details":[…]}}
};

// The condition a failed status states with its body (the parsed JSON, null when there is none).
[[nodiscard]] ProviderCondition condition_of_refusal(WireFormat wire, long status, const protocol::Json& body);

// The condition an error inside a streamed answer states: the chunk that carries it.
[[nodiscard]] ProviderCondition condition_of_stream_error(WireFormat wire, const protocol::Json& chunk);

// The seconds a failed body asks to wait: Gemini's RetryInfo "retryDelay" ("20s", "1.5s", rounded
// up). The others say it in the Retry-After header alone.
[[nodiscard]] std::optional<std::uint32_t> asked_wait_seconds(WireFormat wire, const protocol::Json& body);

// The question a run asks before it takes the next item: is this failure the provider being
// busy (rate-limited) or overloaded, and how long did it ask to wait (none when it did not say).
struct ProviderBusy {
    bool overloaded = false;
    std::optional<std::chrono::seconds> wait;
    friend bool operator==(const ProviderBusy&, const ProviderBusy&) = default;
};
[[nodiscard]] std::optional<ProviderBusy> provider_busy(const ToolError& error);

// Whether the provider refused the request as beyond the model's window (or its byte limit), with
// the figures its words give: the request's tokens and the window, either possibly unknown.
struct TooLongFigures {
    std::optional<std::uint64_t> tokens;
    std::optional<std::uint64_t> window;
};
[[nodiscard]] std::optional<TooLongFigures> provider_too_long(const ToolError& error);

// Whether the provider refused the key.
[[nodiscard]] bool provider_refused_key(const ToolError& error);

}  // namespace tavix::llm
