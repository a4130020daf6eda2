/*
 * Translates between the program's messages and Gemini's streaming protocol. A run first checks
 * the content, then writes the messages and tools into one JSON body, posts it and has each data
 * chunk turned into stream items. Parsing keeps no state between chunks, so what belongs together
 * has to be emitted from the same chunk. A thought signature leaves the parser as metadata of its
 * tool call and is written back beside that call in a later request, so the two sides must agree
 * on its form.
 */
#include "tavix-llm/gemini.h"

#include <string>
#include <utility>
#include <variant>

#include "tavix-llm/streaming.h"
#include "wire_parts.h"

namespace tavix::llm {

namespace {

using wire::Json;

Json inline_data(std::string_view media_type, std::string_view data) {
    return Json{{"inlineData", Json{{"mimeType", media_type}, {"data", data}}}};
}

// The name a tool result answers to: that of the first tool use with its id in the message
// just before the result's message, else the id itself.
std::string function_name(const ModelRequest& request, std::size_t message_index, const protocol::ToolResult& result) {
    // The functionResponse written below carries a name and no id, so the id has to be turned back
    // into a name. The first message has none before it and goes straight to the id.
    if (message_index > 0) {
        for (const auto& part : request.messages[message_index - 1].parts) {
            const auto* use = std::get_if<protocol::ToolUse>(&part);
            if (use != nullptr && use->id == result.tool_use_id) return use->name;
        }
    }
    return result.tool_use_id;
}

// Gives the JSON of one part, or nothing for a part that is to be left out of the message.
std::optional<Json> write_part(const ModelRequest& request, std::size_t message_index, const MessagePart& part) {
    if (const auto* use = std::get_if<protocol::ToolUse>(&part)) {
        Json out{{"functionCall", Json{{"name", use->name}, {"args", use->input}}}};
        // A signature received with the call has to come back beside it.
        if (use->meta && use->meta->is_object()) {
            // The keys go beside "functionCall", not inside it. The parser stores
            // {"thoughtSignature": ...} as metadata, so the signature lands at the level it was
            // read from.
            for (const auto& [key, value] : use->meta->items()) out[key] = value;
        }
        return out;
    }
    if (const auto* result = std::get_if<protocol::ToolResult>(&part)) {
        // The result's text is wrapped in an object under "result", so "response" is an object
        // even for plain text.
        return Json{{"functionResponse", Json{{"name", function_name(request, message_index, *result)},
                                              {"response", Json{{"result", wire::joined_tool_result_text(*result)}}}}}};
    }
    // std::get throws if the part holds any other type, so a new kind of message part needs its
    // own branch above this line.
    const auto& block = std::get<protocol::ContentBlock>(part);
    if (const auto* text = std::get_if<protocol::TextContent>(&block)) return Json{{"text", text->text}};
    if (const auto* image = std::get_if<protocol::ImageContent>(&block))
        return inline_data(image->mime_type, image->data);
    if (const auto* embedded = std::get_if<protocol::EmbeddedResource>(&block)) {
        // The content check has already refused text resources and blobs without a type.
        const auto* blob = std::get_if<protocol::BlobResourceContents>(&embedded->resource);
        if (blob != nullptr && blob->mime_type) return inline_data(*blob->mime_type, blob->blob);
    }
    return std::nullopt;  // audio and resource links
}

}  // namespace

Json gemini_request_body(const GeminiClient& client, const ModelRequest& request,
                         const std::vector<ToolDefinition>& tools) {
    Json contents = Json::array();
    // System messages are gathered apart from the conversation, in order and wherever they stand,
    // because they go into a separate field of the body.
    Json system_parts = Json::array();
    // The index counts system messages too, since function_name uses it to look up the message
    // just before in the same list.
    for (std::size_t i = 0; i < request.messages.size(); ++i) {
        const auto& message = request.messages[i];
        if (message.role == MessageRole::System) {
            system_parts.push_back(Json{{"text", wire::joined_texts(message)}});
            continue;
        }
        Json parts = Json::array();
        // A message of nothing but text is joined into a single part. Other messages are written
        // part by part, and parts without a Gemini form drop out.
        if (wire::only_text_parts(message)) {
            parts.push_back(Json{{"text", wire::joined_texts(message)}});
        } else {
            for (const auto& part : message.parts) {
                if (auto written = write_part(request, i, part)) parts.push_back(std::move(*written));
            }
        }
        // System messages are already gone at this point, so any role but Assistant is sent as
        // "user", including that of a message with tool results.
        contents.push_back(
            Json{{"role", message.role == MessageRole::Assistant ? "model" : "user"}, {"parts", std::move(parts)}});
    }
    Json body{{"contents", std::move(contents)}, {"generationConfig", Json{{"maxOutputTokens", client.max_tokens}}}};
    // The field is left out when there are no system messages, as "tools" is when there are no
    // tools.
    if (!system_parts.empty()) body["systemInstruction"] = Json{{"parts", std::move(system_parts)}};
    if (!tools.empty()) {
        Json declarations = Json::array();
        for (const auto& tool : tools) {
            declarations.push_back(
                Json{{"name", tool.name}, {"description", tool.description}, {"parameters", tool.input_schema}});
        }
        // All the functions share one entry of the "tools" array.
        body["tools"] = Json::array({Json{{"functionDeclarations", std::move(declarations)}}});
    }
    return body;
}

std::vector<StreamItem> parse_gemini_data(std::string_view data) {
    std::vector<StreamItem> items;
    const auto chunk = wire::parse_data(data);
    // Data that is not a JSON object gives no items and no error.
    if (!chunk || !chunk->is_object()) return items;
    if (const auto* error = wire::object_at(*chunk, "error")) {
        if (const auto* message = wire::string_at(*error, "message")) {
            items.push_back(item::Error{"gemini: " + *message, condition_of_stream_error(WireFormat::Gemini, *chunk)});
            // An error stands alone: the rest of its chunk is not read.
            return items;
        }
    }
    // A prompt refused before any answer: no candidates, and the reason in the feedback.
    if (const auto* feedback = wire::object_at(*chunk, "promptFeedback")) {
        if (wire::string_at(*feedback, "blockReason") != nullptr) items.push_back(item::Stop{StopReason::Refusal});
    }
    const auto* candidates = wire::array_at(*chunk, "candidates");
    // The first candidate is the one read; others are ignored.
    if (candidates != nullptr && !candidates->empty() && (*candidates)[0].is_object()) {
        const auto& candidate = (*candidates)[0];
        const auto* reason = wire::string_at(candidate, "finishReason");
        // The stop goes in ahead of the text and calls of the same chunk, so a reader of the items
        // must not end at it.
        if (reason != nullptr) items.push_back(item::stop_of(*reason));
        const auto* content = wire::object_at(candidate, "content");
        const auto* parts = content != nullptr ? wire::array_at(*content, "parts") : nullptr;
        if (parts != nullptr) {
            std::string text;
            for (const auto& part : *parts) {
                // A thought part is the model's reasoning, not its answer.
                if (const auto thought = part.find("thought");
                    thought != part.end() && thought->is_boolean() && thought->get<bool>()) {
                    continue;
                }
                if (const auto* piece = wire::string_at(part, "text")) text += *piece;
            }
            // Text is joined over the whole chunk and placed before its calls. The parts "a", a
            // call and "b" come out as the text "ab" followed by the call at index 1.
            if (!text.empty()) items.push_back(item::Text{std::move(text)});
            // Every part counts for the position, and counting starts again in every chunk.
            for (std::size_t i = 0; i < parts->size(); ++i) {
                const auto& part = (*parts)[i];
                const auto* call = wire::object_at(part, "functionCall");
                if (call == nullptr) continue;
                const auto index = static_cast<std::uint32_t>(i);
                const auto* name = wire::string_at(*call, "name");
                std::string call_name = name != nullptr ? *name : std::string();
                std::optional<Json> meta;
                if (part.contains("thoughtSignature")) meta = Json{{"thoughtSignature", part.at("thoughtSignature")}};
                const auto args = call->find("args");
                // The arguments arrive whole, so one delta carries them all. A call without any
                // gets "{}", which keeps the fragment valid JSON.
                std::string fragment = args != call->end() ? wire::dump(*args) : std::string("{}");
                // The id is built from name and position: a call to f in the second part becomes
                // "gemini-f-1". It has to be built before call_name is moved away below.
                std::string id = "gemini-" + call_name + "-" + std::to_string(i);
                // Start, delta and end are emitted together, so a call is closed before a later
                // chunk can use the same index again.
                items.push_back(item::ToolCallStart{std::move(id), std::move(call_name), std::move(meta), index});
                items.push_back(item::ToolCallDelta{std::move(fragment), index});
                items.push_back(item::ToolCallEnd{index});
            }
        }
    }
    // The counts are passed on as this chunk gives them; nothing is added up across chunks here.
    if (const auto* usage = wire::object_at(*chunk, "usageMetadata")) {
        TokenUsage counts;
        counts.input_tokens = wire::unsigned_at(*usage, "promptTokenCount");
        counts.output_tokens = wire::unsigned_at(*usage, "candidatesTokenCount");
        counts.total_tokens = wire::unsigned_at(*usage, "totalTokenCount");
        counts.reasoning_tokens = wire::unsigned_at(*usage, "thoughtsTokenCount");
        counts.cache_read_tokens = wire::unsigned_at(*usage, "cachedContentTokenCount");
        items.push_back(item::Usage{counts});
    }
    return items;
}

GeminiClient::GeminiClient(std::string api_key_, std::string model_, std::string base_url_, HttpSettings http_,
                           std::uint32_t max_tokens_)
    : api_key(std::move(api_key_)),
      model(std::move(model_)),
      base_url(std::move(base_url_)),
      http(std::move(http_)),
      max_tokens(max_tokens_) {}

std::string gemini_stream_url(const GeminiClient& client) {
    // base_url must not end in a slash, which is the form resolve_base_url returns. "alt=sse" asks
    // for the answer as server-sent events.
    return client.base_url + "/models/" + client.model + ":streamGenerateContent?alt=sse";
}

HttpRequest gemini_http_request(const GeminiClient& client, const ModelRequest& request,
                                const std::vector<ToolDefinition>& tools) {
    auto http_request = post_request(gemini_stream_url(client));
    // The key travels in a header, which keeps it out of the address. A key with a forbidden
    // character is noted by add_header and fails the request when it is sent.
    add_header(http_request, "x-goog-api-key", client.api_key);
    json_body(http_request, gemini_request_body(client, request, tools));
    return http_request;
}

std::expected<void, ToolError> GeminiClient::run_stream(ModelRequest request, const std::vector<ToolDefinition>& tools,
                                                        std::shared_ptr<EventSink> sink,
                                                        const runtime::CancellationToken& cancel) const {
    // This check comes before the request is built, because write_part silently leaves out a
    // resource it cannot encode. Here the caller gets an error in its place.
    if (auto refused = find_unsupported_resource(request, gemini_accepts_media)) {
        return std::unexpected(ToolError{ToolErrorKind::UnsupportedContent, "gemini: " + *refused});
    }
    // "Request payload size exceeds the limit: 20971520 bytes." and the like.
    return wire::marked_too_large(
        wire::without_key(
            run_stream_request(http, gemini_http_request(*this, request, tools), "gemini", parse_gemini_data, *sink,
                               cancel,
                               // Every chunk may carry a finish reason; the answer ends with the body.
                               Framing{.needs_stop = true, .reads_bare_json = true, .wire = WireFormat::Gemini}),
            api_key),
        {"payload size exceeds", "too large", "too many pages"});
}

// PDFs are limited to 1000 pages, while request_bytes is left empty.
DocumentLimits GeminiClient::document_limits() const { return DocumentLimits{.pdf_pages = 1000, .request_bytes = {}}; }

}  // namespace tavix::llm
