// Reading what a Model Context Protocol server answered, apart from the HTTP exchange that
// carried it: the response to our request in a message, a batch or an event, its result or
// error, the revision chosen in the answer to "initialize" and the tools of a "tools/list"
// result. Everything here is untrusted input; pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "infra/mcp/event_stream.h"
#include "tavix-protocol/content.h"

namespace infra::mcp {

using Json = tavix::protocol::Json;

// Given every request the server makes of us inside an answer (an object with "method" and
// "id"), to be answered.
using ServerRequestHandler = std::function<void(const Json& request)>;

// A message, batch or event data from the server, refused with `not_json` when it is not JSON
// and with a text of its own when it nests too deep to be read safely.
[[nodiscard]] std::expected<Json, std::string> parse_server_json(std::string_view text, std::string_view not_json);

// The response to request `id` in one message or batch (the first when several claim it).
[[nodiscard]] std::optional<Json> find_response(const Json& message, std::int64_t id,
                                                const ServerRequestHandler& on_request);

// The response to `id` in one event of a stream: none for another type of event or another
// message; fails when the event's data is not JSON.
[[nodiscard]] std::expected<std::optional<Json>, std::string> response_in_event(const ServerEvent& event,
                                                                                std::int64_t id,
                                                                                const ServerRequestHandler& on_request);

// A response's result, or the failure's text (a JSON-RPC error reads as its message and code).
[[nodiscard]] std::expected<Json, std::string> result_of(const Json& response);

// The revision the answer to "initialize" chose, if it is one of `ours`.
[[nodiscard]] std::expected<std::string, std::string> chosen_protocol_version(const Json& result,
                                                                              std::span<const std::string_view> ours);

inline constexpr std::size_t max_tool_name_characters = 128;

// The tool records of a "tools/list" result, in the server's order; fails when it holds no
// list or a tool without a usable name, description or input schema, and when a name is
// empty, longer than `max_tool_name_characters`, holds a control character or is listed twice.
[[nodiscard]] std::expected<std::vector<Json>, std::string> listed_tool_records(const Json& result);

}  // namespace infra::mcp
