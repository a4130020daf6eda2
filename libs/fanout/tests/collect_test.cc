/*
 * Checks the three reply collectors against a scripted model client, with no real model behind it.
 * Each test hands FakeModelClient a list of stream events and the way the call ends, `{}` for
 * success or an unexpected ToolError for failure, then compares what the collector returns. The
 * first tests cover joining text and reporting the stop reason; the later ones cover the stricter
 * collector, which turns an incomplete or tool-only reply into an error.
 */
#include "fanout/collect.h"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tavix-llm/client.h"
#include "tavix-llm/stream.h"
#include "tavix_llm_testing/fake_model_client.h"

namespace fanout {
namespace {

using tavix::llm::StreamEvent;
using tavix::llm::ToolError;
using tavix::llm::ToolErrorKind;
using tavix::llm::testing::FakeModelClient;
namespace event = tavix::llm::event;

// Text travels as one kind of content inside an event::Text, which can hold an image as well, so
// the cases need the full wrapping to tell the two apart.
[[nodiscard]] StreamEvent text(std::string piece) {
    return event::Text{tavix::protocol::TextContent{.text = std::move(piece), .annotations = {}, .meta = {}}};
}

TEST(CollectReplyText, JoinsTheTextPiecesAndIgnoresEveryOtherEvent) {
    struct Case {
        const char* name;
        std::vector<StreamEvent> events;
        std::string reply;
    };
    // White space at the seams must survive: a piece ending in a newline followed by one starting
    // with a newline gives a blank line. A stream without text is a success with an empty reply,
    // not an error.
    const std::vector<Case> cases = {
        {"two pieces", {text("Hel"), text("lo"), event::Finished{}}, "Hello"},
        {"kept as streamed",
         {text("  line one\n"), text("\nline two  "), event::Finished{}},
         "  line one\n\nline two  "},
        {"no text at all", {event::Usage{}, event::Finished{}}, ""},
        {"non-text pieces and other events",
         {text("a"),
          event::Text{
              tavix::protocol::ImageContent{.data = "AA==", .mime_type = "image/png", .annotations = {}, .meta = {}}},
          event::ToolCall{}, event::Usage{}, text("b"), event::Finished{tavix::llm::StopReason::MaxTokens}},
         "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModelClient client(c.events, {});
        auto reply = collect_reply_text(client, tavix::llm::ModelRequest{.label = "ocr-1", .messages = {}});
        // ASSERT rather than EXPECT, since the next line dereferences the reply and that needs a
        // value to be there.
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(*reply, c.reply);
        // Exactly one request per collected reply; the size is asserted first because the label
        // check indexes element 0.
        ASSERT_EQ(client.requests().size(), 1U);
        EXPECT_EQ(client.requests()[0].label, "ocr-1");
    }
}

TEST(CollectReplyText, AFailedCallGivesItsErrorNotThePartialText) {
    const ToolError cut{.kind = ToolErrorKind::Other, .text = "the stream was cut"};
    // Text arrives before the failure, so a collector that returned what it had gathered so far
    // would be caught here.
    FakeModelClient client({text("half a rep")}, std::unexpected(cut));
    auto reply = collect_reply_text(client, tavix::llm::ModelRequest{});
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), cut);
}

TEST(CollectReply, TellsHowTheReplyEnded) {
    using tavix::llm::StopReason;
    // A reply cut at the limit or refused is still a success for this collector: the text is kept
    // and the caller judges `stop`.
    for (const StopReason stop : {StopReason::EndTurn, StopReason::MaxTokens, StopReason::Refusal}) {
        FakeModelClient client({text("Tran"), text("script"), event::Usage{}, event::Finished{stop}}, {});
        auto reply = collect_reply(client, tavix::llm::ModelRequest{});
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->text, "Transcript");
        EXPECT_EQ(reply->stop, stop);
    }
}

TEST(CollectWholeReplyText, AReplyCutAtTheLimitRefusedOrEndedForAnUnknownReasonFailsWithItsNotice) {
    struct Case {
        event::Finished finished;
        std::expected<std::string, ToolError> reply;
    };
    const auto failed = [](const char* text) {
        return std::unexpected(ToolError{.kind = ToolErrorKind::Other, .text = text});
    };
    // `stop` binds to the whole Finished event, not just its reason, so it can go straight into
    // the event list below. The unknown case carries the word RECITATION, which must reappear at
    // the end of the notice.
    for (const auto& [stop, expected] : std::vector<Case>{
             {{tavix::llm::StopReason::EndTurn}, "Clause 4 says"},
             {{tavix::llm::StopReason::MaxTokens}, failed("the answer was cut off at the model's output limit")},
             {{tavix::llm::StopReason::Refusal}, failed("the model declined to answer")},
             {{tavix::llm::StopReason::Unknown, "RECITATION"},
              failed("the answer ended for a reason this program does not know: RECITATION")},
         }) {
        FakeModelClient client({text("Clause 4 "), text("says"), stop}, {});
        EXPECT_EQ(collect_whole_reply_text(client, tavix::llm::ModelRequest{}), expected);
    }
}

// The jobs that collect a reply offer no tools: a reply that is only a request to call one is
// no answer, however whole the stream was.
TEST(CollectWholeReplyText, AReplyThatOnlyAsksForAToolFails) {
    // The last member marks a finish that asks for a tool even though the stop reason is EndTurn,
    // so the reason alone cannot tell the two apart.
    const auto tool_stop = event::Finished{tavix::llm::StopReason::EndTurn, "", true};
    const auto asked =
        std::unexpected(ToolError{.kind = ToolErrorKind::Other, .text = std::string(tool_not_offered_text)});
    struct Case {
        const char* name;
        std::vector<StreamEvent> events;
        std::expected<std::string, ToolError> reply;
    };
    // Either sign of a tool request is enough for the error: a ToolCall event with a plain finish,
    // or a tool finish with no call. White space does not count as an answer, but real text before
    // the call does and is returned.
    for (const auto& c : std::vector<Case>{
             {"a tool call and nothing else", {event::ToolCall{}, event::Finished{}}, asked},
             {"a tool-call finish with no call", {tool_stop}, asked},
             {"white space and a tool call", {text("\n "), event::ToolCall{}, tool_stop}, asked},
             {"text before a tool call", {text("Clause 4"), event::ToolCall{}, tool_stop}, "Clause 4"},
             {"a whole answer", {text("Clause 4"), event::Finished{}}, "Clause 4"},
         }) {
        FakeModelClient client(c.events, {});
        EXPECT_EQ(collect_whole_reply_text(client, tavix::llm::ModelRequest{}), c.reply) << c.name;
    }
}

}  // namespace
}  // namespace fanout
