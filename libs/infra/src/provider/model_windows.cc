#include "infra/provider/model_windows.h"

#include <utility>

#include "infra/provider/model_list.h"

namespace infra::provider {

namespace {

// A provider's list is kept per address: a test server or a proxy lists other models.
[[nodiscard]] std::optional<std::string> list_key(std::string_view provider_id) {
    const ProviderEntry* entry = find_provider(provider_id);
    if (entry == nullptr) return std::nullopt;
    return std::string(provider_id) + "\n" + provider_base_url(*entry);
}

}  // namespace

std::optional<std::uint64_t> ModelWindows::window(SecretStore& store, std::string_view provider_id,
                                                  std::string_view model) {
    const auto key = list_key(provider_id);
    if (!key) return std::nullopt;
    if (auto known = stated(provider_id, model)) return known;
    std::vector<ModelInfo> models;
    {
        std::lock_guard lock(mutex_);
        if (auto found = lists_.find(*key); found != lists_.end()) models = found->second;
    }
    if (models.empty()) {
        auto fetched = fetch_provider_models(store, provider_id);
        if (!fetched) return std::nullopt;
        models = std::move(*fetched);
        // What a list that failed gives: the default model alone, with no window.
        const bool answered = models.size() > 1 || (models.size() == 1 && models[0].context_window);
        if (answered) {
            std::lock_guard lock(mutex_);
            lists_.emplace(*key, models);
        }
    }
    for (const auto& listed : models) {
        if (listed.id == model && listed.context_window) return *listed.context_window;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> ModelWindows::stated(std::string_view provider_id, std::string_view model) {
    const auto key = list_key(provider_id);
    if (!key) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (auto found = stated_.find(*key + "\n" + std::string(model)); found != stated_.end()) return found->second;
    return std::nullopt;
}

void ModelWindows::learn(std::string_view provider_id, std::string_view model, std::uint64_t window) {
    const auto key = list_key(provider_id);
    if (!key) return;
    std::lock_guard lock(mutex_);
    stated_[*key + "\n" + std::string(model)] = window;
}

}  // namespace infra::provider
