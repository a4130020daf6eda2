// The model-list request of one provider, shared by the model list and the key check: where it
// goes, and its answer turned into models. Blocking; no state.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "infra/provider/registry.h"
#include "tavix-llm/models.h"

namespace infra::provider {

// "TAVIX_{PROVIDER}_BASE_URL" when set, else the provider's default address; no trailing "/".
[[nodiscard]] std::string provider_base_url(const ProviderEntry& provider);

// The provider's model list with `key`, every page of it (`get_model_pages`), each one GET with
// no retries through the shared settings. A key that cannot travel in a header counts as
// refused, and nothing is sent.
[[nodiscard]] std::expected<tavix::llm::Json, tavix::llm::ModelListError> request_model_list(
    const ProviderEntry& provider, std::string_view key);

// `fetch_provider_models` with the key and the base address already read: on any thread.
[[nodiscard]] std::expected<std::vector<ModelInfo>, ProviderError> models_with_key(const ProviderEntry& provider,
                                                                                   std::string_view base,
                                                                                   std::string_view key);

// The provider's parser over a model-list body, each entry as a `ModelInfo`, in its order.
[[nodiscard]] std::vector<ModelInfo> parse_model_list(const ProviderEntry& provider, const tavix::llm::Json& body);

}  // namespace infra::provider
