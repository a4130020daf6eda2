// Model lists: the request each provider wants, the one GET (no retries, the shared
// settings), and the four parsers that keep the provider's order and skip entries they
// cannot use. The parsers are pure; the GET blocks.
#pragma once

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
// another provider id.
[[nodiscard]] std::optional<HttpRequest> model_list_request(std::string_view provider_id, std::string_view base,
                                                            std::string_view key);

enum class ModelListFailure {
    NotSent,  // no answer: `error` is the transport's
    Refused,  // a status outside 200–299: `error` is read_response_text's (a quoted key withheld)
    NotJson,  // a success whose body is not JSON
};

struct ModelListError {
    ModelListFailure failure = ModelListFailure::NotSent;
    long status = 0;
    ToolError error;
};

inline constexpr std::string_view model_list_not_json_text = "the model list is not valid JSON";
inline constexpr std::string_view model_list_too_deep_text = "the model list nests its JSON deeper than 256 levels";

// One attempt with the shared settings; a success's body parsed as JSON.
[[nodiscard]] std::expected<Json, ModelListError> get_model_list(const HttpRequest& request, std::string_view label,
                                                                 const runtime::CancellationToken& cancel = {});

[[nodiscard]] std::vector<ListedModel> parse_gemini_models(const Json& body);
[[nodiscard]] std::vector<ListedModel> parse_openai_models(const Json& body);
[[nodiscard]] std::vector<ListedModel> parse_anthropic_models(const Json& body);
[[nodiscard]] std::vector<ListedModel> parse_fireworks_models(const Json& body);

}  // namespace tavix::llm
