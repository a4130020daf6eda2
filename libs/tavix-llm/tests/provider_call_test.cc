// The three wire formats end to end, against the loopback fake provider: what each sends, what
// its stream turns into, and how it fails.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tavix-llm/anthropic.h"
#include "tavix-llm/fireworks.h"
#include "tavix-llm/gemini.h"
#include "tavix-llm/openai.h"
#include "tavix-llm/streaming.h"
#include "tavix_llm_testing/fake_provider.h"
#include "stream_calls.h"
#include "wire_fixtures.h"

namespace tavix::llm {
namespace {

using namespace testing;

// Every client in the table is built with this one value, so the tests can search sent headers and
// error texts for it and know that a hit is the client's own key.
constexpr std::string_view key = "sk-live-0123456789abcdef";

// One wire format: how to build its client against the fake, where it posts, and a sample
// stream with what it must deliver.
struct Wire {
    // Both the name the case tables look a wire up by and the value provider_name() must return.
    // It is not always the label on an error: fireworks reports stream and HTTP errors as
    // "openai".
    std::string name;
    // The path as the server sees it, including the version prefix the factory adds to the base.
    // The query is left out; gemini's is checked separately in the request test.
    std::string path;
    // A factory rather than a ready client, because the base address is known only once a test has
    // made its own FakeProvider.
    std::function<std::shared_ptr<const ModelClient>(const std::string& base)> client;
    std::string stream;  // a whole event-stream body
    // What the sink must receive from the whole stream, in order, each event written as one line
    // of text.
    std::vector<std::string> events;
    // Bare JSON, without the "data:" prefix or the closing blank line; it is handed to
    // FakeProvider::sse as one payload.
    std::string error_payload;  // an in-stream error
    std::string error_text;
};

// The table is built on the first call and lives until the program ends, so the tests may keep
// references to its rows.
const std::vector<Wire>& wires() {
    // The streams are deliberately uneven: line ends mix CRLF and LF, anthropic's has a comment
    // line and a "data:" without a blank, and \xc3\xa9 is one character of two bytes that a cut
    // can split. Tool arguments arrive in pieces, "{"a":" and " 1}", and come out as {"a":1}.
    // Anthropic marks the end of a block, so its tool event precedes the last usage; openai's tool
    // call comes after the usage, just before the finish. Gemini's call carries no id, so the
    // expected one, gemini-look-1, is made up by the client.
    static const std::vector<Wire> all{
        {"anthropic",
         "/v1/messages",
         [](const std::string& base) {
             // The factory supplies just the version prefix, /v1; the client itself must append
             // /messages to reach the path above.
             return std::make_shared<AnthropicClient>(std::string(key), "claude-test", base + "/v1",
                                                      build_http_settings(), 8192, true);
         },
         "event: message_start\r\n"
         "data: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":12,\"output_tokens\":1,"
         "\"cache_read_input_tokens\":4}}}\r\n\r\n"
         "event: content_block_start\n"
         "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
         ": keep-alive\n"
         "data:{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hel\"}}\n\n"
         "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"lo "
         "\xc3\xa9\"}}\n\n"
         "data: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
         "data: {\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":\"tool_use\",\"id\":\"tu_1\","
         "\"name\":\"look\",\"input\":{}}}\n\n"
         "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\","
         "\"partial_json\":\"{\\\"a\\\":\"}}\n\n"
         "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\","
         "\"partial_json\":\" 1}\"}}\n\n"
         "data: {\"type\":\"content_block_stop\",\"index\":1}\n\n"
         "event: message_delta\n"
         "data: "
         "{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"max_tokens\"},\"usage\":{\"output_tokens\":9}}\n\n"
         "data: {\"type\":\"message_stop\"}\n\n",
         {"usage 12 1 - - 4 -", "text Hel", "text lo \xc3\xa9", "tool tu_1 look {\"a\":1}", "usage - 9 - - - -",
          "finished max-tokens"},
         R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
         "anthropic: Overloaded"},
        {"openai",
         "/v1/chat/completions",
         [](const std::string& base) {
             // This client takes its provider name as an argument, and the request test reads the
             // same name back through provider_name().
             return std::make_shared<OpenAiClient>("openai", std::string(key), "gpt-test", base + "/v1",
                                                   build_http_settings(), 8192);
         },
         "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\n\n"
         "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hel\"}}]}\r\n\r\n"
         "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"lo \xc3\xa9\"}}]}\n\n"
         "data: "
         "{\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_1\",\"type\":\"function\","
         "\"function\":{\"name\":\"look\",\"arguments\":\"\"}}]}}]}\n\n"
         "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":"
         "\"{\\\"a\\\":\"}}]}}]}\n\n"
         "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\" "
         "1}\"}}]}}]}\n\n"
         "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"length\"}],\"usage\":null}\n\n"
         "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":3,\"total_tokens\":12,"
         "\"prompt_tokens_details\":{\"cached_tokens\":2}}}\n\n"
         "data: [DONE]\n\n",
         {"text Hel", "text lo \xc3\xa9", "usage 9 3 12 - 2 -", "tool call_1 look {\"a\":1}", "finished max-tokens"},
         R"({"error":{"message":"The server had an error","type":"server_error"}})",
         "openai: The server had an error"},
        {"fireworks",
         "/inference/v1/chat/completions",
         [](const std::string& base) {
             // The prefix here is longer than openai's, /inference/v1, while the part the client
             // appends, /chat/completions, is the same.
             return make_fireworks_client(std::string(key), "accounts/fireworks/models/test", base + "/inference/v1",
                                          build_http_settings(), 8192);
         },
         "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hi\"},\"finish_reason\":\"content_filter\"}]}\n\n"
         "data: [DONE]\n\n",
         {"text Hi", "finished refusal"},
         R"({"error":{"message":"overloaded"}})",
         "openai: overloaded"},
        {"gemini",
         "/v1beta/models/gemini-test:streamGenerateContent",
         [](const std::string& base) {
             // For this format the model name is part of the path and not of the body: gemini-test
             // turns up in the path above, and the expected request body has no model key.
             return std::make_shared<GeminiClient>(std::string(key), "gemini-test", base + "/v1beta",
                                                   build_http_settings(), 8192);
         },
         "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hel\"}],\"role\":\"model\"}}]}\r\n\r\n"
         "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"lo "
         "\xc3\xa9\"},{\"functionCall\":{\"name\":\"look\","
         "\"args\":{\"a\":1}},\"thoughtSignature\":\"c2ln\"}]},\"finishReason\":\"MAX_TOKENS\"}],"
         "\"usageMetadata\":{\"promptTokenCount\":8,\"candidatesTokenCount\":2,\"totalTokenCount\":10}}\n\n",
         {"text Hel", "text lo \xc3\xa9", "tool gemini-look-1 look {\"a\":1} {\"thoughtSignature\":\"c2ln\"}",
          "usage 8 2 10 - - -", "finished max-tokens"},
         R"({"error":{"code":503,"message":"The model is overloaded","status":"UNAVAILABLE"}})",
         "gemini: The model is overloaded"},
    };
    return all;
}

TEST(ProviderCall, SendsTheExactRequestOfEachWireFormat) {
    // One expected request. The wire name selects the row of wires() that supplies path, client
    // and reply, so it must match a name there exactly.
    struct Case {
        std::string wire;
        // Empty where the client must send no query at all; gemini asks for an event stream
        // through it.
        std::string query;
        // Headers that must be present with these values. Others may be sent as well, but the loop
        // at the end still searches those for the key.
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };
    const std::string bearer = "Bearer " + std::string(key);
    // The same three messages go to each wire: a system message, the user's "hi" and a second
    // system message. Each format gathers the system texts in their order but places them
    // differently: openai and fireworks as two leading messages, anthropic in a "system" array
    // after the messages with cache_control on the last block, gemini in "systemInstruction". The
    // output limit is 8192 for all, under a different key in each format except that anthropic and
    // fireworks share max_tokens.
    const std::vector<Case> cases{
        {"anthropic",
         "",
         {{"x-api-key", std::string(key)}, {"anthropic-version", "2023-06-01"}, {"Content-Type", "application/json"}},
         R"({"model":"claude-test","max_tokens":8192,"stream":true,
             "messages":[{"role":"user","content":"hi"}],
             "system":[{"type":"text","text":"be brief"},{"type":"text","text":"cite","cache_control":{"type":"ephemeral"}}]})"},
        {"openai",
         "",
         {{"Authorization", bearer}, {"Content-Type", "application/json"}},
         R"({"model":"gpt-test","stream":true,"stream_options":{"include_usage":true},
             "messages":[{"role":"system","content":"be brief"},{"role":"system","content":"cite"},
                         {"role":"user","content":"hi"}],
             "max_completion_tokens":8192})"},
        {"fireworks",
         "",
         {{"Authorization", bearer}, {"Content-Type", "application/json"}},
         R"({"model":"accounts/fireworks/models/test","stream":true,"stream_options":{"include_usage":true},
             "messages":[{"role":"system","content":"be brief"},{"role":"system","content":"cite"},
                         {"role":"user","content":"hi"}],
             "max_tokens":8192})"},
        {"gemini",
         "alt=sse",
         {{"x-goog-api-key", std::string(key)}, {"Content-Type", "application/json"}},
         R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],"generationConfig":{"maxOutputTokens":8192},
             "systemInstruction":{"parts":[{"text":"be brief"},{"text":"cite"}]}})"},
    };
    for (const auto& c : cases) {
        // The result of find is used without a check, so a wire name that is not in the table
        // would read past its end.
        const auto& wire = *std::ranges::find(wires(), c.wire, &Wire::name);
        // A new fake for each case keeps the request count below to this case alone.
        FakeProvider fake;
        // The reply must be a whole stream even though the test is about the request, because the
        // call has to succeed for the check that follows.
        fake.script("POST", wire.path, {FakeProvider::raw(200, "text/event-stream", wire.stream)});
        const auto client = wire.client(fake.base_url());
        EXPECT_EQ(client->provider_name(), c.wire);
        // The second system message is placed after the user's on purpose, to show that it is
        // moved and not just left where it stood.
        ASSERT_TRUE(call(*client, request({system_msg("be brief"), user("hi"), system_msg("cite")})).result) << c.wire;
        const auto requests = fake.requests();
        // This has to be an ASSERT: with no request recorded, reading requests[0] next would be
        // out of range.
        ASSERT_EQ(requests.size(), 1u) << c.wire;
        const auto& sent = requests[0];
        EXPECT_EQ(sent.method, "POST") << c.wire;
        EXPECT_EQ(sent.path, wire.path) << c.wire;
        EXPECT_EQ(sent.query, c.query) << c.wire;
        // The body is compared as text, so a change in the order of keys fails here too.
        EXPECT_EQ(sent.body, compact(c.body)) << c.wire;
        for (const auto& [name, value] : c.headers) EXPECT_EQ(sent.header(name), value) << c.wire << " " << name;
        // The key travels only in its own header.
        for (const auto& [name, value] : sent.headers) {
            // The comparison respects case, so a key header recorded under another spelling would
            // be searched for the key and fail.
            const bool key_header = name == "x-api-key" || name == "x-goog-api-key" || name == "Authorization";
            if (!key_header) {
                EXPECT_EQ(value.find(key), std::string::npos) << c.wire << " " << name;
            }
        }
    }
}

TEST(ProviderCall, DeliversTheSameEventsHoweverTheStreamIsCut) {
    for (const auto& wire : wires()) {
        // Every byte its own write: each line, and each multi-byte character, arrives in pieces.
        for (const std::size_t piece : {wire.stream.size(), std::size_t{1}, std::size_t{7}}) {
            // Each piece size gets its own server, so a reply is consumed by exactly the call it
            // was scripted for.
            FakeProvider fake;
            fake.script("POST", wire.path, {event_stream(wire.stream, piece)});
            const auto outcome = call(*wire.client(fake.base_url()), request({user("hi")}));
            // The error is read only when the assertion fails, since GoogleTest evaluates the
            // streamed message just then. Calling error() on a result that holds a value would be
            // undefined.
            ASSERT_TRUE(outcome.result) << wire.name << ": " << message(outcome.result.error());
            EXPECT_EQ(outcome.events, wire.events) << wire.name << " in pieces of " << piece;
        }
    }
}

TEST(ProviderCall, EveryByteBoundaryOfTheBodyParsesAlike) {
    // Fireworks shares openai's parser, which is why its errors carry the "openai:" label. The
    // names must match those of wires(), because at() throws for one that is missing.
    const std::map<std::string, DataParser> parsers{{"anthropic", parse_anthropic_data},
                                                    {"openai", parse_openai_data},
                                                    {"fireworks", parse_openai_data},
                                                    {"gemini", parse_gemini_data}};
    for (const auto& wire : wires()) {
        // The bound is inclusive. Cut 0 gives an empty first chunk and the last cut an empty
        // second one, so the test also shows that an empty chunk is not taken for the end of the
        // body.
        for (std::size_t cut = 0; cut <= wire.stream.size(); ++cut) {
            std::vector<std::string> chunks{wire.stream.substr(0, cut), wire.stream.substr(cut)};
            std::size_t next = 0;
            // Stands in for the network: each call hands out the next chunk. It holds chunks and
            // next by reference, so it may be used only within this round of the loop.
            const BodyReader reader = [&]() -> std::expected<std::optional<std::string>, ToolError> {
                // An empty optional inside a successful result is the end of the body; a failed
                // read would be the error side of the expected.
                if (next == chunks.size()) return std::optional<std::string>();
                return chunks[next++];
            };
            Collect sink;
            // The parser and sink run without a server here, which makes it practical to try each
            // cut. ASSERT ends the test at the first cut that goes wrong and names it, instead of
            // repeating the failure for those after it.
            ASSERT_TRUE(stream_sse(reader, parsers.at(wire.name), sink)) << wire.name << " cut at " << cut;
            ASSERT_EQ(sink.events, wire.events) << wire.name << " cut at " << cut;
        }
    }
}

TEST(ProviderCall, AnInStreamErrorEndsTheCallAfterTheEventsBeforeIt) {
    for (const auto& wire : wires()) {
        FakeProvider fake;
        // The "Hi" event in each format's own JSON. The last branch covers both openai and
        // fireworks, which share a format.
        const std::string text_payload =
            wire.name == "anthropic"
                ? R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})"
            : wire.name == "gemini" ? R"({"candidates":[{"content":{"parts":[{"text":"Hi"}]}}]})"
                                    : R"({"choices":[{"index":0,"delta":{"content":"Hi"}}]})";
        // The same text is sent before and after the error. The first must be delivered and the
        // second dropped, so a client that read on would show "text Hi" twice.
        fake.script("POST", wire.path, {FakeProvider::sse({text_payload, wire.error_payload, text_payload})});
        const auto outcome = call(*wire.client(fake.base_url()), request({user("hi")}));
        ASSERT_FALSE(outcome.result) << wire.name;
        // What each format's error says: Anthropic's and Gemini's type or status, Fireworks' words.
        const ProviderCondition condition =
            wire.name == "openai" ? ProviderCondition::Unclassified : ProviderCondition::Overloaded;
        // The status is 0 although the server answered 200: the failure came from the stream and
        // not from an HTTP status. The outer parentheses keep the commas in the braces from being
        // read as separate macro arguments.
        EXPECT_EQ(outcome.result.error(),
                  (ToolError{ToolErrorKind::Other, wire.error_text, CallFailure::InStream, 0, condition}))
            << wire.name;
        EXPECT_EQ(outcome.events, std::vector<std::string>{"text Hi"}) << wire.name << ": no Finished after an error";
    }
}

// Streams in the shapes the providers' own servers write, which differ from the plain examples
// above: a body is a whole answer only up to its provider's end marker, and an error written
// after the events, even without "data:", fails the call with the provider's words.
TEST(ProviderCall, StreamsAsTheProvidersWriteThemEndAsTheyMeant) {
    // The last brace closes the object that gemini_chunk opens, so this text fits just at the end
    // of a chunk. Since each chunk carries it, each one adds a "usage 7 - 7 - - -" event after its
    // text.
    const std::string gemini_usage = R"("usageMetadata":{"promptTokenCount":7,"totalTokenCount":7},)"
                                     R"("modelVersion":"gemini-2.5-flash","responseId":"r1"})";
    // Takes the JSON of one candidate and ends the event with CRLF pairs, four bytes in all, which
    // one case below strips off again.
    const auto gemini_chunk = [&](std::string candidate) {
        return "data: {\"candidates\":[" + candidate + "]," + gemini_usage + "\r\n\r\n";
    };
    // Two text chunks and no finish reason; taken alone this is a cut answer, and the cases add
    // the ending they want to test.
    const std::string gemini_text =
        gemini_chunk(R"({"content":{"parts":[{"text":"First "}],"role":"model"},"index":0})") +
        gemini_chunk(R"({"content":{"parts":[{"text":"Second "}],"role":"model"},"index":0})");
    // Runs up to and including the stop reason but leaves out message_stop, so a case can add that
    // event or show that the answer is whole without it. One case also cuts this text at "event:
    // message_delta", so those words must stay in it.
    const std::string anthropic_head =
        "event: message_start\n"
        "data: {\"type\": \"message_start\", \"message\": {\"id\": \"msg_1\", \"type\": \"message\", \"role\": "
        "\"assistant\", \"content\": [], \"usage\": {\"input_tokens\": 25, \"output_tokens\": 1}}}\n\n"
        "event: ping\ndata: {\"type\": \"ping\"}\n\n"
        "event: content_block_start\n"
        "data: {\"type\": \"content_block_start\", \"index\": 0, \"content_block\": {\"type\": \"text\", \"text\": "
        "\"\"}}\n\n"
        "event: content_block_delta\n"
        "data: {\"type\": \"content_block_delta\", \"index\": 0, \"delta\": {\"type\": \"text_delta\", \"text\": "
        "\"Hello\"}}\n\n"
        "event: ping\ndata: {\"type\": \"ping\"}\n\n"
        "event: content_block_stop\ndata: {\"type\": \"content_block_stop\", \"index\": 0}\n\n"
        "event: message_delta\n"
        "data: {\"type\": \"message_delta\", \"delta\": {\"stop_reason\": \"end_turn\", \"stop_sequence\": null}, "
        "\"usage\": {\"output_tokens\": 15}}\n\n";
    // A role chunk and one "Hello", with neither finish reason nor [DONE]. It is also reused as
    // late text after an ending, where a repeated role chunk must do no harm.
    const std::string openai_head =
        "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":"
        "{\"role\":\"assistant\",\"content\":\"\",\"refusal\":null},\"logprobs\":null,\"finish_reason\":null}],"
        "\"usage\":null}\n\n"
        "data: {\"id\":\"chatcmpl-1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hello\"},\"logprobs\":null,"
        "\"finish_reason\":null}],\"usage\":null}\n\n";
    // The finish reason and the usage come in separate chunks, the second with an empty choices
    // array. The figures agree with each other: 9 + 8192 = 8201.
    const std::string openai_length =
        "data: {\"id\":\"chatcmpl-1\",\"choices\":[{\"index\":0,\"delta\":{},\"logprobs\":null,\"finish_reason\":"
        "\"length\"}],\"usage\":null}\n\n"
        "data: {\"id\":\"chatcmpl-1\",\"choices\":[],\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":8192,"
        "\"total_tokens\":8201}}\n\n";
    // As Anthropic's own servers end every stream: message_delta with the stop reason and the
    // usage, then message_stop as the body's last line, with no line feed after it.
    const auto anthropic_event = [](std::string_view name, std::string_view data) {
        // Writes the name line, one data line and the blank line that closes the event. The data
        // must hold no line feed, or its rest would fall outside the data line.
        return "event: " + std::string(name) + "\ndata: " + std::string(data) + "\n\n";
    };
    const std::string anthropic_start = anthropic_event(
        "message_start", R"({"type":"message_start","message":{"id":"msg_01","type":"message","role":"assistant",)"
                         R"("model":"claude-x","content":[],"stop_reason":null,"stop_sequence":null,)"
                         R"("usage":{"input_tokens":11,"cache_creation_input_tokens":0,)"
                         R"("cache_read_input_tokens":0,"output_tokens":1}}})");
    // The last event has no closing blank line, so the client must still take it in when the body
    // ends. A case that adds more events after it has to supply the two line feeds first.
    const auto anthropic_end = [&](std::string_view reason, int output) {
        return anthropic_event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":")" +
                                                    std::string(reason) + R"(","stop_sequence":null},)" +
                                                    R"("usage":{"output_tokens":)" + std::to_string(output) + "}}") +
               "event: message_stop\ndata: {\"type\":\"message_stop\"}";
    };
    // Builds one whole text block: its start, a delta for each piece and its stop. The index ties
    // them together, so a second block in the same body needs another number.
    const auto anthropic_text = [&](int index, std::vector<std::string> pieces) {
        std::string body =
            anthropic_event("content_block_start", R"({"type":"content_block_start","index":)" + std::to_string(index) +
                                                       R"(,"content_block":{"type":"text","text":""}})");
        for (const auto& piece : pieces) {
            // The piece goes into the JSON as it is, without escaping, so it must contain no
            // quote, backslash or control character. Each piece becomes a text event of its own:
            // {"Hello", "!"} gives "text Hello" and "text !".
            body += anthropic_event("content_block_delta",
                                    R"({"type":"content_block_delta","index":)" + std::to_string(index) +
                                        R"(,"delta":{"type":"text_delta","text":")" + piece + "\"}}");
        }
        return body + anthropic_event("content_block_stop",
                                      R"({"type":"content_block_stop","index":)" + std::to_string(index) + "}");
    };
    const std::string anthropic_ping = anthropic_event("ping", R"({"type": "ping"})");
    // The arguments come in three deltas, the first of them empty. The other two break inside a
    // word, "San Fra" and "ncisco, CA", so they are valid JSON only once joined. The index is
    // fixed at 1, which means a text block with index 0 has to come before it.
    const std::string anthropic_tool_use =
        anthropic_event("content_block_start",
                        R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use",)"
                        R"("id":"toolu_01","name":"get_weather","input":{}}})") +
        anthropic_event("content_block_delta",
                        R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta",)"
                        R"("partial_json":""}})") +
        anthropic_event("content_block_delta",
                        R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta",)"
                        R"("partial_json":"{\"location\": \"San Fra"}})") +
        anthropic_event("content_block_delta",
                        R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta",)"
                        R"("partial_json":"ncisco, CA\"}"}})") +
        anthropic_event("content_block_stop", R"({"type":"content_block_stop","index":1})");
    // The same events with the blanks a JSON writer may put between their parts.
    const std::string anthropic_padded =
        "event: message_start\ndata: {\"type\": \"message_start\", \"message\": {\"id\": \"msg_02\", "
        "\"type\": \"message\", \"role\": \"assistant\", \"content\": [], \"model\": \"claude-x\", "
        "\"stop_reason\": null, \"stop_sequence\": null, \"usage\": {\"input_tokens\": 8, \"output_tokens\": 1}}}\n\n"
        "event: content_block_start\ndata: {\"type\": \"content_block_start\", \"index\": 0, "
        "\"content_block\": {\"type\": \"text\", \"text\": \"\"}}\n\n"
        "event: content_block_delta\ndata: {\"type\": \"content_block_delta\", \"index\": 0, "
        "\"delta\": {\"type\": \"text_delta\", \"text\": \"The Tenant shall\"}}\n\n"
        "event: content_block_stop\ndata: {\"type\": \"content_block_stop\", \"index\": 0}\n\n"
        "event: message_delta\ndata: {\"type\": \"message_delta\", \"delta\": {\"stop_reason\": "
        "\"max_tokens\", \"stop_sequence\": null}, \"usage\": {\"output_tokens\": 1024}}\n\n"
        "event: message_stop\ndata: {\"type\": \"message_stop\"}";
    // The event that anthropic_start gives: 11 tokens in, 1 out, no total and no reasoning figure,
    // then the cache read and cache creation counts, both sent as 0.
    const std::string anthropic_usage_head = "usage 11 1 - - 0 0";
    // A last chunk whose content has no parts. It delivers no text, but its usage still adds an
    // event before the finish.
    const auto gemini_finish = [&](std::string_view reason) {
        return gemini_chunk(R"({"content":{"role":"model"},"finishReason":")" + std::string(reason) +
                            R"(","index":0})");
    };
    // Unlike openai_length this has no usage chunk, so a body that ends with it alone delivers no
    // usage event.
    const std::string openai_stop =
        "data: {\"id\":\"chatcmpl-1\",\"choices\":[{\"index\":0,\"delta\":{},\"logprobs\":null,\"finish_reason\":"
        "\"stop\"}],\"usage\":null}\n\n";
    // Turned into strings because the optional error of a case does not convert from a string view
    // by itself.
    const std::string cut(cut_off_text);
    const std::string after_end(after_end_text);
    struct Case {
        std::string name;
        std::string wire;
        std::string body;
        // Events are expected for failing bodies as well: what arrived before the failure is
        // delivered, but no finished event follows it.
        std::vector<std::string> events;
        std::optional<std::string> error;  // none: the call succeeds
    };
    // What counts as whole differs by format. Openai and fireworks need a finish reason and
    // [DONE], anthropic needs its stop reason, and gemini needs a finish reason by the time the
    // body ends. When two finish reasons come, the first one holds: MAX_TOKENS followed by STOP
    // stays max-tokens. A reason that has no mapping is passed on by its own word, as in "finished
    // unknown pause_turn". Text after message_stop or [DONE] fails the call, while text after a
    // mere finish reason is still delivered.
    const std::vector<Case> cases{
        {"anthropic text deltas with a ping",
         "anthropic",
         anthropic_start + anthropic_ping + anthropic_text(0, {"Hello", "!"}) + anthropic_end("end_turn", 6),
         {anthropic_usage_head, "text Hello", "text !", "usage - 6 - - - -", "finished end-turn"},
         {}},
        {"anthropic text then a tool_use block",
         "anthropic",
         anthropic_start + anthropic_text(0, {"Let me check."}) + anthropic_tool_use + anthropic_end("tool_use", 89),
         {anthropic_usage_head, "text Let me check.", "tool toolu_01 get_weather {\"location\":\"San Francisco, CA\"}",
          "usage - 89 - - - -", "finished end-turn"},
         {}},
        {"anthropic padded JSON cut at the output limit",
         "anthropic",
         anthropic_padded,
         {"usage 8 1 - - - -", "text The Tenant shall", "usage - 1024 - - - -", "finished max-tokens"},
         {}},
        {"anthropic pausing its turn",
         "anthropic",
         anthropic_start + anthropic_text(0, {"Part one"}) + anthropic_end("pause_turn", 3),
         {anthropic_usage_head, "text Part one", "usage - 3 - - - -", "finished unknown pause_turn"},
         {}},
        {"anthropic text after its stop reason",
         "anthropic",
         anthropic_start + anthropic_text(0, {"Done."}) + anthropic_end("end_turn", 2) + "\n\n" +
             anthropic_text(1, {"More"}),
         {anthropic_usage_head, "text Done.", "usage - 2 - - - -"},
         after_end},
        {"gemini ending for another reason",
         "gemini",
         gemini_text + gemini_finish("OTHER"),
         {"text First ", "usage 7 - 7 - - -", "text Second ", "usage 7 - 7 - - -", "usage 7 - 7 - - -",
          "finished unknown OTHER"},
         {}},
        {"gemini stopped for recitation",
         "gemini",
         gemini_text + gemini_finish("RECITATION"),
         {"text First ", "usage 7 - 7 - - -", "text Second ", "usage 7 - 7 - - -", "usage 7 - 7 - - -",
          "finished refusal"},
         {}},
        {"gemini cut at the output limit, then a stop",
         "gemini",
         gemini_text + gemini_finish("MAX_TOKENS") + gemini_finish("STOP"),
         {"text First ", "usage 7 - 7 - - -", "text Second ", "usage 7 - 7 - - -", "usage 7 - 7 - - -",
          "usage 7 - 7 - - -", "finished max-tokens"},
         {}},
        {"gemini's finish as the last line without a line feed",
         "gemini",
         gemini_text + gemini_finish("STOP").substr(0, gemini_finish("STOP").size() - 4),
         {"text First ", "usage 7 - 7 - - -", "text Second ", "usage 7 - 7 - - -", "usage 7 - 7 - - -",
          "finished end-turn"},
         {}},
        // A finish reason is no end marker: the answer ends with the body.
        {"gemini text after its finish",
         "gemini",
         gemini_finish("STOP") + gemini_text,
         {"usage 7 - 7 - - -", "text First ", "usage 7 - 7 - - -", "text Second ", "usage 7 - 7 - - -",
          "finished end-turn"},
         {}},
        {"openai cut at the output limit, then a stop",
         "openai",
         openai_head + openai_length + openai_stop + "data: [DONE]",
         {"text Hello", "usage 9 8192 8201 - - -", "finished max-tokens"},
         {}},
        {"openai text after its finish reason, before [DONE]",
         "openai",
         openai_head + openai_stop + openai_head + "data: [DONE]\n\n",
         {"text Hello", "text Hello", "finished end-turn"},
         {}},
        {"openai text after [DONE]",
         "openai",
         openai_head + openai_stop + "data: [DONE]\n\n" + openai_head,
         {"text Hello"},
         after_end},
        {"gemini whole, its last chunk without parts",
         "gemini",
         gemini_text + gemini_chunk(R"({"content":{"role":"model"},"finishReason":"STOP","index":0})"),
         {"text First ", "usage 7 - 7 - - -", "text Second ", "usage 7 - 7 - - -", "usage 7 - 7 - - -",
          "finished end-turn"},
         {}},
        {"gemini cut by its safety filter",
         "gemini",
         gemini_text + gemini_chunk(R"({"content":{"role":"model"},"finishReason":"SAFETY",)"
                                    R"("finishMessage":"The response was blocked.","index":0})"),
         {"text First ", "usage 7 - 7 - - -", "text Second ", "usage 7 - 7 - - -", "usage 7 - 7 - - -",
          "finished refusal"},
         {}},
        {"gemini refusing the prompt itself",
         "gemini",
         "data: {\"promptFeedback\":{\"blockReason\":\"PROHIBITED_CONTENT\"}," + gemini_usage + "\r\n\r\n",
         {"usage 7 - 7 - - -", "finished refusal"},
         {}},
        {"gemini failing mid-stream with a bare error",
         "gemini",
         gemini_text + "{\n  \"error\": {\n    \"code\": 499,\n    \"message\": \"The operation was cancelled.\",\n"
                       "    \"status\": \"CANCELLED\"\n  }\n}\n",
         {"text First ", "usage 7 - 7 - - -", "text Second ", "usage 7 - 7 - - -"},
         "gemini: The operation was cancelled."},
        {"gemini's bare error without a last line feed",
         "gemini",
         gemini_text + "{\"error\": {\"code\": 500,\r\n \"message\": \"Internal error encountered.\"}}",
         {"text First ", "usage 7 - 7 - - -", "text Second ", "usage 7 - 7 - - -"},
         "gemini: Internal error encountered."},
        {"gemini ending without a finish reason",
         "gemini",
         gemini_text,
         {"text First ", "usage 7 - 7 - - -", "text Second ", "usage 7 - 7 - - -"},
         cut},
        {"anthropic whole, with pings and padded JSON",
         "anthropic",
         anthropic_head + "event: message_stop\ndata: {\"type\": \"message_stop\"}\n\n",
         {"usage 25 1 - - - -", "text Hello", "usage - 15 - - - -", "finished end-turn"},
         {}},
        // The stop reason in message_delta marks the answer whole.
        {"anthropic closed before message_stop",
         "anthropic",
         anthropic_head,
         {"usage 25 1 - - - -", "text Hello", "usage - 15 - - - -", "finished end-turn"},
         {}},
        {"anthropic closed before its stop reason",
         "anthropic",
         anthropic_head.substr(0, anthropic_head.find("event: message_delta")),
         {"usage 25 1 - - - -", "text Hello"},
         cut},
        {"openai cut at the output limit",
         "openai",
         openai_head + openai_length + "data: [DONE]\n\n",
         {"text Hello", "usage 9 8192 8201 - - -", "finished max-tokens"},
         {}},
        // "[DONE]" is the end marker: a body that stops short of it was cut.
        {"openai with a finish reason and no [DONE]",
         "openai",
         openai_head + openai_length,
         {"text Hello", "usage 9 8192 8201 - - -"},
         cut},
        {"openai closed before any finish", "openai", openai_head, {"text Hello"}, cut},
        {"fireworks closed before any finish", "fireworks", openai_head, {"text Hello"}, cut},
    };
    for (const auto& c : cases) {
        const auto& wire = *std::ranges::find(wires(), c.wire, &Wire::name);
        // Each body is sent once in a single piece and once five bytes at a time, so the verdict
        // on its ending cannot depend on where the reads fall.
        for (const std::size_t piece : {c.body.size(), std::size_t{5}}) {
            FakeProvider fake;
            fake.script("POST", wire.path, {event_stream(c.body, piece)});
            const auto outcome = call(*wire.client(fake.base_url()), request({user("hi")}));
            // Checked before the result and without stopping the test, so a failing case shows
            // both its events and its outcome.
            EXPECT_EQ(outcome.events, c.events) << c.name;
            if (c.error) {
                ASSERT_FALSE(outcome.result) << c.name;
                // Just the wording is compared here; the kind, failure and condition of a stream
                // error are covered by the test for errors within a stream.
                EXPECT_EQ(outcome.result.error().text, *c.error) << c.name;
            } else {
                // As the message is evaluated only on failure, error() is not touched when the
                // call succeeded.
                EXPECT_TRUE(outcome.result) << c.name << ": " << message(outcome.result.error());
            }
        }
    }
}

// A 150-page scan sent whole to Anthropic was refused for its pages and the reading failed
// outright: a refusal of the request's size is told apart, per wire format, from every other.
TEST(ProviderCall, AFailedStatusFailsUnderTheFormatsLabelSayingWhenTheRequestWasTooLarge) {
    // The last two fields have defaults, so a row names them only where the failure is more than a
    // plain refusal.
    struct Case {
        std::string wire;
        ScriptedResponse response;
        std::string text;
        // The HTTP status as it must appear in the error, which here is the status the fake was
        // told to send.
        long status;
        CallFailure failure = CallFailure::Refused;
        ProviderCondition condition = ProviderCondition::Unclassified;
    };
    // The text is the label and the provider's message, or the bare status when the body is not
    // JSON: "bad request" with 400 gives "openai: HTTP 400". Failure and condition are judged
    // separately. A 413 is TooLarge and TooLong at once, anthropic's page limit under 400 is
    // TooLarge with no condition, and its overlong prompt under 400 is TooLong but an ordinary
    // refusal. So the message matters as well as the status, and a new row should state both
    // results.
    const std::vector<Case> cases{
        {"anthropic",
         FakeProvider::json(
             401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"),
         "anthropic: invalid x-api-key", 401, CallFailure::Refused, ProviderCondition::KeyRefused},
        {"openai", FakeProvider::status(400, "bad request"), "openai: HTTP 400", 400},
        {"fireworks", FakeProvider::json(404, R"({"error":{"message":"Model not found"}})"), "openai: Model not found",
         404},
        {"gemini", FakeProvider::json(403, R"({"error":{"code":403,"message":"API key not valid"}})"),
         "gemini: API key not valid", 403, CallFailure::Refused, ProviderCondition::KeyRefused},
        {"anthropic",
         FakeProvider::json(
             400,
             R"({"type":"error","error":{"type":"invalid_request_error","message":"A maximum of 100 PDF pages may be provided."}})"),
         "anthropic: A maximum of 100 PDF pages may be provided.", 400, CallFailure::TooLarge},
        {"anthropic",
         FakeProvider::json(
             413,
             R"({"type":"error","error":{"type":"request_too_large","message":"Request exceeds the maximum allowed number of bytes."}})"),
         "anthropic: Request exceeds the maximum allowed number of bytes.", 413, CallFailure::TooLarge,
         ProviderCondition::TooLong},
        // A request beyond the model's window is no refusal of its size: fewer pages would not help.
        {"anthropic",
         FakeProvider::json(
             400,
             R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long: 215000 tokens > 200000 maximum"}})"),
         "anthropic: prompt is too long: 215000 tokens > 200000 maximum", 400, CallFailure::Refused,
         ProviderCondition::TooLong},
        {"gemini",
         FakeProvider::json(
             400,
             R"({"error":{"code":400,"message":"Request payload size exceeds the limit: 20971520 bytes.","status":"INVALID_ARGUMENT"}})"),
         "gemini: Request payload size exceeds the limit: 20971520 bytes.", 400, CallFailure::TooLarge},
        {"gemini", FakeProvider::status(413), "gemini: HTTP 413", 413, CallFailure::TooLarge,
         ProviderCondition::TooLong},
        {"openai", FakeProvider::status(413), "openai: HTTP 413", 413, CallFailure::TooLarge,
         ProviderCondition::TooLong},
        // Only a refusal says so: a 429 naming a size is the rate limit.
        {"openai", FakeProvider::json(429, R"({"error":{"message":"Request too large for gpt-4o on tokens per min"}})"),
         "openai: Request too large for gpt-4o on tokens per min", 429, CallFailure::Refused, ProviderCondition::Busy},
    };
    for (const auto& c : cases) {
        const auto& wire = *std::ranges::find(wires(), c.wire, &Wire::name);
        FakeProvider fake;
        fake.script("POST", wire.path, {c.response});
        const auto outcome = call(*wire.client(fake.base_url()), request({user("hi")}));
        ASSERT_FALSE(outcome.result) << c.wire;
        // The whole error is compared, so a changed status, failure or condition fails even when
        // the text still fits.
        EXPECT_EQ(outcome.result.error(), (ToolError{ToolErrorKind::Other, c.text, c.failure, c.status, c.condition}))
            << c.wire;
        // An error body must not be parsed as a stream: the sink gets nothing at all.
        EXPECT_TRUE(outcome.events.empty()) << c.wire;
        // The request count is pinned for the other statuses; 429 is left out of this check.
        if (c.status != 429) {
            EXPECT_EQ(fake.requests().size(), 1u) << c.wire << ": a client error is not retried";
        }
    }
}

TEST(ProviderCall, AProviderMessageNeverCarriesTheKeyBack) {
    for (const auto& wire : wires()) {
        FakeProvider fake;
        // One body serves all four formats, because each finds its message under error.message.
        // The provider quotes the key back in it.
        const std::string echo =
            R"({"type":"error","error":{"message":"Incorrect API key provided: )" + std::string(key) + R"("}})";
        // First the message comes as the body of an HTTP error.
        fake.script("POST", wire.path, {FakeProvider::json(401, echo)});
        const auto outcome = call(*wire.client(fake.base_url()), request({user("hi")}));
        ASSERT_FALSE(outcome.result) << wire.name;
        // The test asks only that the key is gone from the text, not what stands in its place.
        EXPECT_EQ(outcome.result.error().text.find(key), std::string::npos) << outcome.result.error().text;

        // Then the same JSON arrives inside a stream. Errors within a stream are told apart from
        // failed statuses, so the key has to be removed on this route as well.
        fake.script("POST", wire.path, {FakeProvider::sse({echo})});
        const auto streamed = call(*wire.client(fake.base_url()), request({user("hi")}));
        ASSERT_FALSE(streamed.result) << wire.name;
        EXPECT_EQ(streamed.result.error().text.find(key), std::string::npos) << streamed.result.error().text;
    }
}

TEST(ProviderCall, RefusesContentItCannotCarryBeforeSendingAnything) {
    // The two texts shared by the formats, without a label. Each case puts its own label in front,
    // and here fireworks goes by its own name and not by "openai".
    const std::string zip = "this provider cannot carry a resource of type 'application/zip'";
    const std::string untyped = "a resource was sent with no declared media type, so it cannot be encoded";
    // Added for openai and fireworks alone, after either of the two texts, which is why it starts
    // with a full stop.
    const std::string images_only =
        ". Chat Completions carries images only — rasterise the document into page images, or use a provider that "
        "takes documents.";
    struct Case {
        std::string wire;
        // The one part under test; the loop places it between ordinary texts.
        MessagePart part;
        std::optional<std::string> refusal;  // none: the call is sent
    };
    // What passes depends on the format: a PDF goes to anthropic and gemini but not to openai or
    // fireworks, and a plain text blob goes to anthropic but not to gemini. A text resource is
    // refused with the same words as a blob that has no type. The file type of a refused blob is
    // quoted in the message.
    const std::vector<Case> cases{
        {"anthropic", blob("application/pdf", "JVBE"), {}},
        {"anthropic", blob("text/plain", "aGk="), {}},
        {"anthropic", blob("application/zip", "UEs="), "anthropic: " + zip},
        {"anthropic", text_resource("text/plain", "notes"), "anthropic: " + untyped},
        {"anthropic", blob(std::nullopt, "UEs="), "anthropic: " + untyped},
        {"gemini", blob("application/pdf", "JVBE"), {}},
        {"gemini", blob("text/plain", "aGk="), "gemini: this provider cannot carry a resource of type 'text/plain'"},
        {"gemini", text_resource("text/markdown", "notes"), "gemini: " + untyped},
        {"openai", blob("image/png", "iVBO"), {}},
        {"openai", image("application/pdf", "JVBE"), {}},  // an image block is never checked
        {"openai", blob("application/pdf", "JVBE"),
         "openai: this provider cannot carry a resource of type 'application/pdf'" + images_only},
        {"fireworks", blob("application/pdf", "JVBE"),
         "fireworks: this provider cannot carry a resource of type 'application/pdf'" + images_only},
        {"fireworks", text_resource("text/plain", "notes"), "fireworks: " + untyped + images_only},
    };
    for (const auto& c : cases) {
        const auto& wire = *std::ranges::find(wires(), c.wire, &Wire::name);
        FakeProvider fake;
        // A good reply is scripted even for the cases that must be refused, so a refusal can come
        // only from the client itself.
        fake.script("POST", wire.path, {FakeProvider::raw(200, "text/event-stream", wire.stream)});
        // The part follows a text in the same message, and another message follows it, so the
        // whole request has to be checked before any of it is sent.
        const auto outcome =
            call(*wire.client(fake.base_url()), request({user({text_part("read this"), c.part}), user("and this")}));
        if (!c.refusal) {
            EXPECT_TRUE(outcome.result) << c.wire << ": " << message(outcome.result.error());
            EXPECT_EQ(fake.requests().size(), 1u) << c.wire;
            // Leaves the accepted cases here, since the checks below read an error they do not
            // have.
            continue;
        }
        ASSERT_FALSE(outcome.result) << c.wire << " sent " << *c.refusal;
        // Only the kind and the text are given; the other fields keep their defaults, as no HTTP
        // exchange took place.
        EXPECT_EQ(outcome.result.error(), (ToolError{ToolErrorKind::UnsupportedContent, *c.refusal}));
        EXPECT_TRUE(fake.requests().empty()) << c.wire << ": refused content must not reach the network";
        EXPECT_TRUE(outcome.events.empty());
    }
}

// What a caller may judge a PDF by before sending it, and the one figure a client judges itself.
TEST(ProviderCall, AnthropicRefusesARequestBeyondWhatItTakesWithoutSendingIt) {
    const auto& anthropic = *std::ranges::find(wires(), "anthropic", &Wire::name);
    const auto& gemini = *std::ranges::find(wires(), "gemini", &Wire::name);
    const auto& openai = *std::ranges::find(wires(), "openai", &Wire::name);
    FakeProvider fake;
    // Just anthropic's path gets a reply. The gemini and openai clients are asked for their limits
    // and send nothing, which the empty request list further down confirms.
    fake.script("POST", anthropic.path, {FakeProvider::raw(200, "text/event-stream", anthropic.stream)});
    const auto client = anthropic.client(fake.base_url());
    // The limit is 32 million bytes in decimal, below the 33,554,432 of 32 MiB. An unset figure,
    // as in the two checks that follow, means the client states no limit of that kind.
    EXPECT_EQ(client->document_limits(), (DocumentLimits{.pdf_pages = 100, .request_bytes = 32'000'000}));
    EXPECT_EQ(gemini.client(fake.base_url())->document_limits(),
              (DocumentLimits{.pdf_pages = 1000, .request_bytes = {}}));
    EXPECT_EQ(openai.client(fake.base_url())->document_limits(), DocumentLimits{});

    // The body holds the blob and more, so a blob at the limit is already past it.
    const auto sized = [](std::size_t bytes) {
        // The filler is a letter of the base64 alphabet, and both sizes used below are multiples
        // of four, so the blob has the form of real encoded data. The size counts encoded
        // characters, not the bytes of the document.
        return request({user({text_part("read this"), blob("application/pdf", std::string(bytes, 'A'))})});
    };
    const auto refused = call(*client, sized(32'000'000));
    ASSERT_FALSE(refused.result);
    // The failure is TooLarge with status 0: the client measured the request itself, so there is
    // no answer from a server to report.
    EXPECT_EQ(refused.result.error(), (ToolError{ToolErrorKind::Other, std::string(anthropic_request_too_large_text),
                                                 CallFailure::TooLarge, 0}));
    EXPECT_TRUE(fake.requests().empty());
    // One million bytes under the limit leave ample room for the JSON around the blob, so this
    // request is sent.
    EXPECT_TRUE(call(*client, sized(31'000'000)).result);
    // The count covers both calls on the same fake, so exactly one request proves again that the
    // oversized one was not sent.
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(ProviderCall, ASinkThatFailsEndsTheCallWithItsError) {
    class Refuse final : public EventSink {
    public:
        // Fails on the very first event, whatever it is; the error must come out of start_stream
        // unchanged, without a provider label.
        std::expected<void, ToolError> on_event(StreamEvent) override {
            ++calls;
            return std::unexpected(ToolError{ToolErrorKind::Other, "the window is gone"});
        }
        // Counts the events offered, to show that none is delivered after the refusal, not even a
        // finished one.
        int calls = 0;
    };
    for (const auto& wire : wires()) {
        FakeProvider fake;
        fake.script("POST", wire.path, {FakeProvider::raw(200, "text/event-stream", wire.stream)});
        auto sink = std::make_shared<Refuse>();
        // Calls start_stream directly instead of through the call helper, because the test needs a
        // sink of its own. The test keeps a share of the sink so that it can read the count
        // afterwards.
        const auto result = wire.client(fake.base_url())->start_stream(request({user("hi")}), {}, sink);
        EXPECT_EQ(result, std::unexpected(ToolError{ToolErrorKind::Other, "the window is gone"})) << wire.name;
        EXPECT_EQ(sink->calls, 1) << wire.name;
    }
}

// Cancels its call on the first event it is given.
class CancelOnFirst final : public EventSink {
public:
    // Reports success after cancelling, so a call that ends has to end because of the token and
    // not because of an error from the sink.
    std::expected<void, ToolError> on_event(StreamEvent event) override {
        events.push_back(describe(event));
        cancel.cancel();
        return {};
    }
    // The tests also pass this token to start_stream, which is how a cancel from inside on_event
    // reaches the running call.
    runtime::CancellationToken cancel;
    std::vector<std::string> events;
};

TEST(ProviderCall, CancellingAbandonsAStreamThatHangs) {
    // The sink cancels once the first piece has arrived; the provider then writes nothing more.
    for (const auto& wire : wires()) {
        FakeProvider fake;
        // Finds the first text of the stream; fireworks says "Hi" where the others say "Hel".
        auto text_at = wire.stream.find("Hel");
        if (text_at == std::string::npos) text_at = wire.stream.find("Hi");
        // Keeps the stream up to the end of an event, with its blank line. The search is for two
        // bare line feeds, which CRLF pairs do not contain, so for openai it runs on to the end of
        // the next chunk and for gemini to the end of the stream. The piece size of 4096 exceeds
        // these prefixes, so each is written at once.
        auto hanging = event_stream(wire.stream.substr(0, wire.stream.find("\n\n", text_at) + 2), 4096);
        // The server keeps the reply open after the last piece, so without the cancel the call
        // would be left waiting for more.
        hanging.hang = true;
        fake.script("POST", wire.path, {hanging});
        auto sink = std::make_shared<CancelOnFirst>();
        const auto result = wire.client(fake.base_url())->start_stream(request({user("hi")}), {}, sink, sink->cancel);
        ASSERT_FALSE(result) << wire.name;
        EXPECT_EQ(result.error().text, cancelled_text) << wire.name;
        // Needed before the next check, because back() on an empty vector is undefined.
        ASSERT_FALSE(sink->events.empty()) << wire.name;
        // Cancelling must not pass for a finished answer, even where the part that was sent
        // already holds a finish reason, as gemini's does.
        EXPECT_FALSE(sink->events.back().starts_with("finished")) << wire.name;
    }
}

TEST(ProviderCall, ACancelledCallDeliversNoMoreOfTheChunkAlreadyRead) {
    // The whole reply arrives in one piece; the sink cancels on its first event.
    for (const auto& wire : wires()) {
        FakeProvider fake;
        // 1 << 20 is 1,048,576 bytes, far more than any stream in the table, so the reply is not
        // split by the fake.
        fake.script("POST", wire.path, {event_stream(wire.stream, 1 << 20)});
        auto sink = std::make_shared<CancelOnFirst>();
        const auto result = wire.client(fake.base_url())->start_stream(request({user("hi")}), {}, sink, sink->cancel);
        ASSERT_FALSE(result) << wire.name;
        EXPECT_EQ(result.error().text, cancelled_text) << wire.name;
        // Each stream holds at least two events, so a count of one shows that the token is looked
        // at between events and not just between reads.
        EXPECT_EQ(sink->events.size(), 1U) << wire.name;
    }
}

}  // namespace
}  // namespace tavix::llm
