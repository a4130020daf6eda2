// The check of a candidate provider key before it is stored. One shared instance serves every
// command; implementations keep no state and are thread-safe. A check blocks its caller until
// the provider has answered.
#pragma once

#include <expected>
#include <string_view>

#include "infra/provider/registry.h"

namespace infra::verifier {

class KeyVerifier {
public:
    virtual ~KeyVerifier() = default;
    // Success only when the provider accepted the key; the caller stores it only then.
    [[nodiscard]] virtual std::expected<void, provider::ProviderError> verify(std::string_view provider_id,
                                                                              std::string_view key) = 0;
};

}  // namespace infra::verifier
