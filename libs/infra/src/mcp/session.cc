/*
 * Talks to an MCP server in JSON-RPC messages over HTTPS, with one POST per message.
 * connect_mcp_server checks the address and token, then McpSession::start runs the handshake:
 * initialize, store the session id and protocol version, send notifications/initialized. After
 * that request() numbers a message and Private::call posts it and reads the answer, either plain
 * JSON or an event stream, while the stored id and version travel as headers. list_mcp_tools gives
 * its tools shared ownership of the session, whose destructor tells the server that it has ended.
 */
#include "infra/mcp/session.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "http-client/exchange.h"
#include "infra/mcp/answer.h"
#include "infra/mcp/event_stream.h"
#include "infra/mcp/proxy.h"
#include "infra/mcp/tool.h"
#include "result/try.h"

namespace infra::mcp {
namespace {

// Newest first: the one we ask for, then the older ones a server may choose instead.
constexpr std::array<std::string_view, 3> protocol_versions = {"2025-06-18", "2025-03-26", "2024-11-05"};

constexpr std::string_view client_name = "quillmere";
constexpr std::string_view client_version = "1.0.0";

// The requests of the server (pings) answered while one of our requests waits for its answer.
constexpr std::size_t max_answers_per_call = 8;

// Ending a session is a courtesy to the server; it must not hold up whoever drops it.
constexpr std::chrono::milliseconds end_timeout{5'000};

// Writes one line without indentation. The replace handler swaps invalid UTF-8 for U+FFFD, where
// the default handler would throw, and the callers here report errors by value.
std::string dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool is_visible_ascii(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](unsigned char c) { return c >= 0x21 && c <= 0x7E; });
}

std::string status_text(long status) {
    if (status == 401 || status == 403) return fmt::format("the server refused the credential (HTTP {})", status);
    if (status == 404) return "the server does not know this session or address (HTTP 404)";
    return fmt::format("the server answered HTTP {}", status);
}

}  // namespace

// One POST of a JSON-RPC message and what came back for it.
struct McpSession::Private {
    const McpSession& session;

    [[nodiscard]] http_client::Options http_options() const {
        const TransportOptions& o = session.options_;
        return http_client::Options{
            .connect_timeout = o.connect_timeout,
            .total_timeout = o.request_timeout,
            .protocols = "https",
            .max_redirects = 0,  // a redirect would carry the credential to wherever it points
            .ca_file = o.ca_file,
            .announced_size_limit = o.answer_limit,
            .body_size_limit = o.answer_limit,
            // Behind a proxy the peer is the proxy, which may well listen on this machine; the
            // address rules have judged the server's own host, and the proxy decides the rest.
            .refuse_local_peers = !o.allow_this_machine && !reached_through_proxy(session.url_),
        };
    }

    // The initialize message carries neither session id nor protocol version, since start() has
    // stored neither yet; later messages send what was stored. Content-Type and Accept are added
    // for POST, not for the closing DELETE.
    [[nodiscard]] http_client::Request request(std::string method, std::string body) const {
        http_client::Request r{.method = std::move(method), .url = session.url_};
        if (r.method == "POST") {
            r.headers.push_back({"Content-Type", "application/json"});
            r.headers.push_back({"Accept", "application/json, text/event-stream"});
        }
        for (const Header& h : session.headers_) r.headers.push_back({h.name, h.value});
        if (session.session_id_) r.headers.push_back({"Mcp-Session-Id", *session.session_id_});
        if (!session.protocol_version_.empty())
            r.headers.push_back({"MCP-Protocol-Version", session.protocol_version_});
        r.body = std::move(body);
        return r;
    }

    // A notification or an answer to the server: accepted or not, nothing comes back.
    [[nodiscard]] std::expected<void, std::string> send(const Json& message) const {
        auto exchange = http_client::Exchange::start(request("POST", dump(message)), http_options());
        if (!exchange) return std::unexpected(http_client::message(exchange.error()));
        if (exchange->status() < 200 || exchange->status() > 299)
            return std::unexpected(status_text(exchange->status()));
        return {};
    }

    // The default answers to what a server asks of us while a request runs.
    void answer_server_request(const Json& message) const {
        // The id is echoed so that the server can match the reply. message must hold both id and
        // method, because operator[] on a const Json needs the key to exist.
        Json reply = {{"jsonrpc", "2.0"}, {"id", message["id"]}};
        if (message["method"] == "ping") {
            reply["result"] = Json::object();
        } else {
            reply["error"] = {{"code", -32601}, {"message", "Method not found"}};
        }
        (void)send(reply);  // the server decides what a lost answer means
    }

    // The session id arrives in a response header and not in the JSON, so it travels beside it;
    // start() uses it and request() ignores it.
    struct Answered {
        Json response;
        std::optional<std::string> session_id;
    };

    // Posts message and waits for the response with this id. Requests from the server that arrive
    // meanwhile go to on_request, which answers them through separate POSTs.
    [[nodiscard]] std::expected<Answered, std::string> call(const Json& message, std::int64_t id) const {
        auto exchange = http_client::Exchange::start(request("POST", dump(message)), http_options());
        if (!exchange) return std::unexpected(http_client::message(exchange.error()));
        const long status = exchange->status();
        if (status < 200 || status > 299) return std::unexpected(status_text(status));
        Answered answered;
        // A server may ask things of us while it answers, but each of our answers costs an
        // exchange of its own: a few are answered, the rest are not.
        std::size_t answered_requests = 0;
        const ServerRequestHandler on_request = [&](const Json& request) {
            if (answered_requests == max_answers_per_call) return;
            ++answered_requests;
            answer_server_request(request);
        };
        if (auto sid = exchange->header("mcp-session-id")) answered.session_id = std::string(*sid);
        // A missing content type becomes an empty string and ends in the refusal below. Folding
        // case and testing the prefix accepts forms such as "Application/JSON; charset=utf-8".
        std::string type(exchange->header("content-type").value_or(""));
        std::ranges::transform(type, type.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

        if (type.starts_with("text/event-stream")) {
            // One reader serves the whole stream, because a chunk can end in the middle of an
            // event.
            EventStreamReader reader;
            while (true) {
                // There are three outcomes: an error, an empty optional at the end of the stream,
                // or bytes to feed. The end is a failure here, since the awaited response would
                // already have left the loop.
                auto chunk = exchange->next_chunk();
                if (!chunk) return std::unexpected(http_client::message(chunk.error()));
                if (!*chunk) return std::unexpected(std::string("the server ended its event stream without answering"));
                for (const ServerEvent& event : reader.feed(**chunk)) {
                    QLMR_TRY(response, response_in_event(event, id, on_request));
                    if (response) {
                        answered.response = std::move(*response);
                        return answered;  // the rest of the stream is abandoned
                    }
                }
            }
        }
        if (!type.starts_with("application/json")) {
            return std::unexpected(std::string("the server answered with neither JSON nor an event stream"));
        }
        std::string body;
        while (true) {
            auto chunk = exchange->next_chunk();
            if (!chunk) return std::unexpected(http_client::message(chunk.error()));
            // Here the end of the body is the normal way out, because the JSON is parsed as a
            // whole once it is complete.
            if (!*chunk) break;
            body += **chunk;
        }
        QLMR_TRY(parsed, parse_server_json(body, "the server's answer is not JSON"));
        auto response = find_response(parsed, id, on_request);
        if (!response) return std::unexpected(std::string("the server's answer is not the response to the request"));
        answered.response = std::move(*response);
        return answered;
    }
};

McpSession::McpSession(std::string url, std::vector<Header> headers, TransportOptions options)
    : url_(std::move(url)), headers_(std::move(headers)), options_(std::move(options)) {}

// Sends DELETE if a session id was stored, and waits for the outcome. This also happens when
// start() gives up after storing the id, for example because the initialized notification was
// refused.
McpSession::~McpSession() {
    if (!session_id_) return;
    // http_options() reads these fields, so they must be lowered before the request below. min
    // keeps shorter settings: 30 s becomes 5 s, while 2 s stays 2 s.
    options_.connect_timeout = std::min(options_.connect_timeout, end_timeout);
    options_.request_timeout = std::min(options_.request_timeout, end_timeout);
    // A server that does not let clients end sessions answers 405; either way we are done.
    (void)http_client::Exchange::start(Private{*this}.request("DELETE", {}), Private{*this}.http_options());
}

std::expected<std::shared_ptr<McpSession>, std::string> McpSession::start(std::string url,
                                                                          std::vector<Header> extra_headers,
                                                                          TransportOptions options) {
    std::shared_ptr<McpSession> session(new McpSession(std::move(url), std::move(extra_headers), std::move(options)));
    const std::int64_t id = session->next_id_++;
    const Json initialize = {
        {"jsonrpc", "2.0"},
        {"id", id},
        {"method", "initialize"},
        {"params",
         {{"protocolVersion", protocol_versions.front()},
          {"capabilities", Json::object()},
          {"clientInfo", {{"name", client_name}, {"version", client_version}}}}},
    };
    QLMR_TRY(answered, Private{*session}.call(initialize, id));
    QLMR_TRY(result, result_of(answered.response));
    QLMR_TRY(chosen, chosen_protocol_version(result, protocol_versions));
    if (answered.session_id) {
        // The id is sent back verbatim in a header, so one that is empty or holds spaces or
        // control characters is refused. It is not stored in that case, and the destructor then
        // sends no DELETE.
        if (!is_visible_ascii(*answered.session_id)) {
            return std::unexpected(std::string("the server gave a session id that cannot be sent back"));
        }
        session->session_id_ = std::move(answered.session_id);
    }
    // Both values must be in place before the notification goes out, because its headers are built
    // from them.
    session->protocol_version_ = std::move(chosen);
    QLMR_TRY_VOID(Private{*session}.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}));
    return session;
}

// Null params are left out of the message, whereas an empty object is sent as "params": {}. The id
// ties the answer to this call, so two pending calls must not share one.
std::expected<Json, std::string> McpSession::request(std::string_view method, Json params) const {
    const std::int64_t id = next_id_++;
    Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) message["params"] = std::move(params);
    QLMR_TRY(answered, Private{*this}.call(message, id));
    return result_of(answered.response);
}

// An absent or empty token gives the default ConnectorAuth, even if a header name is configured.
// Otherwise the presence of token_header picks the custom header over Bearer.
ConnectorAuth connector_auth(const StoredConnector& connector, const std::optional<std::string>& token) {
    if (!token || token->empty()) return {};
    if (connector.token_header) return {ConnectorAuth::Kind::Header, connector.token_header, *token};
    return {ConnectorAuth::Kind::Bearer, std::nullopt, *token};
}

std::expected<McpConnection, ConnectorError> connect_mcp_server(const StoredConnector& connector,
                                                                const std::optional<std::string>& token,
                                                                const TransportOptions& options) {
    // Must come first: a refused address ends here, before a request could carry the token to it.
    // These errors keep the kind Invalid, while handshake failures below become Connect with the
    // connector's name.
    QLMR_TRY_VOID(options.allow_this_machine ? validate_connector_url_allowing_this_machine(connector.url)
                                             : validate_connector_url(connector.url));
    const ConnectorAuth auth = connector_auth(connector, token);
    std::vector<McpSession::Header> headers;
    if (auth.kind == ConnectorAuth::Kind::Bearer) {
        QLMR_TRY(value, token_header_value(auth.token));
        headers.push_back({"Authorization", "Bearer " + value});
    } else if (auth.kind == ConnectorAuth::Kind::Header) {
        // header_name can be dereferenced because connector_auth fills it whenever the kind is
        // Header.
        QLMR_TRY(name, check_token_header_name(*auth.header_name));
        QLMR_TRY(value, token_header_value(auth.token));
        headers.push_back({std::move(name), std::move(value)});
    }
    auto session = McpSession::start(connector.url, std::move(headers), options);
    if (!session) {
        return std::unexpected(
            ConnectorError{ConnectorError::Kind::Connect, connector.name, std::move(session.error())});
    }
    return McpConnection{connector.name, std::move(*session)};
}

// Connection errors pass through with their own kind; failures after the handshake are reported as
// ListTools.
std::expected<std::vector<std::shared_ptr<tavix::protocol::ModelTool>>, ConnectorError> list_mcp_tools(
    const StoredConnector& connector, const std::optional<std::string>& token, const TransportOptions& options) {
    QLMR_TRY(connection, connect_mcp_server(connector, token, options));
    const auto refused = [&](std::string cause) {
        return std::unexpected(ConnectorError{ConnectorError::Kind::ListTools, connector.name, std::move(cause)});
    };
    // No cursor: the first page is the listing.
    auto listed = connection.session->request("tools/list", Json::object());
    if (!listed) return refused(std::move(listed.error()));
    auto records = listed_tool_records(*listed);
    if (!records) return refused(std::move(records.error()));
    std::vector<std::shared_ptr<tavix::protocol::ModelTool>> out;
    for (Json& record : *records) {
        // The session is shared, not copied: it lives on after this function for as long as a tool
        // holds it, and its destructor runs when the last holder goes. With an empty listing that
        // is on return.
        out.push_back(std::make_shared<McpTool>(connection.connector, std::move(record), connection.session));
    }
    return out;
}

}  // namespace infra::mcp
