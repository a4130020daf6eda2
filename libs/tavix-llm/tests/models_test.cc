#include "tavix-llm/models.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "tavix_llm_testing/fake_provider.h"

namespace tavix::llm {
namespace {

using testing::FakeProvider;

std::vector<std::string> ids_of(const std::vector<ListedModel>& models) {
    std::vector<std::string> ids;
    for (const ListedModel& m : models) ids.push_back(m.id);
    return ids;
}

TEST(ModelListTest, OpenAiKeepsOnlyChatModels) {
    const Json body = Json::parse(R"({"data":[
        {"id":"gpt-4o"},{"id":"gpt-4o-audio-preview"},{"id":"gpt-4o-realtime-preview"},{"id":"o3-mini"},
        {"id":"o4-mini"},{"id":"o1"},{"id":"chatgpt-4o-latest"},{"id":"text-embedding-3-small"},
        {"id":"gpt-image-1"},{"id":"dall-e-3"},{"id":"whisper-1"},{"id":"tts-1"},{"id":"omni-moderation-latest"},
        {"id":"gpt-4o-transcribe"},{"id":"GPT-4"},{"id":42},{"name":"no id"}]})");
    const auto models = parse_openai_models(body);
    EXPECT_EQ(ids_of(models), (std::vector<std::string>{"gpt-4o", "o3-mini", "o4-mini", "o1", "chatgpt-4o-latest"}));
    for (const ListedModel& m : models) {
        EXPECT_EQ(m.embedding, false);
        EXPECT_FALSE(m.display_name.has_value());
    }
}

TEST(ModelListTest, EachParserTakesItsFields) {
    const auto gemini = parse_gemini_models(Json::parse(R"({"models":[
        {"name":"models/gemini-flash-latest","displayName":"Flash","inputTokenLimit":1048576,
         "supportedGenerationMethods":["generateContent","streamGenerateContent"]},
        {"name":"models/embedding-001","supportedGenerationMethods":["embedContent"]},
        {"name":"models/no-methods"},
        {"name":"tuned","inputTokenLimit":-1,"supportedGenerationMethods":["streamGenerateContent"]}]})"));
    EXPECT_EQ(gemini, (std::vector<ListedModel>{
                          {"gemini-flash-latest", "Flash", 1048576, std::nullopt, std::nullopt, false},
                          {"tuned", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
                      }));

    const auto anthropic = parse_anthropic_models(Json::parse(
        R"({"data":[{"id":"claude-x","display_name":"Claude X"},{"id":"claude-y"},{"display_name":"no id"}]})"));
    EXPECT_EQ(anthropic, (std::vector<ListedModel>{
                             {"claude-x", "Claude X", std::nullopt, std::nullopt, std::nullopt, false},
                             {"claude-y", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
                         }));

    const auto fireworks = parse_fireworks_models(Json::parse(R"({"data":[
        {"id":"accounts/f/models/a","context_length":131072,"supports_tools":true,"supports_image_input":false},
        {"id":"accounts/f/models/e","kind":"EMBEDDING_MODEL","supports_tools":"yes","context_length":5000000000},
        {"id":"accounts/f/models/b","kind":"HF_BASE_MODEL"}]})"));
    EXPECT_EQ(fireworks, (std::vector<ListedModel>{
                             {"accounts/f/models/a", std::nullopt, 131072, true, false, false},
                             {"accounts/f/models/e", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
                             {"accounts/f/models/b", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
                         }));
}

TEST(ModelListTest, AMissingOrMisshapenListIsEmpty) {
    for (const char* text : {R"({})", R"({"data":{}})", R"({"models":"x"})", R"([])", R"(null)"}) {
        const Json body = Json::parse(text);
        EXPECT_TRUE(parse_openai_models(body).empty()) << text;
        EXPECT_TRUE(parse_anthropic_models(body).empty()) << text;
        EXPECT_TRUE(parse_fireworks_models(body).empty()) << text;
        EXPECT_TRUE(parse_gemini_models(body).empty()) << text;
    }
}

TEST(ModelListTest, EachProviderSendsItsKeyHeader) {
    struct Case {
        std::string provider;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    for (const auto& [provider, headers] : std::initializer_list<Case>{
             {"openai", {{"Authorization", "Bearer k-1"}}},
             {"fireworks", {{"Authorization", "Bearer k-1"}}},
             {"anthropic", {{"x-api-key", "k-1"}, {"anthropic-version", "2023-06-01"}}},
             {"gemini", {{"x-goog-api-key", "k-1"}}},
         }) {
        FakeProvider fake;
        fake.script("GET", "/v1/models", {FakeProvider::json(200, R"({"data":[]})")});
        auto request = model_list_request(provider, fake.base_url() + "/v1", "k-1");
        ASSERT_TRUE(request.has_value()) << provider;
        EXPECT_EQ(request->url, fake.base_url() + "/v1/models");
        ASSERT_TRUE(get_model_list(*request, provider).has_value()) << provider;
        ASSERT_EQ(fake.requests().size(), 1u) << provider;
        const auto sent = fake.requests()[0];
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(sent.query, "") << provider << ": no paging parameters";
        for (const auto& [name, value] : headers) EXPECT_EQ(sent.header(name), value) << provider << " " << name;
    }
    EXPECT_FALSE(model_list_request("mistral", "https://x", "k").has_value());
}

TEST(ModelListTest, TheAnswerSaysWhetherItWasSentRefusedOrUnreadable) {
    FakeProvider fake;
    fake.script("GET", "/ok/models", {FakeProvider::json(200, R"({"data":[{"id":"gpt-4o"}]})")});
    fake.script("GET", "/refused/models", {FakeProvider::json(401, R"({"error":{"message":"invalid x-api-key"}})")});
    fake.script("GET", "/busy/models", {FakeProvider::status(503)});
    fake.script("GET", "/quoted/models",
                {FakeProvider::json(401, R"({"error":{"message":"Incorrect API key provided: sk-live-0123456789"}})")});
    fake.script("GET", "/html/models", {FakeProvider::raw(200, "text/html", "<html></html>")});

    auto ok = get_model_list(*model_list_request("openai", fake.base_url() + "/ok", "k"), "openai");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ids_of(parse_openai_models(*ok)), std::vector<std::string>{"gpt-4o"});

    struct Case {
        std::string path;
        ModelListFailure failure;
        long status;
        std::string text;
    };
    for (const auto& [path, failure, status, text] : std::initializer_list<Case>{
             {"/refused", ModelListFailure::Refused, 401, "anthropic: invalid x-api-key"},
             {"/busy", ModelListFailure::Refused, 503, "anthropic: HTTP 503"},  // one attempt, no retry
             {"/html", ModelListFailure::NotJson, 200, std::string(model_list_not_json_text)},
             {"/quoted", ModelListFailure::Refused, 401, "anthropic: Incorrect API key provided: [key withheld]"},
         }) {
        auto answer =
            get_model_list(*model_list_request("anthropic", fake.base_url() + path, "sk-live-0123456789"), "anthropic");
        ASSERT_FALSE(answer.has_value()) << path;
        EXPECT_EQ(answer.error().failure, failure) << path;
        EXPECT_EQ(answer.error().status, status) << path;
        EXPECT_EQ(answer.error().error.text, text) << path;
    }
    EXPECT_EQ(fake.requests().size(), 5u);

    auto unsent = get_model_list(*model_list_request("openai", "http://example.com/v1", "k"), "openai");
    ASSERT_FALSE(unsent.has_value());
    EXPECT_EQ(unsent.error().failure, ModelListFailure::NotSent);
}

}  // namespace
}  // namespace tavix::llm
