// What one model call sends: a label for the caller and the conversation, each message a
// role and its parts (content blocks, tool uses, tool results). The model, the token limit,
// the address and the key belong to the client, not to the request.
// Plain values; safe to copy between threads.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "tavix-protocol/content.h"
#include "tavix-protocol/tool.h"

namespace tavix::llm {

using protocol::CallFailure;
using protocol::ContentBlock;
using protocol::Json;
using protocol::ToolDefinition;
using protocol::ToolError;
using protocol::ToolErrorKind;
using protocol::ToolResult;
using protocol::ToolUse;

// In this order. System messages carry the system prompt; each provider moves them to its own
// system field.
enum class MessageRole { User, Assistant, System };

// One content block, a tool use by the assistant, or the result of a tool use.
using MessagePart = std::variant<ContentBlock, ToolUse, ToolResult>;

struct RequestMessage {
    MessageRole role = MessageRole::User;
    std::vector<MessagePart> parts = {};  // at least one
    friend bool operator==(const RequestMessage&, const RequestMessage&) = default;
};

struct ModelRequest {
    std::string label = {};  // "draft-section-{}", "tabular-{}", "ocr-{}", "model-routing"; never sent
    std::vector<RequestMessage> messages = {};
    friend bool operator==(const ModelRequest&, const ModelRequest&) = default;
};

// A part holding a text block with no annotations.
[[nodiscard]] MessagePart text_part(std::string text);

}  // namespace tavix::llm
