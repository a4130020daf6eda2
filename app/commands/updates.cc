#include "commands/updates.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonio/value.h"
#include "jsonio/writer.h"
#include "release/https_get.h"
#include "release/semver.h"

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

std::vector<std::string> endpoint_addresses(const Value& plugins) {
    std::vector<std::string> out;
    const Value* updater = jsonio::last_member(plugins, "updater");
    const Value* endpoints = updater != nullptr ? jsonio::last_member(*updater, "endpoints") : nullptr;
    if (endpoints == nullptr || endpoints->kind() != Value::Kind::Array) return out;
    for (const Value& item : endpoints->items()) {
        if (item.kind() == Value::Kind::String) out.push_back(item.text());
    }
    return out;
}

// The package address: the best "downloads" entry, else the platform's own "url". Addresses
// that are not https count as absent.
std::optional<std::string> download_address(const Value& manifest) {
    const Value* platforms = jsonio::last_member(manifest, "platforms");
    const Value* entry = platforms != nullptr ? jsonio::last_member(*platforms, platform_key) : nullptr;
    const std::string* url = entry != nullptr ? jsonio::last_string_member(*entry, "url") : nullptr;
    if (url == nullptr) return std::nullopt;

    const Value* downloads = jsonio::last_member(manifest, "downloads");
    if (downloads != nullptr && downloads->is_object()) {
        for (std::string_view ending : {".AppImage", ".deb", ".rpm"}) {
            for (const jsonio::Member& m : downloads->members()) {
                if (!m.key.ends_with(ending)) continue;
                const std::string* address = jsonio::last_string_member(*downloads, m.key);
                if (address != nullptr && release::is_https_url(*address)) return *address;
                break;  // only the first key with this ending counts
            }
        }
    }
    if (!release::is_https_url(*url)) return std::nullopt;
    return *url;
}

}  // namespace

std::string decide_update(const Value& manifest, std::string_view running_version) {
    const std::string* version_text = jsonio::last_string_member(manifest, "version");
    if (version_text == nullptr) return "null";
    const std::string_view version = release::without_v(*version_text);
    const auto offered = release::parse_semver(version);
    const auto running = release::parse_semver(release::without_v(running_version));
    if (!offered || !running || release::compare_semver(*offered, *running) != std::strong_ordering::greater)
        return "null";

    const auto address = download_address(manifest);
    if (!address) return "null";

    jsonio::Writer w;
    w.begin_object();
    w.key("version");
    w.string(version);
    w.key("downloadUrl");
    w.string(*address);
    w.key("notes");
    if (const std::string* notes = jsonio::last_string_member(manifest, "notes")) {
        w.string(*notes);
    } else {
        w.null();
    }
    w.key("signatureUnavailable");
    w.boolean(true);
    w.end_object();
    return w.take();
}

namespace {

// One endpoint: its manifest as a JSON value, or the error text of its failure.
std::expected<Value, std::string> fetch_manifest(const std::string& url, const UpdateHttpOptions& http) {
    auto answer = release::https_get(
        url, release::HttpsOptions{.size_limit = body_limit, .time_limit = http.time_limit, .ca_file = http.ca_file});
    constexpr std::string_view unreadable = "the update server's answer was not readable: ";
    if (!answer) {
        std::string& detail = answer.error().detail;
        switch (answer.error().failure) {
            case release::HttpsFailure::NoClient: return std::unexpected(detail);
            case release::HttpsFailure::NotReached:
                return std::unexpected("could not reach the update server: " + detail);
            case release::HttpsFailure::TooLarge:
                return std::unexpected(std::string(unreadable) + "the answer is larger than 1 MiB");
            case release::HttpsFailure::Broken: return std::unexpected(std::string(unreadable) + detail);
        }
    }
    if (answer->status == 404) return std::unexpected(std::string("the update server has no release listed yet"));
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected("the update server answered " + std::to_string(answer->status));
    }
    auto manifest = jsonio::parse(answer->body);
    if (!manifest) return std::unexpected(std::string(unreadable) + message(manifest.error()));
    return std::move(*manifest);
}

}  // namespace

Answer check_update(const app_shell::ShellConfig& config, const UpdateHttpOptions& http) {
    const std::vector<std::string> endpoints = endpoint_addresses(config.plugins);
    if (endpoints.empty()) return std::unexpected(std::string("this build has no update endpoint configured"));

    std::string last_error;
    for (const std::string& url : endpoints) {
        auto manifest = fetch_manifest(url, http);
        // The first readable answer decides, whatever it holds.
        if (manifest) return decide_update(*manifest, config.version);
        last_error = std::move(manifest.error());
    }
    return std::unexpected(std::move(last_error));
}

Answer check_update_fallback(const app_shell::AppHandle& app) {
    return check_update(app.config(), UpdateHttpOptions{});
}

}  // namespace qlmr::commands
