#include "tavix-llm/failure.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "tavix-llm/anthropic.h"
#include "tavix-llm/gemini.h"
#include "tavix-llm/openai.h"
#include "tavix_llm_testing/fake_provider.h"
#include "tavix_llm_testing/recording_sink.h"

namespace tavix::llm {
namespace {

using protocol::Json;
using testing::FakeProvider;
using C = ProviderCondition;

[[nodiscard]] Json body(std::string_view text) { return text.empty() ? Json() : Json::parse(text); }

// Failed statuses with the bodies each provider sends.
TEST(FailureCondition, AFailedStatusIsReadInItsFormatsOwnWords) {
    struct Case {
        std::string_view name;
        WireFormat wire;
        long status;
        std::string_view body;
        C condition;
    };
    for (
        const auto& [name, wire, status, text, condition] : std::initializer_list<Case>{
            {"anthropic overloaded", WireFormat::Anthropic, 529,
             R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", C::Overloaded},
            {"anthropic rate limit", WireFormat::Anthropic, 429,
             R"({"type":"error","error":{"type":"rate_limit_error","message":"Number of request tokens has exceeded your per-minute rate limit"}})",
             C::Busy},
            {"anthropic key", WireFormat::Anthropic, 401,
             R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
             C::KeyRefused},
            {"anthropic window", WireFormat::Anthropic, 400,
             R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long: 215000 tokens > 200000 maximum"}})",
             C::TooLong},
            {"anthropic bad request", WireFormat::Anthropic, 400,
             R"({"type":"error","error":{"type":"invalid_request_error","message":"messages: roles must alternate"}})",
             C::Unclassified},
            {"anthropic fault", WireFormat::Anthropic, 500,
             R"({"type":"error","error":{"type":"api_error","message":"Internal server error"}})", C::Unclassified},
            {"openai window", WireFormat::OpenAiCompatible, 400,
             R"({"error":{"message":"This model's maximum context length is 128000 tokens. However, your messages resulted in 130512 tokens. Please reduce the length of the messages.","type":"invalid_request_error","param":"messages","code":"context_length_exceeded"}})",
             C::TooLong},
            {"openai key", WireFormat::OpenAiCompatible, 401,
             R"({"error":{"message":"Incorrect API key provided: sk-abc***. You can find your API key at https://platform.openai.com/account/api-keys.","type":"invalid_request_error","param":null,"code":"invalid_api_key"}})",
             C::KeyRefused},
            {"openai rate limit", WireFormat::OpenAiCompatible, 429,
             R"({"error":{"message":"Rate limit reached for gpt-4o in organization org-x on tokens per min (TPM): Limit 30000, Used 28000, Requested 5000. Please try again in 6s.","type":"tokens","param":null,"code":"rate_limit_exceeded"}})",
             C::Busy},
            // A spent quota does not come back by waiting.
            {"openai quota", WireFormat::OpenAiCompatible, 429,
             R"({"error":{"message":"You exceeded your current quota, please check your plan and billing details.","type":"insufficient_quota","param":null,"code":"insufficient_quota"}})",
             C::Unclassified},
            {"openai overloaded", WireFormat::OpenAiCompatible, 503,
             R"({"error":{"message":"The engine is currently overloaded, please try again later","type":"server_error","param":null,"code":null}})",
             C::Overloaded},
            {"fireworks window", WireFormat::OpenAiCompatible, 400,
             R"({"error":{"object":"error","type":"invalid_request_error","message":"The prompt is too long: 140000, model maximum context length: 131072"}})",
             C::TooLong},
            {"openai bad request", WireFormat::OpenAiCompatible, 400,
             R"({"error":{"message":"Invalid value for 'messages'","type":"invalid_request_error","code":null}})",
             C::Unclassified},
            {"gemini exhausted", WireFormat::Gemini, 429,
             R"({"error":{"code":429,"message":"Resource has been exhausted (e.g. check quota).","status":"RESOURCE_EXHAUSTED"}})",
             C::Busy},
            {"gemini overloaded", WireFormat::Gemini, 503,
             R"({"error":{"code":503,"message":"The model is overloaded. Please try again later.","status":"UNAVAILABLE"}})",
             C::Overloaded},
            // Gemini refuses a wrong key with a 400 and says so in the details alone.
            {"gemini key", WireFormat::Gemini, 400,
             R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT","details":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo","reason":"API_KEY_INVALID","domain":"googleapis.com"}]}})",
             C::KeyRefused},
            {"gemini window", WireFormat::Gemini, 400,
             R"({"error":{"code":400,"message":"The input token count (1234567) exceeds the maximum number of tokens allowed (1048576).","status":"INVALID_ARGUMENT"}})",
             C::TooLong},
            {"gemini bad request", WireFormat::Gemini, 400,
             R"({"error":{"code":400,"message":"Invalid JSON payload received.","status":"INVALID_ARGUMENT"}})",
             C::Unclassified},
            {"no body at all", WireFormat::Gemini, 502, "", C::Unclassified},
        }) {
        EXPECT_EQ(condition_of_refusal(wire, status, body(text)), condition) << name;
    }
}

TEST(FailureCondition, AnErrorInTheStreamIsReadAsItsStatusWouldBe) {
    struct Case {
        std::string_view name;
        WireFormat wire;
        std::string_view chunk;
        C condition;
    };
    for (const auto& [name, wire, chunk, condition] : std::initializer_list<Case>{
             {"anthropic overloaded", WireFormat::Anthropic,
              R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", C::Overloaded},
             {"anthropic fault", WireFormat::Anthropic,
              R"({"type":"error","error":{"type":"api_error","message":"Internal server error"}})", C::Unclassified},
             {"openai rate limit", WireFormat::OpenAiCompatible,
              R"({"error":{"message":"Rate limit reached","type":"requests","code":"rate_limit_exceeded"}})", C::Busy},
             {"gemini unavailable", WireFormat::Gemini,
              R"({"error":{"code":503,"message":"The model is overloaded.","status":"UNAVAILABLE"}})", C::Overloaded},
         }) {
        EXPECT_EQ(condition_of_stream_error(wire, body(chunk)), condition) << name;
    }
}

TEST(FailureCondition, GeminiSaysInItsBodyHowLongToWait) {
    struct Case {
        std::string_view delay;
        std::optional<std::uint32_t> seconds;
    };
    for (const auto& [delay, seconds] : std::initializer_list<Case>{
             {"20s", 20}, {"1.500s", 2}, {"7.000s", 7}, {"soon", std::nullopt}, {"-3s", std::nullopt}}) {
        const Json gemini = Json::parse(
            R"({"error":{"code":429,"status":"RESOURCE_EXHAUSTED","details":[{"@type":"type.googleapis.com/google.rpc.QuotaFailure"},{"@type":"type.googleapis.com/google.rpc.RetryInfo","retryDelay":")" +
            std::string(delay) + R"("}]}})");
        EXPECT_EQ(asked_wait_seconds(WireFormat::Gemini, gemini), seconds) << delay;
    }
}

// Through each client against the fake, with the retries spent at once: what a run asks of the
// failure it got.
TEST(FailureCondition, EachClientStampsItsFailuresWithWhatTheProviderSaid) {
    HttpSettings settings = build_http_settings();
    settings.retry_limit = 0;
    struct Case {
        std::string_view name;
        std::string path;
        std::function<std::shared_ptr<const ModelClient>(const std::string&)> client;
        testing::ScriptedResponse response;
        std::optional<ProviderBusy> busy;
        std::optional<TooLongFigures> too_long;
        bool key_refused = false;
    };
    const auto anthropic = [&](const std::string& base) {
        return std::make_shared<AnthropicClient>("sk-ant-test-0000", "claude-test", base + "/v1", settings, 8192,
                                                 false);
    };
    const auto openai = [&](const std::string& base) {
        return std::make_shared<OpenAiClient>("openai", "sk-test-00000000", "gpt-test", base + "/v1", settings, 8192);
    };
    const auto gemini = [&](const std::string& base) {
        return std::make_shared<GeminiClient>("gm-test-00000000", "gemini-test", base + "/v1beta", settings, 8192);
    };
    auto with_header = [](testing::ScriptedResponse response, std::string name, std::string value) {
        response.headers.emplace_back(std::move(name), std::move(value));
        return response;
    };
    const std::vector<Case> cases{
        {"anthropic 529 asking 20 s", "/v1/messages", anthropic,
         with_header(
             FakeProvider::json(529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"),
             "Retry-After", "20"),
         ProviderBusy{true, std::chrono::seconds(20)}, std::nullopt},
        {"openai 429 without a wait", "/v1/chat/completions", openai,
         FakeProvider::json(
             429, R"({"error":{"message":"Rate limit reached","type":"requests","code":"rate_limit_exceeded"}})"),
         ProviderBusy{false, std::nullopt}, std::nullopt},
        {"gemini 429 with its retry delay", "/v1beta/models/gemini-test:streamGenerateContent", gemini,
         FakeProvider::json(
             429,
             R"({"error":{"code":429,"message":"Resource has been exhausted","status":"RESOURCE_EXHAUSTED","details":[{"@type":"type.googleapis.com/google.rpc.RetryInfo","retryDelay":"31s"}]}})"),
         ProviderBusy{false, std::chrono::seconds(31)}, std::nullopt},
        {"openai beyond the window", "/v1/chat/completions", openai,
         FakeProvider::json(
             400,
             R"({"error":{"message":"This model's maximum context length is 128000 tokens. However, your messages resulted in 130512 tokens.","type":"invalid_request_error","code":"context_length_exceeded"}})"),
         std::nullopt, TooLongFigures{130'512, 128'000}},
        {"gemini wrong key", "/v1beta/models/gemini-test:streamGenerateContent", gemini,
         FakeProvider::json(
             400,
             R"({"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT","details":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo","reason":"API_KEY_INVALID"}]}})"),
         std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        FakeProvider fake;
        fake.script("POST", c.path, {c.response});
        auto sink = std::make_shared<testing::RecordingSink>();
        const auto outcome =
            c.client(fake.base_url())
                ->start_stream(
                    ModelRequest{.label = "t",
                                 .messages = {RequestMessage{.role = MessageRole::User, .parts = {text_part("hi")}}}},
                    {}, sink);
        ASSERT_FALSE(outcome) << c.name;
        const auto busy = provider_busy(outcome.error());
        EXPECT_EQ(busy.has_value(), c.busy.has_value()) << c.name;
        if (busy && c.busy) {
            EXPECT_EQ(busy->overloaded, c.busy->overloaded) << c.name;
            EXPECT_EQ(busy->wait, c.busy->wait) << c.name;
        }
        const auto too_long = provider_too_long(outcome.error());
        EXPECT_EQ(too_long.has_value(), c.too_long.has_value()) << c.name;
        if (too_long && c.too_long) {
            EXPECT_EQ(too_long->tokens, c.too_long->tokens) << c.name;
            EXPECT_EQ(too_long->window, c.too_long->window) << c.name;
        }
        EXPECT_EQ(provider_refused_key(outcome.error()), c.key_refused) << c.name;
    }
}

}  // namespace
}  // namespace tavix::llm
