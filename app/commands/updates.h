// The update check beside the shell's signed self-update: fetches the update manifest from
// the configured endpoints and reports a newer release for this platform, verifying no
// signature (and saying so). The answer also says whether this build carries the update
// signing key ("signedBuild"): only then could the window install a package itself.
//
// Only plain https addresses are requested (none naming a user), redirects are followed only
// to https, an answer body is read up to 1 MiB, and a download address that is not plain https
// is passed over. A server not reached is said in plain words; the transport's are logged.
// Safe from any thread: each call builds its own HTTP clients.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "app_shell/app_handle.h"
#include "commands/context.h"
#include "commands/update_decision.h"
#include "jsonio/value.h"

namespace qlmr::commands {

[[nodiscard]] Answer check_update_fallback(const app_shell::AppHandle& app);

// How the check reaches the endpoints; the defaults are the shipped behaviour.
struct UpdateHttpOptions {
    std::string ca_file;  // PEM file of the trusted roots; empty: the system trust store
    std::chrono::milliseconds time_limit = std::chrono::seconds(15);  // per request, in total
};

// The check itself, on the version and updater configuration of `config`.
[[nodiscard]] Answer check_update(const app_shell::ShellConfig& config, const UpdateHttpOptions& http);

}  // namespace qlmr::commands
