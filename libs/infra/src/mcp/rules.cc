/*
 * Decides whether a connector's address, token header name and token may be used, and words the
 * refusals. check_url judges an address twice, first from its own text and then from what
 * http_client::parse_address makes of it, because the two readings can name different hosts.
 * Failures come back as ConnectorError values, which message() turns into text for the user. The
 * functions keep no state between calls, so connect_mcp_server can run them in front of a
 * connection without setting anything up.
 */
#include "infra/mcp/rules.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "http-client/exchange.h"

namespace infra::mcp {
namespace {

constexpr std::string_view address_advice =
    ". An MCP connector must be an https:// address on a host that is not this machine.";

// The connector name stays empty because message() returns just the detail for this kind, so the
// text must make sense by itself.
ConnectorError invalid(std::string message) { return ConnectorError{ConnectorError::Kind::Invalid, {}, message}; }

// The reason must come without a full stop, because the advice starts with one: "that address has
// no host" becomes "that address has no host. An MCP connector must be ...".
std::unexpected<ConnectorError> refuse_address(std::string_view reason) {
    return std::unexpected(invalid(std::string(reason) + std::string(address_advice)));
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Expects a lowercased host without trailing dots and with IPv6 still in brackets. The leading dot
// in ".localhost" keeps a name such as "mylocalhost" from matching.
bool names_this_machine(std::string_view host) {
    for (std::string_view literal : {"[::1]", "[::]", "[0:0:0:0:0:0:0:1]", "[0:0:0:0:0:0:0:0]"}) {
        if (host == literal) return true;
    }
    return host == "localhost" || host.ends_with(".localhost") || host.starts_with("127.") || host == "0.0.0.0" ||
           host == "[::ffff:127.0.0.1]" || host.ends_with(".local");
}

// The host as the HTTP client will connect to it: percent escapes decoded, numeric IPv4
// forms ("0x7f.1", "2130706433") normalised, IPv6 without brackets.
bool parsed_host_is_this_machine(std::string host) {
    while (!host.empty() && host.back() == '.') host.pop_back();
    host = lower_ascii(host);
    return host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local") ||
           http_client::is_local_address(host);
}

std::expected<void, ConnectorError> check_url(std::string_view url, bool allow_this_machine) {
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme)) {
        if (url.starts_with("http://")) {
            return refuse_address("that is a plain http:// address, so anything sent to it travels unencrypted");
        }
        return refuse_address("that is not an https:// address");
    }
    // The HTTP client and a reader of the address would disagree on where the host ends.
    if (std::ranges::any_of(url, [](unsigned char c) { return c <= 0x20 || c == 0x7F || c == '\\'; })) {
        return refuse_address("that address contains white space, a control character or a backslash");
    }
    std::string_view authority = url.substr(scheme.size());
    authority = authority.substr(0, std::min(authority.find_first_of("/?#"), authority.size()));
    // The last '@' counts: "a@b@host" yields "host", so user details are not taken for the host.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string host;
    // An IPv6 literal contains colons itself, so it is cut at the closing bracket and not at the
    // first ':'.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return refuse_address("that address is malformed");
        host = std::string(authority.substr(0, close + 1));
    } else {
        std::string_view bare = authority.substr(0, std::min(authority.find(':'), authority.size()));
        while (bare.ends_with('.')) bare.remove_suffix(1);
        host = std::string(bare);
    }
    host = lower_ascii(host);
    if (host.empty()) return refuse_address("that address has no host");
    if (!allow_this_machine && names_this_machine(host)) return refuse_address("that address points at this machine");

    auto parsed = http_client::parse_address(url);
    if (!parsed || parsed->scheme != "https") return refuse_address("that address is malformed");
    if (parsed->host.empty()) return refuse_address("that address has no host");
    if (!allow_this_machine && parsed_host_is_this_machine(parsed->host)) {
        return refuse_address("that address points at this machine");
    }
    return {};
}

bool is_token_char(unsigned char c) {
    // In some locales isalnum accepts bytes above 0x7F; the second test holds the set to ASCII.
    if (std::isalnum(c) != 0 && c < 0x80) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Set by the connection itself; a token in one of them would replace or confuse it.
constexpr std::array<std::string_view, 9> protocol_headers = {
    "host",
    "content-type",
    "content-length",
    "accept",
    "authorization",
    "connection",
    "transfer-encoding",
    "mcp-session-id",
    "mcp-protocol-version",
};

}  // namespace

std::string message(const ConnectorError& error) {
    switch (error.kind) {
        case ConnectorError::Kind::Invalid: return error.detail;
        case ConnectorError::Kind::Connect:
            return fmt::format("could not connect to MCP server '{}': {}", error.connector, error.detail);
        case ConnectorError::Kind::ListTools:
            return fmt::format("MCP server '{}' would not list its tools: {}", error.connector, error.detail);
    }
    return error.detail;
}

std::expected<void, ConnectorError> validate_connector_url(std::string_view url) { return check_url(url, false); }

std::expected<void, ConnectorError> validate_connector_url_allowing_this_machine(std::string_view url) {
    return check_url(url, true);
}

// Returns the name lowercased, "X-Api-Key" as "x-api-key". HTTP header names ignore case, so the
// meaning is unchanged.
std::expected<std::string, ConnectorError> check_token_header_name(std::string_view name) {
    const bool valid = !name.empty() && name.size() <= 65'535 &&
                       std::ranges::all_of(name, [](unsigned char c) { return is_token_char(c); });
    if (!valid) {
        return std::unexpected(invalid(fmt::format(
            "'{}' is not a usable HTTP header name — a header name is letters, digits and dashes, with no spaces, "
            "colons or quotes",
            name)));
    }
    // protocol_headers is written in lower case, so the name is folded before the search; an entry
    // added with a capital would never match.
    std::string folded = lower_ascii(name);
    if (std::ranges::find(protocol_headers, folded) != protocol_headers.end()) {
        return std::unexpected(invalid(fmt::format(
            "'{}' is a header the connection itself sends — choose another header name for the token", name)));
    }
    return folded;
}

// A tab is let through, and so are bytes from 0x80 up. An empty token comes back empty;
// connector_auth has already dropped those when connect_mcp_server gets here.
std::expected<std::string, ConnectorError> token_header_value(std::string_view token) {
    if (std::ranges::any_of(token, [](unsigned char c) { return (c < 0x20 && c != 0x09) || c == 0x7F; })) {
        return std::unexpected(
            invalid("that token contains a character that cannot go in an HTTP header — most likely a line break "
                    "picked up when it was pasted. Re-copy it without the newline."));
    }
    return std::string(token);
}

std::string keychain_account(std::string_view name) { return "mcp:" + std::string(name); }

}  // namespace infra::mcp
