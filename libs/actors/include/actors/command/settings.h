// The settings change and the orphan sweep of the command actor.
//
// `apply_settings` folds the stream "settings-deployment", lets the settings decision keep or
// drop the proposed event, appends it and then tells the settings actor, so the actor never
// holds a change the log does not. `sweep_orphans`, run once per launch, removes the
// read-model rows of matters whose deletion predates the delete cascade by appending the
// removals the cascade would have made.
//
// Callers: the command actor only, one change at a time (the context is not shared). Failures
// after a successful append are written to `log` as one ERROR line each with the target
// "actors::command"; they never fail the change.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "actors/command/error.h"
#include "actors/command/context.h"
#include "domain/settings/actor.h"
#include "domain/settings/settings.h"

namespace actors::command {

// Success also when the event changes nothing (then nothing is appended and the actor is not
// told) and when the actor cannot be told (the event is durable; the next launch folds it).
[[nodiscard]] std::expected<void, CommandError> apply_settings(CommandContext& context,
                                                               domain::settings::SettingsActor& settings_actor,
                                                               const domain::settings::SettingsEvent& event,
                                                               const std::function<void(std::string_view)>& log);

// The number of removals that appended an event; a row whose removal the log already holds
// (a draft or table already deleted) is not counted. Rows of matters the log never deleted
// are left alone. Stops at the first failure; what was removed before it stays removed.
[[nodiscard]] std::expected<std::uint64_t, CommandError> sweep_orphans(
    CommandContext& context, const std::function<void(std::string_view)>& log);

}  // namespace actors::command
