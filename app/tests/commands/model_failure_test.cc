/*
 * Checks the sentences a failed model call is turned into for the lawyer. The first test builds
 * failures by hand, hands each to model_failure_words with a provider id and the job's role, and
 * compares the whole sentence, so a change of one word shows. The second calls too_long_text
 * directly with token counts, either of which may be absent. The provider id gives the display
 * name, the role gives the job's name, and the failure, status and condition choose the sentence,
 * while the provider's own text is mostly kept out of it.
 */
#include "commands/model_failure.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

namespace qlmr::commands {
namespace {

using domain::ModelRole;
using tavix::protocol::CallFailure;
using tavix::protocol::ToolError;
using tavix::protocol::ToolErrorKind;
using C = tavix::protocol::ProviderCondition;

// As the model library stamps a refusal with what the provider's answer said.
[[nodiscard]] ToolError refused(long status, std::string text, C condition = C::Unclassified) {
    // The kind stays Other because a refusal is told apart by its status and condition. A row that
    // passes no condition is Unclassified, which is how the plain HTTP 400 and 429 rows reach the
    // "turned the request down" sentence.
    return ToolError{.kind = ToolErrorKind::Other,
                     .text = std::move(text),
                     .failure = CallFailure::Refused,
                     .status = status,
                     .condition = condition};
}

// For failures that carry no HTTP status, so status is 0. Kind and condition come last with
// defaults because few rows need them: a timeout or unsupported content sets the kind, and an
// overload reported inside the stream sets the condition.
[[nodiscard]] ToolError failed(CallFailure failure, std::string text, ToolErrorKind kind = ToolErrorKind::Other,
                               C condition = C::Unclassified) {
    return ToolError{.kind = kind, .text = std::move(text), .failure = failure, .status = 0, .condition = condition};
}

TEST(ModelFailureWords, SayWhatHappenedAndWhatToDoNamingTheProviderUsed) {
    // The provider is the id the job was routed to, kept apart from the error's text, which may
    // begin with another provider's label.
    struct Case {
        std::string_view provider;
        ModelRole role;
        ToolError error;
        std::string_view words;
    };
    // Rows that share a status show what decides. A 429 marked Busy says to wait a minute, while
    // an unclassified 429 is a request turned down. Token figures are read out of the error's
    // text: 130512 becomes "about 131,000" and the limit 128000 is given as it is. When the text
    // holds no figures, the bracket is left out. The 413 row has no condition, and TooLarge alone
    // gives it the too-long sentence.
    for (const auto& [provider, role, error, words] : std::initializer_list<Case>{
             {"anthropic", ModelRole::Conversation,
              failed(CallFailure::BrokeOff, "transfer closed with outstanding read data remaining"),
              "the connection to Anthropic broke off before the answer was complete — try again"},
             {"anthropic", ModelRole::Conversation, refused(429, "anthropic: Rate limit reached for requests", C::Busy),
              "Anthropic is busy — try again in a minute"},
             {"anthropic", ModelRole::Drafting, refused(529, "anthropic: Overloaded", C::Overloaded),
              "Anthropic is busy — try again in a minute"},
             // The OpenAI-compatible client labels every failure "openai"; the job ran on Fireworks.
             {"fireworks", ModelRole::Drafting, refused(503, "openai: upstream overloaded", C::Overloaded),
              "Fireworks is busy — try again in a minute"},
             {"openai", ModelRole::Extraction, refused(401, "openai: Incorrect API key provided: sk-…", C::KeyRefused),
              "OpenAI did not accept the key — check it in Settings → Model access"},
             {"gemini", ModelRole::Extraction,
              refused(400, "gemini: prompt is too long: 612034 tokens > 200000 maximum", C::TooLong),
              "this document is too long for the model chosen for tables (about 612,000 tokens; the model takes "
              "200,000)"},
             {"openai", ModelRole::Conversation,
              refused(400,
                      "openai: This model's maximum context length is 128000 tokens. However, your messages "
                      "resulted in 130512 tokens.",
                      C::TooLong),
              "the documents in scope are too long for the model chosen for chat (about 131,000 tokens; the model "
              "takes 128,000)"},
             {"gemini", ModelRole::Drafting,
              refused(400, "gemini: The input token count exceeds the maximum number of tokens allowed", C::TooLong),
              "the matter's documents are too long for the model chosen for drafting"},
             {"anthropic", ModelRole::Drafting,
              ToolError{.kind = ToolErrorKind::Other,
              .text = "anthropic: Request exceeds the maximum allowed number of bytes.",
              .failure = CallFailure::TooLarge,
              .status = 413},
              "the matter's documents are too long for the model chosen for drafting"},
             {"anthropic", ModelRole::Reading, refused(404, "anthropic: model: claude-nope"),
              "Anthropic does not offer the model chosen for reading scans — choose another in Settings → Model "
              "access"},
             {"openai", ModelRole::Extraction, refused(502, "openai: HTTP 502"),
              "OpenAI could not answer because of a fault on its side — try again in a minute"},
             {"openai", ModelRole::Extraction, refused(400, "openai: Invalid value for 'messages'"),
              "OpenAI turned the request down (HTTP 400) — its reason is in the log"},
             // A spent quota is no busy provider: waiting a minute would not help.
             {"openai", ModelRole::Extraction, refused(429, "openai: You exceeded your current quota"),
              "OpenAI turned the request down (HTTP 429) — its reason is in the log"},
             // Gemini refuses a wrong key with a 400.
             {"gemini", ModelRole::Conversation, refused(400, "gemini: API key not valid.", C::KeyRefused),
              "Google Gemini did not accept the key — check it in Settings → Model access"},
             // Words that sound busy decide nothing: what the provider's answer said does.
             {"gemini", ModelRole::Conversation,
              failed(CallFailure::InStream, "gemini: rate limit overloaded capacity"),
              "Google Gemini stopped with an error before the answer was complete — try again"},
             {"anthropic", ModelRole::Conversation,
              failed(CallFailure::InStream, "anthropic: Overloaded", ToolErrorKind::Other, C::Overloaded),
              "Anthropic is busy — try again in a minute"},
             {"gemini", ModelRole::Conversation, failed(CallFailure::InStream, "gemini: internal error"),
              "Google Gemini stopped with an error before the answer was complete — try again"},
             {"fireworks", ModelRole::Extraction, failed(CallFailure::NotReached, "Could not resolve host"),
              "Quillmere could not reach Fireworks — check the internet connection and try again"},
             {"anthropic", ModelRole::Drafting,
              failed(CallFailure::TimedOut, "Operation timed out after 120000 milliseconds", ToolErrorKind::Timeout),
              "Anthropic took too long to answer — try again"},
             // Not a failure of the exchange: its own text stands.
             {"openai", ModelRole::Reading,
              failed(CallFailure::Unspecified,
                     "openai: this provider cannot carry a resource of type 'application/pdf'",
                     ToolErrorKind::UnsupportedContent),
              "unsupported content: openai: this provider cannot carry a resource of type 'application/pdf'"},
         }) {
        // A mismatch does not end the loop, so the remaining rows are still checked. The error's
        // text is printed to tell which row went wrong.
        EXPECT_EQ(model_failure_words(provider, role, error), words) << error.text;
    }
}

TEST(TooLongText, GivesTheFiguresItHasRoundedForReading) {
    // The count is rounded to the nearest thousand, 612,034 to 612,000, and marked "about".
    EXPECT_EQ(too_long_text(ModelRole::Extraction, 612'034, 200'000),
              "this document is too long for the model chosen for tables (about 612,000 tokens; the model takes "
              "200,000)");
    // A count below ten thousand keeps its digits, and with no limit known the bracket ends after
    // the count.
    EXPECT_EQ(too_long_text(ModelRole::Conversation, 9'876, std::nullopt),
              "the documents in scope are too long for the model chosen for chat (about 9,876 tokens)");
    // With the limit alone, the word "tokens" moves to it. The limit is a fixed figure, so
    // 1,048,576 is neither rounded nor marked "about".
    EXPECT_EQ(too_long_text(ModelRole::Drafting, std::nullopt, 1'048'576),
              "the matter's documents are too long for the model chosen for drafting (the model takes 1,048,576 "
              "tokens)");
}

}  // namespace
}  // namespace qlmr::commands
