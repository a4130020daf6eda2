// The Gemini streamed-generation wire format: the request body and headers one call sends,
// the parser that turns one data text of the streamed reply into stream items, and
// `GeminiClient`, which runs the call on the shared streaming transport.
//
// The client is shared read-only between calls; any number of calls may run on it at once.
// The builders and the parser are pure and safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavix-llm/client.h"
#include "tavix-llm/http.h"

namespace tavix::llm {

class GeminiClient final : public ModelClient {
public:
    GeminiClient(std::string api_key, std::string model, std::string base_url, HttpSettings http,
                 std::uint32_t max_tokens);

    [[nodiscard]] std::string provider_name() const override { return "gemini"; }
    // 1,000 pages of a PDF; the bytes a request may carry are left to the provider's refusal.
    [[nodiscard]] DocumentLimits document_limits() const override;

    std::string api_key;   // the "x-goog-api-key" header
    std::string model;     // part of the address
    std::string base_url;  // no trailing "/"; the call goes to "{}/models/{}:streamGenerateContent?alt=sse"
    HttpSettings http;
    std::uint32_t max_tokens = 8192;  // "maxOutputTokens"

protected:
    [[nodiscard]] std::expected<void, ToolError> run_stream(ModelRequest request,
                                                            const std::vector<ToolDefinition>& tools,
                                                            std::shared_ptr<EventSink> sink,
                                                            const runtime::CancellationToken& cancel) const override;
};

// The address of one call.
[[nodiscard]] std::string gemini_stream_url(const GeminiClient& client);

// The JSON body of one call: contents (system messages left out), generationConfig, then
// systemInstruction and tools when there are any. A tool use's `_meta` entries travel beside
// its functionCall, so a signature received with a call goes back with it.
[[nodiscard]] Json gemini_request_body(const GeminiClient& client, const ModelRequest& request,
                                       const std::vector<ToolDefinition>& tools);

// The request of one call: POST to `gemini_stream_url` with "x-goog-api-key" and the JSON body.
[[nodiscard]] HttpRequest gemini_http_request(const GeminiClient& client, const ModelRequest& request,
                                              const std::vector<ToolDefinition>& tools);

// The stream items of one "data:" text; none for a text that is not JSON. An error chunk gives
// only an Error item prefixed "gemini: ". Each function call gives a start, its arguments and
// an end, with the id "gemini-{name}-{position of the part in this chunk}". A finish reason is a
// Stop and never the end: any chunk may carry one, and the answer ends with the body.
[[nodiscard]] std::vector<StreamItem> parse_gemini_data(std::string_view data);

}  // namespace tavix::llm
