/*
 * Builds the model client for one provider, ready to be shared. The key is looked up first, and a
 * failed lookup is returned before anything else is set up. The model id, base address and HTTP
 * settings are then gathered and moved into the client class that the provider id selects.
 */
#include "infra/provider/model_client.h"

#include <memory>
#include <string>
#include <utility>

#include "infra/provider/model_list.h"
#include "result/try.h"
#include "tavix-llm/anthropic.h"
#include "tavix-llm/fireworks.h"
#include "tavix-llm/gemini.h"
#include "tavix-llm/http.h"
#include "tavix-llm/openai.h"

namespace infra::provider {

namespace tl = tavix::llm;

std::expected<tl::SharedModelClient, ProviderError> build_model_client(SecretStore& store, std::string_view provider_id,
                                                                       std::optional<std::string_view> model) {
    QLMR_TRY(key, resolve_provider_key(store, provider_id));
    const ProviderEntry& provider = *find_provider(provider_id);
    // Without a model the provider's default is used; a model given as an empty string is not
    // replaced.
    std::string model_id(model.value_or(provider.default_model));
    std::string base = provider_base_url(provider);
    tl::HttpSettings http = tl::build_http_settings();
    constexpr auto tokens = model_max_output_tokens;
    if (provider.id == "anthropic") {
        return std::make_shared<const tl::AnthropicClient>(std::move(key), std::move(model_id), std::move(base),
                                                           std::move(http), tokens, true);
    }
    if (provider.id == "gemini") {
        return std::make_shared<const tl::GeminiClient>(std::move(key), std::move(model_id), std::move(base),
                                                        std::move(http), tokens);
    }
    if (provider.id == "openai") {
        return std::make_shared<const tl::OpenAiClient>("openai", std::move(key), std::move(model_id), std::move(base),
                                                        std::move(http), tokens);
    }
    // Every id not matched above ends here, so a new provider needs its own branch before this
    // line, and another in parse_model_list.
    return tl::make_fireworks_client(std::move(key), std::move(model_id), std::move(base), std::move(http), tokens);
}

}  // namespace infra::provider
