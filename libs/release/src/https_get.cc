#include "release/https_get.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "http-client/exchange.h"

namespace release {

namespace {

constexpr long max_redirects = 5;

bool is_success(long status) { return status >= 200 && status <= 299; }
bool is_redirect(long status) { return status >= 300 && status <= 399; }

}  // namespace

bool is_https_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    return url.size() > scheme.size() && std::ranges::equal(url.substr(0, scheme.size()), scheme, [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

bool is_plain_https_url(std::string_view url) {
    if (!is_https_url(url)) return false;
    const std::string_view rest = url.substr(std::string_view("https://").size());
    return rest.substr(0, rest.find_first_of("/?#")).find('@') == std::string_view::npos;
}

std::expected<HttpsAnswer, HttpsError> https_get(const std::string& url, const HttpsOptions& options) {
    http_client::Options transfer{
        .total_timeout = options.time_limit,
        .protocols = "https",
        .max_redirects = max_redirects,
        .redirect_protocols = "https",
        .ca_file = options.ca_file,
        // Refuses an announced length beyond the cap before any of the body arrives.
        .announced_size_limit = options.size_limit,
    };
    auto exchange = http_client::Exchange::start(http_client::Request{.url = url}, transfer);
    if (!exchange) {
        const http_client::Error& e = exchange.error();
        switch (e.failure) {
            case http_client::Failure::NoClient: return std::unexpected(HttpsError{HttpsFailure::NoClient, e.text});
            // libcurl's own words would blame the build for an address refused on purpose.
            case http_client::Failure::UnsupportedProtocol:
                return std::unexpected(HttpsError{HttpsFailure::NotReached, "only https addresses are requested"});
            // libcurl refuses a too large announced length while reading the head, whatever the
            // status; an error status still counts as that answer.
            case http_client::Failure::TooLarge:
                if (!is_success(e.status) && !is_redirect(e.status)) return HttpsAnswer{e.status, {}};
                return std::unexpected(HttpsError{HttpsFailure::TooLarge, {}});
            default: return std::unexpected(HttpsError{HttpsFailure::NotReached, e.text});
        }
    }
    const long status = exchange->status();
    // An error status's body is never read.
    if (!is_success(status)) return HttpsAnswer{status, {}};
    std::string body;
    while (true) {
        auto chunk = exchange->next_chunk();
        if (!chunk) return std::unexpected(HttpsError{HttpsFailure::Broken, http_client::message(chunk.error())});
        if (!*chunk) break;
        if ((*chunk)->size() > options.size_limit - body.size())
            return std::unexpected(HttpsError{HttpsFailure::TooLarge, {}});
        body += **chunk;
    }
    return HttpsAnswer{status, std::move(body)};
}

}  // namespace release
