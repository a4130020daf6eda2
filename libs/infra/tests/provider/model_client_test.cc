/*
 * Checks how build_model_client turns a provider id, an optional model and a key into a ready
 * client. The key comes from a fake store or from the environment, the address from the registry
 * or from an override, and the result is read back field by field or used for one real request to
 * a local fake provider. KeyVariables clears the key variables first, so keys set on the
 * developer's machine cannot change the outcome.
 */
#include "infra/provider/model_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_secret_store.h"
#include "key_variables.h"
#include "tavix-llm/anthropic.h"
#include "tavix-llm/gemini.h"
#include "tavix-llm/openai.h"
#include "tavix_llm_testing/fake_provider.h"
#include "tavix_llm_testing/recording_sink.h"

namespace infra::provider {
namespace {

namespace tl = tavix::llm;
using tl::testing::BaseUrlOverride;
using tl::testing::FakeProvider;

// What every client type holds, read off whichever type the registry built.
struct Built {
    // For Fireworks this is "fireworks", although the client is of the OpenAI type, so the name
    // tells the two apart where the type cannot.
    std::string name;
    std::string key;
    std::string model;
    std::string base_url;
    std::uint32_t max_tokens = 0;
    std::optional<bool> prompt_caching;  // Anthropic's alone
};

// Tries the concrete types in turn; a pointer cast gives null when the type does not match. The
// last cast is to a reference and throws std::bad_cast for any other type, so an unexpected client
// fails the test instead of being misread.
Built read_back(const tl::ModelClient& client) {
    if (const auto* a = dynamic_cast<const tl::AnthropicClient*>(&client)) {
        return {a->provider_name(), a->api_key, a->model, a->base_url, a->max_tokens, a->prompt_caching};
    }
    if (const auto* g = dynamic_cast<const tl::GeminiClient*>(&client)) {
        return {g->provider_name(), g->api_key, g->model, g->base_url, g->max_tokens, std::nullopt};
    }
    const auto& o = dynamic_cast<const tl::OpenAiClient&>(client);
    return {o.provider_name(), o.api_key, o.model, o.base_url, o.max_tokens, std::nullopt};
}

struct ClientCase {
    std::string_view provider;
    // No value means the caller named no model and the provider's default is expected; a given one
    // must reach the client unchanged.
    std::optional<std::string_view> model;
    std::optional<std::string> base_override;
    Built expected;
};

TEST(BuildModelClient, EachProviderGetsItsClientFilledIn) {
    // Anthropic without a model gets claude-opus-4-8, and "not-in-any-list" passes through, so the
    // name is not checked against a list. The Fireworks override ends in "/" and is expected
    // without it.
    const std::vector<ClientCase> cases = {
        {"anthropic",
         std::nullopt,
         std::nullopt,
         {"anthropic", "k-anthropic", "claude-opus-4-8", "https://api.anthropic.com/v1", 8192, true}},
        {"gemini",
         "gemini-2.5-pro",
         std::nullopt,
         {"gemini", "k-gemini", "gemini-2.5-pro", "https://generativelanguage.googleapis.com/v1beta", 8192,
          std::nullopt}},
        {"openai", "", std::nullopt, {"openai", "k-openai", "", "https://api.openai.com/v1", 8192, std::nullopt}},
        {"fireworks",
         "not-in-any-list",
         "http://127.0.0.1:9/inference/v1/",
         {"fireworks", "k-fireworks", "not-in-any-list", "http://127.0.0.1:9/inference/v1", 8192, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        // Made anew for each case, so the variables are cleared while the client is built and put
        // back at the end of the round.
        KeyVariables env;
        // Optional because most cases use the registry's address. It is declared outside the if so
        // that the override is still in force when the client is built.
        std::optional<BaseUrlOverride> base;
        if (c.base_override) base.emplace(c.provider, *c.base_override);
        infra::testing::FakeSecretStore store;
        // The key is made from the provider's name, such as "k-gemini", so a key read from the
        // wrong account would show up in the comparison.
        store.entries[std::string(c.provider)] = "k-" + std::string(c.provider);
        auto client = build_model_client(store, c.provider, c.model);
        ASSERT_TRUE(client) << message(client.error());
        const Built built = read_back(**client);
        EXPECT_EQ(built.name, c.expected.name);
        EXPECT_EQ(built.key, c.expected.key);
        EXPECT_EQ(built.model, c.expected.model);
        EXPECT_EQ(built.base_url, c.expected.base_url);
        EXPECT_EQ(built.max_tokens, c.expected.max_tokens);
        EXPECT_EQ(built.prompt_caching, c.expected.prompt_caching);
    }
}

TEST(BuildModelClient, NoClientWithoutAKnownProviderAndAKey) {
    KeyVariables env;
    // A variable holding only blanks counts as no key; the error then names the provider and the
    // variable to set.
    env.set({{"OPENAI_API_KEY", "  "}});
    infra::testing::FakeSecretStore store;
    auto missing = build_model_client(store, "openai", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ProviderError(MissingKey{"openai", "OPENAI_API_KEY"}));
    // Provider ids are matched exactly, so the capital letter makes this one unknown.
    auto unknown = build_model_client(store, "Gemini", "m");
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(std::holds_alternative<UnknownProvider>(unknown.error()));
    // Only the first call read the store: an unknown provider is turned down before any key is
    // looked up.
    EXPECT_EQ(store.asked, std::vector<std::string>{"openai"});
}

TEST(BuildModelClient, TheBuiltClientCallsTheOverriddenAddressWithTheEnvironmentKey) {
    KeyVariables env;
    env.set({{"FIREWORKS_API_KEY", "fw-env"}});
    FakeProvider fake;
    fake.script("POST", "/inference/v1/chat/completions",
                {FakeProvider::sse(
                    {R"({"choices":[{"index":0,"delta":{"content":"hi"},"finish_reason":"stop"}]})", "[DONE]"})});
    // The override replaces the base address only; the client adds "/chat/completions", which
    // gives the path scripted above.
    BaseUrlOverride base("fireworks", fake.base_url() + "/inference/v1");
    infra::testing::FakeSecretStore store;
    auto client = build_model_client(store, "fireworks", std::nullopt);
    ASSERT_TRUE(client);
    tl::ModelRequest request;
    request.messages.push_back(tl::RequestMessage{tl::MessageRole::User, {tl::text_part("hello")}});
    auto sink = std::make_shared<tl::testing::RecordingSink>();
    auto streamed = (*client)->start_stream(request, {}, sink);
    ASSERT_TRUE(streamed) << message(streamed.error());
    // The request is looked at without waiting for the stream to end: once start_stream has
    // succeeded, the fake has received it.
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer fw-env");
    // No model was given, so the body must name the provider's default. The quotes are part of the
    // search, so a longer id that only contains this text would not match.
    EXPECT_NE(requests[0].body.find("\"accounts/fireworks/models/kimi-k3\""), std::string::npos);
}

}  // namespace
}  // namespace infra::provider
