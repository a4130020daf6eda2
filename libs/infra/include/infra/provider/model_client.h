// The model client of one provider, as every model job gets it: the stored or environment key,
// the given model or the provider's default, the base address ("TAVIX_{PROVIDER}_BASE_URL" or
// the default), fresh HTTP settings, 8192 output tokens, prompt caching for Anthropic. Makes no
// request; keeps nothing. Safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "infra/provider/registry.h"
#include "tavix-llm/client.h"

namespace infra::provider {

inline constexpr std::uint32_t model_max_output_tokens = 8192;

// `model` is used unchanged when given, even empty or not in the provider's list.
// `UnknownProvider` or `MissingKey` as `resolve_provider_key` gives them.
[[nodiscard]] std::expected<tavix::llm::SharedModelClient, ProviderError> build_model_client(
    SecretStore& store, std::string_view provider_id, std::optional<std::string_view> model);

}  // namespace infra::provider
