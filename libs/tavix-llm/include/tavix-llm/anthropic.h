// The Anthropic Messages wire format: the request body and headers one call sends, the parser
// that turns one data text of the streamed reply into stream items, and `AnthropicClient`,
// which runs the call on the shared streaming transport.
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

class AnthropicClient final : public ModelClient {
public:
    AnthropicClient(std::string api_key, std::string model, std::string base_url, HttpSettings http,
                    std::uint32_t max_tokens, bool prompt_caching);

    [[nodiscard]] std::string provider_name() const override { return "anthropic"; }
    // 100 pages of a PDF and 32 MB a request.
    [[nodiscard]] DocumentLimits document_limits() const override;

    std::string api_key;  // the "x-api-key" header
    std::string model;
    std::string base_url;  // no trailing "/"; the call goes to "{}/messages"
    HttpSettings http;
    std::uint32_t max_tokens = 8192;
    bool prompt_caching = false;  // marks the last system block for the provider's cache

protected:
    [[nodiscard]] std::expected<void, ToolError> run_stream(ModelRequest request,
                                                            const std::vector<ToolDefinition>& tools,
                                                            std::shared_ptr<EventSink> sink,
                                                            const runtime::CancellationToken& cancel) const override;
};

// The JSON body of one call: model, max_tokens, stream, messages, then system and tools when
// there are any. System messages leave "messages" for "system".
[[nodiscard]] Json anthropic_request_body(const AnthropicClient& client, const ModelRequest& request,
                                          const std::vector<ToolDefinition>& tools);

// The request of one call: POST "{base}/messages" with "x-api-key", "anthropic-version" and the
// JSON body.
[[nodiscard]] HttpRequest anthropic_http_request(const AnthropicClient& client, const ModelRequest& request,
                                                 const std::vector<ToolDefinition>& tools);

// What the client refuses before sending, as the provider would (`CallFailure::TooLarge`).
inline constexpr std::string_view anthropic_request_too_large_text =
    "anthropic: the request is larger than the 32 MB the provider takes";

// The stream items of one "data:" text; none for a text that is not JSON or a type this
// format does not read. An "error" payload gives an Error item prefixed "anthropic: ".
[[nodiscard]] std::vector<StreamItem> parse_anthropic_data(std::string_view data);

}  // namespace tavix::llm
