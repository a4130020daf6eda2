// The program's one HTTP client, over libcurl: one request, its answer's head, then its body
// read chunk by chunk as it arrives. The update check and the model providers both go through
// it, so the transport rules live in one place: the system trust store (or a given root file),
// proxies from the environment, time-outs for connecting and for the whole exchange, redirects
// followed only when asked (never by default, so a key header cannot travel to another host),
// libcurl's verbose output never on, and no request header ever in an error text.
//
// Blocking: `start` returns once the final head has arrived, `next_chunk` once more body bytes
// are in. Cancelling the token given to `start` ends a wait promptly from any thread. One
// `Exchange` is used by one thread at a time; separate exchanges are independent.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/cancellation.h"

namespace http_client {

struct Header {
    std::string name;
    std::string value;
    friend bool operator==(const Header&, const Header&) = default;
};

struct Request {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::vector<Header> headers = {};
    std::string body = {};  // sent for POST
};

struct Options {
    std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's default
    std::chrono::milliseconds total_timeout{0};    // from connecting to the body's end; 0: none
    std::string protocols = "http,https";          // the schemes allowed, comma-separated
    long max_redirects = 0;                        // 0: a redirect is an answer like any other
    std::string redirect_protocols = "https";      // the schemes a followed redirect may lead to
    std::string ca_file = {};                      // PEM roots; empty: the system trust store
    std::uint64_t announced_size_limit = 0;        // a larger Content-Length fails at once; 0: none
    std::uint64_t body_size_limit = 0;             // more body bytes than this fail the exchange; 0: none
    // Refuse to open a connection to an address of this machine (`is_local_address`), judged
    // on each address actually connected to, so a name that resolves to one is refused too.
    // Behind a proxy the address judged is the proxy's.
    bool refuse_local_peers = false;
};

enum class Failure {
    NoClient,             // libcurl could not be set up
    BadAddress,           // the address does not parse (no scheme, no host, ...)
    UnsupportedProtocol,  // a scheme outside `protocols` (or `redirect_protocols` on a redirect)
    Connect,              // the host could not be resolved or the connection was refused
    LocalPeer,            // `refuse_local_peers` refused every address of the host
    Timeout,              // a time-out ran out
    TooLarge,             // beyond `announced_size_limit` or `body_size_limit`
    Cancelled,            // the token was cancelled
    Other,
};

struct Error {
    Failure failure = Failure::Other;
    std::string text;  // libcurl's words: lower-case, no final full stop
    long status = 0;   // of the latest head line seen, 0 before any; 1xx when only interim heads came
    friend bool operator==(const Error&, const Error&) = default;
};

[[nodiscard]] inline const std::string& message(const Error& error) { return error.text; }

class Exchange {
public:
    // Sends the request and waits for the final head (1xx heads and followed redirects are
    // passed over). Fails when no final head arrives.
    [[nodiscard]] static std::expected<Exchange, Error> start(const Request& request, const Options& options,
                                                              const runtime::CancellationToken& cancel = {});
    // The same with `body` sent in place of the request's own, shared rather than copied: a body
    // of megabytes sent again on a retry is not copied for each attempt.
    [[nodiscard]] static std::expected<Exchange, Error> start(const Request& request,
                                                              std::shared_ptr<const std::string> body,
                                                              const Options& options,
                                                              const runtime::CancellationToken& cancel = {});

    Exchange(Exchange&&) noexcept;
    Exchange& operator=(Exchange&&) noexcept;
    ~Exchange();  // abandons whatever is left of the exchange

    [[nodiscard]] long status() const;
    [[nodiscard]] const std::vector<Header>& headers() const;
    // The first header of that name, any case.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;

    // The body bytes that arrived since the last call (never empty), or none at the body's end.
    [[nodiscard]] std::expected<std::optional<std::string>, Error> next_chunk();

    struct State;

private:
    explicit Exchange(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The scheme and host of an absolute address, as libcurl reads it (no scheme is guessed).
struct Address {
    std::string scheme;  // lower case
    std::string host;    // lower case; an IPv6 host without its brackets; empty when there is none (file:)
};
[[nodiscard]] std::expected<Address, Error> parse_address(std::string_view url);

// "localhost", an address of 127.0.0.0/8, or ::1.
[[nodiscard]] bool is_loopback_host(std::string_view host);

// A numeric address (IPv4 dotted, IPv6 without brackets) that reaches this machine: the
// loopback ranges 127.0.0.0/8 and ::1, the unspecified ranges 0.0.0.0/8 and ::, and those
// IPv4 ranges written as IPv4-mapped (::ffff:a.b.c.d) or IPv4-compatible (::a.b.c.d) IPv6.
[[nodiscard]] bool is_local_address(std::string_view numeric);

// Sets libcurl up for the process; later calls do nothing. `start` calls it too.
void initialize();

}  // namespace http_client
