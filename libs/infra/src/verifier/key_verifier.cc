#include "infra/verifier/key_verifier.h"

#include <string>

#include "infra/verifier/provider_key_verifier.h"

namespace infra::verifier {

using provider::ProviderError;

std::expected<void, ProviderError> ProviderKeyVerifier::verify(std::string_view provider_id, std::string_view) {
    if (provider::find_provider(provider_id) == nullptr) {
        return std::unexpected(ProviderError(provider::UnknownProvider{std::string(provider_id)}));
    }
    return std::unexpected(ProviderError(provider::VerificationFailed{"key verification is not available yet"}));
}

}  // namespace infra::verifier
