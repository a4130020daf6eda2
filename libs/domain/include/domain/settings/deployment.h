// The user's deployment choices as one record: the tier, the default provider and model, a
// provider and model per job role, and the corpus mode. Start-up and the command actor fold
// it from the settings stream; the settings view writes it to the user interface as JSON.
// Plain values; safe from any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/common/value_sets.h"
#include "jsonio/codec.h"

namespace domain::settings {

// In the order every listing of them uses.
inline constexpr std::array<std::string_view, 4> known_provider_ids = {"anthropic", "gemini", "openai", "fireworks"};

// Exact comparison: case and spacing count.
[[nodiscard]] bool is_known_provider(std::string_view provider);

struct ProviderSelection {
    std::string provider;
    std::string model;  // as the provider names it; never checked
    friend bool operator==(const ProviderSelection&, const ProviderSelection&) = default;
};

struct RoleSelection {
    ModelRole role = ModelRole::Conversation;
    ProviderSelection selection;
    friend bool operator==(const RoleSelection&, const RoleSelection&) = default;
};

// The default value is the state of a fresh installation, whose stream has no events.
struct DeploymentSettings {
    ModelTier model_tier = ModelTier::DesktopByok;
    std::optional<ProviderSelection> provider_selection;
    // At most one entry per role, in the order the roles were last given a selection.
    std::vector<RoleSelection> role_selections;
    CorpusMode corpus_mode = CorpusMode::None;
    friend bool operator==(const DeploymentSettings&, const DeploymentSettings&) = default;
};

// Both absent, or both present with equal provider and model texts.
[[nodiscard]] bool selection_equals(const std::optional<ProviderSelection>& a,
                                    const std::optional<ProviderSelection>& b);

}  // namespace domain::settings

// {"provider":..,"model":..}; both keys required and strings, other keys ignored.
template <>
struct jsonio::Codec<domain::settings::ProviderSelection> {
    [[nodiscard]] static std::expected<domain::settings::ProviderSelection, Error> read(const Value& v);
    static void write(Writer& w, const domain::settings::ProviderSelection& s);
};

// Written only ({"role":..,"selection":..}): nothing reads a role selection back.
template <>
struct jsonio::Codec<domain::settings::RoleSelection> {
    static void write(Writer& w, const domain::settings::RoleSelection& s);
};

// Written only, for the settings view: "modelTier", "providerSelection" (null when absent),
// "roleSelections", "corpusMode". The record is always rebuilt from events, never read.
template <>
struct jsonio::Codec<domain::settings::DeploymentSettings> {
    static void write(Writer& w, const domain::settings::DeploymentSettings& s);
};
