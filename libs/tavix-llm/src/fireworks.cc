/*
 * Makes an OpenAI-compatible client for Fireworks. The caller's key, model, address and limits
 * pass through unchanged; just the provider name is fixed here.
 */
#include "tavix-llm/fireworks.h"

#include <utility>

namespace tavix::llm {

std::shared_ptr<OpenAiClient> make_fireworks_client(std::string api_key, std::string model, std::string base_url,
                                                    HttpSettings http, std::uint32_t max_tokens) {
    return std::make_shared<OpenAiClient>("fireworks", std::move(api_key), std::move(model), std::move(base_url),
                                          std::move(http), max_tokens);
}

}  // namespace tavix::llm
