#include "release/https_get.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <utility>

namespace release {

namespace {

constexpr long max_redirects = 5;

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// What the callbacks saw of one transfer, redirects included.
struct Transfer {
    std::size_t limit = 0;
    long status = 0;         // of the latest head
    bool head_done = false;  // the latest head has ended
    bool answered = false;   // the body of the final answer began
    bool too_large = false;
    std::string body;
};

bool is_success(long status) { return status >= 200 && status <= 299; }
bool is_redirect(long status) { return status >= 300 && status <= 399; }

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // "HTTP/1.1 200 OK" or "HTTP/2 200"
        t.head_done = false;
        t.status = 0;
        const std::size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
                const char c = line[i];
                if (c < '0' || c > '9') break;
                t.status = t.status * 10 + (c - '0');
            }
        }
    } else if (line == "\r\n" || line == "\n") {
        t.head_done = true;
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t.answered = true;
    // Returning short aborts the transfer: an error status's body is never read.
    if (!is_success(t.status)) return 0;
    if (n > t.limit - t.body.size()) {
        t.too_large = true;
        return 0;
    }
    t.body.append(data, n);
    return n;
}

// libcurl's text as one lower-case sentence without a final full stop ("SSL ..." stays).
std::string describe(CURLcode code, const char* error_buffer) {
    // libcurl's own words would blame the build for an address refused on purpose.
    if (code == CURLE_UNSUPPORTED_PROTOCOL) return "only https addresses are requested";
    std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) != 0 &&
        std::islower(static_cast<unsigned char>(text[1])) != 0) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

}  // namespace

bool is_https_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    return url.size() > scheme.size() && std::ranges::equal(url.substr(0, scheme.size()), scheme, [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

std::expected<HttpsAnswer, HttpsError> https_get(const std::string& url, const HttpsOptions& options) {
    // Once per process, before the first handle, so that handles need not race to do it.
    [[maybe_unused]] static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);

    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return std::unexpected(HttpsError{HttpsFailure::NoClient, describe(CURLE_FAILED_INIT, "")});
    CURL* h = handle.get();
    Transfer t;
    t.limit = options.size_limit;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    CURLcode rc = CURLE_OK;
    const auto set = [&rc](CURLcode result) {
        if (rc == CURLE_OK) rc = result;
    };
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer.data()));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, max_redirects));
    set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.time_limit.count())));
    // Refuses an announced length beyond the cap before any of the body arrives.
    set(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.size_limit)));
    if (!options.ca_file.empty()) set(curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str()));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header));
    set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &t));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &t));
    if (rc != CURLE_OK) return std::unexpected(HttpsError{HttpsFailure::NoClient, describe(rc, error_buffer.data())});

    rc = curl_easy_perform(h);
    long status = t.status;
    if (rc == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

    // libcurl refuses a too large announced length while reading the head, whatever the
    // status; an error status still counts as that answer.
    if (rc == CURLE_FILESIZE_EXCEEDED) {
        if (!is_success(status) && !is_redirect(status)) return HttpsAnswer{status, {}};
        return std::unexpected(HttpsError{HttpsFailure::TooLarge, {}});
    }
    // A failure after a redirect's head is a failure to follow it, not an answer.
    const bool answered = rc == CURLE_OK || t.answered || (t.head_done && !is_redirect(status));
    if (!answered) return std::unexpected(HttpsError{HttpsFailure::NotReached, describe(rc, error_buffer.data())});
    if (!is_success(status)) return HttpsAnswer{status, {}};
    if (t.too_large) return std::unexpected(HttpsError{HttpsFailure::TooLarge, {}});
    if (rc != CURLE_OK) return std::unexpected(HttpsError{HttpsFailure::Broken, describe(rc, error_buffer.data())});
    return HttpsAnswer{status, std::move(t.body)};
}

}  // namespace release
