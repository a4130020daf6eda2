// The Chat Completions wire format, which serves two providers ("openai" and "fireworks"):
// the request body and headers one call sends, the parser that turns one data text of the
// streamed reply into stream items, and `OpenAiClient`, which runs the call on the shared
// streaming transport. The two providers differ only in the token-limit key, the first word
// of the content refusal and the provider name; HTTP and in-stream failures read "openai: "
// for both.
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

class OpenAiClient final : public ModelClient {
public:
    // `name`: "openai" or "fireworks".
    OpenAiClient(std::string name, std::string api_key, std::string model, std::string base_url, HttpSettings http,
                 std::uint32_t max_tokens);

    [[nodiscard]] std::string provider_name() const override { return name; }

    std::string name;
    std::string api_key;  // the bearer token
    std::string model;
    std::string base_url;  // no trailing "/"; the call goes to "{}/chat/completions"
    HttpSettings http;
    std::uint32_t max_tokens = 8192;  // "max_completion_tokens" for "openai", else "max_tokens"

protected:
    [[nodiscard]] std::expected<void, ToolError> run_stream(ModelRequest request,
                                                            const std::vector<ToolDefinition>& tools,
                                                            std::shared_ptr<EventSink> sink,
                                                            const runtime::CancellationToken& cancel) const override;
};

// The JSON body of one call: model, stream, stream_options, messages (system messages first),
// tools when there are any, then the token limit.
[[nodiscard]] Json openai_request_body(const OpenAiClient& client, const ModelRequest& request,
                                       const std::vector<ToolDefinition>& tools);

// The request of one call: POST "{base}/chat/completions" with the bearer key and the JSON body.
[[nodiscard]] HttpRequest openai_http_request(const OpenAiClient& client, const ModelRequest& request,
                                              const std::vector<ToolDefinition>& tools);

// The stream items of one "data:" text: End for "[DONE]", none for a text that is not JSON; a
// finish reason is a Stop, not the end. An
// error chunk gives only an Error item prefixed "openai: ". Tool calls have no end item:
// they are finished when the stream's open calls are drained at the end of the body.
[[nodiscard]] std::vector<StreamItem> parse_openai_data(std::string_view data);

}  // namespace tavix::llm
