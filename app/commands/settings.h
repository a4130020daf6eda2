// The deployment-settings commands (the tier, the overall provider selection, the provider and
// model per role, the corpus mode) and the provider-key commands (each provider's key state,
// its model list, storing a checked key, deleting one). Reads ask the settings actor for its
// snapshot; every settings change is one event handed to the command actor, which appends it
// and then tells the settings actor, so a change the log does not hold is never seen. Keys go
// to the secret store only; none is ever logged, returned or put in an error text. Each body
// blocks its task while it waits; any number may run at once, and settings changes are ordered
// by the command actor.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "commands/context.h"
#include "domain/common/value_sets.h"
#include "domain/settings/deployment.h"
#include "domain/settings/settings.h"

namespace qlmr::commands {

// Sends the event as `ApplySettings` and waits for the reply: success (also when the event
// changes nothing and is not appended), the ask's failure text, or the actor's refusal text.
[[nodiscard]] std::expected<void, actors::CommandError> send_apply_settings(const AppState& state,
                                                                            domain::settings::SettingsEvent event);

// {"modelTier", "providerSelection" (left out when none is set), "roleSelections", "corpusMode"}.
[[nodiscard]] Answer get_deployment_settings(const AppState& state);

[[nodiscard]] Answer set_model_tier(const AppState& state, domain::ModelTier tier);
[[nodiscard]] Answer set_provider_selection(const AppState& state, domain::settings::ProviderSelection selection);
// No selection clears the role.
[[nodiscard]] Answer set_role_selection(const AppState& state, domain::ModelRole role,
                                        std::optional<domain::settings::ProviderSelection> selection);
[[nodiscard]] Answer set_corpus_mode(const AppState& state, domain::CorpusMode mode);

// [{"provider", "status": {"status": "notSet" | "set" with "source" | "unavailable" with "detail"}}]
// for the four providers in registry order.
[[nodiscard]] Answer list_provider_key_states(const AppState& state);
// The provider's models in its own order, each with only the members it reports.
[[nodiscard]] Answer list_provider_models(const AppState& state, const std::string& provider);
// Checks the key with the provider first and stores it only when the provider took it; the first
// key stored while no overall provider is chosen makes that provider the choice.
[[nodiscard]] Answer set_provider_key(const AppState& state, const std::string& provider, const std::string& key);
// Deleting a key that is not stored succeeds; a key in the environment stays in effect.
[[nodiscard]] Answer delete_provider_key(const AppState& state, const std::string& provider);

}  // namespace qlmr::commands
