/*
 * Presents one tool of an MCP server to the model. definition() describes it from the record the
 * server listed, and call() passes the input through the shared session and renders the result as
 * text. The server's description and the rendered result both go through fence_untrusted, which
 * sets them between markers.
 */
#include "infra/mcp/tool.h"

#include <utility>

#include <fmt/format.h>

#include "domain/text.h"

namespace infra::mcp {
namespace {

namespace protocol = tavix::protocol;

// from must not be empty, or the loop would not end. The search resumes after the inserted text,
// so a replacement is not scanned again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string tool_name(const Json& record) { return record.value("name", std::string()); }

}  // namespace

// Runs of three angle brackets are swapped for look-alikes before the markers are added, so the
// inner text has none left: "<<<<" becomes "‹‹‹<".
std::string fence_untrusted(std::string_view text) {
    std::string inner(text);
    replace_all(inner, "<<<", "‹‹‹");
    replace_all(inner, ">>>", "›››");
    return fmt::format("{}\n{}\n{}", untrusted_open, inner, untrusted_close);
}

std::string render_tool_result(const Json& result) {
    std::string text;
    // This line makes the text non-blank, so a failed call without content does not also say that
    // nothing was returned.
    if (const auto flag = result.find("isError"); flag != result.end() && flag->is_boolean() && flag->get<bool>()) {
        text += "[the connector reported an error]\n";
    }
    if (const auto content = result.find("content"); content != result.end() && content->is_array()) {
        for (const Json& item : *content) {
            // Compared as JSON: a "type" that is no string is simply not "text" (value() would throw).
            const bool is_text = item.is_object() && item.contains("type") && item["type"] == "text" &&
                                 item.contains("text") && item["text"].is_string();
            text += is_text ? item["text"].get<std::string>() : std::string("[non-text content omitted]");
            text += '\n';
        }
    }
    // Items of pure white space count as nothing too, since the line break added after each is
    // itself blank.
    if (domain::is_blank(text)) text += "[the connector returned nothing]";
    return text;
}

McpTool::McpTool(std::string connector, Json record, std::shared_ptr<const McpSession> session)
    : connector_(std::move(connector)), record_(std::move(record)), session_(std::move(session)) {}

protocol::ToolDefinition McpTool::definition() const {
    std::string description = fmt::format("[via the '{}' connector] ", connector_);
    // A missing or non-string description gives "no description", an empty string leaves just the
    // connector prefix, and other text is fenced.
    if (const auto given = record_.find("description"); given == record_.end() || !given->is_string()) {
        description += "no description";
    } else if (!given->get<std::string>().empty()) {
        description += fence_untrusted(given->get<std::string>());
    }
    Json schema = record_.contains("inputSchema") ? record_["inputSchema"] : Json::object();
    // Tool "search" of connector "files" is offered as "files__search"; call() sends the server
    // the bare "search".
    return protocol::ToolDefinition{fmt::format("{}__{}", connector_, tool_name(record_)), std::move(description),
                                    std::move(schema)};
}

std::expected<protocol::ToolOutput, protocol::ToolError> McpTool::call(const Json& input) const {
    const std::string name = tool_name(record_);
    // Used for a missing session, a failed request or an answer that is no object. A result
    // flagged isError is still returned as output, with the error line in its text.
    const auto failed = [&](std::string_view cause) {
        return std::unexpected(
            protocol::ToolError{protocol::ToolErrorKind::Other,
                                fmt::format("the '{}' connector failed to run '{}': {}", connector_, name, cause)});
    };
    if (!session_) return failed("the connection is closed");
    Json params = {{"name", name}};
    // Input that is not an object is left out, and the call goes to the server without arguments.
    if (input.is_object()) params["arguments"] = input;
    auto result = session_->request("tools/call", std::move(params));
    if (!result) return failed(result.error());
    if (!result->is_object()) return failed("the server's answer is not a tool result");
    protocol::ToolOutput output;
    output.content.push_back(
        protocol::ToolCallBlock{protocol::TextContent{.text = fence_untrusted(render_tool_result(*result))}});
    if (const auto structured = result->find("structuredContent"); structured != result->end()) {
        output.structured = *structured;
    }
    return output;
}

}  // namespace infra::mcp
