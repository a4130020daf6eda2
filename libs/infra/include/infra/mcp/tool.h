// A connector tool: one tool of a connector's server as a `ModelTool`, under the qualified name
// "{connector}__{tool}" so that tools of two connectors never clash, called on the server
// through the session it shares with the other tools of its listing. What the server wrote (its
// description, its results) is untrusted: it reaches the definition and the result only inside
// an untrusted-text fence, with the fence's markers neutralised within it.
//
// Immutable once made; `call` may run on several threads at once, each its own request.
#pragma once

#include <memory>
#include <string>

#include "infra/mcp/session.h"
#include "tavix-protocol/tool.h"

namespace infra::mcp {

inline constexpr std::string_view untrusted_open = "<<<UNTRUSTED CONNECTOR TEXT>>>";
inline constexpr std::string_view untrusted_close = "<<<END UNTRUSTED CONNECTOR TEXT>>>";

// `text` between the two markers on lines of their own, "<<<" and ">>>" inside it written as
// "‹‹‹" and "›››" so that it cannot close the fence early.
[[nodiscard]] std::string fence_untrusted(std::string_view text);

// The result of "tools/call" as one text: "[the connector reported an error]" first when the
// server flagged one, then each content item on its line (a text as given, anything else
// "[non-text content omitted]"), or "[the connector returned nothing]" when that is blank.
[[nodiscard]] std::string render_tool_result(const Json& result);

class McpTool final : public tavix::protocol::ModelTool {
public:
    // `record` is the tool as the server listed it; `session` may be null for a tool that is
    // only described.
    McpTool(std::string connector, Json record, std::shared_ptr<const McpSession> session);

    [[nodiscard]] tavix::protocol::ToolDefinition definition() const override;
    [[nodiscard]] bool is_enabled() const override { return true; }
    // The input becomes the arguments when it is an object and is dropped otherwise; a failed
    // call reads "the '{}' connector failed to run '{}': {}" with the server's own tool name.
    [[nodiscard]] std::expected<tavix::protocol::ToolOutput, tavix::protocol::ToolError> call(
        const Json& input) const override;

private:
    std::string connector_;
    Json record_;
    std::shared_ptr<const McpSession> session_;
};

}  // namespace infra::mcp
