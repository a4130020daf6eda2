#include "tavix-llm/stream.h"

#include <array>
#include <utility>

namespace tavix::llm {

StopReason map_stop_reason(std::string_view text) {
    constexpr std::array<std::string_view, 3> max_tokens{"max_tokens", "length", "MAX_TOKENS"};
    constexpr std::array<std::string_view, 6> refusal{"refusal",   "content_filter", "SAFETY", "PROHIBITED_CONTENT",
                                                      "BLOCKLIST", "IMAGE_SAFETY"};
    for (auto t : max_tokens) {
        if (text == t) return StopReason::MaxTokens;
    }
    for (auto t : refusal) {
        if (text == t) return StopReason::Refusal;
    }
    return StopReason::EndTurn;
}

std::optional<std::string_view> stop_notice(StopReason reason) {
    switch (reason) {
        case StopReason::EndTurn: return std::nullopt;
        case StopReason::MaxTokens: return cut_at_limit_text;
        case StopReason::Refusal: return declined_text;
    }
    return std::nullopt;
}

std::expected<StreamEvent, ToolError> item_to_event(StreamItem item) {
    if (auto* text = std::get_if<item::Text>(&item)) {
        return event::Text{protocol::TextContent{std::move(text->text)}};
    }
    if (auto* usage = std::get_if<item::Usage>(&item)) return event::Usage{usage->usage};
    if (auto* error = std::get_if<item::Error>(&item)) {
        return std::unexpected(
            ToolError{.kind = ToolErrorKind::Other, .text = std::move(error->message), .failure = CallFailure::InStream});
    }
    return std::unexpected(ToolError{ToolErrorKind::Other, "a tool-call fragment or stop item cannot become an event"});
}

}  // namespace tavix::llm
