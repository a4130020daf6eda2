// The key check start-up hands to the provider-key command: one request of the provider's
// model list made with the candidate key, never a stored one. Stateless; thread-safe; blocks
// until the provider has answered.
#pragma once

#include "infra/verifier/key_verifier.h"

namespace infra::verifier {

class ProviderKeyVerifier final : public KeyVerifier {
public:
    // `UnknownProvider` before any request for an id outside the registry. The key passes only
    // on a 2xx answer whose body is JSON. A refused key (any other status) and a body that is
    // not JSON fail with `VerificationFailed` and the provider's own words; a provider that
    // cannot be reached fails with `Unreachable`.
    [[nodiscard]] std::expected<void, provider::ProviderError> verify(std::string_view provider_id,
                                                                      std::string_view key) override;
};

}  // namespace infra::verifier
