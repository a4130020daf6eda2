#include "commands/updates.h"

#include <curl/curl.h>

#include <array>
#include <cctype>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "commands/semver.h"
#include "jsonio/value.h"
#include "jsonio/writer.h"

namespace qlmr::commands {

namespace {

using jsonio::Value;

#if defined(__x86_64__)
constexpr std::string_view platform_key = "linux-x86_64";
#elif defined(__aarch64__)
constexpr std::string_view platform_key = "linux-aarch64";
#else
#error "no update platform key for this architecture"
#endif

// Larger answers are refused rather than held in memory; a manifest is a few hundred bytes.
constexpr std::size_t body_limit = std::size_t{1} << 20;
constexpr long max_redirects = 5;

// The last member under `key`, as a map built from the object would hold it.
const Value* member(const Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const Value* found = nullptr;
    for (const jsonio::Member& m : object.members()) {
        if (m.key == key) found = &m.value;
    }
    return found;
}

const std::string* text_member(const Value& object, std::string_view key) {
    const Value* v = member(object, key);
    return v != nullptr && v->kind() == Value::Kind::String ? &v->text() : nullptr;
}

bool is_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    return true;
}

std::string_view strip_v(std::string_view version) {
    const std::size_t first = version.find_first_not_of('v');
    return first == std::string_view::npos ? std::string_view() : version.substr(first);
}

std::vector<std::string> endpoint_addresses(const Value& plugins) {
    std::vector<std::string> out;
    const Value* updater = member(plugins, "updater");
    const Value* endpoints = updater != nullptr ? member(*updater, "endpoints") : nullptr;
    if (endpoints == nullptr || endpoints->kind() != Value::Kind::Array) return out;
    for (const Value& item : endpoints->items()) {
        if (item.kind() == Value::Kind::String) out.push_back(item.text());
    }
    return out;
}

// The package address: the best "downloads" entry, else the platform's own "url". Addresses
// that are not https count as absent.
std::optional<std::string> download_address(const Value& manifest) {
    const Value* platforms = member(manifest, "platforms");
    const Value* entry = platforms != nullptr ? member(*platforms, platform_key) : nullptr;
    const std::string* url = entry != nullptr ? text_member(*entry, "url") : nullptr;
    if (url == nullptr) return std::nullopt;

    const Value* downloads = member(manifest, "downloads");
    if (downloads != nullptr && downloads->is_object()) {
        for (std::string_view ending : {".AppImage", ".deb", ".rpm"}) {
            for (const jsonio::Member& m : downloads->members()) {
                if (!m.key.ends_with(ending)) continue;
                const std::string* address = text_member(*downloads, m.key);
                if (address != nullptr && is_https(*address)) return *address;
                break;  // only the first key with this ending counts
            }
        }
    }
    if (!is_https(*url)) return std::nullopt;
    return *url;
}

// The answer for one manifest: a newer release for this platform, or null.
std::string decide(const Value& manifest, std::string_view running_version) {
    const std::string* version_text = text_member(manifest, "version");
    if (version_text == nullptr) return "null";
    const std::string_view version = strip_v(*version_text);
    const auto offered = parse_semver(version);
    const auto running = parse_semver(strip_v(running_version));
    if (!offered || !running || compare_semver(*offered, *running) != std::strong_ordering::greater) return "null";

    const auto address = download_address(manifest);
    if (!address) return "null";

    jsonio::Writer w;
    w.begin_object();
    w.key("version");
    w.string(version);
    w.key("downloadUrl");
    w.string(*address);
    w.key("notes");
    if (const std::string* notes = text_member(manifest, "notes")) {
        w.string(*notes);
    } else {
        w.null();
    }
    w.key("signatureUnavailable");
    w.boolean(true);
    w.end_object();
    return w.take();
}


struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// What the callbacks saw of one transfer, redirects included.
struct Transfer {
    long status = 0;         // of the latest head
    bool head_done = false;  // the latest head has ended
    bool answered = false;   // the body of the final answer began
    bool too_large = false;
    std::string body;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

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
    if (t.body.size() + n > body_limit) {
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
    std::string text = error_buffer != nullptr && error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) != 0 &&
        std::islower(static_cast<unsigned char>(text[1])) != 0) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

// Builds the client for one endpoint; the error is the client's own text.
std::expected<CurlHandle, std::string> make_client(const std::string& url, const UpdateHttpOptions& http,
                                                   Transfer& transfer, char* error_buffer) {
    CurlHandle handle(curl_easy_init());
    if (!handle) return std::unexpected(std::string("the HTTP client could not be created"));
    CURL* h = handle.get();
    CURLcode rc = CURLE_OK;
    const auto set = [&rc](CURLcode result) {
        if (rc == CURLE_OK) rc = result;
    };
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, max_redirects));
    set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(http.time_limit.count())));
    if (!http.ca_file.empty()) set(curl_easy_setopt(h, CURLOPT_CAINFO, http.ca_file.c_str()));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header));
    set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer));
    if (rc != CURLE_OK) return std::unexpected(describe(rc, nullptr));
    return handle;
}

// One endpoint: its manifest as a JSON value, or the error text of its failure.
std::expected<Value, std::string> fetch_manifest(const std::string& url, const UpdateHttpOptions& http) {
    Transfer t;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    auto client = make_client(url, http, t, error_buffer.data());
    if (!client) return std::unexpected(std::move(client.error()));

    const CURLcode rc = curl_easy_perform(client->get());
    long status = t.status;
    if (rc == CURLE_OK) curl_easy_getinfo(client->get(), CURLINFO_RESPONSE_CODE, &status);

    // A failure after a redirect's head is a failure to follow it, not an answer.
    const bool redirect = status >= 300 && status <= 399;
    const bool answered = rc == CURLE_OK || t.answered || (t.head_done && !redirect);
    if (!answered) return std::unexpected("could not reach the update server: " + describe(rc, error_buffer.data()));

    if (status == 404) return std::unexpected(std::string("the update server has no release listed yet"));
    if (!is_success(status)) return std::unexpected("the update server answered " + std::to_string(status));

    constexpr std::string_view unreadable = "the update server's answer was not readable: ";
    if (t.too_large) return std::unexpected(std::string(unreadable) + "the answer is larger than 1 MiB");
    if (rc != CURLE_OK) return std::unexpected(std::string(unreadable) + describe(rc, error_buffer.data()));

    auto manifest = jsonio::parse(t.body);
    if (!manifest) return std::unexpected(std::string(unreadable) + manifest.error().message);
    return std::move(*manifest);
}

}  // namespace

Answer check_update(const app_shell::ShellConfig& config, const UpdateHttpOptions& http) {
    // Once per process, before the first handle, so that handles need not race to do it.
    [[maybe_unused]] static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);

    const std::vector<std::string> endpoints = endpoint_addresses(config.plugins);
    if (endpoints.empty()) return std::unexpected(std::string("this build has no update endpoint configured"));

    std::string last_error;
    for (const std::string& url : endpoints) {
        auto manifest = fetch_manifest(url, http);
        // The first readable answer decides, whatever it holds.
        if (manifest) return decide(*manifest, config.version);
        last_error = std::move(manifest.error());
    }
    return std::unexpected(std::move(last_error));
}

Answer check_update_fallback(const app_shell::AppHandle& app) { return check_update(app.config(), UpdateHttpOptions{}); }

}  // namespace qlmr::commands
