/*
 * Builds HTTP requests, sends them with retries and turns failures into ToolErrors. The builders
 * note the first bad header in the request and do not fail themselves; the send checks that note
 * and the address before it touches the network. It then loops until an answer is final, the
 * retries run out or the call is cancelled. Getting a response does not mean success: the caller
 * has to look at the status, and read_response_text makes an error of a refusal. Failures while
 * the body is read have their own mapping and are not retried here.
 */
#include "tavix-llm/http.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "tavix-llm/client.h"
#include "json_text.h"
#include "tavix-protocol/untrusted_json.h"
#include "text.h"
#include "utf8/utf8.h"

namespace tavix::llm {

namespace {

// The longest wait a Retry-After header can impose between two attempts, 60 seconds.
constexpr std::chrono::milliseconds max_retry_after{60'000};
const std::string invalid_header_text = "the request has an invalid header value";

ToolError other(std::string text) { return ToolError{ToolErrorKind::Other, std::move(text)}; }

ToolError from_transport(const http_client::Error& e) {
    using http_client::Failure;
    // Covers failures before an answer has begun. The last four cases end up as plain Other with
    // no CallFailure set. A cancelled call gets the same fixed text here as everywhere else in the
    // sending code, whatever the transport said.
    switch (e.failure) {
        case Failure::Cancelled: return other(std::string(cancelled_text));
        case Failure::Timeout:
            return ToolError{.kind = ToolErrorKind::Timeout, .text = e.text, .failure = CallFailure::TimedOut};
        case Failure::Connect:
        case Failure::LocalPeer:
        case Failure::Other:
            return ToolError{.kind = ToolErrorKind::Other, .text = e.text, .failure = CallFailure::NotReached};
        case Failure::NoClient:
        case Failure::BadAddress:
        case Failure::UnsupportedProtocol:
        case Failure::TooLarge: break;
    }
    return other(e.text);
}

// Once the body flows, every failure is Other, the total time-out included.
ToolError from_body(const http_client::Error& e) {
    using http_client::Failure;
    switch (e.failure) {
        case Failure::Cancelled: return other(std::string(cancelled_text));
        case Failure::Timeout:
            return ToolError{.kind = ToolErrorKind::Other, .text = e.text, .failure = CallFailure::TimedOut};
        case Failure::TooLarge: return other(e.text);
        // Any other failure counts as BrokeOff, because the answer had already started when it
        // happened.
        default: break;
    }
    return ToolError{.kind = ToolErrorKind::Other, .text = e.text, .failure = CallFailure::BrokeOff};
}

// 0.5 s · 2^min(attempt, 6)
std::chrono::milliseconds backoff(std::uint32_t attempt) {
    // Attempt 0 waits 0.5 s, attempt 3 waits 4 s, and from attempt 6 on it stays at 32 s. The cap
    // also keeps the shift within the width of the type.
    return std::chrono::milliseconds(500) * (1u << std::min<std::uint32_t>(attempt, 6));
}

// Returns nothing about how the wait ended, so the caller has to check the token afterwards.
void wait(const HttpSettings& settings, std::chrono::milliseconds delay, const runtime::CancellationToken& cancel) {
    if (settings.sleep) {
        settings.sleep(delay, cancel);
    } else {
        (void)cancel.wait_for(delay);
    }
}

bool is_token_char(unsigned char c) {
    // The punctuation is what HTTP allows in a header name besides letters and digits; spaces and
    // colons are not in it.
    return std::isalnum(c) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Refuses control characters other than tab. A line break in a value would end the header and make
// the rest of it read as a new one. Bytes from 0x80 up are accepted.
bool is_header_value(std::string_view value) {
    return std::ranges::none_of(value, [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The body as text, after the charset the answer declares.
std::string decode_body(const std::string& body, std::optional<std::string_view> content_type) {
    if (content_type) {
        const std::string type = lower(*content_type);
        if (auto at = type.find("charset="); at != std::string::npos) {
            // The view points into type, so it must not be used beyond this block. From
            // `text/plain; charset="ISO-8859-1"; x=y` the steps leave iso-8859-1: lowered, cut at
            // the semicolon, trimmed and stripped of its quotes.
            std::string_view charset = std::string_view(type).substr(at + 8);
            charset = charset.substr(0, charset.find(';'));
            charset = detail::trim(charset);
            if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"') {
                charset = charset.substr(1, charset.size() - 2);
            }
            if (charset == "iso-8859-1" || charset == "latin1" || charset == "latin-1" || charset == "windows-1252") {
                return detail::latin1_to_utf8(body);
            }
        }
    }
    // A missing header and an unlisted charset both end here, and the body is taken as UTF-8.
    return utf8::to_valid(body);
}

}  // namespace

HttpSettings build_http_settings() {
    http_client::initialize();
    return HttpSettings{};
}

const HttpSettings& ensure_shared_http_settings() {
    // A local static is initialised once, even when several threads come here first at the same
    // time, so initialize runs once on this path.
    static const HttpSettings shared = build_http_settings();
    return shared;
}

std::string resolve_base_url(std::string_view provider_id, std::optional<std::string_view> explicit_address,
                             std::string_view default_address) {
    // The provider "gemini" is looked up as TAVIX_GEMINI_BASE_URL. Characters without an upper
    // case, such as a hyphen, stay as they are.
    std::string variable = "TAVIX_";
    for (char c : provider_id) variable.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    variable += "_BASE_URL";

    std::optional<std::string_view> from_env;
    // A value that is not valid UTF-8 is treated as if the variable were not set.
    if (const char* value = std::getenv(variable.c_str()); value != nullptr && utf8::is_valid(value)) {
        from_env = value;
    }
    std::string chosen(default_address);
    // The explicit address comes before the environment, and the default is used when neither has
    // content. A blank candidate is skipped, so an explicit address of spaces still lets the
    // environment decide.
    for (const auto& candidate : {explicit_address, from_env}) {
        if (!candidate) continue;
        const std::string_view trimmed = detail::trim(*candidate);
        if (!trimmed.empty()) {
            chosen = trimmed;
            break;
        }
    }
    while (chosen.ends_with('/')) chosen.pop_back();
    // With trailing slashes gone, callers can append a path that starts with one.
    return chosen;
}

HttpRequest get_request(std::string url) { return HttpRequest{.method = "GET", .url = std::move(url)}; }

HttpRequest post_request(std::string url) { return HttpRequest{.method = "POST", .url = std::move(url)}; }

HttpRequest& add_header(HttpRequest& request, std::string_view name, std::string_view value) {
    const bool name_ok =
        !name.empty() && std::ranges::all_of(name, [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
    if (!name_ok || !is_header_value(value)) {
        // The bad header is not added, and just the first such error is kept. The builders can be
        // chained without checks because send_with_retry returns this error before sending.
        if (!request.invalid) request.invalid = other(invalid_header_text);
        return request;
    }
    request.headers.push_back(http_client::Header{std::string(name), std::string(value)});
    return request;
}

HttpRequest& bearer_auth(HttpRequest& request, std::string_view key) {
    return add_header(request, "Authorization", "Bearer " + std::string(key));
}

// Headers are appended and not replaced, so a second call on the same request would leave two
// Content-Type headers.
HttpRequest& json_body(HttpRequest& request, const Json& body) {
    request.body = wire::compact_json(body);
    return add_header(request, "Content-Type", "application/json");
}

// There are three outcomes: an error, a chunk, or an empty optional once the body has ended.
std::expected<std::optional<std::string>, ToolError> HttpResponse::next_chunk() {
    auto chunk = exchange_.next_chunk();
    if (!chunk) return std::unexpected(from_body(chunk.error()));
    return std::move(*chunk);
}

std::string HttpResponse::read_rest(std::size_t limit) {
    std::string body;
    while (body.size() < limit) {
        auto chunk = exchange_.next_chunk();
        // A failure counts as the end of the body, so the caller gets what had arrived by then.
        if (!chunk || !*chunk) return body;
        // Takes no more than the room left: with a limit of 10 and 8 bytes held, a chunk of 5 adds
        // 2.
        body.append(**chunk, 0, limit - body.size());
    }
    return body;
}

namespace {

bool all_digits(std::string_view text) {
    // The check for empty text is needed because all_of is true for an empty range.
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<unsigned> small_number(std::string_view text) {
    unsigned value = 0;
    // Four digits at most always fit an unsigned, which is why the result of from_chars need not
    // be looked at.
    if (!all_digits(text) || text.size() > 4) return std::nullopt;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The names are matched exactly, whatever the locale: "nov" gives nothing.
std::optional<unsigned> month_number(std::string_view name) {
    constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (std::size_t i = 0; i < months.size(); ++i) {
        if (months[i] == name) return static_cast<unsigned>(i + 1);
    }
    return std::nullopt;
}

std::vector<std::string_view> words_of(std::string_view text, char separator) {
    std::vector<std::string_view> words;
    while (!text.empty()) {
        const std::size_t end = text.find(separator);
        // A separator at the very start adds no word, so repeated ones collapse: "Nov  6" gives
        // "Nov" and "6". At the last word end is npos, and substr takes all that is left.
        if (end != 0) words.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return words;
}

// In whole seconds: a date as far off as the year 9999 is past what the clock's nanoseconds hold.
std::optional<std::chrono::sys_seconds> date_from(std::string_view day, std::string_view month, std::string_view year,
                                                  std::string_view clock) {
    const auto d = small_number(day);
    const auto m = month_number(month);
    auto y = small_number(year);
    const auto hms = words_of(clock, ':');
    // The number of clock fields is checked before they are indexed. Each must have two digits, so
    // "8:49:37" is refused.
    if (!d || !m || !y || hms.size() != 3 || hms[0].size() != 2 || hms[1].size() != 2 || hms[2].size() != 2) {
        return std::nullopt;
    }
    // RFC 850's two-digit years: the earlier century only from 70 on.
    if (year.size() == 2) *y += *y < 70 ? 2000U : 1900U;
    const auto h = small_number(hms[0]);
    const auto min = small_number(hms[1]);
    const auto sec = small_number(hms[2]);
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*y)), std::chrono::month(*m),
                                           std::chrono::day(*d)};
    // ok() turns down days such as 31 February before the date is converted. A second of 60 is let
    // through for leap seconds and rolls over into the next minute.
    if (!date.ok() || !h || !min || !sec || *h > 23 || *min > 59 || *sec > 60) return std::nullopt;
    return std::chrono::sys_days(date) + std::chrono::hours(*h) + std::chrono::minutes(*min) +
           std::chrono::seconds(*sec);
}

// "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994".
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text) {
    text = detail::trim(text);
    // The comma separates the first two forms from the third. After it the first form has five
    // words and the second has three, with the date joined by hyphens. The weekday is not checked
    // against the date.
    if (const std::size_t comma = text.find(','); comma != std::string_view::npos) {
        const auto words = words_of(text.substr(comma + 1), ' ');
        if (words.size() == 5 && words[4] == "GMT") return date_from(words[0], words[1], words[2], words[3]);
        if (words.size() == 3 && words[2] == "GMT") {
            const auto parts = words_of(words[0], '-');
            if (parts.size() == 3) return date_from(parts[0], parts[1], parts[2], words[1]);
        }
        return std::nullopt;
    }
    const auto words = words_of(text, ' ');
    // This form has no zone and puts the month before the day and the year last, hence the changed
    // order of the words.
    if (words.size() == 5) return date_from(words[2], words[1], words[4], words[3]);
    return std::nullopt;
}

std::optional<std::uint64_t> retry_after_at(std::string_view value, std::chrono::sys_seconds now) {
    if (!std::ranges::all_of(value, [](char c) { return c >= 0x20 && c <= 0x7E; })) return std::nullopt;
    value = detail::trim(value);
    if (auto date = parse_http_date(value)) {
        const std::chrono::seconds ahead = *date - now;
        // A date already past gives 0, meaning no wait, where the cast would otherwise turn a
        // negative number into a huge one.
        return static_cast<std::uint64_t>(std::max<std::chrono::seconds::rep>(ahead.count(), 0));
    }
    // "+30" is read as 30; from_chars and the digit check would both refuse the sign.
    if (value.starts_with('+')) value.remove_prefix(1);
    if (!all_digits(value)) return std::nullopt;
    std::uint64_t seconds = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // A wait too long to hold is as good as the longest: every caller caps it far below.
    if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
    if (ec != std::errc{} || end != value.data() + value.size()) return std::nullopt;
    return seconds;
}

template <class Head>
std::optional<std::uint64_t> asked_retry_after(const Head& head) {
    const auto value = head.header("Retry-After");
    if (!value) return std::nullopt;
    // The server's own Date is preferred as the present moment, so a wrong local clock does not
    // distort the wait. A Date of 08:49:37 and a Retry-After of 08:50:07 give 30 seconds. The
    // local clock is used when Date is missing or unreadable.
    if (auto date = head.header("Date").and_then(parse_http_date)) return retry_after_at(*value, *date);
    return retry_after_at(*value, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

}  // namespace

std::optional<std::uint64_t> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now) {
    // Rounding the present down keeps a date in the next second from counting as no wait: at 37.9
    // s a date at 38 s gives 1.
    return retry_after_at(value, std::chrono::floor<std::chrono::seconds>(now));
}

std::optional<std::uint64_t> retry_after_of(const HttpResponse& response) { return asked_retry_after(response); }

std::expected<HttpResponse, ToolError> send_with_retry(const HttpSettings& settings, HttpRequest request,
                                                       const runtime::CancellationToken& cancel,
                                                       const OnRetryWait& on_wait, bool retry_busy) {
    // An error noted while the request was built ends the call before anything is sent.
    if (request.invalid) return std::unexpected(*request.invalid);
    auto address = http_client::parse_address(request.url);
    if (!address) return std::unexpected(other(http_client::message(address.error())));
    // A key must not cross the network in clear.
    if (address->scheme == "http" && !http_client::is_loopback_host(address->host)) {
        return std::unexpected(other(std::string(insecure_address_text)));
    }
    // The body stays out of this object and is shared through a pointer, so repeated attempts use
    // the same bytes without copying them.
    const http_client::Request wire{request.method, request.url, std::move(request.headers), {}};
    const auto body = std::make_shared<const std::string>(std::move(request.body));
    // Redirects are not followed, so the headers, with the key among them, are not sent on to
    // another address.
    const http_client::Options options{
        .connect_timeout = settings.connect_timeout,
        .total_timeout = settings.total_timeout,
        .protocols = "http,https",
        .max_redirects = 0,
    };
    for (std::uint32_t attempt = 0;; ++attempt) {
        // A retry_limit of 2 allows three sends, attempts 0, 1 and 2.
        const bool retries_left = attempt < settings.retry_limit;
        auto exchange = http_client::Exchange::start(wire, body, options, cancel);
        std::chrono::milliseconds delay{0};
        if (!exchange) {
            const http_client::Error& e = exchange.error();
            // A server that answered "still working" (1xx) until the limit ran out had the
            // request: sending it again would only pay for the same wait once more.
            const bool interim_only = e.status >= 100 && e.status <= 199;
            // Only time-outs and failed connections are tried again; other transport failures go
            // back to the caller at once.
            const bool transient = (e.failure == http_client::Failure::Timeout && !interim_only) ||
                                   e.failure == http_client::Failure::Connect;
            if (!transient || !retries_left) return std::unexpected(from_transport(e));
            delay = backoff(attempt);
        } else {
            const long status = exchange->status();
            // Only 429 and 500 to 599 are worth another try. When none is left, or retry_busy is
            // off, the busy answer itself is returned so that the caller can read its body.
            // Turning retry_busy off does not stop retries after transport failures.
            if ((status != 429 && (status < 500 || status > 599)) || !retries_left || !retry_busy) {
                return HttpResponse(std::move(*exchange));
            }
            const auto after = asked_retry_after(*exchange);
            delay = backoff(attempt);
            // The server's wait replaces the backoff even when it is shorter; a Retry-After of 0
            // means no delay. The comparison is made in seconds before multiplying, because the
            // value can be the 64-bit maximum and would wrap when multiplied by 1000.
            if (after) {
                delay = *after >= static_cast<std::uint64_t>(max_retry_after.count() / 1000)
                            ? max_retry_after
                            : std::chrono::milliseconds(*after * 1000);
            }
            // The answer is dropped before the wait, so its connection is not held through it.
            exchange = std::unexpected(http_client::Error{});
            // Called for busy answers and not before a retry after a transport failure, which has
            // no HTTP answer to report.
            if (on_wait) on_wait(RetryWait{.delay = delay, .asked = after.has_value(), .status = status});
        }
        wait(settings, delay, cancel);
        // The wait may have ended through cancellation, so the token is checked before another
        // request goes out.
        if (cancel.is_cancelled()) return std::unexpected(other(std::string(cancelled_text)));
    }
}

ToolError read_response_text(HttpResponse& response, std::string_view label, std::optional<WireFormat> wire) {
    // One byte beyond the limit is requested, which tells a body of exactly the limit from a
    // longer one that was cut off.
    const std::string raw = response.read_rest(max_error_body_bytes + 1);
    // A body that is too long or cannot be parsed becomes a null value, and the refusal is then
    // judged by its status.
    const Json body =
        raw.size() <= max_error_body_bytes
            ? protocol::parse_untrusted_json(decode_body(raw, response.header("Content-Type"))).value_or(Json())
            : Json();
    // The text starts as, for example, "gemini: HTTP 503" and is replaced below if the body has a
    // message of its own.
    ToolError refused{.kind = ToolErrorKind::Other,
                      .text = std::string(label) + ": HTTP " + std::to_string(response.status()),
                      .failure = CallFailure::Refused,
                      .status = response.status()};
    if (body.is_object()) {
        if (auto error = body.find("error"); error != body.end() && error->is_object()) {
            if (auto msg = error->find("message"); msg != error->end() && msg->is_string()) {
                refused.text = std::string(label) + ": " + msg->get<std::string>();
            }
        }
    }
    if (auto after = retry_after_of(response)) {
        // The 64-bit wait is capped to fit the field, so a huge value becomes UINT32_MAX and does
        // not wrap to a short one.
        refused.wait_seconds = static_cast<std::uint32_t>(std::min<std::uint64_t>(*after, UINT32_MAX));
    }
    if (wire) {
        refused.condition = condition_of_refusal(*wire, refused.status, body);
        // The header's wait has priority; the body is asked only when the header gave none.
        if (!refused.wait_seconds) refused.wait_seconds = asked_wait_seconds(*wire, body);
    }
    return refused;
}

void withhold_key(std::string& text, std::string_view key, std::string_view withheld) {
    // Very short keys are left alone, since they could match ordinary words. This also keeps out
    // the empty key, which would be found at every position.
    if (key.size() < 8) return;
    // The search goes on after the replacement text, so the loop ends even if that text contains
    // the key.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + withheld.size())) {
        text.replace(at, key.size(), withheld);
    }
}

}  // namespace tavix::llm
