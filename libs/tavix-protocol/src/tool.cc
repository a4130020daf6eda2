#include "tavix-protocol/tool.h"

#include <cstddef>
#include <string_view>

namespace tavix::protocol {
namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        unsigned min = 0;
        unsigned cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            len = 2, min = 0x80, cp = c & 0x1Fu;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, min = 0x800, cp = c & 0x0Fu;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, min = 0x10000, cp = c & 0x07u;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3Fu);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

}  // namespace

std::string tool_error_display(const ToolError& error) {
    switch (error.kind) {
        case ToolErrorKind::NotFound: return "not found: " + error.text;
        case ToolErrorKind::InvalidArguments: return "invalid tool arguments: " + error.text;
        case ToolErrorKind::Timeout: return "timeout: " + error.text;
        case ToolErrorKind::UnsupportedContent: return "unsupported content: " + error.text;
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
        if (!is_utf8(diff->path)) {
            return std::unexpected(ToolError{ToolErrorKind::Other, "path contains invalid UTF-8 characters"});
        }
        out["type"] = "diff";
        out["path"] = diff->path;
        out["oldText"] = diff->old_text ? Json(*diff->old_text) : Json(nullptr);
        out["newText"] = diff->new_text;
    } else {
        out["type"] = "terminal";
        out["terminalId"] = std::get<ToolCallTerminal>(content).terminal_id;
    }
    try {
        return out.dump();
    } catch (const Json::exception& e) {
        return std::unexpected(ToolError{ToolErrorKind::Other, e.what()});
    }
}

std::vector<ToolDefinition> ModelTool::list() const { return empty_tool_list(); }

std::vector<ToolDefinition> empty_tool_list() { return {}; }

}  // namespace tavix::protocol
