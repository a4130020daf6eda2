// Tools in the tool protocol: a tool offered to a model (`ToolDefinition`), a model's use of
// one and its result (`ToolUse`, `ToolResult`, `ToolCallContent`), the error of every model
// and tool call (`ToolError`), and the interface connector tools implement (`ModelTool`).
// Plain values; the functions keep no state and are safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavix-protocol/content.h"

namespace tavix::protocol {

struct ToolDefinition {
    std::string name = {};  // connector tools: "{connector}__{tool}"
    std::string description = {};
    Json input_schema = {};  // a JSON Schema object
    friend bool operator==(const ToolDefinition&, const ToolDefinition&) = default;
};

enum class ToolErrorKind { NotFound, InvalidArguments, Timeout, UnsupportedContent, Other };

// Where a model call stopped, for a caller that words the failure for a person: the text stays
// the transport's or the provider's own, which is for the log.
enum class CallFailure : std::uint8_t {
    Unspecified,  // not a failure of the exchange (a refused content, a cancelled call, a sink's own)
    NotReached,   // no answer came: the host could not be reached or the connection failed
    TimedOut,     // a time-out ran out, before the answer or while it streamed
    Refused,      // the provider answered with a failed status, in `status`
    BrokeOff,     // the answer's body failed in transit before it was complete
    InStream,     // the provider reported an error inside its answer
    // The request is larger than the provider takes (its bytes, or a document's pages): refused
    // with the status in `status`, or 0 when the client judged it so and sent nothing.
    TooLarge,
};

// What a provider's failed answer says of the failure, as the model library reads its wire
// format (its status, its error type or code); Unclassified for any other failure.
enum class ProviderCondition : std::uint8_t {
    Unclassified,
    TooLong,     // the request is beyond the model's context window
    Busy,        // too many requests for now (a rate limit)
    Overloaded,  // the provider has no room for the request just now
    KeyRefused,  // the key is wrong, revoked or not allowed
};

struct ToolError {
    ToolErrorKind kind = ToolErrorKind::Other;
    std::string text = {};
    CallFailure failure = CallFailure::Unspecified;
    long status = 0;  // the HTTP status of a `Refused` answer
    ProviderCondition condition = ProviderCondition::Unclassified;
    std::optional<std::uint32_t> wait_seconds = {};  // how long the provider asked to be left alone
    friend bool operator==(const ToolError&, const ToolError&) = default;
};

// "not found: {}", "invalid tool arguments: {}", "timeout: {}", "unsupported content: {}",
// and the text alone for Other.
[[nodiscard]] std::string message(const ToolError& error);

// A model's use of a tool. `meta` carries provider data that must travel back with it (for
// one provider a signature of the model's reasoning).
struct ToolUse {
    std::string id = {};
    std::string name = {};
    Json input = {};
    std::optional<Json> meta = {};  // `_meta`, an object
    friend bool operator==(const ToolUse&, const ToolUse&) = default;
};

struct ToolCallBlock {
    ContentBlock content = {};
    friend bool operator==(const ToolCallBlock&, const ToolCallBlock&) = default;
};

struct ToolCallDiff {
    std::string path = {};  // bytes as the tool gave them; must be UTF-8 to be written
    std::optional<std::string> old_text = {};
    std::string new_text = {};
    friend bool operator==(const ToolCallDiff&, const ToolCallDiff&) = default;
};

struct ToolCallTerminal {
    std::string terminal_id = {};
    friend bool operator==(const ToolCallTerminal&, const ToolCallTerminal&) = default;
};

using ToolCallContent = std::variant<ToolCallBlock, ToolCallDiff, ToolCallTerminal>;

// The result of a tool use, sent back to the model.
struct ToolResult {
    std::string tool_use_id = {};
    std::vector<ToolCallContent> content = {};
    std::optional<Json> structured = {};  // kept, never sent
    friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

// {"type": "content", "content": …}, {"type": "diff", "path", "oldText" (null when absent),
// "newText"} or {"type": "terminal", "terminalId"}, as JSON text. Fails (Other) with
// "path contains invalid UTF-8 characters", or with the JSON writer's text for other invalid
// UTF-8.
[[nodiscard]] std::expected<std::string, ToolError> write_tool_call_content(const ToolCallContent& content);

// What a successful tool call gives back: its content and, when the tool gave one, its
// structured result.
struct ToolOutput {
    std::vector<ToolCallContent> content = {};
    std::optional<Json> structured = {};
    friend bool operator==(const ToolOutput&, const ToolOutput&) = default;
};

// A tool a model may call. Implementations are shared between threads; `call` blocks.
class ModelTool {
public:
    virtual ~ModelTool() = default;

    [[nodiscard]] virtual ToolDefinition definition() const = 0;
    [[nodiscard]] virtual bool is_enabled() const = 0;
    // Further tools this one offers; none unless an implementation says otherwise.
    [[nodiscard]] virtual std::vector<ToolDefinition> list() const;
    [[nodiscard]] virtual std::expected<ToolOutput, ToolError> call(const Json& input) const = 0;
};

// What `ModelTool::list` answers by default.
[[nodiscard]] std::vector<ToolDefinition> empty_tool_list();

}  // namespace tavix::protocol
