/*
 * Tests two uses of the providers' model list endpoint: fetching the list to offer models, and
 * verifying a candidate key. Each test scripts a local fake provider, points the provider's base
 * address at it with an override and compares the result, the message and often the request that
 * arrived. The two uses judge the same answers differently: a rate limit still gives
 * fetch_provider_models the default model, while ProviderKeyVerifier reports a failure. Fetching
 * takes its key from the store or the environment, whereas the verifier is handed the key
 * directly.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_secret_store.h"
#include "key_variables.h"
#include "infra/provider/registry.h"
#include "tavix-llm/models.h"
#include "infra/verifier/provider_key_verifier.h"
#include "tavix_llm_testing/fake_provider.h"

namespace infra::provider {
namespace {

using tavix::llm::testing::BaseUrlOverride;
using tavix::llm::testing::FakeProvider;
using tavix::llm::testing::ScriptedResponse;

// Nothing listens there: connecting fails at once.
constexpr const char* closed_address = "http://127.0.0.1:1";

// The path serves twice: in full for the scripted answer and, without its last part, for the base
// address.
struct ListCase {
    std::string_view name;
    std::string_view provider;
    std::string_view path;  // of the model list on the fake
    ScriptedResponse answer;
    std::vector<ModelInfo> expected;
};

// A rate limit, a server failure and an empty list all end in success with one entry, the default
// model, of which only the id is known. A list with entries is returned as it came.
TEST(FetchProviderModels, TheProvidersListOrElseItsDefaultModelAlone) {
    // In the last case "b" stands before "a" to show that nothing is sorted. Fields the provider
    // left out stay unset, and the kind EMBEDDING_MODEL becomes the embedding flag.
    const std::vector<ListCase> cases = {
        {"a rate limit",
         "openai",
         "/v1/models",
         FakeProvider::json(429, R"({"error":{"message":"Rate limit reached"}})"),
         {{.id = "gpt-5-chat-latest"}}},
        {"an empty list",
         "anthropic",
         "/v1/models",
         FakeProvider::json(200, R"({"data":[]})"),
         {{.id = "claude-opus-4-8"}}},
        {"a server failure", "gemini", "/v1beta/models", FakeProvider::status(503), {{.id = "gemini-flash-latest"}}},
        {"the list, in the provider's order, field by field",
         "fireworks",
         "/inference/v1/models",
         FakeProvider::json(200, R"({"data":[
             {"id":"accounts/f/models/b","context_length":131072,"supports_tools":true,"supports_image_input":false},
             {"id":"accounts/f/models/a","kind":"EMBEDDING_MODEL"}]})"),
         {{.id = "accounts/f/models/b",
           .supports_image_input = false,
           .supports_tools = true,
           .context_window = 131072,
           .embedding = false},
          {.id = "accounts/f/models/a", .embedding = true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyVariables env;
        FakeProvider fake;
        // The base address is this path up to its last "/": "/inference/v1/models" gives
        // "/inference/v1". The code under test has to add "/models" itself to meet the script.
        fake.script("GET", std::string(c.path), {c.answer});
        // A trailing "/" on the override is dropped, as for the model client.
        BaseUrlOverride base(c.provider, fake.base_url() + std::string(c.path.substr(0, c.path.rfind('/'))) + "/");
        infra::testing::FakeSecretStore store;
        store.entries[std::string(c.provider)] = "sk-stored";

        auto models = fetch_provider_models(store, c.provider);
        ASSERT_TRUE(models) << message(models.error());
        // Whole entries are compared, so a field filled in without being in the answer fails the
        // test too.
        EXPECT_EQ(*models, c.expected);
        const auto requests = fake.requests();
        ASSERT_EQ(requests.size(), 1u) << "one request, no retries";
        EXPECT_EQ(requests[0].path, c.path);
    }
}

// A key the provider refuses would fail every call: the list says so instead of offering the
// default model, and keeps the provider's own words (without the key) for the log.
TEST(FetchProviderModels, ARefusedKeyFailsTheListInPlainWords) {
    // The words are the message shown to the user; the detail is what the error keeps for the log.
    struct Case {
        std::string_view provider;
        std::string_view path;
        ScriptedResponse answer;
        std::string words;
        std::string detail;
    };
    // A 401, a 403 and a 400 with the reason API_KEY_INVALID all count as a refused key. If the
    // provider repeats the key in its message, the detail shows "[key withheld]" in its place; if
    // it sends no message, the detail is the status, as in "HTTP 401".
    const std::vector<Case> cases{
        {"openai", "/v1/models",
         FakeProvider::json(401, R"({"error":{"message":"Incorrect API key provided: sk-stored-key-123"}})"),
         "OpenAI did not accept this key \u2014 check it in Settings",
         "openai: Incorrect API key provided: [key withheld]"},
        {"gemini", "/v1beta/models",
         FakeProvider::json(403,
                            R"({"error":{"code":403,"message":"Permission denied","status":"PERMISSION_DENIED"}})"),
         "Google Gemini did not accept this key \u2014 check it in Settings", "gemini: Permission denied"},
        {"anthropic", "/v1/models", FakeProvider::status(401),
         "Anthropic did not accept this key \u2014 check it in Settings", "anthropic: HTTP 401"},
        // Gemini says a bad key with a 400 that names it.
        {"gemini", "/v1beta/models",
         FakeProvider::json(400, R"({"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT",)"
                                 R"("details":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo",)"
                                 R"("reason":"API_KEY_INVALID"}]}})"),
         "Google Gemini did not accept this key \u2014 check it in Settings", "gemini: API key not valid."},
    };
    for (const auto& c : cases) {
        KeyVariables env;
        FakeProvider fake;
        fake.script("GET", std::string(c.path), {c.answer});
        BaseUrlOverride base(c.provider, fake.base_url() + std::string(c.path.substr(0, c.path.rfind('/'))));
        infra::testing::FakeSecretStore store;
        // Must stay the same as the key quoted in the first case's answer, or that case would no
        // longer show the key being withheld.
        store.entries[std::string(c.provider)] = "sk-stored-key-123";
        auto models = fetch_provider_models(store, c.provider);
        ASSERT_FALSE(models) << c.provider;
        EXPECT_EQ(message(models.error()), c.words);
        // Gives null for any other kind of error; the fatal check that follows guards the use of
        // the pointer.
        const auto* refused = std::get_if<KeyRefused>(&models.error());
        ASSERT_NE(refused, nullptr) << c.provider;
        EXPECT_EQ(refused->detail, c.detail);
    }
}

TEST(FetchProviderModels, OnlyASuccessThatIsNotJsonFails) {
    KeyVariables env;
    FakeProvider fake;
    // A success status with a body that is not JSON. Unlike a 503 it does not lead to the default
    // model but is reported as Unreachable.
    fake.script("GET", "/v1/models", {FakeProvider::raw(200, "text/html", "<html>maintenance</html>")});
    BaseUrlOverride base("openai", fake.base_url() + "/v1");
    infra::testing::FakeSecretStore store;
    store.entries["openai"] = "sk-stored";
    auto models = fetch_provider_models(store, "openai");
    ASSERT_FALSE(models);
    ASSERT_TRUE(std::holds_alternative<Unreachable>(models.error()));
    EXPECT_TRUE(message(models.error()).starts_with("could not reach openai: ")) << message(models.error());
    // The message may explain the failure but must not contain the key.
    EXPECT_EQ(message(models.error()).find("sk-stored"), std::string::npos);
}

TEST(FetchProviderModels, GeminisLiveListIsReadToItsLastPageAndAListBeyondTheBoundFails) {
    KeyVariables env;
    FakeProvider fake;
    // The first page names a next one, "page-2", and the second names none, which ends the
    // reading. The embedding model does not support generateContent and is missing from the
    // result, and the "models/" prefix is cut from the ids.
    fake.script("GET", "/v1beta/models",
                {FakeProvider::json(200, R"({"models":[
                     {"name":"models/gemini-2.5-pro","displayName":"Gemini 2.5 Pro","inputTokenLimit":1048576,
                      "supportedGenerationMethods":["generateContent","countTokens","createCachedContent"]},
                     {"name":"models/text-embedding-004","supportedGenerationMethods":["embedContent"]}],
                     "nextPageToken":"page-2"})"),
                 FakeProvider::json(200, R"({"models":[
                     {"name":"models/gemini-flash-latest","displayName":"Gemini Flash Latest",
                      "supportedGenerationMethods":["generateContent","countTokens"]}]})")});
    BaseUrlOverride base("gemini", fake.base_url() + "/v1beta");
    infra::testing::FakeSecretStore store;
    store.entries["gemini"] = "g-stored";
    auto models = fetch_provider_models(store, "gemini");
    ASSERT_TRUE(models) << message(models.error());
    // Entries from both pages, in the order received. The second has no inputTokenLimit in its
    // answer, so its context window stays unset.
    EXPECT_EQ(
        *models,
        (std::vector<ModelInfo>{
            {.id = "gemini-2.5-pro", .display_name = "Gemini 2.5 Pro", .context_window = 1048576, .embedding = false},
            {.id = "gemini-flash-latest", .display_name = "Gemini Flash Latest", .embedding = false}}));
    ASSERT_EQ(fake.requests().size(), 2u);
    // The second request repeats the page size and carries the token from the first answer.
    EXPECT_EQ(fake.requests()[1].query, "pageSize=1000&pageToken=page-2");

    // Starts with one entry and adds as many as the limit allows, so the list is exactly one too
    // long.
    std::string crowded = R"({"data":[{"id":"claude-0"})";
    for (std::size_t i = 1; i <= tavix::llm::model_list_entry_limit; ++i) crowded += R"(,{"id":"claude-x"})";
    fake.script("GET", "/v1/models", {FakeProvider::json(200, crowded + "]}")});
    // The Gemini override is still in force; the two stand side by side because each is for its
    // own provider.
    BaseUrlOverride anthropic("anthropic", fake.base_url() + "/v1");
    store.entries["anthropic"] = "sk-stored";
    auto too_long = fetch_provider_models(store, "anthropic");
    ASSERT_FALSE(too_long);
    // A list over the limit is an error; it is neither cut to length nor replaced by the default
    // model.
    EXPECT_EQ(message(too_long.error()),
              "could not reach anthropic: " + std::string(tavix::llm::model_list_too_long_text));
}

TEST(FetchProviderModels, TheKeyComesFromTheStoreOrTheEnvironmentAndTravelsInTheProvidersHeader) {
    KeyVariables env;
    env.set({{"GEMINI_API_KEY", "g-env"}});
    FakeProvider fake;
    fake.script("GET", "/v1beta/models", {FakeProvider::json(200, R"({"models":[]})")});
    BaseUrlOverride base("gemini", fake.base_url() + "/v1beta");
    infra::testing::FakeSecretStore store;
    // The store is still empty here, so the key has to come from the variable.
    ASSERT_TRUE(fetch_provider_models(store, "gemini"));
    // The variable stays set, so the second request shows that a stored key wins over it.
    store.entries["gemini"] = "g-stored";
    ASSERT_TRUE(fetch_provider_models(store, "gemini"));
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("x-goog-api-key"), "g-env");
    EXPECT_EQ(requests[1].header("x-goog-api-key"), "g-stored");

    // No key anywhere: refused before any request, and an unreachable provider still lists
    // the default model.
    infra::testing::FakeSecretStore empty;
    // KeyVariables has cleared Anthropic's variable and this store is empty, so there is no key at
    // all. That is an error, not a reason to offer the default model.
    auto missing = fetch_provider_models(empty, "anthropic");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(std::holds_alternative<MissingKey>(missing.error()));
    // Replaces the address for OpenAI only, with one where the connection fails before any answer.
    BaseUrlOverride nowhere("openai", closed_address);
    empty.entries["openai"] = "sk";
    auto unreachable = fetch_provider_models(empty, "openai");
    ASSERT_TRUE(unreachable);
    EXPECT_EQ(*unreachable, std::vector<ModelInfo>{{.id = "gpt-5-chat-latest"}});
    // Still the two requests from above: neither the missing key nor the closed address brought
    // the fake another one.
    EXPECT_EQ(fake.requests().size(), 2u);
}

// One scripted answer to the key check and the exact message it must lead to.
struct VerifyCase {
    std::string_view name;
    ScriptedResponse answer;
    std::optional<std::string> error;  // none: the key passes
};

// An accepting answer whose connection drops before the body's end.
ScriptedResponse cut_after(std::string body) {
    // The status and the type are those of an accepted key, so only the broken connection can make
    // the check fail.
    ScriptedResponse answer = FakeProvider::raw(200, "application/json", std::move(body));
    answer.cut = true;
    return answer;
}

TEST(ProviderKeyVerifier, ARefusedKeyFailsWithTheProvidersWordsAndOnlyAnAcceptedOnePasses) {
    const std::string cut = "the connection to Anthropic broke off during the key check — try again";
    // Only a complete list passes, even an empty one. The 401 carries the text "invalid x-api-key"
    // and the 403 carries none, yet both give the same sentence. In the last case all the JSON has
    // arrived and would parse, but the cut alone is enough to fail it.
    const std::vector<VerifyCase> cases = {
        {"accepted", FakeProvider::json(200, R"({"data":[{"id":"claude-x"}]})"), std::nullopt},
        {"accepted with an empty list", FakeProvider::json(200, R"({"data":[]})"), std::nullopt},
        // A refused key once counted as verified and was stored.
        {"refused, with the provider's words",
         FakeProvider::json(
             401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"),
         "Anthropic did not accept this key"},
        {"refused without words", FakeProvider::status(403), "Anthropic did not accept this key"},
        {"a rate limit is no pass either", FakeProvider::json(429, R"({"error":{"message":"slow down"}})"),
         "Anthropic is busy — try again in a minute"},
        {"a fault on the provider's side", FakeProvider::status(500),
         "Anthropic could not check this key (HTTP 500) — try again later"},
        // However much of an accepting answer arrived, a cut one passes nothing.
        {"cut after the head", cut_after(""), cut},
        {"cut inside the list", cut_after(R"({"data":[{"id":"cl)"), cut},
        {"cut after the whole list", cut_after(R"({"data":[{"id":"claude-x"}]})"), cut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProvider fake;
        fake.script("GET", "/v1/models", {c.answer});
        BaseUrlOverride base("anthropic", fake.base_url() + "/v1");
        // The candidate is passed in as an argument, so neither a key store nor cleared key
        // variables are needed here.
        verifier::ProviderKeyVerifier verifier;
        auto verified = verifier.verify("anthropic", "sk-candidate");
        if (c.error) {
            ASSERT_FALSE(verified);
            // Each failure in the table is of this kind, including the cut connections; only the
            // message tells them apart.
            EXPECT_TRUE(std::holds_alternative<VerificationFailed>(verified.error()));
            EXPECT_EQ(message(verified.error()), *c.error);
        } else {
            EXPECT_TRUE(verified) << message(verified.error());
        }
        const auto requests = fake.requests();
        // One request for each check, even after a 429 or a 500: the verifier does not retry.
        ASSERT_EQ(requests.size(), 1u);
        // The key under test travels in Anthropic's own header, together with the API version it
        // asks for.
        EXPECT_EQ(requests[0].header("x-api-key"), "sk-candidate");
        EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
    }
}

// Busy as the model calls read it in each provider's words. A spent quota, once called busy,
// stays spent however long one waits.
TEST(ProviderKeyVerifier, OnlyABusyProviderIsCalledBusy) {
    // Unlike VerifyCase, each case names its provider and path, as the signs of being busy differ
    // from one provider to the next.
    struct Case {
        std::string_view name;
        std::string_view provider;
        std::string_view path;
        ScriptedResponse answer;
        std::string_view error;
    };
    // The status alone does not decide. Both OpenAI answers are a 429, but the code
    // insufficient_quota gives "could not check this key" while rate_limit_exceeded gives "is
    // busy". Anthropic's overload comes as a 529, and Gemini's 429 has the status
    // RESOURCE_EXHAUSTED.
    const std::vector<Case> cases = {
        {"a spent quota", "openai", "/v1/models",
         FakeProvider::json(429, R"({"error":{"message":"You exceeded your current quota","type":"insufficient_quota",)"
                                 R"("code":"insufficient_quota"}})"),
         "OpenAI could not check this key (HTTP 429) — try again later"},
        {"a rate limit", "openai", "/v1/models",
         FakeProvider::json(429, R"({"error":{"message":"Rate limit reached","code":"rate_limit_exceeded"}})"),
         "OpenAI is busy — try again in a minute"},
        {"overloaded", "anthropic", "/v1/models",
         FakeProvider::json(529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"),
         "Anthropic is busy — try again in a minute"},
        {"resource exhausted", "gemini", "/v1beta/models",
         FakeProvider::json(429, R"({"error":{"code":429,"status":"RESOURCE_EXHAUSTED","message":"slow down"}})"),
         "Google Gemini is busy — try again in a minute"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProvider fake;
        // Scripted under the full path; the override below drops the last part, so
        // "/v1beta/models" becomes the base "/v1beta".
        fake.script("GET", std::string(c.path), {c.answer});
        BaseUrlOverride base(std::string(c.provider),
                             fake.base_url() + std::string(c.path.substr(0, c.path.rfind('/'))));
        verifier::ProviderKeyVerifier verifier;
        auto verified = verifier.verify(c.provider, "sk-candidate");
        // Being busy is still a failure: a key is not accepted because the provider had no time to
        // look at it.
        ASSERT_FALSE(verified);
        EXPECT_EQ(message(verified.error()), c.error);
    }
}

TEST(ProviderKeyVerifier, FailsWithoutPassingAKeyOnEveryOtherAnswer) {
    verifier::ProviderKeyVerifier verifier;
    FakeProvider fake;
    // A success status without a list of models: the status by itself must not pass a key.
    fake.script("GET", "/v1/models", {FakeProvider::raw(200, "text/plain", "ok")});
    BaseUrlOverride base("openai", fake.base_url() + "/v1");

    auto not_json = verifier.verify("openai", "sk");
    ASSERT_FALSE(not_json);
    EXPECT_TRUE(std::holds_alternative<VerificationFailed>(not_json.error()));
    EXPECT_EQ(message(not_json.error()), "OpenAI did not answer the key check with its list of models");

    // "OpenAI" is the display name; the id is "openai", and ids are matched exactly. The message
    // lists the valid ids.
    auto unknown = verifier.verify("OpenAI", "sk");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(message(unknown.error()),
              "unknown provider `OpenAI` — expected one of: anthropic, gemini, openai, fireworks");

    // A carriage return and line feed would end the header line and turn the rest of the key into
    // a header of its own, so such a key is refused before anything is sent.
    auto line_break = verifier.verify("openai", "sk\r\nX-Other: 1");
    ASSERT_FALSE(line_break);
    EXPECT_TRUE(std::holds_alternative<VerificationFailed>(line_break.error()));
    EXPECT_EQ(message(line_break.error()),
              "this cannot be a key for OpenAI: it holds a line break or another control character");
    EXPECT_EQ(fake.requests().size(), 1u) << "only the first check reached the provider";

    // Covers Gemini only; the OpenAI override above stays in force beside it.
    BaseUrlOverride nowhere("gemini", closed_address);
    auto unreachable = verifier.verify("gemini", "sk-never-shown");
    ASSERT_FALSE(unreachable);
    // No answer came at all, so the kind is Unreachable and not VerificationFailed: nothing is
    // known about the key.
    EXPECT_TRUE(std::holds_alternative<Unreachable>(unreachable.error()));
    EXPECT_TRUE(message(unreachable.error()).starts_with("could not reach gemini: ")) << message(unreachable.error());
    // The connection error is passed on in the message, which must not contain the candidate key.
    EXPECT_EQ(message(unreachable.error()).find("sk-never-shown"), std::string::npos);
}

}  // namespace
}  // namespace infra::provider
