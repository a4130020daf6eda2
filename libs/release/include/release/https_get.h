// One guarded HTTPS GET, for the update check and the desktop shell's updater: only https
// addresses are requested, redirects are followed (at most five) only to https, the body is
// read up to a size cap, the whole request has a time limit, and the trusted roots may come
// from a file. Each caller words the failures itself.
//
// Blocking; run it off the main thread. Safe from any thread: each call builds its own client.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace release {

struct HttpsOptions {
    std::size_t size_limit = 0;               // body bytes; a larger body is refused
    std::chrono::milliseconds time_limit{0};  // for the whole request, redirects included
    std::string ca_file;                      // PEM file of the trusted roots; empty: the system trust store
};

// The final answer. The body is read only for a 2xx status; an error status comes back here
// with an empty body.
struct HttpsAnswer {
    long status = 0;
    std::string body;
};

enum class HttpsFailure {
    NoClient,    // the HTTP client could not be set up
    NotReached,  // no final answer arrived (refused, untrusted, timed out, a redirect not followed)
    TooLarge,    // a 2xx body beyond the size cap
    Broken,      // a 2xx answer began but its transfer failed
};

struct HttpsError {
    HttpsFailure failure = HttpsFailure::NoClient;
    std::string detail;  // the client's text (none for TooLarge): lower-case, no final full stop
};

[[nodiscard]] inline const std::string& message(const HttpsError& error) { return error.detail; }

[[nodiscard]] std::expected<HttpsAnswer, HttpsError> https_get(const std::string& url, const HttpsOptions& options);

// Whether `url` starts with "https://" (in any case) and has more after it.
[[nodiscard]] bool is_https_url(std::string_view url);

// Whether `url` is https and names no user before its host: "https://updates.example@evil.example/"
// reads as the first host and goes to the second.
[[nodiscard]] bool is_plain_https_url(std::string_view url);

}  // namespace release
