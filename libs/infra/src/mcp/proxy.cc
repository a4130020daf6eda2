/*
 * Works out from a URL and the environment whether an https request would go through a proxy,
 * following libcurl's reading of the proxy variables. The exclusion list is tried first: excluded
 * splits it into tokens and matches the host against each one, by address range or by name. Only
 * if no token matches do the proxy variables count. The environment comes in as a lookup function,
 * and the overload without one reads the process environment.
 */
#include "infra/mcp/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http-client/exchange.h"

namespace infra::mcp {
namespace {

// The first of the two variables that is set, empty or not, as libcurl takes it.
std::optional<std::string> first_set(const EnvironmentLookup& environment, std::string_view lower,
                                     std::string_view upper) {
    if (auto value = environment(lower)) return value;
    return environment(upper);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// "example.com" and ".example.com" name example.com and every host below it.
bool names_host(std::string_view host, std::string_view token) {
    if (host.ends_with('.')) host.remove_suffix(1);
    if (token.ends_with('.')) token.remove_suffix(1);
    if (token.starts_with('.')) token.remove_prefix(1);
    if (token.empty()) return false;
    if (token.size() == host.size()) return equal_ignoring_case(token, host);
    return token.size() < host.size() && host[host.size() - token.size() - 1] == '.' &&
           equal_ignoring_case(token, host.substr(host.size() - token.size()));
}

// "10.0.0.0/8", "::1" or "fd00::/8": whether `host`, an address of the same family, lies in it.
bool holds_address(int family, const unsigned char* host, std::string_view token) {
    const std::size_t slash = token.find('/');
    const std::string address(token.substr(0, slash));
    const std::size_t width = family == AF_INET ? 32 : 128;
    std::size_t bits = width;
    if (slash != std::string_view::npos) {
        const std::string count(token.substr(slash + 1));
        bits = static_cast<std::size_t>(std::strtoul(count.c_str(), nullptr, 10));
        // A count of zero, which strtoul also gives for text without digits, stands for the full
        // width, so the token then matches one address only.
        if (bits == 0) bits = width;
        if (bits > width) return false;
    }
    std::array<unsigned char, 16> range{};
    if (inet_pton(family, address.c_str(), range.data()) != 1) return false;
    const std::size_t whole = bits / 8;
    if (std::memcmp(host, range.data(), whole) != 0) return false;
    const std::size_t rest = bits % 8;
    if (rest == 0) return true;
    const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (host[whole] & mask) == (range[whole] & mask);
}

bool excluded(std::string_view host, std::string_view no_proxy) {
    std::array<unsigned char, 16> address{};
    const std::string text(host);
    const bool v4 = inet_pton(AF_INET, text.c_str(), address.data()) == 1;
    const bool v6 = !v4 && inet_pton(AF_INET6, text.c_str(), address.data()) == 1;
    std::size_t at = 0;
    while (at < no_proxy.size()) {
        const std::size_t end = std::min(no_proxy.find_first_of(", \t", at), no_proxy.size());
        const std::string_view token = no_proxy.substr(at, end - at);
        at = end + 1;
        // Two separators in a row, as in "a, b", give an empty token between them.
        if (token.empty()) continue;
        if (token == "*") return true;
        // libcurl matches an IPv4 host by its address only, and an IPv6 host by its text or,
        // in later releases, by its address: either counts here.
        if (v4 && holds_address(AF_INET, address.data(), token)) return true;
        if (v6 && holds_address(AF_INET6, address.data(), token)) return true;
        if (!v4 && names_host(host, token)) return true;
    }
    return false;
}

}  // namespace

bool reached_through_proxy(std::string_view url, const EnvironmentLookup& environment) {
    const auto address = http_client::parse_address(url);
    if (!address || address->scheme != "https" || address->host.empty()) return false;
    if (auto no_proxy = first_set(environment, "no_proxy", "NO_PROXY");
        no_proxy && excluded(address->host, *no_proxy)) {
        return false;
    }
    // A variable that is set but empty still counts as set: an empty https_proxy means no proxy,
    // and all_proxy is then not looked at.
    auto proxy = first_set(environment, "https_proxy", "HTTPS_PROXY");
    if (!proxy) proxy = first_set(environment, "all_proxy", "ALL_PROXY");
    return proxy && !proxy->empty();
}

bool reached_through_proxy(std::string_view url) {
    return reached_through_proxy(url, [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    });
}

}  // namespace infra::mcp
