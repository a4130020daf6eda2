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

}  // namespace qlmr
