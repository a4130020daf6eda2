// The context windows of the providers' models, as their model lists give them, asked for at
// most once per provider and address for the life of the process, and the windows a provider
// stated when it refused a request as too long. One per application state; safe from any
// thread (the list is asked outside the lock).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/provider/key_store.h"
#include "infra/provider/registry.h"

namespace infra::provider {

class ModelWindows {
public:
    // The window of `model` on `provider_id`: one the provider stated, else the list's. A list
    // that could not be had (no key, no answer) is asked again next time; a model the list gives
    // no window for has none.
    [[nodiscard]] std::optional<std::uint64_t> window(SecretStore& store, std::string_view provider_id,
                                                      std::string_view model);

    // The window a provider stated for `model`, if one did; the list is not asked.
    [[nodiscard]] std::optional<std::uint64_t> stated(std::string_view provider_id, std::string_view model);

    // The window a provider stated for `model` in refusing a request: it holds from now on.
    void learn(std::string_view provider_id, std::string_view model, std::uint64_t window);

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<ModelInfo>> lists_;  // by provider and address
    std::map<std::string, std::uint64_t> stated_;          // by provider, address and model
};

}  // namespace infra::provider
