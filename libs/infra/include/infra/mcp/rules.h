// The rules every connector address, token and token header name must satisfy, the error of
// those rules and of a connector session (`ConnectorError`), and the secret-store account of a
// connector's token. Pure functions, safe from any thread; they touch neither the network nor
// the registry file.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace infra::mcp {

struct ConnectorError {
    enum class Kind { Invalid, Connect, ListTools };
    Kind kind = Kind::Invalid;
    std::string connector = {};  // the connector's name (Connect, ListTools)
    std::string detail = {};     // the message (Invalid) or the cause
};

// "{}" (Invalid), "could not connect to MCP server '{}': {}", "MCP server '{}' would not list
// its tools: {}".
[[nodiscard]] std::string message(const ConnectorError& error);

// Accepts an https:// address whose host is not this machine, judged both on the text and on
// the host as the HTTP client parses it (so numeric IPv4 forms, IPv6 and IPv4-mapped hosts
// are seen for what they are); refuses white space, control characters and backslashes.
[[nodiscard]] std::expected<void, ConnectorError> validate_connector_url(std::string_view url);

// The same rule with the this-machine test left out: for the tests' own loopback server only.
[[nodiscard]] std::expected<void, ConnectorError> validate_connector_url_allowing_this_machine(std::string_view url);

// The name parsed as an HTTP header name, letters folded to lower case. Refuses what is not a
// field name and the headers the connection itself sets (host, content-type, authorization,
// the session headers, ...), which a token must never replace.
[[nodiscard]] std::expected<std::string, ConnectorError> check_token_header_name(std::string_view name);

// The token as a header value, unchanged; refuses control bytes other than TAB.
[[nodiscard]] std::expected<std::string, ConnectorError> token_header_value(std::string_view token);

// "mcp:" and the name exactly as given.
[[nodiscard]] std::string keychain_account(std::string_view name);

}  // namespace infra::mcp
