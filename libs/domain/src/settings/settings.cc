/*
 * Decides which settings changes become events and folds those events into the deployment
 * settings. A proposed change is itself an event: decide_settings checks it against the current
 * state and returns it, an empty list, or an unknown provider error. SettingsAggregate::apply then
 * builds the next state from recorded events and does no checking of its own, so a proposal has to
 * pass through decide_settings first.
 */
#include "domain/settings/settings.h"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "jsonio/codec.h"
#include "zoret/traits/aggregate.h"
#include "result/overloaded.h"

namespace domain::settings {

static_assert(zoret::Aggregate<SettingsAggregate>);

std::string message(const UnknownProvider& error) {
    // The names are spelled out here, while is_known_provider searches known_provider_ids, so a
    // change to that list needs a matching change to this text.
    return fmt::format("unknown provider `{}` \u2014 expected one of: anthropic, gemini, openai, fireworks",
                       jsonio::excerpt(error.provider));
}

std::string_view debug_name(const UnknownProvider&) { return "UnknownProvider"; }

namespace {

// The first match is enough because applying a role change erases the role's earlier entries. A
// role without an entry gives nullopt, the same value that a clearing event carries.
std::optional<ProviderSelection> current_role_selection(const DeploymentSettings& state, ModelRole role) {
    for (const RoleSelection& entry : state.role_selections) {
        if (entry.role == role) return entry.selection;
    }
    return std::nullopt;
}

}  // namespace

DeploymentSettings apply_settings_event(DeploymentSettings state, const SettingsEvent& event) {
    std::visit(result::Overloaded{
                   [&](const ModelTierChanged& e) { state.model_tier = e.tier; },
                   [&](const CorpusModeChanged& e) { state.corpus_mode = e.mode; },
                   [&](const ProviderSelectionChanged& e) { state.provider_selection = e.selection; },
                   [&](const RoleSelectionChanged& e) {
                       // Re-setting a role moves it to the end: the list keeps the order of
                       // the latest choices.
                       std::erase_if(state.role_selections,
                                     [&](const RoleSelection& entry) { return entry.role == e.role; });
                       // An event without a selection only erases. With roles A, B, C in the list,
                       // setting A again gives B, C, A, and clearing A gives B, C.
                       if (e.selection) state.role_selections.push_back(RoleSelection{e.role, *e.selection});
                   },
               },
               event.as_variant());
    return state;
}

std::expected<std::vector<SettingsEvent>, UnknownProvider> decide_settings(const DeploymentSettings& state,
                                                                           const SettingsEvent& proposed) {
    using Decision = std::expected<std::vector<SettingsEvent>, UnknownProvider>;
    // An empty list is a success with nothing to record, distinct from the error that an unknown
    // provider gives.
    const auto changes = [&](bool changed) -> Decision {
        if (!changed) return std::vector<SettingsEvent>{};
        return std::vector<SettingsEvent>{proposed};
    };
    return std::visit(result::Overloaded{
                          [&](const ModelTierChanged& e) { return changes(e.tier != state.model_tier); },
                          [&](const CorpusModeChanged& e) { return changes(e.mode != state.corpus_mode); },
                          [&](const ProviderSelectionChanged& e) -> Decision {
                              // Checked before the comparison, so an unknown provider is an error
                              // even when the state already holds the same selection.
                              if (!is_known_provider(e.selection.provider)) {
                                  return std::unexpected(UnknownProvider{e.selection.provider});
                              }
                              return changes(!selection_equals(state.provider_selection, e.selection));
                          },
                          [&](const RoleSelectionChanged& e) -> Decision {
                              // A change without a selection clears the role and has no provider
                              // to check.
                              if (e.selection && !is_known_provider(e.selection->provider)) {
                                  return std::unexpected(UnknownProvider{e.selection->provider});
                              }
                              // Clearing a role that has no entry compares two absent values and
                              // yields no event. Choosing a role's current selection again yields
                              // none either, so the role keeps its place in the list.
                              return changes(!selection_equals(current_role_selection(state, e.role), e.selection));
                          },
                      },
                      proposed.as_variant());
}

std::optional<DeploymentSettings> SettingsAggregate::apply(std::optional<DeploymentSettings> state,
                                                           const SettingsEvent& event) {
    // The first event of a stream has no state before it and is applied to default settings.
    return apply_settings_event(std::move(state).value_or(DeploymentSettings{}), event);
}

zoret::NewEvent<SettingsEvent> wrap_settings_event(ids::Uuid id, std::optional<ids::Uuid> correlation_id,
                                                   std::optional<ids::Uuid> causation_id, SettingsEvent event) {
    return wrap_event(settings_aggregate_type, id, correlation_id, causation_id, std::move(event));
}

}  // namespace domain::settings
