/*
 * Turns the text a server sends into checked values, or into an error sentence. Text is parsed by
 * parse_server_json, find_response picks the message that answers a given request id, and
 * result_of splits that message into its result or the server's error; response_in_event does the
 * first two steps for one stream event. The result can then go to chosen_protocol_version or
 * listed_tool_records, which check its shape before handing anything on. No state is kept between
 * calls, and failures come back as text in std::expected.
 */
#include "infra/mcp/answer.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "domain/text.h"
#include "jsonio/codec.h"
#include "result/try.h"
#include "tavix-protocol/untrusted_json.h"

namespace infra::mcp {
namespace {

// A message with a "method" is the server's own request, whose id may happen to equal ours, so it
// is never taken for the answer. The id must also be a JSON integer: for id 7, the string "7" does
// not match.
bool is_our_response(const Json& message, std::int64_t id) {
    if (!message.is_object() || !message.contains("id") || message.contains("method")) return false;
    const Json& got = message["id"];
    return got.is_number_integer() && got.get<std::int64_t>() == id;
}

// C0, DEL and C1: a name holding one could break a line of whatever shows or logs it.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// A tool is called by its name, so a listing must name each tool plainly and once.
std::expected<void, std::string> check_tool_name(std::string_view name) {
    if (name.empty()) return std::unexpected(std::string("the server listed a tool with an empty name"));
    // Length and control characters are judged by code point, not by byte. In UTF-8 "É" is the
    // bytes C3 89, and a test on bytes would take 89 for a C1 control; it also counts as one
    // character towards the limit, not two.
    const std::u32string characters = domain::to_code_points(name);
    if (characters.size() > max_tool_name_characters) {
        return std::unexpected(
            fmt::format("the server listed a tool whose name is longer than {} characters", max_tool_name_characters));
    }
    if (std::ranges::any_of(characters, is_control)) {
        return std::unexpected(std::string("the server listed a tool whose name holds a control character"));
    }
    return {};
}

}  // namespace

std::optional<Json> find_response(const Json& message, std::int64_t id, const ServerRequestHandler& on_request) {
    // A batch is one array of messages; an array inside it is no message and is passed over.
    const auto one = [&](const Json& item) -> std::optional<Json> {
        if (is_our_response(item, id)) return item;
        // A message with a method but no id is a notification: it expects no reply, so it is
        // passed over without calling the handler.
        if (item.is_object() && item.contains("method") && item.contains("id")) on_request(item);
        return std::nullopt;
    };
    if (!message.is_array()) return one(message);
    std::optional<Json> found;
    for (const Json& item : message) {
        // The call to one() comes first in the condition so that it runs for each item, even after
        // the answer is found. Stopping early would leave requests later in the batch without a
        // reply. If two items carry our id, the first is kept.
        if (auto response = one(item); response && !found) found = std::move(response);
    }
    return found;
}

std::expected<Json, std::string> parse_server_json(std::string_view text, std::string_view not_json) {
    auto parsed = tavix::protocol::parse_untrusted_json(text);
    if (parsed) return std::move(*parsed);
    // Too deep a nesting gets its own wording because such text may well be valid JSON; other
    // faults use the caller's not_json sentence, which can say where the text came from.
    if (parsed.error() == tavix::protocol::JsonFault::TooDeep) {
        return std::unexpected(std::string("the server's answer nests its JSON deeper than 256 levels"));
    }
    return std::unexpected(std::string(not_json));
}

std::expected<std::optional<Json>, std::string> response_in_event(const ServerEvent& event, std::int64_t id,
                                                                  const ServerRequestHandler& on_request) {
    // An empty optional means "not the answer, and nothing wrong", which a caller must keep apart
    // from an error. Events of another type are dropped before parsing, so their data need not be
    // JSON.
    if (event.type != "message") return std::nullopt;
    QLMR_TRY(parsed, parse_server_json(event.data, "the server sent an event that is not JSON"));
    return find_response(parsed, id, on_request);
}

std::expected<Json, std::string> result_of(const Json& response) {
    // The error is looked for before the result, so an answer holding both counts as failed. The
    // fixed sentence stays when the error has no message string. With message "Method not found"
    // and code -32601 the text becomes "Method not found (JSON-RPC error -32601)".
    if (const auto error = response.find("error"); error != response.end()) {
        std::string text = "the server answered with an error";
        if (error->is_object()) {
            if (const auto m = error->find("message"); m != error->end() && m->is_string())
                text = m->get<std::string>();
            if (const auto c = error->find("code"); c != error->end() && c->is_number_integer()) {
                text += fmt::format(" (JSON-RPC error {})", c->get<std::int64_t>());
            }
        }
        return std::unexpected(text);
    }
    const auto result = response.find("result");
    if (result == response.end()) return std::unexpected(std::string("the server's answer has no result"));
    return *result;
}

std::expected<std::string, std::string> chosen_protocol_version(const Json& result,
                                                                std::span<const std::string_view> ours) {
    const auto version = result.find("protocolVersion");
    if (!result.is_object() || version == result.end() || !version->is_string()) {
        return std::unexpected(std::string("the server's answer to initialize names no protocol revision"));
    }
    std::string chosen = version->get<std::string>();
    // The server may answer with a revision other than the one asked for, so its choice is
    // accepted only if it is one of ours.
    if (std::ranges::find(ours, chosen) == ours.end()) {
        return std::unexpected(
            fmt::format("the server speaks protocol revision {}, which this client does not", jsonio::excerpt(chosen)));
    }
    return chosen;
}

// One bad record refuses the whole list rather than being skipped. A tool may leave out its
// description or input schema, but one that is present must have the right type, so a null
// description is refused. Accepted records keep the server's order.
std::expected<std::vector<Json>, std::string> listed_tool_records(const Json& result) {
    const auto tools = result.find("tools");
    if (tools == result.end() || !tools->is_array()) {
        return std::unexpected(std::string("the server's answer holds no tool list"));
    }
    std::vector<Json> records;
    std::set<std::string, std::less<>> names;
    for (const Json& record : *tools) {
        const bool usable = record.is_object() && record.contains("name") && record["name"].is_string() &&
                            (!record.contains("inputSchema") || record["inputSchema"].is_object()) &&
                            (!record.contains("description") || record["description"].is_string());
        if (!usable) {
            return std::unexpected(
                std::string("the server listed a tool without a usable name, description or input schema"));
        }
        const std::string& name = record["name"].get_ref<const std::string&>();
        // The name is checked before it is compared with the others, so the message about a
        // repeated name below cannot print a control character. Names are compared exactly: "Read"
        // and "read" are two tools.
        QLMR_TRY_VOID(check_tool_name(name));
        if (!names.insert(name).second) {
            return std::unexpected(fmt::format("the server listed two tools named '{}'", name));
        }
        records.push_back(record);
    }
    return records;
}

}  // namespace infra::mcp
