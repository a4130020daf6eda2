// A provider key, its model list and a routing proposal through the headless driver, against a
// fake provider on the loopback and a secret store of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "headless_process.h"
#include "secret_service_testing/session.h"
#include "support/scoped_env.h"
#include "test_support/scratch_dir.h"
#include "tavix_llm_testing/fake_provider.h"

namespace {

using qlmr::testing::HeadlessProcess;
using qlmr::testing::Reply;
using qlmr::testing::ScopedEnv;
using tavix::llm::testing::BaseUrlOverride;
using tavix::llm::testing::FakeProvider;
using test_support::ScratchDir;

namespace fs = std::filesystem;

std::string answer_text(const Reply& reply) { return reply.ok ? "ok: " + reply.json : "error: " + reply.error; }

// The text of every log file the driver wrote.
std::string logs_text(const fs::path& data_dir) {
    std::string all;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(data_dir / "logs", error)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
}

constexpr std::string_view models_json = R"({"data":[{"id":"gpt-a"},{"id":"text-embedding-3"},{"id":"gpt-b"}]})";

TEST(HeadlessProviders, AKeyIsCheckedStoredUsedForModelsAndRoutingAndDeleted) {
    ScopedEnv env;
    auto session = secret_service_testing::SecretServiceSession::start();
    ASSERT_TRUE(session) << session.error();
    FakeProvider fake;
    BaseUrlOverride base("openai", fake.base_url() + "/v1");
    const std::string refused = "sk-refused-0123456789abcdef";
    const std::string good = "sk-accepted-0123456789abcdef";
    fake.script("GET", "/v1/models",
                {FakeProvider::json(401, R"({"error":{"message":"Incorrect API key provided"}})"),
                 FakeProvider::json(200, std::string(models_json))});
    fake.script(
        "POST", "/v1/chat/completions",
        {FakeProvider::sse({
            R"({"choices":[{"index":0,"delta":{"content":"conversation\tgpt-a\tFast enough.\nread"}}]})",
            R"({"choices":[{"index":0,"delta":{"content":"ing\tgpt-b\tSees pages.\nextraction\tgpt-z\tx\n"}}]})",
            R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})",
            "[DONE]",
        })});
    ScratchDir dir;
    const std::string not_set = R"({"provider":"openai","status":{"status":"notSet"}})";
    const std::string in_keychain = R"({"provider":"openai","status":{"status":"set","source":"keychain"}})";
    {
        HeadlessProcess app(dir.path());
        const Reply refusal = app.call("set_provider_key", R"({"provider":"openai","key":")" + refused + "\"}");
        ASSERT_FALSE(refusal.ok);
        EXPECT_EQ(refusal.error, "OpenAI did not accept this key");
        const Reply states = app.call("list_provider_key_states");
        EXPECT_NE(states.json.find(not_set), std::string::npos) << answer_text(states);

        EXPECT_EQ(answer_text(app.call("set_provider_key", R"({"provider":"openai","key":")" + good + "\"}")),
                  "ok: null");
        EXPECT_EQ(answer_text(app.call("get_deployment_settings")),
                  R"(ok: {"modelTier":"desktopByok","providerSelection":{"provider":"openai","model":""},)"
                  R"("roleSelections":[],"corpusMode":"none"})");
        EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
    }
    // The two checks; a saved key's list may be read beside them, in the background.
    const auto lists_with_good_key = [&](std::size_t from, std::size_t to) {
        const auto requests = fake.requests();
        for (std::size_t i = from; i < to; ++i) {
            EXPECT_EQ(requests[i].method, "GET") << i;
            EXPECT_EQ(requests[i].path, "/v1/models") << i;
            EXPECT_EQ(requests[i].header("Authorization"), "Bearer " + good) << i;
        }
    };
    const std::size_t first = fake.requests().size();
    ASSERT_GE(first, 2u);
    EXPECT_EQ(fake.requests()[0].header("Authorization"), "Bearer " + refused);
    EXPECT_EQ(fake.requests()[1].header("Authorization"), "Bearer " + good);
    lists_with_good_key(2, first);

    // After a restart the key comes from the store.
    HeadlessProcess app(dir.path());
    const Reply states = app.call("list_provider_key_states");
    EXPECT_NE(states.json.find(in_keychain), std::string::npos) << answer_text(states);
    EXPECT_EQ(answer_text(app.call("list_provider_models", R"({"provider":"openai"})")),
              R"(ok: [{"id":"gpt-a","embedding":false},{"id":"gpt-b","embedding":false}])");
    EXPECT_EQ(
        answer_text(app.call("propose_routing", R"({"provider":"openai","model":"gpt-router","intent":"budget"})")),
        R"(ok: [{"role":"conversation","model":"gpt-a","reason":"Fast enough."},)"
        R"({"role":"reading","model":"gpt-b","reason":"Sees pages."}])");
    const auto requests = fake.requests();
    // The lists (at launch, for the models and for the proposal), then the proposal's call.
    ASSERT_GE(requests.size(), first + 2);
    lists_with_good_key(first, requests.size() - 1);
    const auto& call = requests.back();
    EXPECT_EQ(call.path, "/v1/chat/completions");
    EXPECT_EQ(call.header("Authorization"), "Bearer " + good);
    EXPECT_NE(call.body.find(R"("model":"gpt-router")"), std::string::npos) << call.body;
    EXPECT_NE(call.body.find("MODEL_ROUTING_REQUEST"), std::string::npos) << call.body;
    EXPECT_NE(call.body.find(R"(MODEL\tgpt-b\t-\ttext\t-)"), std::string::npos) << call.body;
    EXPECT_EQ(call.body.find("text-embedding-3"), std::string::npos) << call.body;

    EXPECT_EQ(answer_text(app.call("delete_provider_key", R"({"provider":"openai"})")), "ok: null");
    const Reply after = app.call("list_provider_key_states");
    EXPECT_NE(after.json.find(not_set), std::string::npos) << answer_text(after);
    EXPECT_EQ(app.wait_exit(), 0);

    // Neither key reached the driver's output or its log files.
    const std::string written = app.stderr_text() + logs_text(dir.path());
    EXPECT_NE(logs_text(dir.path()).find("Incorrect API key provided"), std::string::npos)
        << "the provider's own words are kept in the log";
    EXPECT_EQ(written.find(refused), std::string::npos);
    EXPECT_EQ(written.find(good), std::string::npos);
}

// The live lists: Gemini's entries name "generateContent" (never "streamGenerateContent") and
// come in pages behind "nextPageToken"; Anthropic's behind "has_more" and "last_id".
// A key in the environment that the provider refuses: the model list says so, in plain words
// naming the provider, and the provider's own words go to the log alone; any other failure still
// offers the default model.
TEST(HeadlessProviders, AModelListWithARefusedKeySaysSo) {
    FakeProvider fake;
    fake.script("GET", "/v1/models",
                {FakeProvider::json(401, R"({"error":{"message":"Incorrect API key provided: sk-env-...4567"}})"),
                 FakeProvider::json(503, R"({"error":{"message":"Service unavailable"}})")});
    fake.script("GET", "/v1beta/models",
                {FakeProvider::json(403, R"({"error":{"code":403,"message":"Method doesn't allow unregistered )"
                                         R"(callers","status":"PERMISSION_DENIED"}})")});
    ScratchDir dir;
    {
        HeadlessProcess app(
            dir.path(), {"TAVIX_OPENAI_BASE_URL=" + fake.base_url() + "/v1", "OPENAI_API_KEY=sk-env-key-01234567",
                         "TAVIX_GEMINI_BASE_URL=" + fake.base_url() + "/v1beta", "GEMINI_API_KEY=g-env-key-01234567"});
        EXPECT_EQ(answer_text(app.call("list_provider_models", R"({"provider":"openai"})")),
                  "error: OpenAI did not accept this key \u2014 check it in Settings");
        EXPECT_EQ(answer_text(app.call("list_provider_models", R"({"provider":"gemini"})")),
                  "error: Google Gemini did not accept this key \u2014 check it in Settings");
        EXPECT_EQ(answer_text(app.call("list_provider_models", R"({"provider":"openai"})")),
                  R"(ok: [{"id":"gpt-5-chat-latest"}])");
        EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
    }
    const std::string logs = logs_text(dir.path());
    EXPECT_NE(logs.find("a provider key was not accepted"), std::string::npos) << logs;
    EXPECT_NE(logs.find("Incorrect API key provided"), std::string::npos) << logs;
    EXPECT_NE(logs.find("unregistered callers"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("sk-env-key-01234567"), std::string::npos) << logs;
}

TEST(HeadlessProviders, TheGeminiAndAnthropicListsAreReadToTheirLastPage) {
    ScopedEnv env;
    FakeProvider fake;
    fake.script("GET", "/v1beta/models",
                {FakeProvider::json(200, R"({"models": [
                     {"name": "models/gemini-2.5-pro", "version": "2.5", "displayName": "Gemini 2.5 Pro",
                      "inputTokenLimit": 1048576, "outputTokenLimit": 65536,
                      "supportedGenerationMethods": ["generateContent", "countTokens", "createCachedContent"]},
                     {"name": "models/gemini-embedding-001", "displayName": "Gemini Embedding 001",
                      "supportedGenerationMethods": ["embedContent", "countTextTokens", "countTokens"]}],
                     "nextPageToken": "Chdtb2RlbHMvZ2VtaW5pLTIuNS1wcm8="})"),
                 FakeProvider::json(200, R"({"models": [
                     {"name": "models/gemini-flash-latest", "displayName": "Gemini Flash Latest",
                      "inputTokenLimit": 1048576, "supportedGenerationMethods": ["generateContent", "countTokens"]}]})")});
    fake.script("GET", "/v1/models",
                {FakeProvider::json(200, R"({"data": [{"type": "model", "id": "claude-opus-4-1",
                     "display_name": "Claude Opus 4.1", "created_at": "2025-08-05T00:00:00Z"}],
                     "has_more": true, "first_id": "claude-opus-4-1", "last_id": "claude-opus-4-1"})"),
                 FakeProvider::json(200, R"({"data": [{"type": "model", "id": "claude-sonnet-4-5",
                     "display_name": "Claude Sonnet 4.5", "created_at": "2025-09-29T00:00:00Z"}],
                     "has_more": false, "first_id": "claude-sonnet-4-5", "last_id": "claude-sonnet-4-5"})")});
    ScratchDir dir;
    HeadlessProcess app(dir.path(),
                        {"TAVIX_GEMINI_BASE_URL=" + fake.base_url() + "/v1beta", "GEMINI_API_KEY=g-test",
                         "TAVIX_ANTHROPIC_BASE_URL=" + fake.base_url() + "/v1", "ANTHROPIC_API_KEY=sk-ant-test"});
    EXPECT_EQ(answer_text(app.call("list_provider_models", R"({"provider":"gemini"})")),
              R"(ok: [{"id":"gemini-2.5-pro","displayName":"Gemini 2.5 Pro","contextWindow":1048576,)"
              R"("embedding":false},{"id":"gemini-flash-latest","displayName":"Gemini Flash Latest",)"
              R"("contextWindow":1048576,"embedding":false}])");
    EXPECT_EQ(answer_text(app.call("list_provider_models", R"({"provider":"anthropic"})")),
              R"(ok: [{"id":"claude-opus-4-1","displayName":"Claude Opus 4.1","embedding":false},)"
              R"({"id":"claude-sonnet-4-5","displayName":"Claude Sonnet 4.5","embedding":false}])");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].query, "pageSize=1000");
    EXPECT_EQ(requests[1].query, "pageSize=1000&pageToken=Chdtb2RlbHMvZ2VtaW5pLTIuNS1wcm8%3D");
    EXPECT_EQ(requests[2].query, "limit=1000");
    EXPECT_EQ(requests[3].query, "limit=1000&after_id=claude-opus-4-1");
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

}  // namespace
