// One ask of the command actor with its outcome as the command's text: the ask's own failure
// ("actor is dead — cannot send message", "actor dropped reply sender without responding") or
// the actor's refusal, unchanged. Blocks the calling task until the actor replies.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "actors/command/messages.h"
#include "lib/app_state.h"
#include "quorvalin/actor_ref.h"

namespace qlmr::commands {

// `build(Reply<T>) -> CommandMessage`.
template <class T, class Build>
[[nodiscard]] std::expected<T, std::string> ask_command_actor(const AppState& state, Build&& build) {
    auto replied = quorvalin::ask<std::expected<T, std::string>>(state.command_actor, std::forward<Build>(build));
    if (!replied) return std::unexpected(std::string(quorvalin::message(replied.error())));
    return std::move(*replied);
}

}  // namespace qlmr::commands
