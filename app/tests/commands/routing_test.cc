#include <gtest/gtest.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/selection.h"
#include "infra/provider/registry.h"
#include "tavix-llm/anthropic.h"
#include "tavix-llm/client.h"
#include "tavix_llm_testing/fake_model_client.h"
#include "tavix_llm_testing/fake_provider.h"

namespace qlmr::commands {
namespace {

using domain::ModelRole;
using infra::provider::ModelInfo;

ModelInfo model(std::string id, std::optional<bool> images = {}, std::optional<bool> embedding = {},
                std::optional<std::string> name = {}, std::optional<std::uint32_t> context = {}) {
    return ModelInfo{std::move(id), std::move(name), images, std::nullopt, context, embedding};
}

// Answers every call with the one reply (or its failure).
tavix::llm::testing::FakeModelClient replying(std::expected<std::string, tavix::llm::ToolError> reply) {
    return tavix::llm::testing::FakeModelClient([reply](const tavix::llm::ModelRequest&) { return reply; }, true);
}

TEST(RoutingPrompt, EveryJobListsItsCandidatesUnderThePreference) {
    const std::vector<ModelInfo> models = {
        model("gpt-x", true, false, "GPT X", 128000),
        model("embed-1", {}, true),
        model("text-only", false),
        model("plain"),
    };
    const std::string expected =
        "MODEL_ROUTING_REQUEST\n"
        "You are configuring Quillmere, a local-first desktop application that helps lawyers read, compare and draft "
        "legal documents. It calls a language model for four separate jobs, and each job can use a different model.\n"
        "\n"
        "Choose one model for each job from the candidates listed under it. Reply with exactly one line per job, "
        "formatted as `{job}\\t{model_id}\\t{one short sentence of why}` — the job name, a tab, the model id exactly "
        "as given, a tab, then the reason. No other text.\n"
        "\n"
        "Prefer the cheapest model that can still do each job correctly. Never choose a model that cannot do the job "
        "at all.\n"
        "\n"
        "JOB\tconversation\n"
        "Answering a lawyer's questions about documents in one matter. Interactive and streamed — the lawyer watches "
        "tokens arrive, so latency is felt directly.\n"
        "MODEL\tgpt-x\tGPT X\timages\t128000\n"
        "MODEL\ttext-only\t-\ttext\t-\n"
        "MODEL\tplain\t-\ttext\t-\n"
        "\n"
        "JOB\textraction\n"
        "Filling a comparison grid: ONE call per document, every column answered at once, across a whole data room. "
        "The highest-volume call the product makes, and the one where latency is most visible.\n"
        "MODEL\tgpt-x\tGPT X\timages\t128000\n"
        "MODEL\ttext-only\t-\ttext\t-\n"
        "MODEL\tplain\t-\ttext\t-\n"
        "\n"
        "JOB\tdrafting\n"
        "Writing sections of a legal document. The output is edited by a lawyer and may reach a counterparty, so "
        "quality dominates. Fans out per section.\n"
        "MODEL\tgpt-x\tGPT X\timages\t128000\n"
        "MODEL\ttext-only\t-\ttext\t-\n"
        "MODEL\tplain\t-\ttext\t-\n"
        "\n"
        "JOB\treading\n"
        "Turning scanned pages into text. Sends page IMAGES, so the model must accept image input.\n"
        "MODEL\tgpt-x\tGPT X\timages\t128000\n"
        "MODEL\tplain\t-\ttext\t-\n"
        "\n";
    EXPECT_EQ(routing_prompt(RoutingIntent::Budget, models), expected);

    const std::string none = routing_prompt(RoutingIntent::Powerful, {});
    EXPECT_NE(none.find("\n\nPrefer the strongest model for every job. Cost is not a concern; quality and reasoning "
                        "depth are.\n\nJOB\tconversation\n"),
              std::string::npos);
    EXPECT_EQ(none.find("MODEL\t"), std::string::npos);
    EXPECT_TRUE(none.ends_with("must accept image input.\n\n"));
    EXPECT_NE(routing_prompt(RoutingIntent::Balanced, {})
                  .find("\nBalance quality against cost and latency. Prefer a fast model where the work is "
                        "high-volume or interactive, and a strong one where the output is filed or sent.\n"),
              std::string::npos);
}

TEST(RoutingReply, OnlyLinesNamingAJobAndOneOfItsCandidatesBecomeRoutes) {
    const std::vector<ModelInfo> models = {model("gpt-x"), model("no-eyes", false), model("eyes", true),
                                           model("embed-1", {}, true)};
    struct Case {
        std::string_view name;
        std::string_view reply;
        std::vector<ProposedRoute> expected;
    };
    const std::vector<Case> cases = {
        {"fields are trimmed",
         "conversation\tgpt-x\t Fast enough. \n",
         {{ModelRole::Conversation, "gpt-x", "Fast enough."}}},
        {"reading skips a model without image input",
         "reading\tno-eyes\tcheap\nreading\teyes\tsees\n",
         {{ModelRole::Reading, "eyes", "sees"}}},
        {"the first acceptable line of a job wins",
         "drafting\tgpt-x\tfirst\ndrafting\teyes\tsecond",
         {{ModelRole::Drafting, "gpt-x", "first"}}},
        {"a job in another case, a line without a tab, an embedding model and an unknown id are skipped",
         "Conversation\tgpt-x\tx\nconversation gpt-x\nextraction\tembed-1\tx\nextraction\tgpt-y\tx\n",
         {}},
        {"no reason gives the empty text, extra fields are ignored, CRLF is taken",
         "extraction\tgpt-x\r\ndrafting\teyes\tgood\textra\r\n",
         {{ModelRole::Extraction, "gpt-x", ""}, {ModelRole::Drafting, "eyes", "good"}}},
        {"the reply's order is kept",
         "reading\teyes\tr\nconversation\tgpt-x\tc\n",
         {{ModelRole::Reading, "eyes", "r"}, {ModelRole::Conversation, "gpt-x", "c"}}},
        {"analysis is no job here", "analysis\tgpt-x\tx\n", {}},
        {"chatter around the lines",
         "Sure! Here you go:\n\nconversation\tgpt-x\tok\nThanks.",
         {{ModelRole::Conversation, "gpt-x", "ok"}}},
        {"an empty reply", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_routing_reply(c.reply, models), c.expected);
    }
    EXPECT_TRUE(parse_routing_reply("conversation\tgpt-x\tok\n", {}).empty());
}

TEST(ProposeRoutes, SendsOneUserMessageAndParsesTheWholeReply) {
    const std::vector<ModelInfo> models = {model("gpt-x"), model("eyes", true)};
    auto client = replying(std::string("conversation\tgpt-x\tquick\nreading\teyes\tsees pages\n"));
    auto routes = propose_routes(client, RoutingIntent::Balanced, models);
    ASSERT_TRUE(routes) << routes.error();
    EXPECT_EQ(*routes, (std::vector<ProposedRoute>{{ModelRole::Conversation, "gpt-x", "quick"},
                                                   {ModelRole::Reading, "eyes", "sees pages"}}));
    const auto requests = client.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(client.tools_offered(), std::vector<std::size_t>{0});
    EXPECT_EQ(requests[0].label, "model-routing");
    ASSERT_EQ(requests[0].messages.size(), 1u);
    EXPECT_EQ(requests[0].messages[0].role, tavix::llm::MessageRole::User);
    EXPECT_EQ(
        requests[0].messages[0].parts,
        std::vector<tavix::llm::MessagePart>{tavix::llm::text_part(routing_prompt(RoutingIntent::Balanced, models))});

    auto failing = replying(std::unexpected(tavix::llm::ToolError{tavix::llm::ToolErrorKind::Timeout, "no reply"}));
    auto failed = propose_routes(failing, RoutingIntent::Balanced, models);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "timeout: no reply");
}

// The proposal read from Anthropic's own stream: the stop reason in message_delta, then
// message_stop as the body's last line, with no line feed after it.
TEST(ProposeRoutes, ReadsTheReplyAsAnthropicsServersEndIt) {
    using tavix::llm::testing::FakeProvider;
    const std::vector<ModelInfo> models = {model("claude-fast"), model("claude-eyes", true)};
    const std::string delta = R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)";
    const std::string body =
        "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"role\":"
        "\"assistant\",\"content\":[],\"usage\":{\"input_tokens\":300,\"output_tokens\":1}}}\n\n"
        "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":"
        "{\"type\":\"text\",\"text\":\"\"}}\n\n"
        "event: ping\ndata: {\"type\": \"ping\"}\n\n"
        "event: content_block_delta\ndata: " +
        delta + R"j("conversation\tclaude-fast\tQuick.\nreading\tclaude-"}})j" +
        "\n\n"
        "event: content_block_delta\ndata: " +
        delta + R"("eyes\tSees pages.\n"}})" +
        "\n\n"
        "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
        "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\","
        "\"stop_sequence\":null},\"usage\":{\"output_tokens\":20}}\n\n"
        "event: message_stop\ndata: {\"type\":\"message_stop\"}";
    FakeProvider fake;
    fake.script("POST", "/v1/messages", {FakeProvider::raw(200, "text/event-stream", body)});
    const tavix::llm::AnthropicClient client("sk-ant-test", "claude-router", fake.base_url() + "/v1",
                                             tavix::llm::build_http_settings(), 8192, true);
    auto routes = propose_routes(client, RoutingIntent::Balanced, models);
    ASSERT_TRUE(routes) << routes.error();
    EXPECT_EQ(*routes, (std::vector<ProposedRoute>{{ModelRole::Conversation, "claude-fast", "Quick."},
                                                   {ModelRole::Reading, "claude-eyes", "Sees pages."}}));
}

}  // namespace
}  // namespace qlmr::commands
