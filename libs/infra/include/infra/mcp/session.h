// Our Model Context Protocol client over the streamable HTTP transport, and the connection to a
// registered connector's server. A session is one initialised exchange with a server: every
// JSON-RPC message is one POST to the connector's address carrying the session id and the
// protocol revision the server chose, answered with one JSON body or an event stream; requests
// the server sends meanwhile get the default answers (a ping is answered, anything else,
// sampling included, is refused as an unknown method). The HTTP side is `http-client`'s: https
// only, no redirects, peers on this machine refused at connect time (except behind a proxy of
// the environment, `proxy.h`, which is the peer then), about 30 s to connect, about 120 s for
// each request, answers capped at 16 MiB.
//
// Thread-safety: a session never changes after it has started; any number of threads may send
// requests through it at once, each its own POST. The last handle to go ends the session on the
// server (a DELETE, waited for briefly), on the thread that drops it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/mcp/registry.h"
#include "infra/mcp/rules.h"
#include "tavix-protocol/content.h"
#include "tavix-protocol/tool.h"

namespace infra::mcp {

using Json = tavix::protocol::Json;

// How the HTTP exchanges of a session are made. The defaults are the program's; only tests
// change them, by passing their own value in code (no command argument and no environment
// variable reaches it).
struct TransportOptions {
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::milliseconds request_timeout{120'000};
    std::uint64_t answer_limit = 16ULL * 1024 * 1024;
    // For the tests' own server on loopback: skip the this-machine rules and trust the test's
    // certificate (PEM) instead of the system's roots.
    bool allow_this_machine = false;
    std::string ca_file = {};
};

class McpSession {
public:
    struct Header {
        std::string name;
        std::string value;
    };

    // Sends "initialize" and, once the server has chosen a protocol revision we speak,
    // "notifications/initialized". The error text says what went wrong, never a header.
    [[nodiscard]] static std::expected<std::shared_ptr<McpSession>, std::string> start(
        std::string url, std::vector<Header> extra_headers, TransportOptions options);

    McpSession(const McpSession&) = delete;
    McpSession& operator=(const McpSession&) = delete;
    ~McpSession();

    // One JSON-RPC request; its result, or the failure's text (a JSON-RPC error reads as its
    // message and code).
    [[nodiscard]] std::expected<Json, std::string> request(std::string_view method, Json params) const;

    [[nodiscard]] const std::string& protocol_version() const { return protocol_version_; }
    [[nodiscard]] const std::optional<std::string>& session_id() const { return session_id_; }

    struct Private;

private:
    McpSession(std::string url, std::vector<Header> headers, TransportOptions options);

    std::string url_;
    std::vector<Header> headers_;  // the credential, if any
    TransportOptions options_;
    std::optional<std::string> session_id_;
    std::string protocol_version_;
    mutable std::atomic<std::int64_t> next_id_{0};
};

// One open connection to a connector's server, shared with the tools listed through it.
struct McpConnection {
    std::string connector;
    std::shared_ptr<McpSession> session;
};

// How the connector's token travels: nothing (no token, or an empty one), as a bearer token,
// or unchanged in the connector's own header.
struct ConnectorAuth {
    enum class Kind { None, Bearer, Header };
    Kind kind = Kind::None;
    std::optional<std::string> header_name = {};
    std::string token = {};
};
[[nodiscard]] ConnectorAuth connector_auth(const StoredConnector& connector, const std::optional<std::string>& token);

// Checks the address and the credential again, then starts a session.
[[nodiscard]] std::expected<McpConnection, ConnectorError> connect_mcp_server(const StoredConnector& connector,
                                                                              const std::optional<std::string>& token,
                                                                              const TransportOptions& options = {});

// Connects and asks for the first page of the server's tools, in the server's order.
[[nodiscard]] std::expected<std::vector<std::shared_ptr<tavix::protocol::ModelTool>>, ConnectorError> list_mcp_tools(
    const StoredConnector& connector, const std::optional<std::string>& token, const TransportOptions& options = {});

}  // namespace infra::mcp
