// A secret store and the key variables as a provider test sets them up: entries the test
// fills in, a failure every operation returns once set, the accounts read; the four key
// variables cleared for the test's lifetime and put back after.
#pragma once

#include <cstdlib>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infra/provider/key_store.h"
#include "infra/provider/registry.h"

namespace infra::provider {

// Entries a test fills in, a failure every operation returns once set, and the accounts read.
class FakeStore final : public SecretStore {
public:
    std::map<std::string, std::string, std::less<>> entries;
    std::optional<KeyStoreError> failure;
    std::vector<std::string> asked;

    std::expected<void, KeyStoreError> set(std::string_view account, std::string_view secret) override {
        if (failure) return std::unexpected(*failure);
        entries[std::string(account)] = std::string(secret);
        return {};
    }
    std::expected<std::optional<std::string>, KeyStoreError> get(std::string_view account) override {
        asked.emplace_back(account);
        if (failure) return std::unexpected(*failure);
        auto found = entries.find(account);
        if (found == entries.end()) return std::optional<std::string>();
        return std::optional<std::string>(found->second);
    }
    std::expected<void, KeyStoreError> remove(std::string_view account) override {
        if (failure) return std::unexpected(*failure);
        if (auto found = entries.find(account); found != entries.end()) entries.erase(found);
        return {};
    }
    std::expected<void, KeyStoreError> probe() override {
        if (failure) return std::unexpected(*failure);
        return {};
    }
};

// The four key variables cleared for the test's lifetime and put back after.
class KeyVariables {
public:
    KeyVariables() {
        for (const auto& entry : providers) {
            const std::string name(entry.key_variable);
            if (const char* value = std::getenv(name.c_str())) saved_.emplace(name, value);
            ::unsetenv(name.c_str());
        }
    }
    ~KeyVariables() {
        for (const auto& entry : providers) {
            const std::string name(entry.key_variable);
            if (auto found = saved_.find(name); found != saved_.end()) {
                ::setenv(name.c_str(), found->second.c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    KeyVariables(const KeyVariables&) = delete;
    KeyVariables& operator=(const KeyVariables&) = delete;
    void set(const std::vector<std::pair<const char*, const char*>>& values) {
        for (const auto& [name, value] : values) ::setenv(name, value, 1);
    }

private:
    std::map<std::string, std::string> saved_;
};

}  // namespace infra::provider
