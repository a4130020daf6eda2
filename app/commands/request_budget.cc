#include "commands/request_budget.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "infra/provider/model_list.h"
#include "infra/provider/registry.h"

namespace qlmr::commands {

namespace {

// The block's fence, id and title attributes around a document's text, with room to spare.
constexpr std::size_t block_overhead_bytes = 256;

// The window assumed for a model whose own is not known: the smallest that the provider's chat
// models take. Every model Anthropic serves takes 200,000 tokens; OpenAI's current chat models
// take at least 128,000 (and its list gives no window); Gemini's and Fireworks' lists give each
// model's own, and for one missing there 32,768 is below what any of their chat models takes.
[[nodiscard]] std::uint64_t assumed_window(std::string_view provider_id) {
    if (provider_id == "anthropic") return 200'000;
    if (provider_id == "openai") return 128'000;
    return 32'768;
}

// The model lists asked for so far, by provider and address. A list that failed (the default
// model alone, with no window) is not kept, so a later request asks again.
struct ListedWindows {
    std::mutex mutex;
    std::map<std::string, std::vector<infra::provider::ModelInfo>> lists;
};

[[nodiscard]] ListedWindows& listed_windows() {
    static ListedWindows kept;
    return kept;
}

[[nodiscard]] std::optional<std::uint64_t> listed_window(const AppState& state, const RequiredSelection& selection) {
    const infra::provider::ProviderEntry* entry = infra::provider::find_provider(selection.provider);
    if (entry == nullptr) return std::nullopt;
    const std::string key = selection.provider + "\n" + infra::provider::provider_base_url(*entry);
    ListedWindows& kept = listed_windows();
    std::vector<infra::provider::ModelInfo> models;
    {
        std::lock_guard lock(kept.mutex);
        if (auto found = kept.lists.find(key); found != kept.lists.end()) models = found->second;
    }
    if (models.empty()) {
        auto fetched = infra::provider::fetch_provider_models(*state.secret_store, selection.provider);
        if (!fetched) return std::nullopt;
        models = std::move(*fetched);
        const bool answered = models.size() > 1 || (models.size() == 1 && models[0].context_window);
        if (answered) {
            std::lock_guard lock(kept.mutex);
            kept.lists.emplace(key, models);
        }
    }
    for (const auto& model : models) {
        if (model.id == selection.model && model.context_window) return *model.context_window;
    }
    return std::nullopt;
}

}  // namespace

std::uint64_t estimated_tokens(std::size_t bytes) { return (static_cast<std::uint64_t>(bytes) + 2) / 3; }

std::size_t document_text_bytes(const infra::chat::CachedDocument& document) {
    if (!document.rendered->block) return 0;
    return block_overhead_bytes + document.document.title.size() + document.rendered->text_bytes;
}

ModelWindow model_window(const AppState& state, const RequiredSelection& selection, std::uint64_t needed) {
    const ModelWindow assumed{assumed_window(selection.provider), false};
    if (fits(needed, assumed)) return assumed;
    if (auto listed = listed_window(state, selection)) return ModelWindow{*listed, true};
    return assumed;
}

bool fits(std::uint64_t tokens, const ModelWindow& window) {
    return window.tokens > reserved_output_tokens && tokens <= window.tokens - reserved_output_tokens;
}

}  // namespace qlmr::commands
