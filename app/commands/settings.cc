#include "commands/settings.h"

#include <utility>

#include "actors/command/messages.h"
#include "commands/system.h"
#include "jsonio/codec.h"
#include "jsonio/writer.h"
#include "quorvalin/actor_ref.h"

namespace qlmr::commands {

namespace s = domain::settings;

std::expected<void, std::string> send_apply_settings(const AppState& state, s::SettingsEvent event) {
    auto replied = quorvalin::ask<std::expected<void, std::string>>(
        state.command_actor, [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
            return actors::command::message::ApplySettings{
                .settings_actor = state.settings_actor,
                .event = std::move(event),
                .reply = std::move(reply),
            };
        });
    if (!replied) return std::unexpected(std::string(quorvalin::message(replied.error())));
    return std::move(*replied);
}

namespace {

Answer applied(const AppState& state, s::SettingsEvent event) {
    auto sent = send_apply_settings(state, std::move(event));
    if (!sent) return std::unexpected(std::move(sent.error()));
    return null_answer();
}

}  // namespace

Answer get_deployment_settings(const AppState& state) {
    auto settings = fetch_deployment_settings(state);
    if (!settings) return std::unexpected(std::move(settings.error()));
    jsonio::Writer w;
    w.begin_object();
    jsonio::write_field(w, "modelTier", settings->model_tier);
    // Left out rather than null: the page tells "none chosen" by the member's absence.
    jsonio::write_field_if_set(w, "providerSelection", settings->provider_selection);
    w.key("roleSelections");
    w.begin_array();
    for (const auto& role : settings->role_selections) jsonio::Codec<s::RoleSelection>::write(w, role);
    w.end_array();
    jsonio::write_field(w, "corpusMode", settings->corpus_mode);
    w.end_object();
    return json_answer(w);
}

Answer set_model_tier(const AppState& state, domain::ModelTier tier) {
    return applied(state, s::SettingsEvent(s::ModelTierChanged{tier}));
}

Answer set_provider_selection(const AppState& state, s::ProviderSelection selection) {
    return applied(state, s::SettingsEvent(s::ProviderSelectionChanged{std::move(selection)}));
}

Answer set_role_selection(const AppState& state, domain::ModelRole role,
                          std::optional<s::ProviderSelection> selection) {
    return applied(state, s::SettingsEvent(s::RoleSelectionChanged{role, std::move(selection)}));
}

Answer set_corpus_mode(const AppState& state, domain::CorpusMode mode) {
    return applied(state, s::SettingsEvent(s::CorpusModeChanged{mode}));
}

}  // namespace qlmr::commands
