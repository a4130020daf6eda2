#include "commands/request_budget.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "fake_secret_store.h"
#include "infra/provider/model_windows.h"
#include "support/backend.h"

namespace qlmr::commands {
namespace {

using domain::ModelRole;

[[nodiscard]] std::vector<SizedPart> small_documents(std::size_t count, std::uint64_t tokens) {
    std::vector<SizedPart> parts;
    for (std::size_t i = 0; i < count; ++i) parts.push_back(SizedPart{"Note " + std::to_string(i), tokens});
    return parts;
}

TEST(RequestWindow, OnlyAKnownWindowRefusesAndTheAnswerKeepsItsRoom) {
    struct Case {
        std::string_view name;
        std::uint64_t tokens;
        ModelWindow window;
        bool fits;
    };
    for (const auto& [name, tokens, window, expected] : std::initializer_list<Case>{
             {"no window known", 5'000'000, ModelWindow{}, true},
             {"well inside", 100'000, ModelWindow{200'000}, true},
             {"the answer's room taken", 195'000, ModelWindow{200'000}, false},
             {"beyond", 612'000, ModelWindow{200'000}, false},
             {"a window smaller than the answer", 1, ModelWindow{4'096}, false},
             {"inside by our estimate, beyond as the provider counts", 185'000, ModelWindow{200'000, 1.2}, false},
             {"inside as the provider counts", 150'000, ModelWindow{200'000, 1.2}, true},
         }) {
        EXPECT_EQ(fits(tokens, window), expected) << name;
    }
    // The room left is in our estimate's terms: filling it exactly still fits, one more does not.
    const ModelWindow scaled{200'000, 1.2};
    const std::uint64_t room = room_after(100'000, scaled);
    EXPECT_EQ(room, 59'840U);
    EXPECT_TRUE(fits(100'000 + room, scaled));
    EXPECT_FALSE(fits(100'000 + room + 1, scaled));
}

// A small model states a window smaller than any list gives: every request is judged against
// it, and so is each request of a run already going. The scale is the job's own.
TEST(RequestWindow, AStatedWindowHoldsForEveryRequestAndTheScaleForItsJob) {
    testing::TestBackend backend;
    const RequiredSelection small{"fireworks", "accounts/x/models/small"};
    EXPECT_EQ(model_window(backend.state(), small, ModelRole::Conversation).tokens, std::nullopt);

    backend.state().model_windows->learn(small.provider, small.model, 12'000);
    backend.state().model_windows->learn_count(small.provider, small.model, "extraction", 1'500, 1'000);
    const ModelWindow window = model_window(backend.state(), small, ModelRole::Conversation);
    EXPECT_EQ(window.tokens, 12'000U);
    EXPECT_EQ(window.scale, 1.0);
    EXPECT_FALSE(fits(5'000, window));
    EXPECT_EQ(model_window(backend.state(), small, ModelRole::Extraction).scale, 1.5);
    EXPECT_EQ(window_now(*backend.state().model_windows, small, ModelRole::Extraction, ModelWindow{}).tokens, 12'000U);
    EXPECT_EQ(window_now(*backend.state().model_windows, small, ModelRole::Extraction, ModelWindow{}).scale, 1.5);
    EXPECT_EQ(window_now(*backend.state().model_windows, RequiredSelection{"fireworks", "other"}, ModelRole::Extraction,
                         ModelWindow{200'000})
                  .tokens,
              200'000U);
}

// Where the window is not known, a request above 200,000 tokens (as the provider would count
// it) is asked about first; a known window never asks.
TEST(RequestWindow, ALargeRequestToAModelOfUnknownWindowIsAskedAbout) {
    struct Case {
        std::uint64_t tokens;
        ModelWindow window;
        std::optional<std::string> question;
    };
    for (const auto& [tokens, window, question] : std::initializer_list<Case>{
             {200'000, ModelWindow{}, std::nullopt},
             {1'161'800, ModelWindow{},
              "about 1,162,000 tokens to gpt-5, whose limit this program does not know — send anyway?"},
             {180'000, ModelWindow{std::nullopt, 1.2},
              "about 216,000 tokens to gpt-5, whose limit this program does not know — send anyway?"},
             {5'000'000, ModelWindow{10'000'000}, std::nullopt},
         }) {
        EXPECT_EQ(unknown_window_question(tokens, window, "gpt-5"), question) << tokens;
    }
}

TEST(TooLongRefusal, NamesTheFewestLargestToLeaveOutAtMostFiveAndCountsTheRest) {
    struct Case {
        std::string_view name;
        std::vector<SizedPart> parts;
        ModelWindow window;
        std::string words;
    };
    std::vector<SizedPart> mixed = small_documents(3, 2'000);
    mixed.insert(mixed.begin() + 1, SizedPart{"Book.docx", 150'000});
    std::vector<SizedPart> unreachable = {SizedPart{"Lease.docx", 900}};
    const std::string head =
        "the documents in scope are too long for the model chosen for chat (about 3,000,000 tokens, and 8,192 kept for the "
        "answer; the model takes 200,000) — leave out ";
    for (
        const auto& [name, parts, window, words] : std::initializer_list<Case>{
            {"one large among small ones", mixed, ModelWindow{100'000},
             "the documents in scope are too long for the model chosen for chat (about 156,000 tokens, and 8,192 kept "
             "for the answer; the model takes 100,000) — leave out Book.docx (about 150,000 tokens) in the scope panel to ask about the rest"},
            // 3,000 notes of 1,000 tokens: 2,809 must go for the rest to fit beside the answer's room.
            {"thousands of small ones", small_documents(3'000, 1'000), ModelWindow{200'000},
             head + "Note 0 (about 1,000 tokens), Note 1 (about 1,000 tokens), Note 2 (about 1,000 tokens), Note 3 "
                    "(about 1,000 tokens), Note 4 (about 1,000 tokens) and 2804 more in the scope panel to ask about "
                    "the rest"},
            // The answer's room alone fills the window: no document is to blame.
            {"leaving out cannot help", unreachable, ModelWindow{8'192},
             "the model chosen for chat takes 8,192 tokens, which leaves no room beside the 8,192 kept for its answer "
             "— choose a model with a larger window in Settings → Model access"},
        }) {
        std::uint64_t tokens = 0;
        for (const SizedPart& part : parts) tokens += part.tokens;
        const std::string refusal = too_long_refusal(ModelRole::Conversation, tokens, window, parts,
                                                     "in the scope panel to ask about the rest");
        EXPECT_EQ(refusal, words) << name;
        EXPECT_LT(refusal.size(), 600U) << name;
    }
}

// Where no window was known the request went; the provider's "too long" becomes the same words,
// with its own figures and the parts as it counted them. The window it stated and how far its
// count was over our estimate hold for the next request to that model: one of the same size,
// which our estimate alone would let through, is refused in the same words; a smaller one fits.
TEST(TooLongRefusal, AProvidersTooLongAnswerNamesWhatToLeaveOutAndIsRemembered) {
    infra::provider::ModelWindows windows;
    infra::testing::FakeSecretStore keys;
    const RequiredSelection selection{"openai", "gpt-long"};
    const tavix::protocol::ToolError too_long{
        .kind = tavix::protocol::ToolErrorKind::Other,
        .text =
            "openai: This model's maximum context length is 200000 tokens. However, your messages resulted in "
            "215000 tokens.",
        .failure = tavix::protocol::CallFailure::Refused,
        .status = 400,
        .condition = tavix::protocol::ProviderCondition::TooLong};
    std::vector<SizedPart> parts = small_documents(2, 3'000);
    parts.push_back(SizedPart{"Schedule.pdf", 179'000});
    const std::uint64_t estimated = 185'000;
    const std::string_view where = "in the scope panel to ask about the rest";
    const std::string words =
        "the documents in scope are too long for the model chosen for chat (about 215,000 tokens; the model takes "
        "200,000) — leave out Schedule.pdf (about 208,000 tokens) in the scope panel to ask about the rest";
    ASSERT_TRUE(fits(estimated, ModelWindow{200'000}));

    EXPECT_EQ(provider_too_long_words(windows, selection, ModelRole::Conversation, too_long, estimated, parts, where),
              words);
    EXPECT_EQ(windows.window(keys, "openai", "gpt-long"), 200'000U);
    const ModelWindow window = window_now(windows, selection, ModelRole::Conversation, ModelWindow{});
    EXPECT_FALSE(fits(estimated, window));
    // Refused before sending, the words say what is kept for the answer.
    const std::string kept = "(about 215,000 tokens, and 8,192 kept for the answer; the model takes 200,000)";
    EXPECT_EQ(too_long_refusal(ModelRole::Conversation, estimated, window, parts, where),
              std::string(words).replace(words.find("(about"), words.find(')') - words.find("(about") + 1, kept));
    EXPECT_TRUE(fits(150'000, window));

    tavix::protocol::ToolError busy = too_long;
    busy.condition = tavix::protocol::ProviderCondition::Busy;
    EXPECT_FALSE(provider_too_long_words(windows, selection, ModelRole::Conversation, busy, estimated, parts, "x"));
}

// A table's row carries one document: the words say how far over it is, the answer's room kept,
// whether the window was known before sending or stated by the provider; a provider's answer
// without figures says only that it is too long and teaches no window.
TEST(TooLongRefusal, ARequestOfOneDocumentSaysHowFarOverOnceTheAnswerHasItsRoom) {
    const std::string head = "this document is too long for the model chosen for tables ";
    struct Case {
        std::string_view name;
        std::uint64_t tokens;
        ModelWindow window;
        std::string words;
    };
    for (const auto& [name, tokens, window, words] : std::initializer_list<Case>{
             {"beyond the window", 39'500, ModelWindow{32'768},
              head +
                  "(about 40,000 tokens, and 8,192 kept for the answer; the model takes 32,768) — about 15,000 tokens "
                  "more than the model can read "
                  "beside its answer"},
             {"inside the window but not beside the answer", 30'000, ModelWindow{32'768},
              head +
                  "(about 30,000 tokens, and 8,192 kept for the answer; the model takes 32,768) — about 5,424 tokens "
                  "more than the model can read "
                  "beside its answer"},
             // No document is to blame where the answer's room alone fills the window.
             {"a window the answer's room alone fills", 144, ModelWindow{3'000},
              "the model chosen for tables takes 3,000 tokens, which leaves no room beside the 8,192 kept for its "
              "answer — choose a model with a larger window in Settings → Model access"},
         }) {
        EXPECT_EQ(too_long_refusal(ModelRole::Extraction, tokens, window), words) << name;
    }

    infra::provider::ModelWindows windows;
    const RequiredSelection selection{"gemini", "gemini-small"};
    tavix::protocol::ToolError too_long{
        .kind = tavix::protocol::ToolErrorKind::Other,
        .text = "gemini: The input token count (40321) exceeds the maximum number of tokens allowed (32768).",
        .failure = tavix::protocol::CallFailure::Refused,
        .status = 400,
        .condition = tavix::protocol::ProviderCondition::TooLong};
    EXPECT_EQ(provider_too_long_words(windows, selection, ModelRole::Extraction, too_long, 39'500),
              head +
                  "(about 40,000 tokens; the model takes 32,768) — about 16,000 tokens more than the model can "
                  "read beside its answer");
    EXPECT_EQ(windows.stated("gemini", "gemini-small"), 32'768U);

    const RequiredSelection other{"gemini", "gemini-other"};
    too_long.text = "gemini: The input token count exceeds the maximum number of tokens allowed.";
    EXPECT_EQ(provider_too_long_words(windows, other, ModelRole::Extraction, too_long, 39'500),
              "this document is too long for the model chosen for tables");
    EXPECT_FALSE(windows.stated("gemini", "gemini-other"));
    EXPECT_EQ(windows.estimate_scale("gemini", "gemini-other", "extraction"), 1.0);
}

}  // namespace
}  // namespace qlmr::commands
