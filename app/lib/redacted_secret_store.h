// A secret store whose every key and token, once read or written, is known to the logging
// redactor, so the value can never reach a log record, whatever field carries it; and a key
// check that makes a candidate key known before the provider sees it, refused or not.
#pragma once

#include <memory>

#include "infra/provider/key_store.h"
#include "infra/verifier/key_verifier.h"

namespace qlmr {

class RedactedSecretStore final : public infra::provider::SecretStore {
public:
    explicit RedactedSecretStore(std::shared_ptr<infra::provider::SecretStore> inner);

    std::expected<void, infra::provider::KeyStoreError> set(std::string_view account, std::string_view secret) override;
    std::expected<std::optional<std::string>, infra::provider::KeyStoreError> get(std::string_view account) override;
    std::expected<void, infra::provider::KeyStoreError> remove(std::string_view account) override;
    std::expected<void, infra::provider::KeyStoreError> probe() override;

private:
    std::shared_ptr<infra::provider::SecretStore> inner_;
};

class RedactedKeyVerifier final : public infra::verifier::KeyVerifier {
public:
    explicit RedactedKeyVerifier(std::shared_ptr<infra::verifier::KeyVerifier> inner);

    std::expected<void, infra::provider::ProviderError> verify(std::string_view provider_id,
                                                               std::string_view key) override;

private:
    std::shared_ptr<infra::verifier::KeyVerifier> inner_;
};

}  // namespace qlmr
