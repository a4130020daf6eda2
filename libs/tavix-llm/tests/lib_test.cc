/*
 * Table-driven checks of three small translations: a provider's finish text into a StopReason, a
 * request's parts into an optional refusal text, and a stream item into an event or an error. The
 * two helpers build requests in which only the parts under test vary, and the media predicate
 * passed beside them stands for the provider. Nothing here touches the network, so a case is one
 * row or one call and its expected value.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "tavix-llm/lib.h"

namespace tavix::llm {
namespace {

using protocol::BlobResourceContents;
using protocol::EmbeddedResource;
using protocol::ImageContent;
using protocol::TextResourceContents;

// The match is on the exact spelling, case included: "length" and "MAX_TOKENS" both give
// MaxTokens, while "Length" gives Unknown. A new spelling needs its own row, since none is derived
// from another.
TEST(StopReasonTest, ProviderTextsMapExactly) {
    struct Case {
        std::string_view text;
        StopReason reason;
    };
    for (auto [text, reason] : std::initializer_list<Case>{
             {"max_tokens", StopReason::MaxTokens},
             {"length", StopReason::MaxTokens},
             {"MAX_TOKENS", StopReason::MaxTokens},
             {"refusal", StopReason::Refusal},
             {"content_filter", StopReason::Refusal},
             {"SAFETY", StopReason::Refusal},
             {"PROHIBITED_CONTENT", StopReason::Refusal},
             {"BLOCKLIST", StopReason::Refusal},
             {"IMAGE_SAFETY", StopReason::Refusal},
             // Gemini's other blocks: an answer withheld is no answer.
             {"RECITATION", StopReason::Refusal},
             {"SPII", StopReason::Refusal},
             {"IMAGE_PROHIBITED_CONTENT", StopReason::Refusal},
             {"IMAGE_RECITATION", StopReason::Refusal},
             {"end_turn", StopReason::EndTurn},
             {"stop_sequence", StopReason::EndTurn},
             {"tool_use", StopReason::EndTurn},
             {"stop", StopReason::EndTurn},
             {"tool_calls", StopReason::EndTurn},
             {"function_call", StopReason::EndTurn},
             {"STOP", StopReason::EndTurn},
             // Reasons this program does not know are no end of the answer's own.
             {"pause_turn", StopReason::Unknown},
             {"OTHER", StopReason::Unknown},
             {"FINISH_REASON_UNSPECIFIED", StopReason::Unknown},
             {"Length", StopReason::Unknown},
             {"safety", StopReason::Unknown},
             {"Stop", StopReason::Unknown},
             {"", StopReason::Unknown},
         }) {
        EXPECT_EQ(map_stop_reason(text), reason) << text;
        // The provider's own text is kept only where the mapping lost it: "OTHER" is stated as
        // "OTHER", while "stop" leaves stated empty because EndTurn already says it.
        EXPECT_EQ(item::stop_of(text).stated, reason == StopReason::Unknown ? text : "") << text;
        // These three texts map to EndTurn just as "stop" does, so the flag is the only thing that
        // tells a turn ended by a tool call from a plain end.
        EXPECT_EQ(item::stop_of(text).tool_use, text == "tool_use" || text == "tool_calls" || text == "function_call")
            << text;
    }
}

// The system message holds plain text alone, so whatever find_unsupported_resource reports comes
// from the user message's parts.
ModelRequest with_parts(std::vector<MessagePart> parts) {
    return ModelRequest{"test",
                        {RequestMessage{MessageRole::System, {text_part("read this")}},
                         RequestMessage{MessageRole::User, std::move(parts)}}};
}

// Passing nullopt builds a resource with no declared type, which is a different failure from a
// type the provider refuses.
MessagePart blob(std::optional<std::string> type) {
    return ContentBlock{EmbeddedResource{BlobResourceContents{"file:///x", std::move(type), "AAAA"}}};
}

// The same blob can pass or fail depending on the predicate: application/pdf is refused for OpenAI
// and carried by the other two, text/plain is carried by Anthropic and refused for Gemini.
TEST(UnsupportedResourceTest, EachFormatRefusesWhatItCannotCarry) {
    const std::string no_type = "a resource was sent with no declared media type, so it cannot be encoded";
    const auto refused = [](std::string type) {
        return "this provider cannot carry a resource of type '" + type + "'";
    };
    // The table expects the no-type text for a text resource under all three predicates, whatever
    // type it carries.
    const MessagePart text_resource =
        ContentBlock{EmbeddedResource{TextResourceContents{"file:///t", "text/plain", "x"}}};
    const MessagePart image = ContentBlock{ImageContent{"AAAA", "application/zip"}};
    struct Case {
        std::vector<MessagePart> parts;
        MediaPredicate accepts;
        // Empty means that every part can be carried.
        std::optional<std::string> failure;
    };
    for (const auto& [parts, accepts, failure] : std::initializer_list<Case>{
             {{blob("application/pdf")}, openai_accepts_media, refused("application/pdf")},
             {{blob("application/pdf")}, anthropic_accepts_media, std::nullopt},
             {{blob("application/pdf")}, gemini_accepts_media, std::nullopt},
             {{blob("text/plain")}, anthropic_accepts_media, std::nullopt},
             {{blob("text/plain")}, gemini_accepts_media, refused("text/plain")},
             {{blob("image/png")}, openai_accepts_media, std::nullopt},
             {{blob(std::nullopt)}, anthropic_accepts_media, no_type},
             {{text_resource}, anthropic_accepts_media, no_type},
             {{text_resource}, gemini_accepts_media, no_type},
             {{text_resource}, openai_accepts_media, no_type},
             // An image block is never examined, whatever its type.
             {{image}, openai_accepts_media, std::nullopt},
             // The first failure is the one reported.
             {{blob("application/zip"), text_resource}, anthropic_accepts_media, refused("application/zip")},
             {{text_part("a"), ToolUse{"1", "t", Json::object()}, ToolResult{"1", {}}},
              openai_accepts_media,
              std::nullopt},
         }) {
        EXPECT_EQ(find_unsupported_resource(with_parts(parts), accepts), failure);
    }
}

TEST(ItemToEventTest, TextUsageAndErrorsBecomeEvents) {
    auto text = item_to_event(item::Text{"piece"});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, StreamEvent(event::Text{protocol::TextContent{"piece"}}));

    const TokenUsage usage{.input_tokens = 3, .output_tokens = 4};
    auto counted = item_to_event(item::Usage{usage});
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(*counted, StreamEvent(event::Usage{usage}));

    // An error item comes back through the error side of the result, its text unchanged and marked
    // InStream, so a caller can tell it from a call that failed before streaming.
    auto error = item_to_event(item::Error{"openai: overloaded"});
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(error.error(), (ToolError{ToolErrorKind::Other, "openai: overloaded", CallFailure::InStream}));

    // Pieces of a tool call and the stop item are no events by themselves, so the result holds no
    // value and a caller has to handle them before converting.
    for (const StreamItem& fragment :
         {StreamItem(item::ToolCallStart{"1", "t", std::nullopt, 0}), StreamItem(item::ToolCallEnd{0}),
          StreamItem(item::Stop{StopReason::MaxTokens})}) {
        EXPECT_FALSE(item_to_event(fragment).has_value());
    }
}

}  // namespace
}  // namespace tavix::llm
