// The Fireworks client: the Chat Completions client under the name "fireworks".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tavix-llm/openai.h"

namespace tavix::llm {

[[nodiscard]] std::shared_ptr<OpenAiClient> make_fireworks_client(std::string api_key, std::string model,
                                                                  std::string base_url, HttpSettings http,
                                                                  std::uint32_t max_tokens);

}  // namespace tavix::llm
