/*
 * Fetches the list of models a provider offers and turns it into ListedModel entries.
 * get_model_pages drives the network side: for each page it builds a request with
 * model_list_request, fetches and parses it with get_model_list, and asks next_model_list_cursor
 * where to go on, merging the entries into the first page's JSON. That merged body has the shape
 * of a single page, so the parse functions, one per provider, read it without knowing about
 * paging. They take missing or mistyped fields as absent instead of failing. No state is kept
 * between calls beyond the shared HTTP settings.
 */
#include "tavix-llm/models.h"

#include <array>
#include <cctype>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include "result/try.h"
#include "tavix-protocol/untrusted_json.h"

namespace tavix::llm {

namespace {

// Takes JSON of whatever type and gives null for a non-object or a missing key, so callers can
// chain lookups on unchecked provider data. The pointer refers into `object` and is good while
// that value lives unchanged.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A key holding something other than an array counts as missing, which lets callers iterate the
// result after a single null check.
const Json* list_of(const Json& body, const char* key) {
    const Json* list = member(body, key);
    return list != nullptr && list->is_array() ? list : nullptr;
}

std::optional<std::string> text_at(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// Unsigned integers that fit 32 bits; anything else counts as absent.
std::optional<std::uint32_t> u32_at(const Json& object, const char* key) {
    const Json* v = member(object, key);
    // Whole numbers without a sign are stored as unsigned by the parser, while -1 or 8192.0 are
    // not, so those two come back absent.
    if (v == nullptr || !v->is_number_unsigned()) return std::nullopt;
    const auto n = v->get<std::uint64_t>();
    // Checked before the cast, which would otherwise wrap: 4294967295 is kept, while 4294967296
    // would turn into 0.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

// Keeps three outcomes apart: true, false and not stated. A capability the provider leaves out is
// thus not reported as missing support.
std::optional<bool> bool_at(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (v == nullptr || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

// A provider's list refuses in the words its model calls refuse in.
[[nodiscard]] WireFormat wire_of(std::string_view provider_id) {
    if (provider_id == "anthropic") return WireFormat::Anthropic;
    if (provider_id == "gemini") return WireFormat::Gemini;
    return WireFormat::OpenAiCompatible;
}

// Judges by the id alone, in two steps: it must start with a known prefix and contain none of the
// excluded words anywhere. "gpt-4o" passes; "gpt-4o-audio-preview" has the prefix but is dropped
// for "audio"; "whisper-1" already fails the prefix test. A chat family with a new prefix stays
// unlisted until it is added here.
bool is_openai_chat_model(std::string_view id) {
    constexpr std::array<std::string_view, 5> prefixes{"gpt-", "chatgpt", "o1", "o3", "o4"};
    constexpr std::array<std::string_view, 9> excluded{"embedding", "tts",   "whisper",    "audio",   "transcribe",
                                                       "dall-e",    "image", "moderation", "realtime"};
    bool prefixed = false;
    for (auto p : prefixes) prefixed = prefixed || id.starts_with(p);
    if (!prefixed) return false;
    for (auto word : excluded) {
        if (id.find(word) != std::string_view::npos) return false;
    }
    return true;
}

// No copy of a header's secret may reach the caller's text.
ToolError withhold_secrets(ToolError error, const HttpRequest& request) {
    for (const http_client::Header& header : request.headers) {
        std::string_view secret = header.value;
        // The scheme word is cut off so that the bare key is searched for; an error text may quote
        // the key without "Bearer " in front.
        if (secret.starts_with("Bearer ")) secret.remove_prefix(7);
        withhold_key(error.text, secret);
    }
    return error;
}

// A cursor is the provider's own text: everything but the unreserved characters is escaped.
std::string query_value(std::string_view text) {
    constexpr std::string_view hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // std::isalnum is undefined for negative values other than EOF, which a plain char of 0x80
        // or more can be, hence the unsigned byte. The shifts below need it too, to index `hex`
        // within 0 to 15.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            // One byte becomes three characters: '/' is 0x2F, so it is written as "%2F".
            // Multi-byte UTF-8 is escaped byte by byte.
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

// Where each provider keeps its entries.
const char* list_key(std::string_view provider_id) { return provider_id == "gemini" ? "models" : "data"; }

}  // namespace

// Sets the id and leaves the other fields at their defaults; the parsers then fill in what their
// provider reports.
ListedModel new_listed_model(std::string id) { return ListedModel{.id = std::move(id)}; }

// The base is joined as it stands, so it should come without a trailing slash.
std::string models_url(std::string_view base) { return std::string(base) + "/models"; }

// Gives nullopt for a provider id it has no authentication for. Paging applies to anthropic and
// gemini; for openai and fireworks the cursor is ignored and the URL carries no query.
std::optional<HttpRequest> model_list_request(std::string_view provider_id, std::string_view base, std::string_view key,
                                              std::optional<std::string_view> cursor) {
    std::string url = models_url(base);
    // Appends to `url` in place, so it has to run before the URL is moved into the request below.
    // With the cursor "a/b", anthropic gets "?limit=1000&after_id=a%2Fb"; without a cursor the
    // query ends after the page size.
    const auto page_query = [&](std::string_view size, std::string_view after) {
        url.append("?").append(size).append("=1000");
        if (cursor) url.append("&").append(after).append("=").append(query_value(*cursor));
    };
    if (provider_id == "anthropic") page_query("limit", "after_id");
    if (provider_id == "gemini") page_query("pageSize", "pageToken");
    HttpRequest request = get_request(std::move(url));
    if (provider_id == "openai" || provider_id == "fireworks") {
        bearer_auth(request, key);
    } else if (provider_id == "anthropic") {
        add_header(request, "x-api-key", key);
        add_header(request, "anthropic-version", "2023-06-01");
    } else if (provider_id == "gemini") {
        add_header(request, "x-goog-api-key", key);
    } else {
        return std::nullopt;
    }
    return request;
}

// Nullopt means there is no further page, which is the answer for providers without paging as
// well. Gemini may signal the end with an empty token, so that counts as none.
std::optional<std::string> next_model_list_cursor(std::string_view provider_id, const Json& page) {
    if (provider_id == "gemini") {
        auto token = text_at(page, "nextPageToken");
        if (token && !token->empty()) return token;
    } else if (provider_id == "anthropic") {
        // An absent or non-boolean has_more compares unequal to true and ends the walk, even when
        // a last_id is present.
        if (bool_at(page, "has_more") == true) return text_at(page, "last_id");
    }
    return std::nullopt;
}

// Fetches one page. The failure kind tells the caller how far it got: NotSent without a response,
// Refused for an unsuccessful status, TooLong for a body over the size limit, NotJson when the
// body breaks off or does not parse. The parsed value may be JSON of another type than object; the
// lookup helpers cope with that.
std::expected<Json, ModelListError> get_model_list(const HttpRequest& request, std::string_view label,
                                                   const runtime::CancellationToken& cancel,
                                                   std::optional<WireFormat> wire) {
    HttpSettings once = ensure_shared_http_settings();
    // Changes the local settings object, so other users of the shared settings keep their retries.
    once.retry_limit = 0;
    auto response = send_with_retry(once, request, cancel);
    if (!response) return std::unexpected(ModelListError{ModelListFailure::NotSent, 0, response.error()});
    if (!response->is_success()) {
        return std::unexpected(ModelListError{ModelListFailure::Refused, response->status(),
                                              withhold_secrets(read_response_text(*response, label, wire), request)});
    }
    std::string body;
    while (true) {
        auto chunk = response->next_chunk();
        // Two layers are unwrapped here: a missing outer value is a read error, while an empty
        // inner one marks the regular end of the body.
        if (!chunk)
            return std::unexpected(ModelListError{ModelListFailure::NotJson, response->status(), chunk.error()});
        if (!*chunk) break;
        body += **chunk;
        // Checked after each chunk, so memory use stays within the limit plus one chunk however
        // long the server goes on sending. A body of exactly the limit passes.
        if (body.size() > model_list_page_bytes) {
            return std::unexpected(
                ModelListError{ModelListFailure::TooLong, response->status(),
                               ToolError{ToolErrorKind::Other, std::string(model_list_too_long_text)}});
        }
    }
    auto parsed = protocol::parse_untrusted_json(body);
    if (!parsed) {
        const std::string_view text =
            parsed.error() == protocol::JsonFault::TooDeep ? model_list_too_deep_text : model_list_not_json_text;
        return std::unexpected(ModelListError{ModelListFailure::NotJson, response->status(),
                                              ToolError{ToolErrorKind::Other, std::string(text)}});
    }
    return std::move(*parsed);
}

// Returns the first page's JSON with its list replaced by the entries of all pages read. An error
// on a later page fails the whole call, without handing back the pages before it. Reaching
// model_list_page_limit is no error: the walk stops and what was gathered is returned.
std::expected<Json, ModelListError> get_model_pages(std::string_view provider_id, std::string_view base,
                                                    std::string_view key, const runtime::CancellationToken& cancel) {
    const char* key_name = list_key(provider_id);
    const char* id_name = provider_id == "gemini" ? "name" : "id";
    Json whole;
    Json entries = Json::array();
    std::set<std::string, std::less<>> listed;
    std::set<std::string, std::less<>> cursors_asked;
    std::optional<std::string> cursor;
    for (std::size_t page = 0; page < model_list_page_limit; ++page) {
        auto request = model_list_request(provider_id, base, key, cursor);
        if (!request) {
            return std::unexpected(ModelListError{ModelListFailure::NotSent, 0,
                                                  ToolError{ToolErrorKind::Other, "no model list for this provider"}});
        }
        // A key no header can carry (a line break in it) is the key's fault, not the network's.
        if (request->invalid) return std::unexpected(ModelListError{ModelListFailure::Refused, 0, *request->invalid});
        QLMR_TRY(body, get_model_list(*request, provider_id, cancel, wire_of(provider_id)));
        if (const Json* list = list_of(body, key_name)) {
            // Counts the new page in full, before its duplicates are dropped, so a repeated page
            // can reach the limit as well.
            if (entries.size() + list->size() > model_list_entry_limit) {
                return std::unexpected(
                    ModelListError{ModelListFailure::TooLong, 200,
                                   ToolError{ToolErrorKind::Other, std::string(model_list_too_long_text)}});
            }
            for (const Json& entry : *list) {
                // A server that hands a page out again must not list its models twice.
                const auto id = text_at(entry, id_name);
                // Entries without a text id cannot be compared and are kept; the parsers skip them
                // later.
                if (id && !listed.insert(*id).second) continue;
                entries.push_back(entry);
            }
        }
        // The cursor just used is recorded before the next one is looked up, so a cursor that
        // returns itself is caught at once. If the pages name A, then B, then A again, A and B are
        // asked for once each and the walk ends after the third page.
        if (cursor) cursors_asked.insert(*cursor);
        cursor = next_model_list_cursor(provider_id, body);
        // The move empties `body`, so it has to come after the entries and the cursor have been
        // read from it.
        if (page == 0) whole = std::move(body);
        // A cursor that does not move, or comes round again, would only read the same pages.
        if (!cursor || cursors_asked.contains(*cursor)) break;
    }
    // A first page that is no object or lacks the list is returned as it came, and the parsers
    // then find no models in it.
    if (whole.is_object() && whole.contains(key_name)) whole[key_name] = std::move(entries);
    return whole;
}

// Keeps the entries that can generate content and have a name; embedding-only models drop out
// here, which is why `embedding` is set to false below.
std::vector<ListedModel> parse_gemini_models(const Json& body) {
    std::vector<ListedModel> out;
    const Json* list = list_of(body, "models");
    if (list == nullptr) return out;
    for (const Json& entry : *list) {
        const Json* methods = member(entry, "supportedGenerationMethods");
        if (methods == nullptr || !methods->is_array()) continue;
        // The live list never names "streamGenerateContent": streaming comes with "generateContent".
        bool streams = false;
        for (const Json& m : *methods) streams = streams || m == "generateContent" || m == "streamGenerateContent";
        auto name = text_at(entry, "name");
        if (!streams || !name) continue;
        std::string_view id = *name;
        // The name carries a resource prefix of seven characters: "models/gemini-pro" is listed as
        // "gemini-pro". `id` is a view into `name`, which outlives it.
        if (id.starts_with("models/")) id.remove_prefix(7);
        ListedModel model = new_listed_model(std::string(id));
        model.display_name = text_at(entry, "displayName");
        model.context_window = u32_at(entry, "inputTokenLimit");
        model.embedding = false;
        out.push_back(std::move(model));
    }
    return out;
}

// Filters by id through is_openai_chat_model, so the entries that remain can be marked as not
// embedding.
std::vector<ListedModel> parse_openai_models(const Json& body) {
    std::vector<ListedModel> out;
    const Json* list = list_of(body, "data");
    if (list == nullptr) return out;
    for (const Json& entry : *list) {
        auto id = text_at(entry, "id");
        if (!id || !is_openai_chat_model(*id)) continue;
        ListedModel model = new_listed_model(std::move(*id));
        model.embedding = false;
        out.push_back(std::move(model));
    }
    return out;
}

// Takes every entry that has a text id, with no filter on the kind of model.
std::vector<ListedModel> parse_anthropic_models(const Json& body) {
    std::vector<ListedModel> out;
    const Json* list = list_of(body, "data");
    if (list == nullptr) return out;
    for (const Json& entry : *list) {
        auto id = text_at(entry, "id");
        if (!id) continue;
        ListedModel model = new_listed_model(std::move(*id));
        model.display_name = text_at(entry, "display_name");
        model.embedding = false;
        out.push_back(std::move(model));
    }
    return out;
}

// Embedding models stay in the list and are marked as such, so callers must look at `embedding`
// before offering an entry for chat.
std::vector<ListedModel> parse_fireworks_models(const Json& body) {
    std::vector<ListedModel> out;
    const Json* list = list_of(body, "data");
    if (list == nullptr) return out;
    for (const Json& entry : *list) {
        auto id = text_at(entry, "id");
        if (!id) continue;
        ListedModel model = new_listed_model(std::move(*id));
        model.context_window = u32_at(entry, "context_length");
        model.supports_tools = bool_at(entry, "supports_tools");
        model.supports_image_input = bool_at(entry, "supports_image_input");
        // An absent kind compares unequal and gives false.
        model.embedding = text_at(entry, "kind") == "EMBEDDING_MODEL";
        out.push_back(std::move(model));
    }
    return out;
}

}  // namespace tavix::llm
