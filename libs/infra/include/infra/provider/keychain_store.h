// The secret store start-up hands to every command. This build has no connection to the
// desktop secret service yet, so every operation answers that the store is unavailable;
// callers already treat that answer as a store they cannot use (a key state "unavailable",
// a model key taken from the environment). Holds only the service name; thread-safe.
#pragma once

#include <string>
#include <utility>

#include "infra/provider/key_store.h"

namespace infra::provider {

class KeychainStore final : public SecretStore {
public:
    // `service`: the application identifier every entry is filed under.
    explicit KeychainStore(std::string service) : service_(std::move(service)) {}

    [[nodiscard]] std::expected<void, KeyStoreError> set(std::string_view account, std::string_view secret) override;
    [[nodiscard]] std::expected<std::optional<std::string>, KeyStoreError> get(std::string_view account) override;
    [[nodiscard]] std::expected<void, KeyStoreError> remove(std::string_view account) override;
    [[nodiscard]] std::expected<void, KeyStoreError> probe() override;

    [[nodiscard]] const std::string& service() const { return service_; }

private:
    std::string service_;
};

}  // namespace infra::provider
