// The tool protocol's content model as plain records: the five content blocks a message,
// a tool result or a model reply is made of, with their annotations and `_meta`, and their
// JSON forms (camelCase keys, a "type" tag, optional members left out when absent).
// Plain values; the functions keep no state and are safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavix::protocol {

// Keys keep their insertion order: the wire formats fix the order of what they send.
using Json = nlohmann::ordered_json;

// Who a block is meant for, in annotations.
enum class Audience { User, Assistant };

struct Annotations {
    std::optional<std::vector<Audience>> audience = {};
    std::optional<double> priority = {};            // 0 (least important) to 1
    std::optional<std::string> last_modified = {};  // ISO 8601 text, kept as received
    friend bool operator==(const Annotations&, const Annotations&) = default;
};

struct TextContent {
    std::string text = {};
    std::optional<Annotations> annotations = {};
    std::optional<Json> meta = {};  // `_meta`, an object
    friend bool operator==(const TextContent&, const TextContent&) = default;
};

struct ImageContent {
    std::string data = {};  // base64
    std::string mime_type = {};
    std::optional<Annotations> annotations = {};
    std::optional<Json> meta = {};
    friend bool operator==(const ImageContent&, const ImageContent&) = default;
};

struct AudioContent {
    std::string data = {};  // base64
    std::string mime_type = {};
    std::optional<Annotations> annotations = {};
    std::optional<Json> meta = {};
    friend bool operator==(const AudioContent&, const AudioContent&) = default;
};

struct ResourceLink {
    std::string uri = {};
    std::string name = {};
    std::optional<std::string> title = {};
    std::optional<std::string> description = {};
    std::optional<std::string> mime_type = {};
    std::optional<std::uint64_t> size = {};  // bytes
    std::optional<Annotations> annotations = {};
    std::optional<Json> meta = {};
    friend bool operator==(const ResourceLink&, const ResourceLink&) = default;
};

struct TextResourceContents {
    std::string uri = {};
    std::optional<std::string> mime_type = {};
    std::string text = {};
    std::optional<Json> meta = {};
    friend bool operator==(const TextResourceContents&, const TextResourceContents&) = default;
};

struct BlobResourceContents {
    std::string uri = {};
    std::optional<std::string> mime_type = {};
    std::string blob = {};  // base64
    std::optional<Json> meta = {};
    friend bool operator==(const BlobResourceContents&, const BlobResourceContents&) = default;
};

using ResourceContents = std::variant<TextResourceContents, BlobResourceContents>;

struct EmbeddedResource {
    ResourceContents resource = {};
    std::optional<Annotations> annotations = {};
    std::optional<Json> meta = {};
    friend bool operator==(const EmbeddedResource&, const EmbeddedResource&) = default;
};

using ContentBlock = std::variant<TextContent, ImageContent, AudioContent, ResourceLink, EmbeddedResource>;

// The JSON forms: {"type": "text" | "image" | "audio" | "resource_link" | "resource", ...}.
[[nodiscard]] Json to_json(const Annotations& annotations);
[[nodiscard]] Json to_json(const ResourceContents& contents);
[[nodiscard]] Json to_json(const ContentBlock& block);

// Reading back what a server sent. Fails with one fixed text per case: "a content block is
// not an object", "a content block has an unknown type", "a content block lacks a required
// field", "a resource has neither text nor blob".
[[nodiscard]] std::expected<ContentBlock, std::string> content_block_from_json(const Json& json);

// The block's JSON text, as a tool result sends a non-text block. Invalid UTF-8 inside is
// replaced, so this never fails.
[[nodiscard]] std::string content_block_json_text(const ContentBlock& block);

}  // namespace tavix::protocol
