#include "commands/selection.h"

#include <array>
#include <cstdlib>
#include <utility>

#include "domain/text.h"

namespace qlmr::commands {

namespace {

struct ProviderKeyVar {
    std::string_view provider;
    std::string_view variable;
};

constexpr std::array<ProviderKeyVar, 4> key_variables = {{
    {"anthropic", "ANTHROPIC_API_KEY"},
    {"gemini", "GEMINI_API_KEY"},
    {"openai", "OPENAI_API_KEY"},
    {"fireworks", "FIREWORKS_API_KEY"},
}};

// Present and valid UTF-8, the empty value included.
std::optional<std::string> env_value(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!domain::is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::optional<std::string> env_non_empty(std::string_view name) {
    auto value = env_value(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::expected<std::string_view, domain::settings::UnknownProvider> provider_key_env_var(std::string_view provider_id) {
    for (const auto& known : key_variables) {
        if (known.provider == provider_id) return known.variable;
    }
    return std::unexpected(domain::settings::UnknownProvider{std::string(provider_id)});
}

}  // namespace

ResolvedSelection resolve_role_selection(const AppState& state, domain::ModelRole role) {
    auto settings = state.settings_actor->get();
    if (settings) {
        for (const auto& entry : settings->role_selections) {
            if (entry.role != role) continue;
            ResolvedSelection resolved{entry.selection.provider, std::nullopt};
            if (!entry.selection.model.empty()) {
                resolved.model = entry.selection.model;
            } else {
                resolved.model = env_non_empty("QUILLMERE_MODEL");
            }
            return resolved;
        }
    }
    return ResolvedSelection{env_non_empty("QUILLMERE_PROVIDER"), env_non_empty("QUILLMERE_MODEL")};
}

std::expected<KeyStatus, domain::settings::UnknownProvider> provider_key_state(infra::provider::SecretStore& store,
                                                                               std::string_view provider_id) {
    auto variable = provider_key_env_var(provider_id);
    if (!variable) return std::unexpected(std::move(variable.error()));
    auto stored = store.get(provider_id);
    if (!stored) return KeyUnavailable{std::move(stored.error().detail)};
    if (stored->has_value()) return KeySet{KeySource::Keychain};
    if (env_value(*variable)) return KeySet{KeySource::Env};
    return KeyNotSet{};
}

}  // namespace qlmr::commands
