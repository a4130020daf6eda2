/*
 * Sorts the stop words of several model services into one set of reasons, and turns parsed stream
 * items into events for a sink. Words go through the sorting first; the result then decides
 * whether the raw word is kept and whether a reader is shown a notice. Only text, usage and error
 * items have a direct event form, because tool-call fragments and stops must first be gathered
 * over several chunks.
 */
#include "tavix-llm/stream.h"

#include <array>
#include <string>
#include <utility>

#include "text.h"

namespace tavix::llm {

StopReason map_stop_reason(std::string_view text) {
    constexpr std::array<std::string_view, 3> max_tokens{"max_tokens", "length", "MAX_TOKENS"};
    constexpr std::array<std::string_view, 10> refusal{"refusal",
                                                       "content_filter",
                                                       "SAFETY",
                                                       "RECITATION",
                                                       "PROHIBITED_CONTENT",
                                                       "BLOCKLIST",
                                                       "SPII",
                                                       "IMAGE_SAFETY",
                                                       "IMAGE_PROHIBITED_CONTENT",
                                                       "IMAGE_RECITATION"};
    // Anthropic's, OpenAI's and Gemini's words for an answer that ended of itself.
    constexpr std::array<std::string_view, 7> ended{"end_turn",   "stop_sequence", "tool_use", "stop",
                                                    "tool_calls", "function_call", "STOP"};
    // Matching is exact and case-sensitive: "stop" and "STOP" are both listed, while "Stop" would
    // fall through to Unknown.
    for (auto t : max_tokens) {
        if (text == t) return StopReason::MaxTokens;
    }
    for (auto t : refusal) {
        if (text == t) return StopReason::Refusal;
    }
    for (auto t : ended) {
        if (text == t) return StopReason::EndTurn;
    }
    return StopReason::Unknown;
}

bool is_tool_stop(std::string_view text) {
    return text == "tool_use" || text == "tool_calls" || text == "function_call";
}

item::Stop item::stop_of(std::string_view text) {
    const StopReason reason = map_stop_reason(text);
    // The raw word is kept only when it was not recognised. "tool_calls" gives EndTurn, an empty
    // text and true; "paused" gives Unknown, "paused" and false.
    return Stop{reason, reason == StopReason::Unknown ? std::string(text) : std::string(), is_tool_stop(text)};
}

std::optional<std::string> stop_notice(StopReason reason, std::string_view stated) {
    switch (reason) {
        case StopReason::EndTurn: return std::nullopt;
        case StopReason::MaxTokens: return std::string(cut_at_limit_text);
        case StopReason::Refusal: {
            // Blank words count as none, so the notice does not end in a dangling colon.
            const std::string_view words = detail::trim(stated);
            if (words.empty()) return std::string(declined_text);
            return std::string(declined_text) + ": " + std::string(words);
        }
        case StopReason::Unknown: return std::string(unknown_stop_prefix) + std::string(stated);
    }
    // Reached only by a value outside the enumerators, since the cases above all return.
    return std::nullopt;
}

std::expected<StreamEvent, ToolError> item_to_event(StreamItem item) {
    if (auto* text = std::get_if<item::Text>(&item)) {
        return event::Text{protocol::TextContent{std::move(text->text)}};
    }
    if (auto* usage = std::get_if<item::Usage>(&item)) return event::Usage{usage->usage};
    if (auto* error = std::get_if<item::Error>(&item)) {
        // InStream marks a failure reported inside the stream itself, and the condition is passed
        // on unchanged.
        return std::unexpected(ToolError{.kind = ToolErrorKind::Other,
                                         .text = std::move(error->message),
                                         .failure = CallFailure::InStream,
                                         .condition = error->condition});
    }
    return std::unexpected(ToolError{ToolErrorKind::Other, "a tool-call fragment or stop item cannot become an event"});
}

}  // namespace tavix::llm
