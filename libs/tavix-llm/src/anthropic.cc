/*
 * Turns a model request into an Anthropic Messages call and the streamed reply back into stream
 * items. Each call first checks its content, then builds the URL, headers and JSON body, measures
 * the body, and only then hands it to the shared streaming transport. The transport passes every
 * data text to the parser here, which keeps no state of its own: tool-call pieces carry their
 * block index so that the transport's accumulator can join them. The builders and the parser work
 * only on their arguments, and a call reads the client without changing it.
 */
#include "tavix-llm/anthropic.h"

#include <string>
#include <utility>
#include <variant>

#include "tavix-llm/streaming.h"
#include "wire_parts.h"

namespace tavix::llm {

namespace {

using wire::Json;

constexpr std::string_view anthropic_version = "2023-06-01";
// The provider's own figures; decimal megabytes, the smaller reading of "32 MB".
constexpr DocumentLimits limits{.pdf_pages = 100, .request_bytes = 32'000'000};

// The data goes out as it was given: nothing here encodes it, so the caller must already hold
// base64 text.
Json base64_source(std::string_view media_type, std::string_view data) {
    return Json{{"type", "base64"}, {"media_type", media_type}, {"data", data}};
}

Json image_block(std::string_view media_type, std::string_view data) {
    return Json{{"type", "image"}, {"source", base64_source(media_type, data)}};
}

// A part as one element of a content array; none for a part this provider leaves out.
std::optional<Json> write_part(const MessagePart& part) {
    // A ToolUse is the assistant's earlier call sent back as history. Its id must stay unchanged,
    // since the matching result names it in "tool_use_id".
    if (const auto* use = std::get_if<protocol::ToolUse>(&part)) {
        return Json{{"type", "tool_use"}, {"id", use->id}, {"name", use->name}, {"input", use->input}};
    }
    if (const auto* result = std::get_if<protocol::ToolResult>(&part)) {
        // Every item of a result becomes its own text block, in order, whatever kind it was. A
        // result without items is sent with an empty array.
        Json content = Json::array();
        for (const auto& item : result->content) {
            content.push_back(Json{{"type", "text"}, {"text", wire::tool_result_item_text(item)}});
        }
        return Json{{"type", "tool_result"}, {"tool_use_id", result->tool_use_id}, {"content", std::move(content)}};
    }
    const auto& block = std::get<protocol::ContentBlock>(part);
    if (const auto* text = std::get_if<protocol::TextContent>(&block)) {
        return Json{{"type", "text"}, {"text", text->text}};
    }
    if (const auto* image = std::get_if<protocol::ImageContent>(&block)) {
        return image_block(image->mime_type, image->data);
    }
    if (const auto* embedded = std::get_if<protocol::EmbeddedResource>(&block)) {
        // The content check has already refused text resources and blobs without a type.
        const auto* blob = std::get_if<protocol::BlobResourceContents>(&embedded->resource);
        // Reached without a blob or a type only if the content check was skipped; the part is then
        // left out rather than sent with a made-up type.
        if (blob == nullptr || !blob->mime_type) return std::nullopt;
        // The provider takes images and documents as different block types, so the blob's MIME
        // type decides: "image/png" gives an image block, "application/pdf" a document block.
        if (blob->mime_type->starts_with("image/")) return image_block(*blob->mime_type, blob->blob);
        return Json{{"type", "document"}, {"source", base64_source(*blob->mime_type, blob->blob)}};
    }
    return std::nullopt;  // audio and resource links
}

Json write_message(const RequestMessage& message) {
    // Anything but Assistant is written as "user". System messages would be too, which is why the
    // body builder takes them out before calling this.
    Json out{{"role", message.role == MessageRole::Assistant ? "assistant" : "user"}};
    // A message of text alone is sent as one plain string; the array form is needed once another
    // kind of part is present.
    if (wire::only_text_parts(message)) {
        out["content"] = wire::joined_texts(message);
        return out;
    }
    Json content = Json::array();
    for (const auto& part : message.parts) {
        // Parts that write_part leaves out vanish here without an error, so the array can be
        // shorter than the message's parts, or even empty.
        if (auto written = write_part(part)) content.push_back(std::move(*written));
    }
    out["content"] = std::move(content);
    return out;
}

}  // namespace

Json anthropic_request_body(const AnthropicClient& client, const ModelRequest& request,
                            const std::vector<ToolDefinition>& tools) {
    Json body{{"model", client.model}, {"max_tokens", client.max_tokens}, {"stream", true}};
    Json messages = Json::array();
    // System messages are gathered from anywhere in the conversation, one text block each in their
    // order, because this format has a separate "system" field and no system role among its
    // messages.
    Json system = Json::array();
    for (const auto& message : request.messages) {
        if (message.role == MessageRole::System) {
            system.push_back(Json{{"type", "text"}, {"text", wire::joined_texts(message)}});
        } else {
            messages.push_back(write_message(message));
        }
    }
    body["messages"] = std::move(messages);
    if (!system.empty()) {
        // Only the last system block is marked, since the provider caches the whole prefix up to
        // the mark. It must be set before the array is moved into the body, and back() needs the
        // non-empty check above.
        if (client.prompt_caching) system.back()["cache_control"] = Json{{"type", "ephemeral"}};
        body["system"] = std::move(system);
    }
    if (!tools.empty()) {
        Json list = Json::array();
        for (const auto& tool : tools) {
            list.push_back(
                Json{{"name", tool.name}, {"description", tool.description}, {"input_schema", tool.input_schema}});
        }
        body["tools"] = std::move(list);
    }
    return body;
}

// Dispatches on the event's "type" inside the JSON. Unknown types, and events lacking a field they
// need, give no items, so new kinds of event do not break a call.
std::vector<StreamItem> parse_anthropic_data(std::string_view data) {
    std::vector<StreamItem> items;
    const auto chunk = wire::parse_data(data);
    if (!chunk || !chunk->is_object()) return items;
    const auto* type = wire::string_at(*chunk, "type");
    if (type == nullptr) return items;

    // A counter the event does not report stays absent instead of becoming zero. The total and
    // reasoning counts are not filled in for this provider.
    const auto usage_of = [](const Json& usage) {
        TokenUsage counts;
        counts.input_tokens = wire::unsigned_at(usage, "input_tokens");
        counts.output_tokens = wire::unsigned_at(usage, "output_tokens");
        counts.cache_read_tokens = wire::unsigned_at(usage, "cache_read_input_tokens");
        counts.cache_creation_tokens = wire::unsigned_at(usage, "cache_creation_input_tokens");
        return counts;
    };

    if (*type == "message_start") {
        const auto* message = wire::object_at(*chunk, "message");
        const auto* usage = message != nullptr ? wire::object_at(*message, "usage") : nullptr;
        if (usage != nullptr) items.push_back(item::Usage{usage_of(*usage)});
    } else if (*type == "content_block_start") {
        // The index ties a block's start, deltas and stop together. A tool call in block 1 gives
        // ToolCallStart 1, then ToolCallDelta 1 for each JSON fragment, then ToolCallEnd 1.
        const auto index = wire::unsigned_at(*chunk, "index");
        const auto* block = wire::object_at(*chunk, "content_block");
        if (!index || block == nullptr) return items;
        const auto* block_type = wire::string_at(*block, "type");
        const auto* id = wire::string_at(*block, "id");
        const auto* name = wire::string_at(*block, "name");
        // Text blocks yield nothing at their start; their words come in the deltas.
        if (block_type != nullptr && *block_type == "tool_use" && id != nullptr && name != nullptr) {
            items.push_back(item::ToolCallStart{*id, *name, std::nullopt, static_cast<std::uint32_t>(*index)});
        }
    } else if (*type == "content_block_delta") {
        const auto* delta = wire::object_at(*chunk, "delta");
        if (delta == nullptr) return items;
        const auto* delta_type = wire::string_at(*delta, "type");
        if (delta_type == nullptr) return items;
        if (*delta_type == "text_delta") {
            if (const auto* text = wire::string_at(*delta, "text")) items.push_back(item::Text{*text});
        } else if (*delta_type == "input_json_delta") {
            // A fragment is a slice of JSON text, seldom valid alone, so it is passed on unparsed.
            const auto* fragment = wire::string_at(*delta, "partial_json");
            const auto index = wire::unsigned_at(*chunk, "index");
            if (fragment != nullptr && index) {
                items.push_back(item::ToolCallDelta{*fragment, static_cast<std::uint32_t>(*index)});
            }
        }
    } else if (*type == "content_block_stop") {
        // The stop event does not say what kind of block ended, so text blocks yield a ToolCallEnd
        // too; the accumulator finds no call under such an index.
        if (const auto index = wire::unsigned_at(*chunk, "index")) {
            items.push_back(item::ToolCallEnd{static_cast<std::uint32_t>(*index)});
        }
    } else if (*type == "message_delta") {
        const auto* delta = wire::object_at(*chunk, "delta");
        const auto* reason = delta != nullptr ? wire::string_at(*delta, "stop_reason") : nullptr;
        // The order matters, as only usage may follow End. A delta with "end_turn" and 12 output
        // tokens gives Stop, Usage, End; the later "message_stop" adds just another End.
        if (reason != nullptr) items.push_back(item::stop_of(*reason));
        if (const auto* usage = wire::object_at(*chunk, "usage")) items.push_back(item::Usage{usage_of(*usage)});
        // The answer is whole once its stop reason is given; "message_stop" may never follow.
        if (reason != nullptr) items.push_back(item::End{});
    } else if (*type == "message_stop") {
        items.push_back(item::End{});
    } else if (*type == "error") {
        const auto* error = wire::object_at(*chunk, "error");
        // An error without a readable message still gives an item, "anthropic: stream error", so
        // the failure is not lost.
        const auto* message = error != nullptr ? wire::string_at(*error, "message") : nullptr;
        items.push_back(item::Error{"anthropic: " + (message != nullptr ? *message : std::string("stream error")),
                                    condition_of_stream_error(WireFormat::Anthropic, *chunk)});
    }
    return items;
}

AnthropicClient::AnthropicClient(std::string api_key_, std::string model_, std::string base_url_, HttpSettings http_,
                                 std::uint32_t max_tokens_, bool prompt_caching_)
    : api_key(std::move(api_key_)),
      model(std::move(model_)),
      base_url(std::move(base_url_)),
      http(std::move(http_)),
      max_tokens(max_tokens_),
      prompt_caching(prompt_caching_) {}

HttpRequest anthropic_http_request(const AnthropicClient& client, const ModelRequest& request,
                                   const std::vector<ToolDefinition>& tools) {
    auto http_request = post_request(client.base_url + "/messages");
    add_header(http_request, "x-api-key", client.api_key);
    add_header(http_request, "anthropic-version", anthropic_version);
    json_body(http_request, anthropic_request_body(client, request, tools));
    return http_request;
}

std::expected<void, ToolError> AnthropicClient::run_stream(ModelRequest request,
                                                           const std::vector<ToolDefinition>& tools,
                                                           std::shared_ptr<EventSink> sink,
                                                           const runtime::CancellationToken& cancel) const {
    // Must run before the body is built: write_part drops what it cannot send, so without this
    // check the model would answer without having seen that content.
    if (auto refused = find_unsupported_resource(request, anthropic_accepts_media)) {
        return std::unexpected(ToolError{ToolErrorKind::UnsupportedContent, "anthropic: " + *refused});
    }
    HttpRequest http_request = anthropic_http_request(*this, request, tools);
    // Measured on the finished JSON, so base64 growth counts: a 24,000,000-byte PDF becomes
    // 32,000,000 characters, and the JSON around it takes the body over the limit. Exactly
    // 32,000,000 bytes still passes. Nothing has been sent when this fails.
    if (http_request.body.size() > *limits.request_bytes) {
        return std::unexpected(ToolError{.kind = ToolErrorKind::Other,
                                         .text = std::string(anthropic_request_too_large_text),
                                         .failure = CallFailure::TooLarge});
    }
    // "A maximum of 100 PDF pages may be provided.", "Request exceeds the maximum allowed number
    // of bytes." (a 413 either way) and the like.
    return wire::marked_too_large(
        wire::without_key(run_stream_request(http, std::move(http_request), "anthropic", parse_anthropic_data, *sink,
                                             cancel, Framing{.needs_end = true, .wire = WireFormat::Anthropic}),
                          api_key),
        {"pdf pages", "too large", "maximum allowed number of bytes"});
}

// The same constant the size check uses, so a caller planning by these figures and run_stream
// agree on the bytes. The page figure is not checked in run_stream.
DocumentLimits AnthropicClient::document_limits() const { return limits; }

}  // namespace tavix::llm
