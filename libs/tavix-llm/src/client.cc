/*
 * Decides whether a request's embedded resources can be carried by a provider. One walk over the
 * messages takes a provider's predicate and gives back the text of the first problem, or nothing
 * when there is none.
 */
#include "tavix-llm/client.h"

#include <variant>

namespace tavix::llm {

// Types are compared exactly and in lower case, so "text/plain; charset=utf-8" is turned down.
bool anthropic_accepts_media(std::string_view media_type) {
    return media_type.starts_with("image/") || media_type == "application/pdf" || media_type == "text/plain";
}

bool gemini_accepts_media(std::string_view media_type) {
    return media_type.starts_with("image/") || media_type == "application/pdf";
}

bool openai_accepts_media(std::string_view media_type) { return media_type.starts_with("image/"); }

// Plain text, images, audio, links and tool parts pass unexamined here. The walk ends at the first
// bad resource, so later ones go unreported.
std::optional<std::string> find_unsupported_resource(const ModelRequest& request, MediaPredicate accepts) {
    for (const RequestMessage& message : request.messages) {
        for (const MessagePart& part : message.parts) {
            const auto* block = std::get_if<ContentBlock>(&part);
            if (block == nullptr) continue;
            const auto* embedded = std::get_if<protocol::EmbeddedResource>(block);
            if (embedded == nullptr) continue;
            const auto* blob = std::get_if<protocol::BlobResourceContents>(&embedded->resource);
            // A text resource has no encoding any provider takes, whatever type it declares.
            if (blob == nullptr || !blob->mime_type) {
                return "a resource was sent with no declared media type, so it cannot be encoded";
            }
            if (!accepts(*blob->mime_type)) {
                return "this provider cannot carry a resource of type '" + *blob->mime_type + "'";
            }
        }
    }
    return std::nullopt;
}

}  // namespace tavix::llm
