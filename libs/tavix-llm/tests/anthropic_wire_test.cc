#include "tavix-llm/anthropic.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stream_calls.h"
#include "wire_fixtures.h"

namespace tavix::llm {
namespace {

using namespace testing;

AnthropicClient client(bool caching) {
    return {"sk-test", "claude-test", "http://127.0.0.1:9", build_http_settings(), 100, caching};
}

TEST(AnthropicBody, WritesEachRequestShapeExactly) {
    struct Case {
        const char* what;
        bool caching;
        ModelRequest request;
        std::vector<ToolDefinition> tools;
        const char* body;
    };
    const std::vector<Case> cases{
        {"two system messages with caching: only the last block is marked",
         true,
         request({system_msg("one"),
                  msg(MessageRole::System, {text_part("two"), image("image/png", "QQ=="), text_part("three")}),
                  user("hi")}),
         {},
         R"({"model":"claude-test","max_tokens":100,"stream":true,
             "messages":[{"role":"user","content":"hi"}],
             "system":[{"type":"text","text":"one"},
                       {"type":"text","text":"two\nthree","cache_control":{"type":"ephemeral"}}]})"},
        {"caching off marks no block",
         false,
         request({system_msg("one"), user("hi")}),
         {},
         R"({"model":"claude-test","max_tokens":100,"stream":true,
             "messages":[{"role":"user","content":"hi"}],"system":[{"type":"text","text":"one"}]})"},
        {"no system message and tools: no system key, tools last", true, request({user("hi")}), one_tool(),
         R"({"model":"claude-test","max_tokens":100,"stream":true,
             "messages":[{"role":"user","content":"hi"}],
             "tools":[{"name":"docs__search","description":"finds passages","input_schema":{"type":"object"}}]})"},
        {"text parts join with a line feed; an image turns the content into an array",
         false,
         request({user({text_part("a"), text_part("b")}), assistant({text_part("c")}),
                  user({text_part("a"), image("image/jpeg", "/9j="), text_part("b")})}),
         {},
         R"({"model":"claude-test","max_tokens":100,"stream":true,"messages":[
             {"role":"user","content":"a\nb"},
             {"role":"assistant","content":"c"},
             {"role":"user","content":[{"type":"text","text":"a"},
                {"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"/9j="}},
                {"type":"text","text":"b"}]}]})"},
        {"a message without parts sends the empty string",
         false,
         request({user(std::vector<MessagePart>{})}),
         {},
         R"({"model":"claude-test","max_tokens":100,"stream":true,"messages":[{"role":"user","content":""}]})"},
        {"a tool use and its result; the use's _meta stays home",
         false,
         request({assistant({tool_use("tu_1", "docs__search", Json::parse(R"({"q":"lease","n":2})"),
                                      Json::parse(R"({"k":"v"})"))}),
                  user({tool_result("tu_1", {text_item("found"), text_item("twice")})})}),
         {},
         R"({"model":"claude-test","max_tokens":100,"stream":true,"messages":[
             {"role":"assistant","content":[{"type":"tool_use","id":"tu_1","name":"docs__search","input":{"q":"lease","n":2}}]},
             {"role":"user","content":[{"type":"tool_result","tool_use_id":"tu_1",
                "content":[{"type":"text","text":"found"},{"type":"text","text":"twice"}]}]}]})"},
        {"embedded blobs: a PDF is a document, an image an image; audio and links are left out",
         false,
         request({user({blob("application/pdf", "JVBE"), blob("image/png", "iVBO"), blob("text/plain", "aGk="), audio(),
                        resource_link()}),
                  user({audio(), resource_link()})}),
         {},
         R"({"model":"claude-test","max_tokens":100,"stream":true,"messages":[
             {"role":"user","content":[
                {"type":"document","source":{"type":"base64","media_type":"application/pdf","data":"JVBE"}},
                {"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBO"}},
                {"type":"document","source":{"type":"base64","media_type":"text/plain","data":"aGk="}}]},
             {"role":"user","content":[]}]})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(anthropic_request_body(client(c.caching), c.request, c.tools).dump(), compact(c.body)) << c.what;
    }
}

TEST(AnthropicBody, ToolResultItemsOtherThanTextAreSentAsTheirJson) {
    const auto body = anthropic_request_body(
        client(false),
        request({user({tool_result(
            "tu_1", {protocol::ToolCallBlock{protocol::ImageContent{"QQ==", "image/png", {}, {}}},
                     protocol::ToolCallDiff{"a.txt", std::nullopt, "new"}, protocol::ToolCallTerminal{"t1"},
                     protocol::ToolCallDiff{"\xff.txt", std::nullopt, "new"}})})}),
        {});
    const auto content = body["messages"][0]["content"][0]["content"];
    ASSERT_EQ(content.size(), 4u);
    EXPECT_EQ(content[0]["text"],
              protocol::content_block_json_text(protocol::ImageContent{"QQ==", "image/png", {}, {}}));
    EXPECT_EQ(content[1]["text"], R"({"type":"diff","path":"a.txt","oldText":null,"newText":"new"})");
    EXPECT_EQ(content[2]["text"], R"({"type":"terminal","terminalId":"t1"})");
    EXPECT_EQ(content[3]["text"], "") << "a path that is not UTF-8 cannot be written";
}

TEST(AnthropicParser, TurnsEachPayloadIntoItems) {
    struct Case {
        const char* data;
        std::vector<StreamItem> items;
    };
    const std::vector<Case> cases{
        {R"({"type":"message_start","message":{"usage":{"input_tokens":12,"output_tokens":1,
            "cache_read_input_tokens":5,"cache_creation_input_tokens":-1}}})",
         {item::Usage{{12, 1, {}, {}, 5, {}}}}},
        {R"({"type":"message_start","message":{}})", {}},
        {R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"tu_1","name":"look","input":{}}})",
         {item::ToolCallStart{"tu_1", "look", std::nullopt, 1}}},
        {R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})", {}},
        {R"({"type":"content_block_start","content_block":{"type":"tool_use","id":"tu_1","name":"look"}})", {}},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})", {item::Text{"Hel"}}},
        {R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"a\""}})",
         {item::ToolCallDelta{"{\"a\"", 1}}},
        {R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"1"}})", {}},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hm"}})", {}},
        {R"({"type":"content_block_stop","index":0})", {item::ToolCallEnd{0}}},
        {R"({"type":"content_block_stop"})", {}},
        {R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":7}})",
         {item::Stop{StopReason::MaxTokens}, item::Usage{{{}, 7, {}, {}, {}, {}}}, item::End{}}},
        {R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})",
         {item::Stop{StopReason::Refusal}, item::End{}}},
        {R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})",
         {item::Stop{StopReason::EndTurn}, item::End{}}},
        {R"({"type":"message_delta","delta":{"stop_reason":"pause_turn"}})",
         {item::Stop{StopReason::Unknown, "pause_turn"}, item::End{}}},
        // No reason yet: the answer is not marked whole.
        {R"({"type":"message_delta","delta":{"stop_reason":null},"usage":{"output_tokens":3}})",
         {item::Usage{{{}, 3, {}, {}, {}, {}}}}},
        {R"({"type":"message_stop"})", {item::End{}}},
        {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
         {item::Error{"anthropic: Overloaded", protocol::ProviderCondition::Overloaded}}},
        {R"({"type":"error","error":{"type":"overloaded_error"}})",
         {item::Error{"anthropic: stream error", protocol::ProviderCondition::Overloaded}}},
        {R"({"type":"error"})", {item::Error{"anthropic: stream error"}}},
        {R"({"type":"ping"})", {}},
        {"[DONE]", {}},
        {"", {}},
        {R"({"type":"content_block_delta")", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_anthropic_data(c.data), c.items) << c.data;
}

// Streams as the Messages API writes them: message_start, the content blocks with pings among
// them, message_delta with the stop reason and the usage, then message_stop. Both the stop
// reason and message_stop are end markers: text after either fails the call, and a body that
// closes before both was cut.
TEST(AnthropicStream, TheStopReasonOrMessageStopEndsTheAnswer) {
    const auto event = [](std::string_view name, std::string_view data) {
        return "event: " + std::string(name) + "\ndata: " + std::string(data) + "\n\n";
    };
    const auto text = [&](int index, std::string_view piece) {
        return event("content_block_delta", R"({"type":"content_block_delta","index":)" + std::to_string(index) +
                                                R"(,"delta":{"type":"text_delta","text":")" + std::string(piece) +
                                                R"("}})");
    };
    const std::string head =
        event("message_start",
              R"({"type":"message_start","message":{"id":"msg_01","type":"message","role":"assistant",)"
              R"("content":[],"model":"claude-test","stop_reason":null,"stop_sequence":null,)"
              R"("usage":{"input_tokens":25,"output_tokens":1}}})") +
        event("content_block_start",
              R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
        event("ping", R"({"type": "ping"})") + text(0, "The lease") + text(0, " ends.") +
        event("content_block_stop", R"({"type":"content_block_stop","index":0})");
    const auto stop = [&](std::string_view reason) {
        return event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":")" + std::string(reason) +
                                          R"(","stop_sequence":null},"usage":{"output_tokens":15}})");
    };
    const std::string message_stop = event("message_stop", R"({"type":"message_stop"})");
    const std::string start_usage = "usage 25 1 - - - -";
    const std::string usage = "usage - 15 - - - -";
    const std::vector<StreamCase> cases{
        {"whole",
         head + stop("end_turn") + message_stop,
         {start_usage, "text The lease", "text  ends.", usage, "finished end-turn"}},
        {"cut at the output limit",
         head + stop("max_tokens") + message_stop,
         {start_usage, "text The lease", "text  ends.", usage, "finished max-tokens"}},
        {"refused",
         head + stop("refusal") + message_stop,
         {start_usage, "text The lease", "text  ends.", usage, "finished refusal"}},
        {"closed after the stop reason",
         head + stop("end_turn"),
         {start_usage, "text The lease", "text  ends.", usage, "finished end-turn"}},
        {"closed before the stop reason",
         head,
         {start_usage, "text The lease", "text  ends."},
         std::string(cut_off_text)},
        {"text after the stop reason",
         head + stop("end_turn") + text(1, "More") + message_stop,
         {start_usage, "text The lease", "text  ends.", usage},
         std::string(after_end_text)},
        {"overloaded mid-stream",
         head + event("error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"),
         {start_usage, "text The lease", "text  ends."},
         "anthropic: Overloaded"},
    };
    expect_streams(
        [](const std::string& base) {
            return std::make_shared<AnthropicClient>("sk-ant-test-0123", "claude-test", base + "/v1",
                                                     build_http_settings(), 8192, false);
        },
        "/v1/messages", cases);
}

}  // namespace
}  // namespace tavix::llm
