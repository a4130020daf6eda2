#include "infra/provider/model_windows.h"

#include <algorithm>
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

[[nodiscard]] std::optional<std::string> model_key(std::string_view provider_id, std::string_view model) {
    auto key = list_key(provider_id);
    if (key) key->append("\n").append(model);
    return key;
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
        if (auto found = lists_.find(*key); found != lists_.end()) {
            models = found->second;
        } else if (auto failed = failed_at_.find(*key);
                   failed != failed_at_.end() &&
                   std::chrono::seconds(clock_.now().seconds() - failed->second.seconds()) < retry_after) {
            return std::nullopt;
        }
    }
    if (models.empty()) {
        auto fetched = fetch_provider_models(store, provider_id);
        // What a list that failed gives: the default model alone, with no window.
        const bool answered =
            fetched && (fetched->size() > 1 || (fetched->size() == 1 && fetched->front().context_window));
        std::lock_guard lock(mutex_);
        if (!answered) {
            failed_at_.insert_or_assign(*key, clock_.now());
            if (!fetched) return std::nullopt;
        } else {
            failed_at_.erase(*key);
            lists_.emplace(*key, *fetched);
        }
        models = std::move(*fetched);
    }
    for (const auto& listed : models) {
        if (listed.id == model && listed.context_window) return *listed.context_window;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> ModelWindows::stated(std::string_view provider_id, std::string_view model) {
    const auto key = model_key(provider_id, model);
    if (!key) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (auto found = learned_.find(*key); found != learned_.end()) return found->second.window;
    return std::nullopt;
}

void ModelWindows::learn(std::string_view provider_id, std::string_view model, std::uint64_t window) {
    const auto key = model_key(provider_id, model);
    if (!key) return;
    std::lock_guard lock(mutex_);
    learned_[*key].window = window;
}

void ModelWindows::learn_count(std::string_view provider_id, std::string_view model, std::string_view job,
                               std::uint64_t counted, std::uint64_t estimated) {
    if (estimated == 0) return;
    const auto key = model_key(provider_id, model);
    if (!key) return;
    const double shortfall =
        std::clamp(static_cast<double>(counted) / static_cast<double>(estimated), 1.0, largest_shortfall);
    std::lock_guard lock(mutex_);
    learned_[*key].scales.insert_or_assign(std::string(job), shortfall);
}

double ModelWindows::estimate_scale(std::string_view provider_id, std::string_view model, std::string_view job) {
    const auto key = model_key(provider_id, model);
    if (!key) return 1.0;
    std::lock_guard lock(mutex_);
    const auto found = learned_.find(*key);
    if (found == learned_.end()) return 1.0;
    const auto scale = found->second.scales.find(job);
    return scale != found->second.scales.end() ? scale->second : 1.0;
}

}  // namespace infra::provider
