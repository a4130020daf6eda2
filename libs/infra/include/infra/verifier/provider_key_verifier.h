// The key check start-up hands to the provider-key command. This build cannot reach the
// providers yet, so every check fails and no key gets stored unchecked. Stateless;
// thread-safe.
#pragma once

#include "infra/verifier/key_verifier.h"

namespace infra::verifier {

class ProviderKeyVerifier final : public KeyVerifier {
public:
    // `UnknownProvider` for an id outside the registry; otherwise, for now, always
    // `VerificationFailed` with "key verification is not available yet".
    [[nodiscard]] std::expected<void, provider::ProviderError> verify(std::string_view provider_id,
                                                                      std::string_view key) override;
};

}  // namespace infra::verifier
