// A reply with nothing for the lawyer to read, as each provider sends one, through the three
// jobs that take it: it never replaces a section's text or fills a cell, and a chat answer of it
// says so.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "answer_runs.h"
#include "domain/drafting/section_prompt.h"
#include "domain/tabular/reply.h"
#include "fanout/collect.h"
#include "jsonio/writer.h"
#include "support/anthropic_stream.h"

namespace qlmr::commands {
namespace {

using tavix::llm::testing::FakeProvider;
using tavix::llm::testing::ScriptedResponse;
using testing::anthropic_route;
using testing::gemini_route;
using testing::openai_route;
using testing::ProviderRoute;

// The expected wordings come from the constants of the drafting and tabular code, so a change of
// wording there reaches these tests by itself. What is checked here is which message each job
// gives, not how it reads.
constexpr std::string_view no_text = domain::drafting::no_text_returned;
constexpr std::string_view no_value = domain::tabular::no_value_returned;
// The OpenAI row sends this sentence split over two refusal deltas, so the two pieces there must
// join to exactly these words. The search for "help with" at the end of the first test also relies
// on it.
constexpr std::string_view refusal = "I'm sorry, but I can't help with that.";

// An empty vector and a vector of one empty string are different replies: the first streams no
// piece of text, the second streams a piece with nothing in it. Both have rows below.
[[nodiscard]] ScriptedResponse anthropic_text(const std::vector<std::string>& pieces) {
    return FakeProvider::sse(testing::anthropic_stream(pieces));
}

// One streamed Gemini chunk of these parts (JSON), ending the answer.
[[nodiscard]] ScriptedResponse gemini_parts(std::string_view parts) {
    // The doubled braces are fmt's escapes for single ones, and the lone {} takes the parts as
    // they stand, so the caller must pass valid JSON. The finish reason is STOP in every reply,
    // which leaves the missing text as the only thing wrong with it.
    return FakeProvider::sse({fmt::format(R"({{"candidates":[{{"content":{{"parts":[{}],"role":"model"}},)"
                                          R"("finishReason":"STOP","index":0}}],"usageMetadata":{{"promptTokenCount":)"
                                          R"(412,"candidatesTokenCount":0,"totalTokenCount":412}},)"
                                          R"("modelVersion":"gemini-2.0-flash-001"}})",
                                          parts)});
}

// A Chat Completions stream of these deltas (JSON), then its finish and "[DONE]".
[[nodiscard]] ScriptedResponse openai_deltas(const std::vector<std::string>& deltas) {
    // Both arguments are pasted in as raw JSON. That is why an unfinished chunk passes null bare,
    // while the finishing one brings its own quotation marks around "stop".
    const auto chunk = [](std::string_view delta, std::string_view finish) {
        return fmt::format(R"({{"id":"chatcmpl-B1","object":"chat.completion.chunk","created":1730000000,)"
                           R"("model":"gpt-4o-2024-08-06","system_fingerprint":"fp_50cad350e4","choices":[{{)"
                           R"("index":0,"delta":{},"logprobs":null,"finish_reason":{}}}]}})",
                           delta, finish);
    };
    // The stream opens with the role, an empty content and a null refusal. A null refusal must
    // therefore not count as a refusal, or the row with empty content would expect the wrong
    // error.
    std::vector<std::string> payloads{chunk(R"({"role":"assistant","content":"","refusal":null})", "null")};
    for (const auto& delta : deltas) payloads.push_back(chunk(delta, "null"));
    payloads.push_back(chunk("{}", R"("stop")"));
    // The end mark is not JSON, so it goes in as it is and not through chunk().
    payloads.emplace_back("[DONE]");
    return FakeProvider::sse(payloads);
}

class BlankAnswers : public testing::AnswerRuns {};

// Each reply fails a section (its text and the lawyer's mark kept) and a cell, and a chat answer
// is kept with its notice.
TEST_F(BlankAnswers, AReplyWithNothingToReadIsNoAnswerInEveryJob) {
    // The whole refusal has to appear after the prefix, so a reader that kept only the first or
    // the last delta would fail this row.
    const std::string declined = "the model declined to answer: " + std::string(refusal);
    const std::string no_tool = std::string(fanout::tool_not_offered_text);
    // The three jobs need separate expectations because one reply can fail them differently. A
    // lone function call gives the tool error in the section and the cell, but only the plain
    // no-text notice in the chat.
    struct Case {
        std::string_view name;
        ProviderRoute route;
        ScriptedResponse reply;
        std::string section_error;
        std::string cell_error;
        std::string chat_notice;
    };
    const std::string t(no_text), v(no_value);
    // The white-space row spreads its characters over two pieces, and the escapes after it are
    // characters that a check for ASCII space alone would take for text. The Gemini thought row
    // does carry readable words, but in a part flagged as thought, which must not pass for the
    // answer. The three OpenAI refusal expectations are equal, since a refusal is reported in the
    // model's own words by every job.
    const std::vector<Case> cases = {
        {"no text at all", anthropic_route, anthropic_text({}), t, v, t},
        {"an empty piece", anthropic_route, anthropic_text({""}), t, v, t},
        {"white space", anthropic_route, anthropic_text({" \n\t", "\r\n "}), t, v, t},
        {"no-break and ideographic spaces", anthropic_route, anthropic_text({"\u00a0\u3000"}), t, v, t},
        {"a zero-width space", anthropic_route, anthropic_text({"\u200b"}), t, v, t},
        {"zero-width space and non-joiner", anthropic_route, anthropic_text({"\u200b", "\u200c"}), t, v, t},
        {"a byte order mark", anthropic_route, anthropic_text({"\ufeff"}), t, v, t},
        {"a word joiner", anthropic_route, anthropic_text({"\u2060"}), t, v, t},
        {"a left-to-right mark", anthropic_route, anthropic_text({"\u200e"}), t, v, t},
        {"a soft hyphen", anthropic_route, anthropic_text({"\u00ad"}), t, v, t},
        {"a combining mark alone", anthropic_route, anthropic_text({"\u0301"}), t, v, t},
        {"the blank Braille pattern", anthropic_route, anthropic_text({"\u2800"}), t, v, t},
        {"the Hangul filler", anthropic_route, anthropic_text({"\u3164"}), t, v, t},
        {"Gemini: STOP with empty text", gemini_route, gemini_parts(R"({"text":""})"), t, v, t},
        {"Gemini: thought parts only", gemini_route,
         gemini_parts(R"({"text":"**Reading the lease**\n\nThe term is ten years.","thought":true})"), t, v, t},
        {"Gemini: a function call only", gemini_route,
         gemini_parts(R"({"functionCall":{"name":"lookup_clause","args":{"clause":"7.2"}}})"), no_tool, no_tool, t},
        {"OpenAI: empty content", openai_route, openai_deltas({R"({"content":""})"}), t, v, t},
        {"OpenAI: a refusal in words", openai_route,
         openai_deltas({R"({"refusal":"I'm sorry, but I can't"})", R"({"refusal":" help with that."})"}), declined,
         declined, declined},
    };
    // One document serves every row; the draft, section, table and message are made anew inside
    // the loop, so a result left by an earlier row can't satisfy a later one.
    const ids::Uuid lease = text_document("Lease", {"The term is ten years from 1 March 2024."});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        route_to(c.route);
        // Scripted once for each row, ahead of the three jobs, so that section, cell and chat are
        // judged on the same reply.
        fake_.script("POST", std::string(c.route.path), {c.reply});

        const ids::Uuid draft = new_draft();
        const ids::Uuid section = new_section(draft, "Term");
        // The edit comes before the run to give the run something to lose. Without it, the checks
        // on the kept text and the edited mark would prove nothing.
        ASSERT_EQ(edit_section_text(state(), draft, section, "Ten years, as I read it."), Answer("null"));
        // The command still answers "null" when its only section fails; the failure is recorded on
        // the section, which is why the section is read back below.
        ASSERT_EQ(run_draft(draft), Answer("null"));
        const auto kept = content(draft, section);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->state, domain::RunState::Error);
        EXPECT_EQ(kept->error, c.section_error);
        EXPECT_EQ(kept->text, "Ten years, as I read it.");
        EXPECT_TRUE(kept->edited);

        const auto [table, column] = new_table();
        ASSERT_EQ(run_table(table), Answer("null"));
        EXPECT_EQ(cell(table, lease, column), "error " + c.cell_error);

        const ids::Uuid message = created_id(send_chat("How long is the term?", pool_));
        const ChatEnd end = chat_end(message);
        ASSERT_TRUE(end.message);
        EXPECT_FALSE(end.error);
        // Unlike the section and the cell, the chat message is not failed by a blank reply: it is
        // completed, has no error, and tells the lawyer what happened through its notice.
        EXPECT_EQ(end.message->status, domain::ChatStatus::Completed);
        EXPECT_EQ(end.message->notice, c.chat_notice);
        EXPECT_EQ(end.message->content.find("help with"), std::string::npos);  // a refusal is no answer text
    }
}

// A cell whose line carries only space or invisible characters has no value, never "done" and
// empty; a value with something to see is kept as written.
TEST_F(BlankAnswers, ACellOfNothingVisibleHasNoValue) {
    route_to(anthropic_route);
    const ids::Uuid lease = text_document("Lease", {"The term is ten years from 1 March 2024."});
    const std::string none = "error " + std::string(no_value);
    struct Case {
        std::string value;
        std::string cell;
    };
    // The last two rows mark the boundary. One visible character is enough to make a value, and
    // the zero-width space in front of "ten years" then stays in the cell instead of being
    // stripped.
    for (const auto& [value, expected] : std::initializer_list<Case>{
             {"", none},
             {"   ", none},
             {"\u00a0", none},
             {"\u3000", none},
             {"\u200b", none},
             {"\u00a0\u200b\u2060", none},
             {"\u2800", none},
             {"ten years", "done ten years"},
             {"\u200bten years", "done \u200bten years"},
         }) {
        SCOPED_TRACE(value);
        // The table has to exist before the reply is scripted, because the reply line begins with
        // the id of its column, followed by a tab, the value and a line break.
        const auto [table, column] = new_table();
        fake_.script("POST", std::string(anthropic_route.path),
                     {anthropic_text({column.to_string() + "\t" + value + "\n"})});
        ASSERT_EQ(run_table(table), Answer("null"));
        EXPECT_EQ(cell(table, lease, column), expected);
    }
}

}  // namespace
}  // namespace qlmr::commands
