/*
 * Reads the updater settings from the shell configuration, asks the configured endpoints one after
 * another for a manifest, and hands the first one that parses to decide_update. A failed endpoint
 * only moves the loop on to the next, and its error text is kept in case no other answers. No
 * state is kept between calls.
 */
#include "commands/updates.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonio/value.h"
#include "jsonio/writer.h"
#include "logging/logging.h"
#include "release/https_get.h"
#include "release/semver.h"

namespace qlmr::commands {

namespace {

using jsonio::Value;

// Larger answers are refused rather than held in memory; a manifest is a few hundred bytes.
constexpr std::size_t body_limit = std::size_t{1} << 20;

constexpr std::string_view log_target = "qlmr_lib::commands::updates";
constexpr std::string_view unreachable_message =
    "the update server could not be reached — check the connection and try again";
constexpr std::string_view unsafe_endpoint_message =
    "this build's update address is not a plain https address, so the update server was not asked";

// Whether the build was given the update signing key (QLMR_UPDATE_PUBKEY); without it the
// window's updater can verify, and so install, no package.
bool has_signing_key(const Value& plugins) {
    const Value* updater = jsonio::last_member(plugins, "updater");
    const std::string* key = updater != nullptr ? jsonio::last_string_member(*updater, "pubkey") : nullptr;
    // A key of nothing but spaces, tabs or line breaks counts as no key, so a build given a blank
    // setting reports signedBuild as false.
    return key != nullptr && key->find_first_not_of(" \t\r\n") != std::string::npos;
}

std::vector<std::string> endpoint_addresses(const Value& plugins) {
    std::vector<std::string> out;
    const Value* updater = jsonio::last_member(plugins, "updater");
    const Value* endpoints = updater != nullptr ? jsonio::last_member(*updater, "endpoints") : nullptr;
    // A missing or wrongly typed list gives an empty result, which check_update reports as no
    // endpoint configured. Entries that are not strings are skipped, and the rest keep their
    // configured order.
    if (endpoints == nullptr || endpoints->kind() != Value::Kind::Array) return out;
    for (const Value& item : endpoints->items()) {
        if (item.kind() == Value::Kind::String) out.push_back(item.text());
    }
    return out;
}

// One endpoint: its manifest as a JSON value, or the error text of its failure.
std::expected<Value, std::string> fetch_manifest(const std::string& url, const UpdateHttpOptions& http) {
    // Tested before the request, so an address that fails is never contacted; the error still lets
    // the caller try the next endpoint.
    if (!release::is_plain_https_url(url)) return std::unexpected(std::string(unsafe_endpoint_message));
    auto answer = release::https_get(
        url, release::HttpsOptions{.size_limit = body_limit, .time_limit = http.time_limit, .ca_file = http.ca_file});
    constexpr std::string_view unreadable = "the update server's answer was not readable: ";
    if (!answer) {
        const std::string& detail = release::message(answer.error());
        switch (answer.error().failure) {
            case release::HttpsFailure::NoClient: return std::unexpected(detail);
            case release::HttpsFailure::NotReached:
                // The transport's words name hosts and certificates; they are for the log.
                logging::log(logging::Level::Warn, log_target, "the update server could not be reached",
                             {{"error", detail}});
                return std::unexpected(std::string(unreachable_message));
            case release::HttpsFailure::TooLarge:
                // The size in this text is body_limit written out (1 << 20 bytes is 1 MiB), so the
                // two must change together.
                return std::unexpected(std::string(unreadable) + "the answer is larger than 1 MiB");
            case release::HttpsFailure::Broken: return std::unexpected(std::string(unreadable) + detail);
        }
    }
    // Has to come before the range test below, which would otherwise report it as a bare "answered
    // 404".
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
        // Endpoints are asked in turn, each with its own time limit: at the default 15 seconds,
        // two silent ones can hold the caller for about 30.
        auto manifest = fetch_manifest(url, http);
        // The first readable answer decides, whatever it holds.
        if (manifest) return decide_update(*manifest, config.version, has_signing_key(config.plugins));
        last_error = std::move(manifest.error());
    }
    // Only the last failure is told: if the first endpoint answers 404 and the second is not
    // reached, the caller sees the text about the connection.
    return std::unexpected(std::move(last_error));
}

Answer check_update_fallback(const app_shell::AppHandle& app) {
    return check_update(app.config(), UpdateHttpOptions{});
}

}  // namespace qlmr::commands
