// An in-memory secret store for the provider and command tests: entries a test fills in, a failure the operations
// return once set (every operation, unless a test names fewer), and the accounts read and
// those asked to be deleted in order, so a test can tell that nothing was.
// Runs may call it from several threads at once; a test reads its fields once they are done.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "infra/provider/key_store.h"

namespace infra::testing {

class FakeSecretStore : public infra::provider::SecretStore {
public:
    using KeyStoreError = infra::provider::KeyStoreError;
    enum class Operation { Set, Get, Remove, Probe };

    std::map<std::string, std::string, std::less<>> entries;
    std::optional<KeyStoreError> failure;
    std::set<Operation> failing = {Operation::Set, Operation::Get, Operation::Remove, Operation::Probe};
    std::vector<std::string> asked;
    std::vector<std::string> removed;

    std::expected<void, KeyStoreError> set(std::string_view account, std::string_view secret) override {
        std::lock_guard lock(mutex_);
        if (fails(Operation::Set)) return std::unexpected(*failure);
        entries[std::string(account)] = std::string(secret);
        return {};
    }
    std::expected<std::optional<std::string>, KeyStoreError> get(std::string_view account) override {
        std::lock_guard lock(mutex_);
        asked.emplace_back(account);
        if (fails(Operation::Get)) return std::unexpected(*failure);
        auto found = entries.find(account);
        if (found == entries.end()) return std::optional<std::string>();
        return std::optional<std::string>(found->second);
    }
    std::expected<void, KeyStoreError> remove(std::string_view account) override {
        std::lock_guard lock(mutex_);
        removed.emplace_back(account);
        if (fails(Operation::Remove)) return std::unexpected(*failure);
        if (auto found = entries.find(account); found != entries.end()) entries.erase(found);
        return {};
    }
    std::expected<void, KeyStoreError> probe() override {
        if (fails(Operation::Probe)) return std::unexpected(*failure);
        return {};
    }

private:
    std::mutex mutex_;
    [[nodiscard]] bool fails(Operation operation) const { return failure && failing.contains(operation); }
};

}  // namespace infra::testing
