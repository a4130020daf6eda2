#include "commands/selection.h"

#include <array>
#include <cstdlib>
#include <utility>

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

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            const unsigned char min = k == 1 ? low : static_cast<unsigned char>(0x80);
            const unsigned char max = k == 1 ? high : static_cast<unsigned char>(0xBF);
            if (next < min || next > max) return false;
        }
        i += length;
    }
    return true;
}

// Present and valid UTF-8, the empty value included.
std::optional<std::string> env_value(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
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
