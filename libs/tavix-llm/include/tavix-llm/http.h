// The HTTP transport every wire format shares: per-client settings, base addresses, sending
// with retries and back-off, the error text of a failed status, and requests built the way the
// providers want them. Over `http_client`: redirects are never followed, and a plain http
// address is sent only to this computer's loopback.
//
// Blocking calls; the settings and requests are plain values, safe to share between threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http-client/exchange.h"
#include "runtime/cancellation.h"
#include "tavix-llm/failure.h"
#include "tavix-llm/request.h"
#include "tavix-llm/stream.h"

namespace tavix::llm {

// Waits out a back-off, ending early when `cancel` is cancelled.
using SleepFor = std::function<void(std::chrono::milliseconds, const runtime::CancellationToken& cancel)>;

struct HttpSettings {
    std::chrono::milliseconds connect_timeout{10'000};
    // From connecting until the whole body has been read, so it also bounds a streamed reply.
    std::chrono::milliseconds total_timeout{120'000};
    std::uint32_t retry_limit = 2;  // at most three attempts
    SleepFor sleep = {};            // empty: a cancellable wait on the clock; tests record instead
};

// The settings above; sets the HTTP client up for the process the first time.
[[nodiscard]] HttpSettings build_http_settings();

// The settings every model-list request shares, built once even when first asked for from
// several threads at once.
[[nodiscard]] const HttpSettings& ensure_shared_http_settings();

// The first of `explicit_address` and the variable "TAVIX_{PROVIDER}_BASE_URL" that is
// non-empty once trimmed (a variable that is not UTF-8 counts as unset), else
// `default_address`; every trailing "/" removed.
[[nodiscard]] std::string resolve_base_url(std::string_view provider_id,
                                           std::optional<std::string_view> explicit_address,
                                           std::string_view default_address);

// A request to send. One that failed to build (an invalid header value) carries its error and
// is never sent.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<http_client::Header> headers = {};
    std::string body = {};
    std::optional<ToolError> invalid = {};
};

[[nodiscard]] HttpRequest get_request(std::string url);
[[nodiscard]] HttpRequest post_request(std::string url);
// Adds a header; a name or value holding a line break or NUL makes the request invalid
// ("the request has an invalid header value"; the value itself is never shown).
HttpRequest& add_header(HttpRequest& request, std::string_view name, std::string_view value);
// "Authorization: Bearer {key}".
HttpRequest& bearer_auth(HttpRequest& request, std::string_view key);
// The JSON text as the body, with "Content-Type: application/json".
HttpRequest& json_body(HttpRequest& request, const Json& body);

// The answer of a sent request: its status and head now, its body chunk by chunk.
class HttpResponse {
public:
    explicit HttpResponse(http_client::Exchange exchange) : exchange_(std::move(exchange)) {}

    [[nodiscard]] long status() const { return exchange_.status(); }
    [[nodiscard]] bool is_success() const { return status() >= 200 && status() <= 299; }
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const { return exchange_.header(name); }
    // The next body bytes, or none at the end. A failure (the total time-out too) is Other with
    // the HTTP client's text.
    [[nodiscard]] std::expected<std::optional<std::string>, ToolError> next_chunk();
    // The rest of the body, but no more than `limit` bytes (the rest is left unread); a failure
    // counts as the end.
    [[nodiscard]] std::string read_rest(std::size_t limit = std::numeric_limits<std::size_t>::max());

private:
    http_client::Exchange exchange_;
};

inline constexpr std::size_t max_error_body_bytes = std::size_t{64} << 10;

// A plain http address that names any host but this computer's loopback.
inline constexpr std::string_view insecure_address_text =
    "a plain http address is only allowed for this computer — use https";

// Sends `request`, retrying while retries remain: a 429 or 5xx answer (after Retry-After, at
// most 60 s, else 0.5 s · 2^attempt), a time-out or a failed connection (0.5 s · 2^attempt).
// A time-out reached while the server sent only interim (1xx) heads is not retried.
// Any other answer comes back whatever its status. Fails with Timeout (the client's text) for
// a time-out, else Other; an invalid request or an insecure address fails before sending.
// The request is taken whole: its body is sent from where it lies, on every attempt.
// `on_wait` hears of each wait after a busy answer before it begins. Without `retry_busy` a
// busy answer comes back at once (time-outs and failed connections are still retried).
using OnRetryWait = std::function<void(const RetryWait&)>;
[[nodiscard]] std::expected<HttpResponse, ToolError> send_with_retry(const HttpSettings& settings, HttpRequest request,
                                                                     const runtime::CancellationToken& cancel = {},
                                                                     const OnRetryWait& on_wait = {},
                                                                     bool retry_busy = true);

// The seconds a Retry-After value asks for, visible ASCII only: decimal digits after at most one
// "+" (a number too large for 64 bits is the largest that fits), or an HTTP date (IMF-fixdate,
// RFC 850 or asctime form, in GMT), the seconds from `now` until then (0 once past).
// Anything else (a sign "-", a fraction) is none.
[[nodiscard]] std::optional<std::uint64_t> parse_retry_after(std::string_view value,
                                                             std::chrono::system_clock::time_point now);

// The answer's Retry-After, a date read against the answer's own Date where it gives one (the
// two clocks being the server's), else against this computer's clock.
[[nodiscard]] std::optional<std::uint64_t> retry_after_of(const HttpResponse& response);

// The error of a failed status: "{label}: {message}" when the body is JSON with a string at
// "error"."message", else "{label}: HTTP {status}", with the answer's Retry-After. Reads the
// rest of the body.
// Only the first `max_error_body_bytes` of the body are read: a larger body is no message.
// The answer's Retry-After becomes `wait_seconds`; with `wire`, the condition the body states in
// that format (and a wait the body asks for) is stamped on the error too.
[[nodiscard]] ToolError read_response_text(HttpResponse& response, std::string_view label,
                                           std::optional<WireFormat> wire = std::nullopt);

// A provider may quote a refused key back in its message: every copy of `key` in `text`
// becomes `withheld`. Keys under 8 characters are left: no real key is that short, and so short
// a text would match ordinary words.
void withhold_key(std::string& text, std::string_view key, std::string_view withheld = "[key withheld]");

}  // namespace tavix::llm
