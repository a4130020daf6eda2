// Each provider's answer to a request beyond the model's window, in the shape it sends, for the
// model runs' tests: where the fake provider serves that provider and the figures its answer
// states, as the lawyer reads them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qlmr::testing {

struct TooLongAnswer {
    std::string provider;
    std::string model;
    std::string base_path;  // where the provider's client is pointed on the fake
    std::string post_path;  // the route its call posts to
    std::string body;       // of the 400 answer
    std::uint64_t window;   // the window the answer states
    // Its figures as the lawyer reads them: "41,000", "32,000", and how far over once the
    // answer has its room, "17,000".
    std::string tokens_read;
    std::string window_read;
    std::string over_read;
};

[[nodiscard]] inline std::vector<TooLongAnswer> too_long_answers() {
    return {
        {"anthropic", "claude-small", "/v1", "/v1/messages",
         R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long: 41234 tokens > 32000 maximum"}})",
         32'000, "41,000", "32,000", "17,000"},
        {"openai", "gpt-small", "/v1", "/v1/chat/completions",
         R"({"error":{"message":"This model's maximum context length is 32768 tokens. However, your messages resulted in 40012 tokens. Please reduce the length of the messages.","type":"invalid_request_error","param":"messages","code":"context_length_exceeded"}})",
         32'768, "40,000", "32,768", "15,000"},
        {"gemini", "gemini-small", "/v1beta", "/v1beta/models/gemini-small:streamGenerateContent",
         R"({"error":{"code":400,"message":"The input token count (40321) exceeds the maximum number of tokens allowed (32768).","status":"INVALID_ARGUMENT"}})",
         32'768, "40,000", "32,768", "16,000"},
    };
}

}  // namespace qlmr::testing
