/*
 * Fetches the models a provider offers and turns its answer into ModelInfo entries.
 * fetch_provider_models resolves the key and the base address; models_with_key then sends the
 * request, sorts failures into errors and a one-entry fallback, and passes a good body to
 * parse_model_list. request_model_list sends its request to the provider's own base and hands back
 * the raw body or the unsorted error.
 */
#include "infra/provider/model_list.h"

#include <optional>
#include <string>
#include <utility>

#include "result/try.h"
#include "tavix-llm/failure.h"
#include "tavix-llm/http.h"

namespace infra::provider {

namespace tl = tavix::llm;

// build_model_client takes its address from here too, so listing and model calls use the same
// base.
std::string provider_base_url(const ProviderEntry& provider) {
    return tl::resolve_base_url(provider.id, std::nullopt, provider.default_base_url);
}

std::expected<tl::Json, tl::ModelListError> request_model_list(const ProviderEntry& provider, std::string_view key) {
    return tl::get_model_pages(provider.id, provider_base_url(provider), key);
}

std::vector<ModelInfo> parse_model_list(const ProviderEntry& provider, const tl::Json& body) {
    std::vector<tl::ListedModel> listed;
    if (provider.id == "anthropic") {
        listed = tl::parse_anthropic_models(body);
    } else if (provider.id == "gemini") {
        listed = tl::parse_gemini_models(body);
    } else if (provider.id == "openai") {
        listed = tl::parse_openai_models(body);
    } else {
        listed = tl::parse_fireworks_models(body);
    }
    std::vector<ModelInfo> models;
    models.reserve(listed.size());
    for (auto& entry : listed) {
        models.push_back(ModelInfo{
            .id = std::move(entry.id),
            .display_name = std::move(entry.display_name),
            .supports_image_input = entry.supports_image_input,
            .supports_tools = entry.supports_tools,
            .context_window = entry.context_window,
            .embedding = entry.embedding,
        });
    }
    return models;
}

std::expected<std::vector<ModelInfo>, ProviderError> fetch_provider_models(SecretStore& store,
                                                                           std::string_view provider_id) {
    QLMR_TRY(key, resolve_provider_key(store, provider_id));
    const ProviderEntry& provider = *find_provider(provider_id);
    return models_with_key(provider, provider_base_url(provider), key);
}

// Reads no store: the key and base are the caller's, so a key not yet saved can be tried.
std::expected<std::vector<ModelInfo>, ProviderError> models_with_key(const ProviderEntry& provider,
                                                                     std::string_view base, std::string_view key) {
    const std::vector<ModelInfo> default_only{ModelInfo{.id = std::string(provider.default_model)}};
    auto body = tl::get_model_pages(provider.id, base, key);
    if (!body) {
        // Status 401 gives KeyRefused; a Refused 429 does so only if provider_refused_key
        // recognises the error, and otherwise falls through to the default model.
        const auto failure = body.error().failure;
        // A refused key would fail every call of the provider: no list stands in for it. Gemini
        // says so with a 400 that names the key invalid.
        if (failure == tl::ModelListFailure::Refused && (body.error().status == 401 || body.error().status == 403 ||
                                                         tl::provider_refused_key(body.error().error))) {
            return std::unexpected(ProviderError(KeyRefused{
                std::string(provider.id), tavix::protocol::message(body.error().error), body.error().status}));
        }
        // Not reached, or another failure: the default model still lets the user pick.
        if (failure != tl::ModelListFailure::NotJson && failure != tl::ModelListFailure::TooLong) return default_only;
        // Left here are answers that were not JSON or were too long; they are reported as
        // Unreachable instead of being hidden behind the default model.
        return std::unexpected(
            ProviderError(Unreachable{std::string(provider.id), tavix::protocol::message(body.error().error)}));
    }
    auto models = parse_model_list(provider, *body);
    // A body that parses to no models still counts as success, with the default model as the only
    // entry.
    if (models.empty()) return default_only;
    return models;
}

}  // namespace infra::provider
