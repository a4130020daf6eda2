// Small builders for the requests the wire-format tests send, and a JSON comparison that
// reads the expected text with its keys in the order written.
#pragma once

#include <initializer_list>
#include <ostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavix-llm/lib.h"

namespace tavix::llm::testing {

// The arguments come in the opposite order to the record, which holds its data before its media
// type. Both are strings, so a swapped pair would still compile.
inline MessagePart image(std::string mime, std::string data) {
    return ContentBlock{protocol::ImageContent{std::move(data), std::move(mime), {}, {}}};
}
// With `std::nullopt` for `mime` the resource carries no media type at all, which is not the same
// as an empty one.
inline MessagePart blob(std::optional<std::string> mime, std::string data) {
    return ContentBlock{protocol::EmbeddedResource{
        protocol::BlobResourceContents{"file:///doc", std::move(mime), std::move(data), {}}, {}, {}}};
}
inline MessagePart text_resource(std::string mime, std::string text) {
    return ContentBlock{protocol::EmbeddedResource{
        protocol::TextResourceContents{"file:///notes", std::move(mime), std::move(text), {}}, {}, {}}};
}
inline MessagePart audio() { return ContentBlock{protocol::AudioContent{"AAAA", "audio/wav", {}, {}}}; }
// Only the uri and the name are set; title, description, media type, size, annotations and `_meta`
// all stay absent.
inline MessagePart resource_link() {
    return ContentBlock{protocol::ResourceLink{"file:///x", "x", {}, {}, {}, {}, {}, {}}};
}
// The default `{}` for `meta` is an absent optional, not an empty JSON object.
inline MessagePart tool_use(std::string id, std::string name, Json input, std::optional<Json> meta = {}) {
    return ToolUse{std::move(id), std::move(name), std::move(input), std::move(meta)};
}
// The structured result is left absent; `text_item` below builds entries for `items`.
inline MessagePart tool_result(std::string id, std::vector<protocol::ToolCallContent> items) {
    return ToolResult{std::move(id), std::move(items), {}};
}
inline protocol::ToolCallContent text_item(std::string text) {
    return protocol::ToolCallBlock{protocol::TextContent{std::move(text), {}, {}}};
}

inline RequestMessage msg(MessageRole role, std::vector<MessagePart> parts) { return {role, std::move(parts)}; }
inline RequestMessage user(std::vector<MessagePart> parts) { return msg(MessageRole::User, std::move(parts)); }
inline RequestMessage assistant(std::vector<MessagePart> parts) {
    return msg(MessageRole::Assistant, std::move(parts));
}
inline RequestMessage system_msg(std::string text) { return msg(MessageRole::System, {text_part(std::move(text))}); }
// Naming the vector type sends this call to the overload that takes parts.
inline RequestMessage user(std::string text) { return user(std::vector<MessagePart>{text_part(std::move(text))}); }

inline ModelRequest request(std::vector<RequestMessage> messages) { return {"test", std::move(messages)}; }

// The name has the "{connector}__{tool}" form, here connector "docs" and tool "search", and the
// schema asks for an object without naming any property.
inline std::vector<ToolDefinition> one_tool() {
    return {ToolDefinition{"docs__search", "finds passages", Json::parse(R"({"type":"object"})")}};
}

// The expected JSON written readably, as the compact text a body is compared with.
inline std::string compact(std::string_view json) { return Json::parse(json).dump(); }

}  // namespace tavix::llm::testing

namespace tavix::llm::item {

// Readable failures: the item's kind and fields instead of its bytes.
inline void PrintTo(const StreamItem& item, std::ostream* out) {
    // An absent value prints "none", while a JSON null that is present prints "null", so a failure
    // tells the two apart.
    const auto meta = [](const std::optional<Json>& m) { return m ? m->dump() : std::string("none"); };
    std::visit(
        [&](const auto& i) {
            using T = std::decay_t<decltype(i)>;
            // Each test must be `if constexpr`: the fields differ from kind to kind, and a plain
            // `if` would have to compile `i.text` for every one of them. A kind that matches no
            // test prints nothing.
            if constexpr (std::is_same_v<T, Text>) *out << "Text(" << i.text << ")";
            if constexpr (std::is_same_v<T, Usage>) {
                // An absent count prints "-" and a reported zero prints "0": 12 input and 0 output
                // tokens with the rest absent give "Usage(12,0,-,-,-,-)".
                const auto n = [](const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : "-"; };
                const auto& u = i.usage;
                *out << "Usage(" << n(u.input_tokens) << "," << n(u.output_tokens) << "," << n(u.total_tokens) << ","
                     << n(u.reasoning_tokens) << "," << n(u.cache_read_tokens) << "," << n(u.cache_creation_tokens)
                     << ")";
            }
            if constexpr (std::is_same_v<T, Error>) *out << "Error(" << i.message << ")";
            if constexpr (std::is_same_v<T, ToolCallStart>) {
                *out << "ToolCallStart(" << i.id << "," << i.name << "," << meta(i.meta) << "," << i.index << ")";
            }
            // The fragment is written unescaped and may hold commas itself; the index is what
            // follows the last one.
            if constexpr (std::is_same_v<T, ToolCallDelta>)
                *out << "ToolCallDelta(" << i.fragment << "," << i.index << ")";
            if constexpr (std::is_same_v<T, ToolCallEnd>) *out << "ToolCallEnd(" << i.index << ")";
            // The reason appears as its enumerator's number, so reordering that enum changes this
            // text. The brackets around the conditional are needed because `<<` binds tighter than
            // `?:`.
            if constexpr (std::is_same_v<T, Stop>)
                *out << "Stop(" << static_cast<int>(i.reason) << "," << i.stated << (i.tool_use ? ",tool" : "") << ")";
            if constexpr (std::is_same_v<T, End>) *out << "End";
        },
        item);
}

}  // namespace tavix::llm::item
