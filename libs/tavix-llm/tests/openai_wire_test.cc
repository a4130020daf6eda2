/*
 * Checks the Chat Completions format at three levels: the JSON body built from a request, the
 * items one data payload is parsed into, and the events a streamed reply delivers. The first two
 * levels call free functions directly and compare their results; the client serves there just as
 * the source of model, token limit and provider name. The stream level goes through
 * expect_streams, which gets a client factory, the expected path and a table of bodies with their
 * events. Each table row stands alone, so one can be added without touching its neighbours.
 */
#include "tavix-llm/openai.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tavix-llm/fireworks.h"
#include "stream_calls.h"
#include "wire_fixtures.h"

namespace tavix::llm {
namespace {

using namespace testing;

// The last argument is the output token limit: it comes back as max_completion_tokens 100 in the
// body test below. The braces build the return value in place, which compiles only while the
// constructor is not explicit.
OpenAiClient client(std::string name = "openai") {
    return {std::move(name), "sk-test", "gpt-test", "http://127.0.0.1:9", build_http_settings(), 100};
}

TEST(OpenAiBody, WritesEachRequestShapeExactly) {
    struct Case {
        const char* what;
        ModelRequest request;
        std::vector<ToolDefinition> tools;
        const char* messages;  // the "messages" array
    };
    // The rows pin what is moved and what is dropped. System messages go ahead of the rest, and
    // tool results go ahead of the user's text even when the text stood between them. Two text
    // items of one result are joined by a line feed, and a result without items becomes an empty
    // string. The {"k":1} given with the first tool use, the audio part and the resource link
    // leave no trace in the expected JSON.
    const std::vector<Case> cases{
        {"system messages go first",
         request({user("u"), system_msg("s"), assistant({text_part("a")})}),
         {},
         R"([{"role":"system","content":"s"},{"role":"user","content":"u"},{"role":"assistant","content":"a"}])"},
        {"text and a tool use make one assistant message",
         request({assistant({text_part("x"), tool_use("call_1", "look", Json::parse(R"({"q":"a","n":1})"),
                                                      Json::parse(R"({"k":1})"))})}),
         {},
         R"([{"role":"assistant","content":"x","tool_calls":[
               {"id":"call_1","type":"function","function":{"name":"look","arguments":"{\"q\":\"a\",\"n\":1}"}}]}])"},
        {"a tool use alone sends null content; a user's tool use is the assistant's",
         request({user({tool_use("call_1", "look", Json::object()), tool_use("call_2", "find", Json::object())})}),
         {},
         R"([{"role":"assistant","content":null,"tool_calls":[
               {"id":"call_1","type":"function","function":{"name":"look","arguments":"{}"}},
               {"id":"call_2","type":"function","function":{"name":"find","arguments":"{}"}}]}])"},
        {"tool results become tool messages before the user's text",
         request({user({tool_result("call_1", {text_item("r1"), text_item("r2")}), text_part("then"),
                        tool_result("call_2", {})})}),
         {},
         R"([{"role":"tool","tool_call_id":"call_1","content":"r1\nr2"},
             {"role":"tool","tool_call_id":"call_2","content":""},
             {"role":"user","content":"then"}])"},
        {"an image makes the content an array of data addresses and texts",
         request({user({image("image/png", "iVBO"), text_part("what is this"), blob("image/jpeg", "/9j="), audio(),
                        resource_link()})}),
         {},
         R"([{"role":"user","content":[
               {"type":"image_url","image_url":{"url":"data:image/png;base64,iVBO"}},
               {"type":"text","text":"what is this"},
               {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,/9j="}}]}])"},
        {"a message without parts sends the empty string",
         request({user(std::vector<MessagePart>{})}),
         {},
         R"([{"role":"user","content":""}])"},
        {"audio alone is content that writes nothing",
         request({user({audio()})}),
         {},
         R"([{"role":"user","content":[]}])"},
    };
    for (const auto& c : cases) {
        const auto body = openai_request_body(client(), c.request, c.tools);
        // Both sides are compared as text, so the order of keys counts as well as their values.
        // The expected JSON passes through compact because the raw strings are laid out over
        // several lines.
        EXPECT_EQ(body["messages"].dump(), compact(c.messages)) << c.what;
    }
}

TEST(OpenAiBody, TheTwoProvidersDifferOnlyInTheTokenLimitKeyAndModel) {
    const auto req = request({system_msg("s"), user("u")});
    // The whole body is compared here, not just the messages, so a key that is added, lost or
    // moved fails the test.
    EXPECT_EQ(openai_request_body(client("openai"), req, one_tool()).dump(),
              compact(R"({"model":"gpt-test","stream":true,
        "stream_options":{"include_usage":true},
        "messages":[{"role":"system","content":"s"},{"role":"user","content":"u"}],
        "tools":[{"type":"function","function":{"name":"docs__search","description":"finds passages",
                  "parameters":{"type":"object"}}}],
        "max_completion_tokens":100})"));
    // The Fireworks client goes through the same openai_request_body. With no tools passed, the
    // body has no "tools" key at all, rather than an empty array.
    const auto fireworks =
        make_fireworks_client("fw-test", "accounts/x/models/y", "http://127.0.0.1:9", build_http_settings(), 100);
    EXPECT_EQ(fireworks->provider_name(), "fireworks");
    EXPECT_EQ(openai_request_body(*fireworks, req, {}).dump(), compact(R"({"model":"accounts/x/models/y","stream":true,
        "stream_options":{"include_usage":true},
        "messages":[{"role":"system","content":"s"},{"role":"user","content":"u"}],
        "max_tokens":100})"));
}

TEST(OpenAiParser, TurnsEachChunkIntoItems) {
    struct Case {
        const char* data;
        std::vector<StreamItem> items;
    };
    // One payload can give no item, one or several, and their order is fixed: text, then the stop,
    // then tool calls, although finish_reason comes last in the JSON. Just the first choice is
    // read, so "b" is lost. A usage figure that is no whole number is left unset, but the Usage
    // item is still made. A tool call entry without an index is skipped, as "lost" shows. An error
    // with a message replaces the chunk's content; an error without one is ignored and the content
    // is kept.
    const std::vector<Case> cases{
        {"[DONE]", {item::End{}}},
        {"not json", {}},
        {R"({"choices":[{"delta":{"content":"Hel"}}]})", {item::Text{"Hel"}}},
        {R"({"choices":[{"delta":{"content":""}}],"usage":null})", {}},
        {R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})", {item::Text{"a"}}},
        // The role chunk that opens every live stream.
        {R"({"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[{"index":0,
            "delta":{"role":"assistant","content":"","refusal":null},"logprobs":null,"finish_reason":null}],"usage":null})",
         {}},
        // A finish reason is the answer's stop, not the stream's end: that is "[DONE]".
        {R"({"choices":[{"delta":{},"finish_reason":"length"}]})", {item::Stop{StopReason::MaxTokens}}},
        {R"({"choices":[{"delta":{},"finish_reason":"content_filter"}]})", {item::Stop{StopReason::Refusal}}},
        {R"({"choices":[{"delta":{},"finish_reason":"stop"}]})", {item::Stop{StopReason::EndTurn}}},
        {R"({"choices":[{"delta":{"content":"x","tool_calls":[{"index":0,"id":"c","function":{"name":"f"}}]},
            "finish_reason":"tool_calls"}]})",
         {item::Text{"x"}, item::Stop{StopReason::EndTurn, "", true}, item::ToolCallStart{"c", "f", std::nullopt, 0}}},
        {R"({"choices":[],"usage":{"prompt_tokens":9,"completion_tokens":3,"total_tokens":12,
            "completion_tokens_details":{"reasoning_tokens":2},"prompt_tokens_details":{"cached_tokens":4}}})",
         {item::Usage{{9, 3, 12, 2, 4, {}}}}},
        {R"({"usage":{"prompt_tokens":1.5,"completion_tokens":"3"}})", {item::Usage{}}},
        {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","type":"function",
            "function":{"name":"look","arguments":""}}]}}]})",
         {item::ToolCallStart{"call_1", "look", std::nullopt, 0}}},
        {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"q\""}},
            {"function":{"arguments":"lost"}},{"index":1,"id":"call_2","function":{"name":"find","arguments":"{}"}}]}}]})",
         {item::ToolCallDelta{"{\"q\"", 0}, item::ToolCallStart{"call_2", "find", std::nullopt, 1},
          item::ToolCallDelta{"{}", 1}}},
        {R"({"error":{"message":"Rate limit reached","type":"requests"}})",
         {item::Error{"openai: Rate limit reached"}}},
        {R"({"error":{"code":500},"choices":[{"delta":{"content":"x"}}]})", {item::Text{"x"}}},
        {R"({"error":{"message":"bad"},"choices":[{"delta":{"content":"x"}}]})", {item::Error{"openai: bad"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_openai_data(c.data), c.items) << c.data;
}

// Streams as Chat Completions writes them (chat.completion.chunk): a role chunk, the content,
// a chunk with the finish reason, the usage with no choices, then "[DONE]". "[DONE]" is the
// end marker and the finish reason the stop reason: a stream needs both to be a whole answer.
TEST(OpenAiStream, AnAnswerIsWholeWithAFinishReasonAndDone) {
    // An empty finish is written as a bare null and any other value in quotes: chunk("{}", "stop")
    // ends in "finish_reason":"stop". The two line feeds at the end close the event, so chunks can
    // be joined by plain addition.
    const auto chunk = [](std::string_view delta, std::string_view finish) {
        return R"(data: {"id":"chatcmpl-A1","object":"chat.completion.chunk","created":1730000000,)"
               R"("model":"gpt-4o-2024-08-06","system_fingerprint":"fp_50cad350e4","choices":[{"index":0,"delta":)" +
               std::string(delta) + R"(,"logprobs":null,"finish_reason":)" +
               (finish.empty() ? std::string("null") : "\"" + std::string(finish) + "\"") + R"(}],"usage":null})" +
               "\n\n";
    };
    // Three chunks but two events, because the role chunk's empty content delivers nothing. The
    // second text starts with a blank of its own, hence the two blanks in "text  ends." below.
    const std::string head = chunk(R"({"role":"assistant","content":"","refusal":null})", "") +
                             chunk(R"({"content":"The lease"})", "") + chunk(R"({"content":" ends."})", "");
    const std::string usage_chunk =
        R"(data: {"id":"chatcmpl-A1","object":"chat.completion.chunk","created":1730000000,"model":"gpt-4o",)"
        R"("choices":[],"usage":{"prompt_tokens":9,"completion_tokens":3,"total_tokens":12,)"
        R"("prompt_tokens_details":{"cached_tokens":0},"completion_tokens_details":{"reasoning_tokens":0}}})"
        "\n\n";
    const std::string done = "data: [DONE]\n\n";
    // The figures are prompt, completion, total, reasoning, cached and one more. A dash is a
    // figure the provider did not send, which is kept apart from a zero it did send.
    const std::string usage = "usage 9 3 12 0 0 -";
    // Columns are name, body, events and, where the call must fail, the error text. The finished
    // event is held back until the stream proves whole: when text follows [DONE], the earlier
    // texts arrive but no finished event does. Refusal words are gathered too and come out once,
    // joined, inside the finished event, where they turn the "stop" reason into a refusal.
    const std::vector<StreamCase> cases{
        {"whole",
         head + chunk("{}", "stop") + usage_chunk + done,
         {"text The lease", "text  ends.", usage, "finished end-turn"}},
        {"[DONE] with no finish reason",
         head + usage_chunk + done,
         {"text The lease", "text  ends.", usage},
         std::string(cut_off_text)},
        {"a finish reason and no [DONE]",
         head + chunk("{}", "stop") + usage_chunk,
         {"text The lease", "text  ends.", usage},
         std::string(cut_off_text)},
        {"cut at the output limit",
         head + chunk("{}", "length") + usage_chunk + done,
         {"text The lease", "text  ends.", usage, "finished max-tokens"}},
        {"filtered",
         head + chunk("{}", "content_filter") + done,
         {"text The lease", "text  ends.", "finished refusal"}},
        // A refusal streams its words as "refusal" deltas, with no content, and ends with "stop".
        {"refused in words",
         chunk(R"({"role":"assistant","content":null,"refusal":""})", "") +
             chunk(R"({"refusal":"I'm sorry, I can't"})", "") + chunk(R"({"refusal":" help with that."})", "") +
             chunk("{}", "stop") + usage_chunk + done,
         {usage, "finished refusal I'm sorry, I can't help with that."}},
        {"a tool call and its finish",
         chunk(R"({"role":"assistant","content":null,"tool_calls":[{"index":0,"id":"call_Q1","type":"function",)"
               R"("function":{"name":"search","arguments":""}}]})",
               "") +
             chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"{\"q\":\"lease\"}"}}]})", "") +
             chunk("{}", "tool_calls") + done,
         {"tool call_Q1 search {\"q\":\"lease\"}", "finished end-turn"}},
        {"text after [DONE]",
         head + chunk("{}", "stop") + done + chunk(R"({"content":"More"})", ""),
         {"text The lease", "text  ends."},
         std::string(after_end_text)},
        {"an error chunk",
         head + R"(data: {"error":{"message":"The server had an error","type":"server_error"}})"
                "\n\n",
         {"text The lease", "text  ends."},
         "openai: The server had an error"},
    };
    expect_streams(
        [](const std::string& base) {
            // The factory adds /v1 to the base and the client adds the rest, which together must
            // give the path named below.
            return std::make_shared<OpenAiClient>("openai", "sk-test-openai-0123", "gpt-test", base + "/v1",
                                                  build_http_settings(), 8192);
        },
        "/v1/chat/completions", cases);
}

}  // namespace
}  // namespace tavix::llm
