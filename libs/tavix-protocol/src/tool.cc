/*
 * Words tool errors for display and writes tool call content as compact JSON text. The writer
 * builds an object for whichever alternative is held, leaving nested blocks to the to_json of
 * content blocks, and hands back text that cannot be written as a ToolError.
 */
#include "tavix-protocol/tool.h"

#include <cstddef>
#include <string_view>

#include "utf8/utf8.h"

namespace tavix::protocol {

std::string message(const ToolError& error) {
    switch (error.kind) {
        case ToolErrorKind::NotFound: return "not found: " + error.text;
        case ToolErrorKind::InvalidArguments: return "invalid tool arguments: " + error.text;
        case ToolErrorKind::Timeout: return "timeout: " + error.text;
        case ToolErrorKind::UnsupportedContent: return "unsupported content: " + error.text;
        // This kind gets no prefix: its text is shown bare by the return below the switch.
        case ToolErrorKind::Other: break;
    }
    return error.text;
}

std::expected<std::string, ToolError> write_tool_call_content(const ToolCallContent& content) {
    Json out = Json::object();
    if (const auto* block = std::get_if<ToolCallBlock>(&content)) {
        out["type"] = "content";
        out["content"] = to_json(block->content);
    } else if (const auto* diff = std::get_if<ToolCallDiff>(&content)) {
        // Checked ahead of the dump so that a bad path gets a fixed message, which the tests
        // compare.
        if (!utf8::is_valid(diff->path)) {
            return std::unexpected(ToolError{ToolErrorKind::Other, "path contains invalid UTF-8 characters"});
        }
        out["type"] = "diff";
        out["path"] = diff->path;
        // Null stands for no old text, which stays distinct from an old text that is empty,
        // written as "".
        out["oldText"] = diff->old_text ? Json(*diff->old_text) : Json(nullptr);
        out["newText"] = diff->new_text;
    } else {
        out["type"] = "terminal";
        out["terminalId"] = std::get<ToolCallTerminal>(content).terminal_id;
    }
    // The default dump throws on ill-formed UTF-8, for example in `new_text`; here that becomes an
    // error result.
    try {
        return out.dump();
    } catch (const Json::exception& e) {
        return std::unexpected(ToolError{ToolErrorKind::Other, e.what()});
    }
}

std::vector<ToolDefinition> ModelTool::list() const { return empty_tool_list(); }

std::vector<ToolDefinition> empty_tool_list() { return {}; }

}  // namespace tavix::protocol
