// The updater facility's work, apart from the window: ask the endpoints for a newer release,
// download its package and verify its minisign signature with the built-in public key, and
// install it over the running program where that is possible.
//
// Blocking calls; run them off the main thread. Thread-safe (no shared state).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonio/value.h"

namespace webshell::updater {

struct Config {
    std::vector<std::string> endpoints;  // https addresses, asked in order
    std::string pubkey;                  // minisign public key file, base64 (152 characters)
    std::string current_version;         // semantic-version text
    std::string target = "linux-x86_64";
    std::string ca_file;  // empty: the system trust store (tests give their own)
};

struct Update {
    std::string version;
    std::string current_version;
    std::optional<std::string> date;
    std::optional<std::string> body;  // release notes
    std::string url;                  // https only
    std::string signature;            // minisign signature file, base64
};

// None when no newer release for the target is listed.
[[nodiscard]] std::expected<std::optional<Update>, std::string> check(const Config& config);

// What one manifest offers: none unless its version is newer than the running one and it
// names a package and signature for the target; fails when that package is not on https.
[[nodiscard]] std::expected<std::optional<Update>, std::string> decide_update(const jsonio::Value& manifest,
                                                                              const Config& config);

// The package's bytes, returned only when the signature verifies against the public key.
[[nodiscard]] std::expected<std::string, std::string> download(const Config& config, const Update& update);

// Replaces the running program's file when it is a self-contained image (APPIMAGE is set);
// otherwise fails with a message saying this installation cannot update itself.
[[nodiscard]] std::expected<void, std::string> install(const Update& update, std::string_view package);

// Verifies a minisign signature (both the legacy and the pre-hashed form) of `data`.
[[nodiscard]] std::expected<void, std::string> verify_minisign(std::string_view pubkey_base64,
                                                               std::string_view signature_base64,
                                                               std::string_view data);

}  // namespace webshell::updater
