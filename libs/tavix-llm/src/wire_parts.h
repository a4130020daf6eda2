// What the three wire formats share when they write a request and read a stream: the texts of
// a message, a tool result's items as text, and lookups in a parsed data text that yield
// nothing for a missing key or a value of the wrong JSON type.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "tavix-llm/lib.h"

namespace tavix::llm::wire {

using Json = protocol::Json;

// The texts of the message's text blocks, joined with "\n"; other parts are passed over.
[[nodiscard]] std::string joined_texts(const RequestMessage& message);
// Whether every part is a text block; true for a message without parts.
[[nodiscard]] bool only_text_parts(const RequestMessage& message);

// One tool-result item as the text a provider is sent: a text block's text, another block's
// JSON text, or the written diff or terminal; the empty text when it cannot be written.
[[nodiscard]] std::string tool_result_item_text(const protocol::ToolCallContent& item);
// Every item's text joined with "\n".
[[nodiscard]] std::string joined_tool_result_text(const protocol::ToolResult& result);

// The call's failure with every copy of the key replaced, for a provider that quotes a refused
// key back in its message. Texts shorter than 8 characters are left alone: no real key is that
// short, and so short a text would match ordinary words.
[[nodiscard]] std::expected<void, ToolError> without_key(std::expected<void, ToolError> outcome, std::string_view key);

// The call's failure marked `CallFailure::TooLarge` when the provider refused the request for
// its size: a 413, or a 400 whose text holds one of `phrases` (lower case; the text is compared
// in ASCII lower case). Any other outcome unchanged.
[[nodiscard]] std::expected<void, ToolError> marked_too_large(std::expected<void, ToolError> outcome,
                                                              std::initializer_list<std::string_view> phrases);

// Compact JSON text; invalid UTF-8 inside strings is replaced rather than refused.
[[nodiscard]] std::string dump(const Json& json);
// Compact JSON text, or the empty text when the value holds invalid UTF-8.
[[nodiscard]] std::string compact_or_empty(const Json& json);

// One data text parsed; none when it is not JSON.
[[nodiscard]] std::optional<Json> parse_data(std::string_view data);
[[nodiscard]] const Json* object_at(const Json& object, std::string_view key);
[[nodiscard]] const Json* array_at(const Json& object, std::string_view key);
[[nodiscard]] const std::string* string_at(const Json& object, std::string_view key);
// An unsigned integer member; none when missing, negative, fractional or beyond 64 bits.
[[nodiscard]] std::optional<std::uint64_t> unsigned_at(const Json& object, std::string_view key);

}  // namespace tavix::llm::wire
