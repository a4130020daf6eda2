/*
 * Checks the Gemini client's wire format in both directions from tables of cases. Request bodies
 * and the stream address are built from a client and a request and compared as text, with nothing
 * sent. Replies are first read one chunk at a time by parse_gemini_data, which turns a chunk's
 * JSON into stream items, and then as whole bodies through a GeminiClient, where the items of
 * several chunks become text, usage and tool lines with at most one ending. The chunk tables fix
 * what a chunk says by itself; the stream table fixes how finish reasons that disagree are
 * settled.
 */
#include "tavix-llm/gemini.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stream_calls.h"
#include "wire_fixtures.h"

namespace tavix::llm {
namespace {

using namespace testing;

// The body and address tests only build strings from this client, so nothing has to listen at its
// address. The last argument is the output limit: the 100 here is the maxOutputTokens of the
// bodies below.
GeminiClient client() { return {"g-test", "gemini-test", "http://127.0.0.1:9/v1beta", build_http_settings(), 100}; }

// A tool result holds the id of its use, while Gemini's functionResponse wants a name, so the name
// is looked up in the message just before. "gemini-search-0" is found there and answers as
// "search". In the last case a system message stands between the two, so the lookup misses and the
// id "u1" is sent as the name, even though that system message itself moves out to
// systemInstruction.
TEST(GeminiBody, WritesEachRequestShapeExactly) {
    struct Case {
        const char* what;
        ModelRequest request;
        std::vector<ToolDefinition> tools;
        const char* body;
    };
    // Text parts of one message are joined by a newline ("a" and "b" give "a\nb"), and so are the
    // text items of a tool result. A user message without parts still yields one empty text part,
    // so its turn is not lost. With no tools or no system message, the member for it is left out
    // rather than written empty.
    const std::vector<Case> cases{
        {"system, user, assistant, user: roles user, model, user and one system part",
         request({system_msg("be brief"), user({text_part("a"), text_part("b")}), assistant({text_part("c")}),
                  user(std::vector<MessagePart>{})}),
         {},
         R"({"contents":[{"role":"user","parts":[{"text":"a\nb"}]},{"role":"model","parts":[{"text":"c"}]},
                         {"role":"user","parts":[{"text":""}]}],
             "generationConfig":{"maxOutputTokens":100},
             "systemInstruction":{"parts":[{"text":"be brief"}]}})"},
        {"tools go last as one list of declarations", request({user("hi")}), one_tool(),
         R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],"generationConfig":{"maxOutputTokens":100},
             "tools":[{"functionDeclarations":[{"name":"docs__search","description":"finds passages",
                                                "parameters":{"type":"object"}}]}]})"},
        {"a PDF blob and an image are inline data; audio and links are left out",
         request({user({text_part("read"), blob("application/pdf", "JVBE"), image("image/png", "iVBO"), audio(),
                        resource_link()})}),
         {},
         R"({"contents":[{"role":"user","parts":[{"text":"read"},
                {"inlineData":{"mimeType":"application/pdf","data":"JVBE"}},
                {"inlineData":{"mimeType":"image/png","data":"iVBO"}}]}],
             "generationConfig":{"maxOutputTokens":100}})"},
        {"a tool use carries its _meta beside the call; its result answers to the use's name",
         request({assistant({tool_use("gemini-search-0", "search", Json::parse(R"({"q":"x"})"),
                                      Json::parse(R"({"thoughtSignature":"c2ln","other":1})"))}),
                  user({tool_result("gemini-search-0", {text_item("r1"), text_item("r2")})})}),
         {},
         R"({"contents":[
               {"role":"model","parts":[{"functionCall":{"name":"search","args":{"q":"x"}},"thoughtSignature":"c2ln","other":1}]},
               {"role":"user","parts":[{"functionResponse":{"name":"search","response":{"result":"r1\nr2"}}}]}],
             "generationConfig":{"maxOutputTokens":100}})"},
        {"a result whose use is not in the message just before it answers to its id",
         request({assistant({tool_use("u1", "search", Json::object())}), system_msg("s"),
                  user({tool_result("u1", {text_item("r")})})}),
         {},
         R"({"contents":[
               {"role":"model","parts":[{"functionCall":{"name":"search","args":{}}}]},
               {"role":"user","parts":[{"functionResponse":{"name":"u1","response":{"result":"r"}}}]}],
             "generationConfig":{"maxOutputTokens":100},"systemInstruction":{"parts":[{"text":"s"}]}})"},
    };
    // Serialized text is compared, so the order of the members counts as well as their values. The
    // expected bodies are spread over several lines for reading and go through compact first, as
    // dump() writes no blanks between members.
    for (const auto& c : cases)
        EXPECT_EQ(gemini_request_body(client(), c.request, c.tools).dump(), compact(c.body)) << c.what;
}

// The model's name is part of the path, not of the body, which is why no expected body above has a
// model member.
TEST(GeminiBody, StreamsFromTheModelsAddress) {
    EXPECT_EQ(gemini_stream_url(client()),
              "http://127.0.0.1:9/v1beta/models/gemini-test:streamGenerateContent?alt=sse");
}

// Each string is parsed with no memory of earlier chunks. Gemini's calls carry no id here, so one
// is made from the name and the part's place in the chunk: after one text part, "search" becomes
// "gemini-search-1" with index 1, and as the first part "gemini-search-0" with index 0. A call
// without args gives the delta "{}", so that the arguments are still a JSON object.
TEST(GeminiParser, TurnsEachChunkIntoItems) {
    struct Case {
        const char* data;
        std::vector<StreamItem> items;
    };
    // The order of the items is part of what is checked: a stop comes before the text or calls of
    // its chunk, and usage comes last. Neighbouring text parts become one item ("Hel" and "lo"
    // give "Hello"), and empty text gives none. Only the first candidate is read. A count of -3 is
    // dropped, but the usage item remains, empty. An error object with a message replaces all else
    // in the chunk; one without a message is passed over and the text "x" still comes through.
    const std::vector<Case> cases{
        {"not json", {}},
        {R"({"candidates":[{"content":{"parts":[{"text":"Hel"},{"text":"lo"}],"role":"model"}}]})",
         {item::Text{"Hello"}}},
        {R"({"candidates":[{"content":{"parts":[{"text":""}]},"finishReason":"STOP"}]})",
         {item::Stop{StopReason::EndTurn}}},
        {R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})", {item::Stop{StopReason::MaxTokens}}},
        {R"({"candidates":[{"finishReason":"OTHER"}]})", {item::Stop{StopReason::Unknown, "OTHER"}}},
        // The last chunk as the live service writes it: content without parts, a finish message.
        {R"({"candidates":[{"content":{"role":"model"},"finishReason":"SAFETY","finishMessage":"blocked",
            "index":0,"safetyRatings":[{"category":"HARM_CATEGORY_HARASSMENT","probability":"MEDIUM"}]}],
            "usageMetadata":{"promptTokenCount":9,"totalTokenCount":9},"modelVersion":"gemini-2.5-flash"})",
         {item::Stop{StopReason::Refusal}, item::Usage{{9, {}, 9, {}, {}, {}}}}},
        // A prompt refused before any answer: no candidates at all.
        {R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT","safetyRatings":[]},
            "usageMetadata":{"promptTokenCount":12,"totalTokenCount":12}})",
         {item::Stop{StopReason::Refusal}, item::Usage{{12, {}, 12, {}, {}, {}}}}},
        {R"({"promptFeedback":{"safetyRatings":[]},"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})",
         {item::Text{"ok"}}},
        {R"({"candidates":[{"content":{"parts":[{"text":"a"}]}},{"content":{"parts":[{"text":"b"}]}}]})",
         {item::Text{"a"}}},
        {R"({"candidates":[{"content":{"parts":[{"text":"see"},{"functionCall":{"name":"search","args":{"q":"x","n":2}}}]}}]})",
         {item::Text{"see"}, item::ToolCallStart{"gemini-search-1", "search", std::nullopt, 1},
          item::ToolCallDelta{R"({"q":"x","n":2})", 1}, item::ToolCallEnd{1}}},
        {R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"search"},"thoughtSignature":"c2ln"}]}}]})",
         {item::ToolCallStart{"gemini-search-0", "search", Json::parse(R"({"thoughtSignature":"c2ln"})"), 0},
          item::ToolCallDelta{"{}", 0}, item::ToolCallEnd{0}}},
        {R"({"candidates":[{"content":{"parts":[{"functionCall":{}}]}}]})",
         {item::ToolCallStart{"gemini--0", "", std::nullopt, 0}, item::ToolCallDelta{"{}", 0}, item::ToolCallEnd{0}}},
        {R"({"usageMetadata":{"promptTokenCount":8,"candidatesTokenCount":2,"totalTokenCount":13,
            "thoughtsTokenCount":3,"cachedContentTokenCount":1}})",
         {item::Usage{{8, 2, 13, 3, 1, {}}}}},
        {R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"STOP"}],"usageMetadata":{"totalTokenCount":-3}})",
         {item::Stop{StopReason::EndTurn}, item::Text{"x"}, item::Usage{}}},
        // A finish reason never ends the answer: Gemini may mark every chunk with one.
        {R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f"}}]},"finishReason":"STOP"}]})",
         {item::Stop{StopReason::EndTurn}, item::ToolCallStart{"gemini-f-0", "f", std::nullopt, 0},
          item::ToolCallDelta{"{}", 0}, item::ToolCallEnd{0}}},
        {R"({"error":{"code":429,"message":"Resource exhausted"},"candidates":[{"content":{"parts":[{"text":"x"}]}}]})",
         {item::Error{"gemini: Resource exhausted", protocol::ProviderCondition::Busy}}},
        {R"({"error":{"code":429},"candidates":[{"content":{"parts":[{"text":"x"}]}}]})", {item::Text{"x"}}},
    };
    // Data that is not JSON gives an empty list, not an error item, so one unreadable chunk does
    // not by itself end a stream.
    for (const auto& c : cases) EXPECT_EQ(parse_gemini_data(c.data), c.items) << c.data;
}

// Streams as streamGenerateContent?alt=sse writes them, as the SDKs' recorded test data holds
// them: every chunk may carry a finish reason, "STOP" on each one included. A finish reason is
// a stop reason, no end marker: the answer is all the body's text, the last reason names how it
// ended unless a chunk said the output limit cut it or a filter withheld it, and a body with no
// reason at all was cut.
TEST(GeminiStream, TheAnswerEndsWithTheBodyAndTheLastFinishReasonWins) {
    // Builds one server-sent event. The text is pasted into the JSON unescaped, so it must hold no
    // quote or backslash. The candidate's brace stays open until the return below adds its index.
    const auto chunk = [](std::string_view text, std::string_view reason) {
        std::string candidate = R"({"content":{"parts":[{"text":")" + std::string(text) + R"("}],"role":"model"})";
        // An empty reason leaves the finishReason member out altogether, which is what a chunk in
        // the middle of an answer looks like; an empty string would be a different input.
        if (!reason.empty()) {
            candidate += R"(,"finishReason":")" + std::string(reason) +
                         R"(","safetyRatings":[{"category":"HARM_CATEGORY_HATE_SPEECH","probability":"NEGLIGIBLE"}])";
        }
        // The blank line made by the two CR LF pairs ends the event. The usage counts are the same
        // in each chunk, so one expected line serves for all of them.
        return "data: {\"candidates\": [" + candidate + R"(,"index":0}],"usageMetadata":{"promptTokenCount":8,)" +
               R"("candidatesTokenCount":1,"totalTokenCount":9},"modelVersion":"gemini-2.0-flash-001"})" + "\r\n\r\n";
    };
    // The line for the counts that chunk() writes: 8 prompt, 1 candidate and 9 total tokens, with
    // dashes for the counts the chunk does not give.
    const std::string usage = "usage 8 1 9 - - -";
    const std::string recorded = chunk("The", "STOP") + chunk(" lease", "STOP") + chunk(" ends.", "STOP");
    const std::string cancelled =
        "data: {\"error\": {\"code\": 499, \"message\": \"The operation was cancelled.\", \"status\": "
        "\"CANCELLED\"}}\r\n\r\n";
    // A case holds its name, the body, the expected lines and, for a stream that fails, the error
    // text. "text  lease" has two blanks because the chunk's own text begins with one. A stop item
    // shows no line of its own; it only settles the "finished" line after the body's end. So
    // MAX_TOKENS then STOP stays max-tokens, while OTHER then STOP becomes end-turn. The failing
    // cases expect no "finished" line, even after chunks marked STOP, but keep the text that came
    // before.
    const std::vector<StreamCase> cases{
        {"every chunk marked STOP",
         recorded,
         {"text The", usage, "text  lease", usage, "text  ends.", usage, "finished end-turn"}},
        {"text after the only finish reason",
         chunk("The", "STOP") + chunk(" lease", ""),
         {"text The", usage, "text  lease", usage, "finished end-turn"}},
        {"cut at the output limit, then STOP",
         chunk("The", "MAX_TOKENS") + chunk(" lease", "STOP"),
         {"text The", usage, "text  lease", usage, "finished max-tokens"}},
        {"blocked for safety, then STOP",
         chunk("The", "SAFETY") + chunk("", "STOP"),
         {"text The", usage, usage, "finished refusal"}},
        {"withheld as a recitation",
         chunk("The", "") + chunk("", "RECITATION"),
         {"text The", usage, usage, "finished refusal"}},
        {"withheld for personal data", chunk("The", "SPII"), {"text The", usage, "finished refusal"}},
        {"another reason, then STOP",
         chunk("The", "OTHER") + chunk(" lease", "STOP"),
         {"text The", usage, "text  lease", usage, "finished end-turn"}},
        {"STOP, then another reason",
         chunk("The", "STOP") + chunk("", "LANGUAGE"),
         {"text The", usage, usage, "finished unknown LANGUAGE"}},
        {"no finish reason at all",
         chunk("The", "") + chunk(" lease", ""),
         {"text The", usage, "text  lease", usage},
         std::string(cut_off_text)},
        {"an error after two chunks",
         chunk("The", "STOP") + chunk(" lease", "STOP") + cancelled,
         {"text The", usage, "text  lease", usage},
         "gemini: The operation was cancelled."},
        {"a tool call with STOP",
         R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"name":"search","args":{"q":"lease"}}}],)"
         R"("role":"model"},"finishReason":"STOP","index":0}]})"
         "\r\n\r\n",
         {"tool gemini-search-0 search {\"q\":\"lease\"}", "finished end-turn"}},
        // A thinking model's reasoning streams as parts marked "thought"; only the rest is the answer.
        {"thought parts, then the answer",
         R"(data: {"candidates":[{"content":{"parts":[{"text":"**Weighing the clause**\n\nThe lease","thought":true}],)"
         R"("role":"model"},"index":0}]})"
         "\r\n\r\n" +
             std::string(R"(data: {"candidates":[{"content":{"parts":[{"text":"Let me check.","thought":true},)"
                         R"({"text":"The term"},{"text":" is ten years.","thought":false}],"role":"model"},)"
                         R"("finishReason":"STOP","index":0}]})"
                         "\r\n\r\n"),
         {"text The term is ten years.", "finished end-turn"}},
        // Some shapes mark every chunk "STOP", a thought chunk too: only the answer's text counts.
        {"thought parts, every chunk marked STOP",
         R"(data: {"candidates":[{"content":{"parts":[{"text":"Weighing it.","thought":true}],"role":"model"},)"
         R"("finishReason":"STOP","index":0}]})"
         "\r\n\r\n" +
             std::string(R"(data: {"candidates":[{"content":{"parts":[{"text":"Ten years."}],"role":"model"},)"
                         R"("finishReason":"STOP","index":0}]})"
                         "\r\n\r\n"),
         {"text Ten years.", "finished end-turn"}},
        {"thought parts only",
         R"(data: {"candidates":[{"content":{"parts":[{"text":"Thinking…","thought":true}],"role":"model"},)"
         R"("finishReason":"STOP","index":0}]})"
         "\r\n\r\n",
         {"finished end-turn"}},
    };
    // The path must name the same model as the client built here, and is the one gemini_stream_url
    // gives, without its query.
    expect_streams(
        [](const std::string& base) {
            // The base address is handed in because it is known only when the test runs. 8192 is
            // the output limit, in the place where client() above has 100.
            return std::make_shared<GeminiClient>("AIza-test-key-0123", "gemini-test", base + "/v1beta",
                                                  build_http_settings(), 8192);
        },
        "/v1beta/models/gemini-test:streamGenerateContent", cases);
}

}  // namespace
}  // namespace tavix::llm
