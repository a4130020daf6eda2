// Whether a connector's server is reached through a proxy that the environment names, read as
// the HTTP client (libcurl) reads it, so that the address rules can be judged on what the
// program itself connects to. Pure apart from reading the environment; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace infra::mcp {

// The value of an environment variable; none when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// For the https address `url`: "https_proxy" (or, when that is unset, "HTTPS_PROXY"), else
// "all_proxy" (else "ALL_PROXY"), empty meaning none; unless "no_proxy" (else "NO_PROXY") is
// "*" or names the host itself or a domain above it, or an address range holding it. When in
// doubt the answer is no, which keeps the stricter rule of a direct connection.
[[nodiscard]] bool reached_through_proxy(std::string_view url, const EnvironmentLookup& environment);

// The same with the process's environment.
[[nodiscard]] bool reached_through_proxy(std::string_view url);

}  // namespace infra::mcp
