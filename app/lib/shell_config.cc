/*
 * Builds the shell's configuration from values fixed at compile time and hands every caller the
 * same constant object. The update endpoint and key are macros, so a build can define its own
 * before these defaults apply.
 */
#include "lib/shell_config.h"

#include <utility>
#include <vector>

#include "jsonio/value.h"

namespace qlmr {

namespace {

// The updater's endpoint and the public key that signs update packages (minisign, base64).
// Both may be replaced at build time.
#ifndef QLMR_UPDATE_ENDPOINT
#define QLMR_UPDATE_ENDPOINT "https://updates.quillmere.app/api/updates"
#endif
#ifndef QLMR_UPDATE_PUBKEY
#define QLMR_UPDATE_PUBKEY ""
#endif

app_shell::ShellConfig make_config() {
    using jsonio::Member;
    using jsonio::Value;
    // Nested as the updater plugin's settings: {"updater": {"endpoints": [one URL], "pubkey":
    // key}}; the endpoint sits in an array though there is just one.
    std::vector<Member> updater;
    updater.push_back(Member{"endpoints", Value::array({Value::string(QLMR_UPDATE_ENDPOINT)})});
    updater.push_back(Member{"pubkey", Value::string(QLMR_UPDATE_PUBKEY)});
    std::vector<Member> plugins;
    plugins.push_back(Member{"updater", Value::object(std::move(updater))});
    return app_shell::ShellConfig{
        .product_name = "Quillmere",
        .version = "0.1.0",
        .identifier = "app.quillmere.studio",
        .description = "Quillmere desktop — local-first legal drafting and matter workspace.",
        .plugins = Value::object(std::move(plugins)),
    };
}

}  // namespace

const app_shell::ShellConfig& builtin_shell_config() {
    // Built on the first call; concurrent first callers wait for that one construction.
    static const app_shell::ShellConfig config = make_config();
    return config;
}

}  // namespace qlmr
