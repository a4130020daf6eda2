#include "infra/verifier/key_verifier.h"

#include "infra/verifier/provider_key_verifier.h"

namespace infra::verifier {

std::expected<void, std::string> ProviderKeyVerifier::verify(std::string_view, std::string_view) {
    return std::unexpected(std::string("key verification is not available yet"));
}

}  // namespace infra::verifier
