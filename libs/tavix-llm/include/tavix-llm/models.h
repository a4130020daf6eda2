// Model lists: the request each provider wants, the GET of each page (no retries, the shared
// settings) with the provider's cursor followed to the last page, and the four parsers that
// keep the provider's order and skip entries they cannot use. The parsers are pure; the GETs
// block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/cancellation.h"
#include "tavix-llm/http.h"

namespace tavix::llm {

struct ListedModel {
    std::string id;
    std::optional<std::string> display_name = {};
    std::optional<std::uint32_t> context_window = {};  // input tokens
    std::optional<bool> supports_tools = {};
    std::optional<bool> supports_image_input = {};
    std::optional<bool> embedding = {};  // the model only makes embeddings
    friend bool operator==(const ListedModel&, const ListedModel&) = default;
};

// An id, everything else absent.
[[nodiscard]] ListedModel new_listed_model(std::string id);

// "{base}/models".
[[nodiscard]] std::string models_url(std::string_view base);

// GET models_url(base) with the provider's key header: Bearer for "openai" and "fireworks",
// "x-api-key" and "anthropic-version" for "anthropic", "x-goog-api-key" for "gemini". None for
// another provider id. The providers that page their list are asked for their largest page:
// Gemini "pageSize=1000", then "pageToken" with `cursor`; Anthropic "limit=1000", then
// "after_id" with `cursor`.
[[nodiscard]] std::optional<HttpRequest> model_list_request(std::string_view provider_id, std::string_view base,
                                                            std::string_view key,
                                                            std::optional<std::string_view> cursor = std::nullopt);

// The cursor of the page after `page`: Gemini's non-empty "nextPageToken", Anthropic's
// "last_id" while "has_more" is true. None on the last page and for the lists that do not page.
[[nodiscard]] std::optional<std::string> next_model_list_cursor(std::string_view provider_id, const Json& page);

enum class ModelListFailure {
    NotSent,  // no answer: `error` is the transport's
    Refused,  // a status outside 200–299: `error` is read_response_text's (a quoted key withheld)
    NotJson,  // a success whose body is not JSON
    TooLong,  // more entries or bytes than the bounds below
};

struct ModelListError {
    ModelListFailure failure = ModelListFailure::NotSent;
    long status = 0;
    ToolError error;
};

inline constexpr std::string_view model_list_not_json_text = "the model list is not valid JSON";
inline constexpr std::string_view model_list_too_deep_text = "the model list nests its JSON deeper than 256 levels";

// Far above any provider's real list, so that a server cannot make the program hold without end.
inline constexpr std::size_t model_list_page_limit = 20;  // pages read; a list with more ends there
inline constexpr std::size_t model_list_entry_limit = 10'000;
inline constexpr std::size_t model_list_page_bytes = 16 * 1024 * 1024;
inline constexpr std::string_view model_list_too_long_text =
    "the model list is longer than this program reads (10000 models)";

// One attempt with the shared settings; a success's body parsed as JSON. With `wire`, a refusal
// carries the condition its body states in that format (see read_response_text).
[[nodiscard]] std::expected<Json, ModelListError> get_model_list(const HttpRequest& request, std::string_view label,
                                                                 const runtime::CancellationToken& cancel = {},
                                                                 std::optional<WireFormat> wire = std::nullopt);

// Every page, each asked for once the page before it has named it, up to
// model_list_page_limit pages and until a cursor does not move or comes round again: the
// first page's body with the entries of all pages, in order, under its list key, each model
// id once. The first page that fails fails the whole list; more than model_list_entry_limit
// entries fail it with TooLong. A key no header can carry is Refused, and nothing is sent. A
// refusal carries the condition the provider states, read in the wire format of its calls.
[[nodiscard]] std::expected<Json, ModelListError> get_model_pages(std::string_view provider_id, std::string_view base,
                                                                  std::string_view key,
                                                                  const runtime::CancellationToken& cancel = {});

[[nodiscard]] std::vector<ListedModel> parse_gemini_models(const Json& body);
[[nodiscard]] std::vector<ListedModel> parse_openai_models(const Json& body);
[[nodiscard]] std::vector<ListedModel> parse_anthropic_models(const Json& body);
[[nodiscard]] std::vector<ListedModel> parse_fireworks_models(const Json& body);

}  // namespace tavix::llm
