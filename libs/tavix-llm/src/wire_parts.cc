/*
 * Holds the pieces shared by code that writes requests and reads replies as JSON: joining message
 * and tool-result texts, adjusting failed outcomes, and looking up members by type. The lookups
 * report an absent key, a value of another type and a parent that is not an object in the same
 * way, so callers need one check. The pointers they return lead into the given JSON and last only
 * as long as it stays unchanged.
 */
#include "wire_parts.h"

#include <algorithm>
#include <cctype>
#include <variant>

#include "json_text.h"
#include "tavix-llm/http.h"
#include "tavix-protocol/untrusted_json.h"

namespace tavix::llm::wire {

namespace {

const protocol::TextContent* text_block(const MessagePart& part) {
    const auto* content = std::get_if<protocol::ContentBlock>(&part);
    return content != nullptr ? std::get_if<protocol::TextContent>(content) : nullptr;
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found != object.end() ? &*found : nullptr;
}

}  // namespace

std::string joined_texts(const RequestMessage& message) {
    std::size_t size = 0;
    for (const auto& part : message.parts) {
        // Reserves one extra byte per text for its separator, one more than is needed in all.
        if (const auto* text = text_block(part)) size += text->text.size() + 1;
    }
    std::string out;
    out.reserve(size);
    bool first = true;
    for (const auto& part : message.parts) {
        const auto* text = text_block(part);
        if (text == nullptr) continue;
        // A flag is used rather than a test for empty output, so an empty first text still gets
        // its separator: "" and "a" give a line feed followed by "a".
        if (!first) out += '\n';
        out += text->text;
        first = false;
    }
    return out;
}

// True for a message with no parts at all.
bool only_text_parts(const RequestMessage& message) {
    for (const auto& part : message.parts) {
        if (text_block(part) == nullptr) return false;
    }
    return true;
}

std::string tool_result_item_text(const protocol::ToolCallContent& item) {
    if (const auto* block = std::get_if<protocol::ToolCallBlock>(&item)) {
        // Text goes out as it is; other blocks are written as JSON text.
        if (const auto* text = std::get_if<protocol::TextContent>(&block->content)) return text->text;
        return protocol::content_block_json_text(block->content);
    }
    auto written = protocol::write_tool_call_content(item);
    // An item that cannot be written becomes empty text, so in a joined result it still takes up a
    // line.
    return written ? std::move(*written) : std::string();
}

std::string joined_tool_result_text(const protocol::ToolResult& result) {
    std::string out;
    for (std::size_t i = 0; i < result.content.size(); ++i) {
        if (i > 0) out += '\n';
        out += tool_result_item_text(result.content[i]);
    }
    return out;
}

std::expected<void, ToolError> without_key(std::expected<void, ToolError> outcome, std::string_view key) {
    // Only the error's text is changed; its kind, status and failure stay as they were.
    if (!outcome) withhold_key(outcome.error().text, key);
    return outcome;
}

std::expected<void, ToolError> marked_too_large(std::expected<void, ToolError> outcome,
                                                std::initializer_list<std::string_view> phrases) {
    // Successes and failures of other sorts pass through untouched.
    if (outcome || outcome.error().failure != CallFailure::Refused) return outcome;
    ToolError& error = outcome.error();
    std::string lowered = error.text;
    // Only the error text is lowered, so the phrases must be given in lower case to match. The
    // unsigned parameter matters because tolower is undefined for negative values.
    std::ranges::transform(lowered, lowered.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool says_so = std::ranges::any_of(
        phrases, [&](std::string_view phrase) { return lowered.find(phrase) != std::string::npos; });
    // Status 413 is enough by itself, while 400 covers many faults and counts only with a matching
    // phrase.
    if (error.status == 413 || (error.status == 400 && says_so)) error.failure = CallFailure::TooLarge;
    return outcome;
}

std::string dump(const Json& json) { return compact_json(json); }

std::string compact_or_empty(const Json& json) {
    // A value that cannot be dumped gives an empty string instead of an exception.
    try {
        return json.dump();
    } catch (const Json::exception&) {
        return {};
    }
}

// A valid JSON null gives an optional holding null, which differs from the empty optional for text
// that does not parse.
std::optional<Json> parse_data(std::string_view data) {
    auto parsed = protocol::parse_untrusted_json(data);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

const Json* object_at(const Json& object, std::string_view key) {
    const auto* value = member(object, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

const Json* array_at(const Json& object, std::string_view key) {
    const auto* value = member(object, key);
    return value != nullptr && value->is_array() ? value : nullptr;
}

const std::string* string_at(const Json& object, std::string_view key) {
    const auto* value = member(object, key);
    return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::optional<std::uint64_t> unsigned_at(const Json& object, std::string_view key) {
    const auto* value = member(object, key);
    // Negative numbers, fractions and numbers written as strings all count as absent: -1, 1.5 and
    // "12" give nothing.
    if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
    return value->get<std::uint64_t>();
}

}  // namespace tavix::llm::wire
