// The desktop secret store (the Secret Service on the session bus), as start-up hands it to
// every command. Entries carry two attributes, "service" (the application identifier) and
// "account" (a provider id, "mcp:" and a connector name, or "__probe__"), and nothing else.
// Each operation opens the secret service afresh on the session bus (the one the environment
// names) and lets it go before returning, so the store holds nothing but the service name and
// any number of threads may use it at once (their calls into the secret library take turns).
// Operations block until the service answers; an entry in a locked collection makes the service
// ask the user to unlock it.
#pragma once

#include <string>
#include <utility>

#include "infra/provider/key_store.h"

namespace infra::provider {

class KeychainStore final : public SecretStore {
public:
    // `service`: the application identifier every entry is filed under.
    explicit KeychainStore(std::string service) : service_(std::move(service)) {}

    // Creates or replaces the entry; every failure is `Backend`.
    [[nodiscard]] std::expected<void, KeyStoreError> set(std::string_view account, std::string_view secret) override;
    // A service or access failure is `Unavailable`; anything else (a secret that is not UTF-8,
    // several matching entries) is `Backend`.
    [[nodiscard]] std::expected<std::optional<std::string>, KeyStoreError> get(std::string_view account) override;
    // Every failure but a missing entry is `Backend`.
    [[nodiscard]] std::expected<void, KeyStoreError> remove(std::string_view account) override;
    // Reads "__probe__" and never writes it; every failure is `Unavailable`.
    [[nodiscard]] std::expected<void, KeyStoreError> probe() override;

    [[nodiscard]] const std::string& service() const { return service_; }

private:
    std::string service_;
};

}  // namespace infra::provider
