// Access to the desktop secret store, where provider keys and connector tokens are kept
// (entries under the application identifier; the account names the provider or the
// connector). One shared instance serves every command; implementations keep no state of
// their own and are thread-safe.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace infra::provider {

struct KeyStoreError {
    enum class Kind { Unavailable, Backend };
    Kind kind = Kind::Unavailable;
    std::string detail;
};

// "key store unavailable: {}" or "key store backend error: {}".
[[nodiscard]] std::string message(const KeyStoreError& error);

class SecretStore {
public:
    virtual ~SecretStore() = default;
    [[nodiscard]] virtual std::expected<void, KeyStoreError> set(std::string_view account, std::string_view secret) = 0;
    // None when there is no entry for the account.
    [[nodiscard]] virtual std::expected<std::optional<std::string>, KeyStoreError> get(std::string_view account) = 0;
    // Deleting an entry that does not exist succeeds.
    [[nodiscard]] virtual std::expected<void, KeyStoreError> remove(std::string_view account) = 0;
    // Whether the store can be reached; reads the account "__probe__" and never writes it.
    [[nodiscard]] virtual std::expected<void, KeyStoreError> probe() = 0;
};

}  // namespace infra::provider
