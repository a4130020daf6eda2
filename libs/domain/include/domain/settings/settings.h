// The deployment settings as a small aggregate over the single stream "settings-deployment":
// its four events and their stored JSON, the fold step, and the decision that turns one
// proposed event into nothing, the event itself, or a refusal. The command actor decides
// and appends; start-up folds the stream for the settings actor. Pure; safe from any thread.
//
//   auto decided = decide_settings(current, SettingsEvent(ModelTierChanged{ModelTier::ServerManagedTeam}));
//   for (const auto& e : *decided) current = apply_settings_event(std::move(current), e);
//
// Events carry provider and model ids only, never a key or a token.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/common/event_encoding.h"
#include "domain/common/value_sets.h"
#include "domain/settings/deployment.h"
#include "ids/uuid.h"
#include "zoret/event.h"

namespace domain::settings {

struct ModelTierChanged {
    static constexpr std::string_view tag = "modelTierChanged";
    ModelTier tier = ModelTier::DesktopByok;
    static constexpr auto fields() { return std::tuple{event_field("tier", &ModelTierChanged::tier)}; }
    friend bool operator==(const ModelTierChanged&, const ModelTierChanged&) = default;
};

// The selection is required: null or a missing key cannot be read.
struct ProviderSelectionChanged {
    static constexpr std::string_view tag = "providerSelectionChanged";
    ProviderSelection selection;
    static constexpr auto fields() {
        return std::tuple{event_field("selection", &ProviderSelectionChanged::selection)};
    }
    friend bool operator==(const ProviderSelectionChanged&, const ProviderSelectionChanged&) = default;
};

// No selection clears the role.
struct RoleSelectionChanged {
    static constexpr std::string_view tag = "roleSelectionChanged";
    ModelRole role = ModelRole::Conversation;
    std::optional<ProviderSelection> selection;
    static constexpr auto fields() {
        return std::tuple{event_field("role", &RoleSelectionChanged::role),
                          event_field("selection", &RoleSelectionChanged::selection)};
    }
    friend bool operator==(const RoleSelectionChanged&, const RoleSelectionChanged&) = default;
};

struct CorpusModeChanged {
    static constexpr std::string_view tag = "corpusModeChanged";
    CorpusMode mode = CorpusMode::None;
    static constexpr auto fields() { return std::tuple{event_field("mode", &CorpusModeChanged::mode)}; }
    friend bool operator==(const CorpusModeChanged&, const CorpusModeChanged&) = default;
};

using SettingsEvent =
    EventEnum<"SettingsEvent", ModelTierChanged, ProviderSelectionChanged, RoleSelectionChanged, CorpusModeChanged>;

inline constexpr std::string_view settings_aggregate_type = "settings";
inline constexpr std::string_view settings_stream_id = "settings-deployment";

// The one refusal: a provider id that is not one of `known_provider_ids`.
struct UnknownProvider {
    std::string provider;  // as given
    friend bool operator==(const UnknownProvider&, const UnknownProvider&) = default;
};

// "unknown provider `{}` — expected one of: anthropic, gemini, openai, fireworks".
[[nodiscard]] std::string message(const UnknownProvider& error);
[[nodiscard]] std::string_view debug_name(const UnknownProvider& error);

// The fold step; never fails.
[[nodiscard]] DeploymentSettings apply_settings_event(DeploymentSettings state, const SettingsEvent& event);

// Nothing when the proposal changes nothing, else the proposed event alone. The model id is
// never checked; a clearing of a role needs no provider check.
[[nodiscard]] std::expected<std::vector<SettingsEvent>, UnknownProvider> decide_settings(
    const DeploymentSettings& state, const SettingsEvent& proposed);

// For zoret's fold: an absent state is the default record, so the result is never absent.
struct SettingsAggregate {
    using State = DeploymentSettings;
    using Event = SettingsEvent;
    [[nodiscard]] static std::optional<State> apply(std::optional<State> state, const Event& event);
};

[[nodiscard]] zoret::NewEvent<SettingsEvent> wrap_settings_event(ids::Uuid id, std::optional<ids::Uuid> correlation_id,
                                                                 std::optional<ids::Uuid> causation_id,
                                                                 SettingsEvent event);

}  // namespace domain::settings
