// Answers in the shapes the providers' own servers write them, each driven through a chat turn,
// a table run and a draft in the headless driver: a whole answer is kept whole; one cut at the
// output limit, refused or ended for a reason not known here is never taken for a whole one
// (the chat answer carries a notice, also when the thread is read again; the cell and the
// section fail with it); and a body that breaks off, goes on after its end or ends in a
// provider's error fails all three; an answer with nothing to read, a refusal's words and a
// model's thoughts are never taken for answer text.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "driver_support.h"
#include "headless_process.h"
#include "jsonio/value.h"
#include "support/document_fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tavix_llm_testing/fake_provider.h"

namespace {

using namespace qlmr::testing;
using tavix::llm::testing::FakeProvider;
using tavix::llm::testing::ScriptedResponse;

constexpr std::string_view cut_at_limit = "the answer was cut off at the model's output limit";
constexpr std::string_view declined = "the model declined to answer";
constexpr std::string_view cut_off = "the provider's answer was cut off";
constexpr std::string_view after_end = "the provider sent more of the answer after marking it finished";
constexpr std::string_view unknown_other = "the answer ended for a reason this program does not know: OTHER";
constexpr std::string_view no_text = "the model returned no text";
constexpr std::string_view no_tool = "the model asked to call a tool this job does not offer";

ScriptedResponse event_stream(std::string body) { return FakeProvider::raw(200, "text/event-stream", std::move(body)); }

// Gemini: every chunk carries its usage, lines end in CR LF, and `ending` follows the text.
std::string gemini_chunk(std::string_view candidate) {
    return fmt::format(
        "data: {{\"candidates\": [{}],\"usageMetadata\": {{\"promptTokenCount\": 1204,\"totalTokenCount\": 1210}},"
        "\"modelVersion\": \"gemini-2.5-flash\",\"responseId\": \"aBcD\"}}\r\n\r\n",
        candidate);
}
std::string gemini_text(std::string_view text) {
    return gemini_chunk(
        fmt::format(R"({{"content": {{"parts": [{{"text": {}}}],"role": "model"}},"index": 0}})", json_string(text)));
}
// As the SDKs' recorded streams have it: every chunk marked STOP, its text with it.
std::string gemini_marked(std::string_view text) {
    return gemini_chunk(
        fmt::format(R"({{"content": {{"parts": [{{"text": {}}}],"role": "model"}},"finishReason": "STOP","index": 0}})",
                    json_string(text)));
}
std::string gemini_finish(std::string_view reason) {
    return gemini_chunk(fmt::format(
        R"({{"content": {{"role": "model"}},"finishReason": "{}","finishMessage": "Stopped: {}","index": 0}})", reason,
        reason));
}

// Anthropic: pings between the events, JSON padded with blanks, and `ending` after the text.
std::string anthropic_body(std::string_view text, std::string_view ending) {
    std::string body =
        "event: message_start\ndata: {\"type\": \"message_start\", \"message\": {\"id\": \"msg_1\", \"type\": "
        "\"message\", \"role\": \"assistant\", \"content\": [], \"usage\": {\"input_tokens\": 25, "
        "\"output_tokens\": 1}}}\n\n"
        "event: content_block_start\ndata: {\"type\": \"content_block_start\", \"index\": 0, \"content_block\": "
        "{\"type\": \"text\", \"text\": \"\"}}\n\n"
        "event: ping\ndata: {\"type\": \"ping\"}\n\n";
    body += fmt::format(
        "event: content_block_delta\ndata: {{\"type\": \"content_block_delta\", \"index\": 0, \"delta\": {{\"type\": "
        "\"text_delta\", \"text\": {}}}}}\n\n",
        json_string(text));
    body += "event: content_block_stop\ndata: {\"type\": \"content_block_stop\", \"index\": 0}\n\n";
    return body + std::string(ending);
}

// The stop reason and the usage, then message_stop as the body's last line: the servers write
// no line feed after it.
std::string anthropic_stop(std::string_view reason, bool message_stop = true) {
    std::string stop = fmt::format(
        "event: message_delta\ndata: {{\"type\": \"message_delta\", \"delta\": {{\"stop_reason\": \"{}\"}}, "
        "\"usage\": {{\"output_tokens\": 15}}}}\n\n",
        reason);
    if (message_stop) stop += "event: message_stop\ndata: {\"type\": \"message_stop\"}";
    return stop;
}

// OpenAI: the role chunk with empty content, the text, `finish` (none when empty), a usage chunk
// without choices, then "[DONE]".
std::string openai_body(std::string_view text, std::string_view finish) {
    std::string body = fmt::format(
        "data: {{\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{{\"index\":0,\"delta\":"
        "{{\"role\":\"assistant\",\"content\":\"\",\"refusal\":null}},\"logprobs\":null,\"finish_reason\":null}}],"
        "\"usage\":null}}\n\n"
        "data: {{\"id\":\"chatcmpl-1\",\"choices\":[{{\"index\":0,\"delta\":{{\"content\":{}}},\"finish_reason\":null}}],"
        "\"usage\":null}}\n\n",
        json_string(text));
    if (!finish.empty()) {
        body += fmt::format(
            "data: {{\"id\":\"chatcmpl-1\",\"choices\":[{{\"index\":0,\"delta\":{{}},\"finish_reason\":\"{}\"}}],"
            "\"usage\":null}}\n\n",
            finish);
    }
    return body +
           "data: {\"id\":\"chatcmpl-1\",\"choices\":[],\"usage\":{\"prompt_tokens\":900,\"completion_tokens\":8192,"
           "\"total_tokens\":9092}}\n\n"
           "data: [DONE]\n\n";
}

struct Shape {
    std::string name;
    std::string provider;
    std::string model;
    std::function<std::string(std::string_view text)> body;  // the answer streaming `text`
    std::optional<std::string_view> notice;                  // on the completed chat answer
    std::optional<std::string> failure;                      // the chat turn's error
    std::optional<std::string> jobs_alone_failure = {};      // what fails the cell and section alone
    std::optional<std::string> cell_alone_failure = {};      // what fails the cell alone
    // What the cell and the section fail with; none: they are done.
    [[nodiscard]] std::optional<std::string> job_failure() const {
        if (jobs_alone_failure) return jobs_alone_failure;
        if (failure) return failure;
        if (notice) return std::string(*notice);
        return std::nullopt;
    }
};

std::string route(const Shape& shape) {
    if (shape.provider == "gemini") return "/v1beta/models/" + shape.model + ":streamGenerateContent";
    return shape.provider == "openai" ? "/v1/chat/completions" : "/v1/messages";
}

TEST(HeadlessProviderStreams, EachJobKeepsAWholeAnswerAndNeverTakesAPartOneForWhole) {
    const std::vector<Shape> shapes{
        {"gemini, whole",
         "gemini",
         "gemini-flash-latest",
         [](std::string_view text) { return gemini_text(text) + gemini_finish("STOP"); },
         {},
         {}},
        {"gemini, every chunk marked STOP",
         "gemini",
         "gemini-flash-latest",
         [](std::string_view text) { return gemini_marked(text.substr(0, 9)) + gemini_marked(text.substr(9)); },
         {},
         {}},
        {"gemini, an error after two chunks marked STOP",
         "gemini",
         "gemini-flash-latest",
         [](std::string_view text) {
             return gemini_marked(text.substr(0, 9)) + gemini_marked(text.substr(9)) +
                    "data: {\"error\": {\"code\": 499, \"message\": \"The operation was cancelled.\", "
                    "\"status\": \"CANCELLED\"}}\r\n\r\n";
         },
         {},
         "Google Gemini stopped with an error before the answer was complete \u2014 try again"},
        {"gemini, stopped by its safety filter",
         "gemini",
         "gemini-flash-latest",
         [](std::string_view text) { return gemini_text(text) + gemini_finish("SAFETY"); },
         declined,
         {}},
        {"gemini, the prompt itself blocked",
         "gemini",
         "gemini-flash-latest",
         [](std::string_view) {
             return std::string(
                 "data: {\"promptFeedback\": {\"blockReason\": \"PROHIBITED_CONTENT\"},"
                 "\"usageMetadata\": {\"promptTokenCount\": 1204,\"totalTokenCount\": 1204}}\r\n\r\n");
         },
         declined,
         {}},
        {"gemini, cancelled mid-stream",
         "gemini",
         "gemini-flash-latest",
         [](std::string_view text) {
             return gemini_text(text) +
                    "{\n  \"error\": {\n    \"code\": 499,\n    \"message\": \"The operation was cancelled.\",\n"
                    "    \"status\": \"CANCELLED\"\n  }\n}\n";
         },
         // The provider's own words ("The operation was cancelled.") go to the log.
         {},
         "Google Gemini stopped with an error before the answer was complete — try again"},
        {"gemini, ended for a reason not known here",
         "gemini",
         "gemini-flash-latest",
         [](std::string_view text) { return gemini_text(text) + gemini_finish("OTHER"); },
         unknown_other,
         {}},
        {"anthropic, closed before its stop reason",
         "anthropic",
         "claude-x",
         [](std::string_view text) { return anthropic_body(text, ""); },
         {},
         std::string(cut_off)},
        {"anthropic, closed before message_stop",
         "anthropic",
         "claude-x",
         [](std::string_view text) { return anthropic_body(text, anthropic_stop("end_turn", false)); },
         {},
         {}},
        {"anthropic, whole",
         "anthropic",
         "claude-x",
         [](std::string_view text) { return anthropic_body(text, anthropic_stop("end_turn")); },
         {},
         {}},
        {"anthropic, cut at the output limit",
         "anthropic",
         "claude-x",
         [](std::string_view text) { return anthropic_body(text, anthropic_stop("max_tokens")); },
         cut_at_limit,
         {}},
        {"anthropic, text after its stop reason",
         "anthropic",
         "claude-x",
         [](std::string_view text) {
             return anthropic_body(text, anthropic_stop("end_turn") + "\n\n") + anthropic_body(" more", "");
         },
         {},
         std::string(after_end)},
        {"openai, cut at the output limit",
         "openai",
         "gpt-x",
         [](std::string_view text) { return openai_body(text, "length"); },
         cut_at_limit,
         {}},
        {"openai, [DONE] with no finish reason",
         "openai",
         "gpt-x",
         [](std::string_view text) { return openai_body(text, ""); },
         {},
         std::string(cut_off)},
        // No job that collects a reply offers a tool; a chat answer with no text says so.
        {"openai, a tool call and no text",
         "openai",
         "gpt-x",
         [](std::string_view) {
             return std::string(
                 "data: {\"id\":\"chatcmpl-2\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
                 "\"delta\":{\"role\":\"assistant\",\"content\":null,\"tool_calls\":[{\"index\":0,\"id\":\"call_1\","
                 "\"type\":\"function\",\"function\":{\"name\":\"search\",\"arguments\":\"{}\"}}]},"
                 "\"finish_reason\":null}]}\n\n"
                 "data: {\"id\":\"chatcmpl-2\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":"
                 "\"tool_calls\"}]}\n\n"
                 "data: [DONE]\n\n");
         },
         no_text,
         {},
         std::string(no_tool)},
        // Nothing the lawyer could read is no answer.
        {"anthropic, a zero-width space alone",
         "anthropic",
         "claude-x",
         [](std::string_view) { return anthropic_body("\u200b", anthropic_stop("end_turn")); },
         no_text,
         {},
         std::string(no_text),
         "no value returned"},
        {"gemini, STOP with empty text",
         "gemini",
         "gemini-flash-latest",
         [](std::string_view) { return gemini_marked(""); },
         no_text,
         {},
         std::string(no_text),
         "no value returned"},
        {"gemini, a function call only",
         "gemini",
         "gemini-flash-latest",
         [](std::string_view) {
             return gemini_chunk(
                 R"({"content": {"parts": [{"functionCall": {"name": "lookup_clause","args": {"clause": "7.2"}},)"
                 R"("thoughtSignature": "CiQB0e2Kb"}],"role": "model"},"finishReason": "STOP","index": 0})");
         },
         no_text,
         {},
         std::string(no_tool)},
        {"gemini, its thoughts, then the answer",
         "gemini",
         "gemini-flash-latest",
         [](std::string_view text) {
             return gemini_chunk(
                        R"({"content": {"parts": [{"text": "**Reading the lease**\n\nThe term clause is 3.1.",)"
                        R"("thought": true}],"role": "model"},"index": 0})") +
                    gemini_marked(text);
         },
         {},
         {}},
        {"openai, a refusal in words",
         "openai",
         "gpt-x",
         [](std::string_view) {
             return std::string(
                 "data: {\"id\":\"chatcmpl-3\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
                 "\"delta\":{\"role\":\"assistant\",\"content\":null,\"refusal\":\"\"},\"logprobs\":null,"
                 "\"finish_reason\":null}],\"usage\":null}\n\n"
                 "data: {\"id\":\"chatcmpl-3\",\"choices\":[{\"index\":0,\"delta\":{\"refusal\":\"I'm sorry, \"},"
                 "\"finish_reason\":null}],\"usage\":null}\n\n"
                 "data: {\"id\":\"chatcmpl-3\",\"choices\":[{\"index\":0,\"delta\":{\"refusal\":\"I can't help "
                 "with that.\"},\"finish_reason\":null}],\"usage\":null}\n\n"
                 "data: {\"id\":\"chatcmpl-3\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],"
                 "\"usage\":null}\n\n"
                 "data: [DONE]\n\n");
         },
         "the model declined to answer: I'm sorry, I can't help with that.",
         {}},
    };

    ScopedEnv env;
    FakeProvider fake;
    TempDir data;
    TempDir folder;
    write_bytes(folder.path() / "Lease.docx", make_docx({"The term is five years from the start date."}));
    HeadlessProcess app(data.path(),
                        {"TAVIX_ANTHROPIC_BASE_URL=" + fake.base_url() + "/v1", "ANTHROPIC_API_KEY=sk-ant-test",
                         "TAVIX_OPENAI_BASE_URL=" + fake.base_url() + "/v1", "OPENAI_API_KEY=sk-openai-test",
                         "TAVIX_GEMINI_BASE_URL=" + fake.base_url() + "/v1beta", "GEMINI_API_KEY=g-test"});
    const std::string matter = matter_with_folder(app, folder.path(), "Warehouse lease", "Harbour Foods Ltd");
    const std::string document = attach_and_extract(app, matter, "Lease.docx");
    const std::string table =
        at(parse_ok(app.call("create_table", fmt::format(R"({{"matterId":"{}","name":"Leases"}})", matter))), "id")
            .text();
    const std::string column =
        at(parse_ok(app.call("add_column", fmt::format(R"({{"tableId":"{}","name":"Term","prompt":"How long?",)"
                                                       R"("format":"text"}})",
                                                       table))),
           "id")
            .text();
    const std::string draft =
        at(parse_ok(app.call("create_draft", fmt::format(R"({{"matterId":"{}","title":"Lease summary"}})", matter))),
           "id")
            .text();
    (void)parse_ok(
        app.call("add_section", fmt::format(R"({{"draftId":"{}","title":"Term","brief":"How long"}})", draft)));
    // One text serves all three jobs: the table reads it as the column's line.
    const std::string text = column + "\tFive years";

    struct Turn {
        std::string id;
        const Shape* shape;
    };
    std::vector<Turn> turns;
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        fake.script("POST", route(shape), {event_stream(shape.body(text))});
        for (const auto* role : {"conversation", "extraction", "drafting"}) {
            ASSERT_TRUE(app.call("set_role_selection",
                                 fmt::format(R"({{"role":"{}","selection":{{"provider":"{}","model":"{}"}}}})", role,
                                             shape.provider, shape.model))
                            .ok);
        }

        const std::string answer =
            parse_ok(app.call("send_chat_message",
                              fmt::format(R"({{"matterId":"{}","content":"How long is the term?"}})", matter)))
                .text();
        ASSERT_TRUE(app.wait_for_event(shape.failure ? "chat-failed" : "chat-completed", answer)) << app.stderr_text();
        turns.push_back({answer, &shape});

        ASSERT_EQ(app.call("run_table", fmt::format(R"({{"tableId":"{}"}})", table)).json, "null");
        const jsonio::Value grid = parse_ok(app.call("get_grid", fmt::format(R"({{"tableId":"{}"}})", table)));
        ASSERT_EQ(at(grid, "cells").items().size(), 1U);
        const jsonio::Value& cell = at(grid, "cells").items()[0];
        EXPECT_EQ(at(cell, "rowDocumentId").text(), document);
        ASSERT_EQ(app.call("run_draft", fmt::format(R"({{"draftId":"{}"}})", draft)).json, "null");
        const jsonio::Value view = parse_ok(app.call("get_draft_view", fmt::format(R"({{"draftId":"{}"}})", draft)));
        ASSERT_EQ(at(view, "sectionsContent").items().size(), 1U);
        const jsonio::Value& section = at(view, "sectionsContent").items()[0];
        if (const auto failure = shape.job_failure()) {
            EXPECT_EQ(at(cell, "state").text(), "error");
            EXPECT_EQ(at(cell, "error").text(), shape.cell_alone_failure.value_or(*failure));
            EXPECT_EQ(at(section, "state").text(), "error");
            EXPECT_EQ(at(section, "error").text(), *failure);
        } else {
            EXPECT_EQ(at(cell, "state").text(), "done");
            EXPECT_EQ(at(cell, "value").text(), "Five years");
            EXPECT_EQ(at(section, "state").text(), "done");
            EXPECT_EQ(at(section, "text").text(), text);
        }
    }

    // Read again later, each answer still says what it is.
    const jsonio::Value thread = parse_ok(app.call("get_chat_thread", fmt::format(R"({{"matterId":"{}"}})", matter)));
    for (const auto& turn : turns) {
        SCOPED_TRACE(turn.shape->name);
        const jsonio::Value* stored = nullptr;
        for (const auto& m : thread.items()) {
            if (at(m, "id").text() == turn.id) stored = &m;
        }
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(at(*stored, "status").text(), turn.shape->failure ? "failed" : "completed");
        const auto* notice = jsonio::first_member(*stored, "notice");
        EXPECT_EQ(notice != nullptr ? std::optional<std::string>(notice->text()) : std::nullopt,
                  turn.shape->notice ? std::optional<std::string>(*turn.shape->notice) : std::nullopt);
        const auto* error = jsonio::first_member(*stored, "error");
        EXPECT_EQ(error != nullptr ? std::optional<std::string>(error->text()) : std::nullopt, turn.shape->failure);
    }
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

}  // namespace
