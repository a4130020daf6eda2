#include "lib/redacted_secret_store.h"

#include <utility>

#include "logging/logging.h"

namespace qlmr {

using infra::provider::KeyStoreError;

RedactedSecretStore::RedactedSecretStore(std::shared_ptr<infra::provider::SecretStore> inner)
    : inner_(std::move(inner)) {}

std::expected<void, KeyStoreError> RedactedSecretStore::set(std::string_view account, std::string_view secret) {
    // Before the store sees it: a failure record of the store may quote what it was given.
    logging::register_secret(secret);
    return inner_->set(account, secret);
}

std::expected<std::optional<std::string>, KeyStoreError> RedactedSecretStore::get(std::string_view account) {
    auto found = inner_->get(account);
    if (found && *found) logging::register_secret(**found);
    return found;
}

std::expected<void, KeyStoreError> RedactedSecretStore::remove(std::string_view account) {
    return inner_->remove(account);
}

std::expected<void, KeyStoreError> RedactedSecretStore::probe() { return inner_->probe(); }

RedactedKeyVerifier::RedactedKeyVerifier(std::shared_ptr<infra::verifier::KeyVerifier> inner)
    : inner_(std::move(inner)) {}

std::expected<void, infra::provider::ProviderError> RedactedKeyVerifier::verify(std::string_view provider_id,
                                                                                std::string_view key) {
    // A refused key is never stored, so the store never makes it known; its check may still log it.
    logging::register_secret(key);
    return inner_->verify(provider_id, key);
}

}  // namespace qlmr
