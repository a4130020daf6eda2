#include "infra/provider/key_store.h"

#include "infra/provider/keychain_store.h"

namespace infra::provider {

std::string message(const KeyStoreError& error) {
    switch (error.kind) {
        case KeyStoreError::Kind::Unavailable: return "key store unavailable: " + error.detail;
        case KeyStoreError::Kind::Backend: return "key store backend error: " + error.detail;
    }
    return error.detail;
}

namespace {

KeyStoreError not_connected() {
    return KeyStoreError{KeyStoreError::Kind::Unavailable, "the desktop secret store is not connected in this build"};
}

}  // namespace

std::expected<void, KeyStoreError> KeychainStore::set(std::string_view, std::string_view) {
    return std::unexpected(not_connected());
}

std::expected<std::optional<std::string>, KeyStoreError> KeychainStore::get(std::string_view) {
    return std::unexpected(not_connected());
}

std::expected<void, KeyStoreError> KeychainStore::remove(std::string_view) { return std::unexpected(not_connected()); }

std::expected<void, KeyStoreError> KeychainStore::probe() { return std::unexpected(not_connected()); }

}  // namespace infra::provider
