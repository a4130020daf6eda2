/*
 * Speaks the Chat Completions format in both directions. Outgoing, openai_http_request wraps the
 * JSON that openai_request_body assembles from the messages, tools and client settings. Incoming,
 * run_stream hands parse_openai_data to the stream runner, which uses it to turn each data payload
 * into StreamItems for the sink. The parser keeps no state between payloads, so the pieces of a
 * tool call are tied together by the index they carry. Resources the format cannot carry are
 * refused before a request is built, and the message conversion relies on that.
 */
#include "tavix-llm/openai.h"

#include <string>
#include <utility>
#include <variant>

#include "tavix-llm/streaming.h"
#include "wire_parts.h"

namespace tavix::llm {

namespace {

using wire::Json;

const char* role_name(MessageRole role) {
    switch (role) {
        case MessageRole::User: return "user";
        case MessageRole::Assistant: return "assistant";
        case MessageRole::System: return "system";
    }
    // Reached for a value outside the enumerators, which C++ allows an enum to hold.
    return "user";
}

// The "content" of a chat message: one string when the content parts are all text, else an
// array of text and image elements. Tool parts never count here.
Json content_value(const RequestMessage& message) {
    // A first pass settles the shape before anything is built, since one non-text block turns the
    // whole content into an array. A message without content blocks stays all text and goes to
    // joined_texts.
    bool all_text = true;
    for (const auto& part : message.parts) {
        const auto* block = std::get_if<protocol::ContentBlock>(&part);
        if (block != nullptr && !std::holds_alternative<protocol::TextContent>(*block)) all_text = false;
    }
    if (all_text) return wire::joined_texts(message);
    Json content = Json::array();
    // The picture travels inside the request as a data URL, so `data` must already be base64:
    // "image/png" with "iVBO" becomes "data:image/png;base64,iVBO".
    const auto image = [](std::string_view media_type, std::string_view data) {
        std::string url = "data:";
        url.append(media_type).append(";base64,").append(data);
        return Json{{"type", "image_url"}, {"image_url", Json{{"url", std::move(url)}}}};
    };
    for (const auto& part : message.parts) {
        const auto* block = std::get_if<protocol::ContentBlock>(&part);
        if (block == nullptr) continue;
        if (const auto* text = std::get_if<protocol::TextContent>(block)) {
            content.push_back(Json{{"type", "text"}, {"text", text->text}});
        } else if (const auto* picture = std::get_if<protocol::ImageContent>(block)) {
            content.push_back(image(picture->mime_type, picture->data));
        } else if (const auto* embedded = std::get_if<protocol::EmbeddedResource>(block)) {
            // Only image blobs pass the content check.
            const auto* blob = std::get_if<protocol::BlobResourceContents>(&embedded->resource);
            if (blob != nullptr && blob->mime_type) content.push_back(image(*blob->mime_type, blob->blob));
        }
    }
    return content;
}

// One message can become several, because this format gives each tool result a message of its own.
// The order is fixed: the assistant message with its tool calls, then the results, then plain
// content. A user message with two results and a text thus yields tool, tool, user, which keeps
// the results right behind the assistant message that asked for them, as the API demands.
void append_chat_messages(Json& out, const RequestMessage& message) {
    bool has_content = false;
    bool has_tool_use = false;
    Json tool_calls = Json::array();
    for (const auto& part : message.parts) {
        // Has to be known before the tool-call message is built, as its content is null when the
        // message holds no content block.
        if (std::holds_alternative<protocol::ContentBlock>(part)) has_content = true;
        if (const auto* use = std::get_if<protocol::ToolUse>(&part)) {
            has_tool_use = true;
            tool_calls.push_back(
                Json{{"id", use->id},
                     {"type", "function"},
                     {"function", Json{{"name", use->name}, {"arguments", wire::compact_or_empty(use->input)}}}});
        }
    }
    // The array already holds earlier messages, so comparing sizes is how the end of the function
    // tells whether this message added something.
    const auto emitted_before = out.size();
    if (has_tool_use) {
        // The role is fixed to assistant whatever message.role says, because tool calls belong to
        // that role in this format.
        out.push_back(Json{{"role", "assistant"},
                           {"content", has_content ? content_value(message) : Json(nullptr)},
                           {"tool_calls", std::move(tool_calls)}});
    }
    for (const auto& part : message.parts) {
        if (const auto* result = std::get_if<protocol::ToolResult>(&part)) {
            out.push_back(Json{{"role", "tool"},
                               {"tool_call_id", result->tool_use_id},
                               {"content", wire::joined_tool_result_text(*result)}});
        }
    }
    // Content next to tool calls went out with them above, so sending it again here would
    // duplicate it. The size check covers a message with no parts at all, which still yields one
    // message instead of vanishing.
    const bool plain = has_content && !has_tool_use;
    if (plain || out.size() == emitted_before) {
        out.push_back(Json{{"role", role_name(message.role)}, {"content", content_value(message)}});
    }
}

}  // namespace

Json openai_request_body(const OpenAiClient& client, const ModelRequest& request,
                         const std::vector<ToolDefinition>& tools) {
    // include_usage asks the server for token counts, which a stream otherwise leaves out;
    // parse_openai_data reads them.
    Json body{{"model", client.model}, {"stream", true}, {"stream_options", Json{{"include_usage", true}}}};
    Json messages = Json::array();
    // Two passes move the system messages to the front and keep the order within each group: user,
    // system, assistant is sent as system, user, assistant.
    for (const auto& message : request.messages) {
        if (message.role == MessageRole::System) append_chat_messages(messages, message);
    }
    for (const auto& message : request.messages) {
        if (message.role != MessageRole::System) append_chat_messages(messages, message);
    }
    body["messages"] = std::move(messages);
    // Without tools the key is left out altogether, since the API rejects an empty list.
    if (!tools.empty()) {
        Json list = Json::array();
        for (const auto& tool : tools) {
            list.push_back(Json{
                {"type", "function"},
                {"function",
                 Json{{"name", tool.name}, {"description", tool.description}, {"parameters", tool.input_schema}}}});
        }
        body["tools"] = std::move(list);
    }
    // The limit has two names in this format. The client's name picks one, so a client for another
    // compatible service gets "max_tokens".
    body[client.name == "openai" ? "max_completion_tokens" : "max_tokens"] = client.max_tokens;
    return body;
}

namespace {

// Turns the tool-call pieces of one chunk into items. The first piece of a call brings id and name
// and gives a ToolCallStart; later ones bring argument text and give a ToolCallDelta. For index 0,
// a piece with id "a", name "f" and empty arguments gives just the start, and a following piece
// with arguments "{}" gives a delta at 0.
void append_tool_calls(const Json& calls, std::vector<StreamItem>& items) {
    for (const auto& call : calls) {
        const auto index = wire::unsigned_at(call, "index");
        // Without an index the piece cannot be matched to a call, so it is skipped.
        if (!index) continue;
        const auto at = static_cast<std::uint32_t>(*index);
        const auto* function = wire::object_at(call, "function");
        const auto* id = wire::string_at(call, "id");
        const auto* name = function != nullptr ? wire::string_at(*function, "name") : nullptr;
        // Pushed before the delta, so that a piece holding both opens the call before its
        // arguments arrive.
        if (id != nullptr && name != nullptr) items.push_back(item::ToolCallStart{*id, *name, std::nullopt, at});
        const auto* arguments = function != nullptr ? wire::string_at(*function, "arguments") : nullptr;
        if (arguments != nullptr && !arguments->empty()) items.push_back(item::ToolCallDelta{*arguments, at});
    }
}

}  // namespace

// Maps one data payload to zero or more items. Payloads that do not parse, or are no object, yield
// an empty list and leave the stream running.
std::vector<StreamItem> parse_openai_data(std::string_view data) {
    std::vector<StreamItem> items;
    // Tested before parsing because this end marker is not valid JSON and would otherwise be
    // dropped as unreadable.
    if (data == "[DONE]") return {item::End{}};
    const auto chunk = wire::parse_data(data);
    if (!chunk || !chunk->is_object()) return items;
    // An error with a message takes over the whole chunk, and nothing else in it is read. One
    // without a message text falls through to the normal reading.
    if (const auto* error = wire::object_at(*chunk, "error")) {
        if (const auto* message = wire::string_at(*error, "message")) {
            items.push_back(
                item::Error{"openai: " + *message, condition_of_stream_error(WireFormat::OpenAiCompatible, *chunk)});
            return items;
        }
    }
    // Read before the choices, because the chunk that carries the usage totals comes with an empty
    // choices list and leaves the function at the check below.
    if (const auto* usage = wire::object_at(*chunk, "usage")) {
        TokenUsage counts;
        counts.input_tokens = wire::unsigned_at(*usage, "prompt_tokens");
        counts.output_tokens = wire::unsigned_at(*usage, "completion_tokens");
        counts.total_tokens = wire::unsigned_at(*usage, "total_tokens");
        if (const auto* details = wire::object_at(*usage, "completion_tokens_details")) {
            counts.reasoning_tokens = wire::unsigned_at(*details, "reasoning_tokens");
        }
        if (const auto* details = wire::object_at(*usage, "prompt_tokens_details")) {
            counts.cache_read_tokens = wire::unsigned_at(*details, "cached_tokens");
        }
        items.push_back(item::Usage{counts});
    }
    const auto* choices = wire::array_at(*chunk, "choices");
    // The emptiness test guards the [0] access. The first choice is the one read; the request does
    // not ask for more.
    if (choices == nullptr || choices->empty() || !(*choices)[0].is_object()) return items;
    const auto& choice = (*choices)[0];
    const auto* delta = wire::object_at(choice, "delta");
    if (delta != nullptr) {
        if (const auto* text = wire::string_at(*delta, "content"); text != nullptr && !text->empty()) {
            items.push_back(item::Text{*text});
        }
        // A refusal streams in pieces of its own, never as content; its words are kept for the
        // lawyer to read, and the answer is a refusal whatever the finish reason says.
        if (const auto* refusal = wire::string_at(*delta, "refusal"); refusal != nullptr && !refusal->empty()) {
            items.push_back(item::Stop{StopReason::Refusal, *refusal});
        }
    }
    // The finish reason sits on the choice, beside the delta, so it is read even when the chunk
    // has no delta.
    const auto* reason = wire::string_at(choice, "finish_reason");
    if (reason != nullptr) items.push_back(item::stop_of(*reason));
    const auto* calls = delta != nullptr ? wire::array_at(*delta, "tool_calls") : nullptr;
    if (calls != nullptr) append_tool_calls(*calls, items);
    return items;
}

OpenAiClient::OpenAiClient(std::string name_, std::string api_key_, std::string model_, std::string base_url_,
                           HttpSettings http_, std::uint32_t max_tokens_)
    : name(std::move(name_)),
      api_key(std::move(api_key_)),
      model(std::move(model_)),
      base_url(std::move(base_url_)),
      http(std::move(http_)),
      max_tokens(max_tokens_) {}

// base_url is joined as it stands, so it should come without a trailing slash.
HttpRequest openai_http_request(const OpenAiClient& client, const ModelRequest& request,
                                const std::vector<ToolDefinition>& tools) {
    auto http_request = post_request(client.base_url + "/chat/completions");
    bearer_auth(http_request, client.api_key);
    json_body(http_request, openai_request_body(client, request, tools));
    return http_request;
}

// Runs one request to its end and reports failures as a ToolError. `sink` is dereferenced without
// a check, so it must not be null.
std::expected<void, ToolError> OpenAiClient::run_stream(ModelRequest request, const std::vector<ToolDefinition>& tools,
                                                        std::shared_ptr<EventSink> sink,
                                                        const runtime::CancellationToken& cancel) const {
    // Comes before the request is built because content_value leaves out embedded resources it
    // cannot express as an image; here the caller gets an error instead of an answer that ignores
    // the document.
    if (auto refused = find_unsupported_resource(request, openai_accepts_media)) {
        return std::unexpected(ToolError{ToolErrorKind::UnsupportedContent,
                                         name + ": " + *refused +
                                             ". Chat Completions carries images only — rasterise the document into "
                                             "page images, or use a provider that takes documents."});
    }
    // Fireworks answers in the same format, so its failures read "openai" too.
    return wire::marked_too_large(
        wire::without_key(
            run_stream_request(http, openai_http_request(*this, request, tools), "openai", parse_openai_data, *sink,
                               cancel,
                               // "[DONE]" ends the stream; without a finish reason before it the
                               // answer was cut.
                               Framing{.needs_end = true, .needs_stop = true, .wire = WireFormat::OpenAiCompatible}),
            api_key),
        {"too large"});
}

}  // namespace tavix::llm
