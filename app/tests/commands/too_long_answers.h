// Each provider's answer to a request beyond the model's window, in the shape it sends, for the
// model runs' tests: where the fake provider serves that provider and the figures its answer
// states, as the lawyer reads them. Each counts the refused request (of about 39,000 tokens by
// our estimate) well over our estimate, and states a window that estimate would fit with the
// answer's room, so only that shortfall, once learned, keeps the next such request from going.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qlmr::testing {

// The words of our own refusal, before sending, of a request the provider refused so: the same
// figures, with the answer's room named beside them.
[[nodiscard]] inline std::string with_answer_room(std::string words) {
    constexpr std::string_view plain = " tokens; the model takes ";
    if (const auto at = words.find(plain); at != std::string::npos) {
        words.replace(at, plain.size(), " tokens, and 8,192 kept for the answer; the model takes ");
    }
    return words;
}

struct TooLongAnswer {
    std::string provider;
    std::string model;
    std::string base_path;  // where the provider's client is pointed on the fake
    std::string post_path;  // the route its call posts to
    std::string body;       // of the 400 answer
    // The events of an answer streamed in that provider's shape, for a request that goes.
    std::vector<std::string> reply;
    std::uint64_t window;  // the window the answer states
    // Its figures as the lawyer reads them: "50,000", "48,000", and how far over once the
    // answer has its room, "10,000".
    std::string tokens_read;
    std::string window_read;
    std::string over_read;
};

[[nodiscard]] inline std::vector<TooLongAnswer> too_long_answers() {
    const std::vector<std::string> anthropic_reply = {
        R"({"type":"message_start","message":{"usage":{"input_tokens":10,"output_tokens":1}}})",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Done."}})",
        R"({"type":"content_block_stop","index":0})",
        R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":1}})",
        R"({"type":"message_stop"})",
    };
    const std::vector<std::string> openai_reply = {
        R"({"choices":[{"index":0,"delta":{"content":"Done."}}]})",
        R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})",
        "[DONE]",
    };
    const std::vector<std::string> gemini_reply = {
        R"({"candidates":[{"content":{"role":"model","parts":[{"text":"Done."}]},"finishReason":"STOP"}]})",
    };
    return {
        {"anthropic", "claude-small", "/v1", "/v1/messages",
         R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long: 50234 tokens > 48000 maximum"}})",
         anthropic_reply, 48'000, "50,000", "48,000", "10,000"},
        {"openai", "gpt-small", "/v1", "/v1/chat/completions",
         R"({"error":{"message":"This model's maximum context length is 49152 tokens. However, your messages resulted in 52012 tokens. Please reduce the length of the messages.","type":"invalid_request_error","param":"messages","code":"context_length_exceeded"}})",
         openai_reply, 49'152, "52,000", "49,152", "11,000"},
        {"gemini", "gemini-small", "/v1beta", "/v1beta/models/gemini-small:streamGenerateContent",
         R"({"error":{"code":400,"message":"The input token count (51321) exceeds the maximum number of tokens allowed (49152).","status":"INVALID_ARGUMENT"}})",
         gemini_reply, 49'152, "51,000", "49,152", "10,000"},
    };
}

}  // namespace qlmr::testing
