/*
 * Converts annotations, resource contents and content blocks to JSON, and content blocks back from
 * it. Writing visits the variant and adds keys in a fixed order, which the tests compare as exact
 * text; an optional that is unset adds no key. Reading looks at the "type" tag first, then gathers
 * the fields of that kind: a missing required field ends the read with an error, while an optional
 * field of the wrong shape is dropped in silence. Unknown keys are ignored. The functions share no
 * state, and the reading ones copy what they keep out of the given JSON.
 */
#include "tavix-protocol/content.h"

#include <utility>
#include "result/overloaded.h"

namespace tavix::protocol {
namespace {

constexpr const char* audience_name(Audience a) { return a == Audience::User ? "user" : "assistant"; }

// An absent value writes no key at all rather than null. Callers run this after their own fields,
// so these two keys come last in the object.
void put_common(Json& out, const std::optional<Annotations>& annotations, const std::optional<Json>& meta) {
    if (annotations) out["annotations"] = to_json(*annotations);
    if (meta) out["_meta"] = *meta;
}

// The pointer leads into `object` itself, so it is good only while that value lives unchanged.
// Null means the key is absent; a key holding JSON null gives a non-null pointer, which the type
// checks of the callers then turn down.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A value of another type counts as absent: {"text":5} reads like {} here. The caller decides what
// that means, an error for a required field or an unset optional.
std::optional<std::string> string_member(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// An empty object still gives a set Annotations with its fields unset, so "annotations":{} is
// written back as {} and not lost.
std::optional<Annotations> read_annotations(const Json& object) {
    const Json* value = member(object, "annotations");
    if (value == nullptr || !value->is_object()) return std::nullopt;
    Annotations out;
    if (const Json* audience = member(*value, "audience"); audience != nullptr && audience->is_array()) {
        std::vector<Audience> roles;
        // Roles other than the two known ones are skipped, and order and repeats are kept:
        // ["user","system"] reads as User alone. ["system"] gives a list that is set but empty,
        // which differs from having no "audience".
        for (const Json& role : *audience) {
            if (role == "user") roles.push_back(Audience::User);
            if (role == "assistant") roles.push_back(Audience::Assistant);
        }
        out.audience = std::move(roles);
    }
    // Whole numbers pass too, so 1 is read as 1.0; a string such as "1" leaves the priority unset.
    if (const Json* priority = member(*value, "priority"); priority != nullptr && priority->is_number()) {
        out.priority = priority->get<double>();
    }
    out.last_modified = string_member(*value, "lastModified");
    return out;
}

std::optional<Json> read_meta(const Json& object) {
    const Json* value = member(object, "_meta");
    if (value == nullptr || !value->is_object()) return std::nullopt;
    return *value;
}

}  // namespace

Json to_json(const Annotations& annotations) {
    Json out = Json::object();
    // These tests ask whether a value is set, not what it is: an empty audience is written as []
    // and a priority of 0 as 0.0.
    if (annotations.audience) {
        Json roles = Json::array();
        for (Audience a : *annotations.audience) roles.push_back(audience_name(a));
        out["audience"] = std::move(roles);
    }
    if (annotations.priority) out["priority"] = *annotations.priority;
    if (annotations.last_modified) out["lastModified"] = *annotations.last_modified;
    return out;
}

// No "type" is written here. The presence of "text" or "blob" is what tells the two kinds apart
// when content_block_from_json reads them back.
Json to_json(const ResourceContents& contents) {
    Json out = Json::object();
    // One lambda for each alternative and no catch-all, so the compiler points here when the
    // variant gains an alternative that none of them takes.
    std::visit(result::Overloaded{
                   [&](const TextResourceContents& c) {
                       out["uri"] = c.uri;
                       if (c.mime_type) out["mimeType"] = *c.mime_type;
                       out["text"] = c.text;
                       if (c.meta) out["_meta"] = *c.meta;
                   },
                   [&](const BlobResourceContents& c) {
                       out["uri"] = c.uri;
                       if (c.mime_type) out["mimeType"] = *c.mime_type;
                       out["blob"] = c.blob;
                       if (c.meta) out["_meta"] = *c.meta;
                   },
               },
               contents);
    return out;
}

Json to_json(const ContentBlock& block) {
    Json out = Json::object();
    std::visit(result::Overloaded{
                   [&](const TextContent& c) {
                       out["type"] = "text";
                       out["text"] = c.text;
                       put_common(out, c.annotations, c.meta);
                   },
                   [&](const ImageContent& c) {
                       out["type"] = "image";
                       out["data"] = c.data;
                       out["mimeType"] = c.mime_type;
                       put_common(out, c.annotations, c.meta);
                   },
                   [&](const AudioContent& c) {
                       out["type"] = "audio";
                       out["data"] = c.data;
                       out["mimeType"] = c.mime_type;
                       put_common(out, c.annotations, c.meta);
                   },
                   [&](const ResourceLink& c) {
                       out["type"] = "resource_link";
                       out["uri"] = c.uri;
                       out["name"] = c.name;
                       if (c.title) out["title"] = *c.title;
                       if (c.description) out["description"] = *c.description;
                       if (c.mime_type) out["mimeType"] = *c.mime_type;
                       if (c.size) out["size"] = *c.size;
                       put_common(out, c.annotations, c.meta);
                   },
                   [&](const EmbeddedResource& c) {
                       out["type"] = "resource";
                       // Picks the ResourceContents overload. The resource carries its own "_meta"
                       // inside this nested object, apart from the block's "_meta" that put_common
                       // adds outside it.
                       out["resource"] = to_json(c.resource);
                       put_common(out, c.annotations, c.meta);
                   },
               },
               block);
    return out;
}

// Gives the block or a fixed message that names the kind of failure but not the field. The tests
// compare these messages word for word.
std::expected<ContentBlock, std::string> content_block_from_json(const Json& json) {
    if (!json.is_object()) return std::unexpected(std::string("a content block is not an object"));
    const std::string lacks = "a content block lacks a required field";
    auto type = string_member(json, "type");
    if (!type) return std::unexpected(lacks);
    // Neither of these two reads can fail the block: a malformed value just leaves them unset.
    auto annotations = read_annotations(json);
    auto meta = read_meta(json);
    if (*type == "text") {
        auto text = string_member(json, "text");
        if (!text) return std::unexpected(lacks);
        return TextContent{std::move(*text), std::move(annotations), std::move(meta)};
    }
    // Both kinds need the same two strings, so they share the checks. The image line returns, so
    // `data` and `mime` are still whole when the audio line moves them.
    if (*type == "image" || *type == "audio") {
        auto data = string_member(json, "data");
        auto mime = string_member(json, "mimeType");
        if (!data || !mime) return std::unexpected(lacks);
        if (*type == "image") return ImageContent{std::move(*data), std::move(*mime), annotations, meta};
        return AudioContent{std::move(*data), std::move(*mime), annotations, meta};
    }
    if (*type == "resource_link") {
        auto uri = string_member(json, "uri");
        auto name = string_member(json, "name");
        if (!uri || !name) return std::unexpected(lacks);
        ResourceLink link{std::move(*uri), std::move(*name)};
        link.title = string_member(json, "title");
        link.description = string_member(json, "description");
        link.mime_type = string_member(json, "mimeType");
        // Only a non-negative whole number counts: 12 is kept, while -1 or 12.5 leaves the size
        // unset and the link is still accepted. The library also tells signed from unsigned
        // storage, so a JSON value built in code from a plain int 12 would not pass, though a
        // parsed 12 does.
        if (const Json* size = member(json, "size"); size != nullptr && size->is_number_unsigned()) {
            link.size = size->get<std::uint64_t>();
        }
        link.annotations = std::move(annotations);
        link.meta = std::move(meta);
        return link;
    }
    if (*type == "resource") {
        const Json* resource = member(json, "resource");
        if (resource == nullptr || !resource->is_object()) return std::unexpected(lacks);
        auto uri = string_member(*resource, "uri");
        if (!uri) return std::unexpected(lacks);
        auto mime = string_member(*resource, "mimeType");
        auto inner_meta = read_meta(*resource);
        // Text is tried first, so a resource with both keys becomes text and its blob is ignored.
        // The test is for presence, so "text":"" is a valid empty text. `uri`, `mime` and
        // `inner_meta` are moved only inside the branch that returns, which leaves them whole for
        // the blob branch.
        if (auto text = string_member(*resource, "text")) {
            return EmbeddedResource{
                TextResourceContents{std::move(*uri), std::move(mime), std::move(*text), std::move(inner_meta)},
                annotations, meta};
        }
        if (auto blob = string_member(*resource, "blob")) {
            return EmbeddedResource{
                BlobResourceContents{std::move(*uri), std::move(mime), std::move(*blob), std::move(inner_meta)},
                annotations, meta};
        }
        return std::unexpected(std::string("a resource has neither text nor blob"));
    }
    // Reached only with a string "type" that matched no branch; a missing one was already reported
    // as a lacking field.
    return std::unexpected(std::string("a content block has an unknown type"));
}

std::string content_block_json_text(const ContentBlock& block) {
    // Compact output (-1) with non-ASCII characters left as they are (false). With `replace`,
    // ill-formed UTF-8 in a string becomes U+FFFD; the default handler would throw from here.
    return to_json(block).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tavix::protocol
