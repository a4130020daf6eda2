// The model client: one provider's streamed chat call, shared by handle, plus the check every
// client runs before sending anything (`find_unsupported_resource`) and the media types each
// wire format can carry.
//
// A client holds no state between calls beyond its settings: any number of calls may run on
// one client at once, from any threads. A call blocks its thread (run it on a blocking-pool
// thread, never the main loop) until the reply has ended, failed or been cancelled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/cancellation.h"
#include "tavix-llm/request.h"
#include "tavix-llm/stream.h"

namespace tavix::llm {

// What a provider is known to take in one request carrying a PDF, so that a caller can judge a
// file before sending it; none where it is not known for sure, and then only the provider's
// refusal (`CallFailure::TooLarge`) tells.
struct DocumentLimits {
    std::optional<std::uint32_t> pdf_pages;    // the pages of one PDF
    std::optional<std::size_t> request_bytes;  // the whole request as sent, the base64 of the file included
    friend bool operator==(const DocumentLimits&, const DocumentLimits&) = default;
};

class ModelClient {
public:
    virtual ~ModelClient() = default;

    // "anthropic", "gemini", "openai" or "fireworks".
    [[nodiscard]] virtual std::string provider_name() const = 0;

    // None known unless the wire format says otherwise.
    [[nodiscard]] virtual DocumentLimits document_limits() const { return {}; }

    // Checks the request, sends it, and hands the reply's events to `sink`, each accepted
    // before the next is read. Returns once Finished has been accepted, or with the first
    // error. Cancelling `cancel` abandons the HTTP exchange promptly: no further events arrive
    // and the call fails with "the model call was cancelled".
    [[nodiscard]] std::expected<void, ToolError> start_stream(ModelRequest request,
                                                              const std::vector<ToolDefinition>& tools,
                                                              std::shared_ptr<EventSink> sink,
                                                              const runtime::CancellationToken& cancel = {}) const {
        return run_stream(std::move(request), tools, std::move(sink), cancel);
    }

protected:
    // What each wire format implements.
    [[nodiscard]] virtual std::expected<void, ToolError> run_stream(ModelRequest request,
                                                                    const std::vector<ToolDefinition>& tools,
                                                                    std::shared_ptr<EventSink> sink,
                                                                    const runtime::CancellationToken& cancel) const = 0;
};

using SharedModelClient = std::shared_ptr<const ModelClient>;

// Whether a wire format can carry an embedded blob of this media type.
using MediaPredicate = bool (*)(std::string_view media_type);

[[nodiscard]] bool anthropic_accepts_media(std::string_view media_type);  // image/*, application/pdf, text/plain
[[nodiscard]] bool gemini_accepts_media(std::string_view media_type);     // image/*, application/pdf
[[nodiscard]] bool openai_accepts_media(std::string_view media_type);     // image/*

// The first embedded resource the provider cannot carry, walking messages and parts in order:
// "a resource was sent with no declared media type, so it cannot be encoded" for a text
// resource or a blob without media type, "this provider cannot carry a resource of type '{}'"
// for a blob the predicate refuses. None when everything can be sent. Other parts always pass.
// The client prefixes its own words and fails with UnsupportedContent.
[[nodiscard]] std::optional<std::string> find_unsupported_resource(const ModelRequest& request, MediaPredicate accepts);

// The failure of a cancelled call.
inline constexpr std::string_view cancelled_text = "the model call was cancelled";

}  // namespace tavix::llm
