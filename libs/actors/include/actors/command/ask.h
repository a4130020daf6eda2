// One ask of the command actor with its outcome: the actor's failure unchanged, or the ask's own
// ("actor is dead — cannot send message", "actor dropped reply sender without responding"), of
// no particular kind. Blocks the calling thread until the actor replies, so never call it from the actor's
// own thread.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "actors/command/error.h"
#include "actors/command/messages.h"
#include "quorvalin/actor_ref.h"

namespace actors::command {

// `build(Reply<T>) -> CommandMessage`.
template <class T, class Build>
[[nodiscard]] std::expected<T, CommandError> ask_command_actor(const quorvalin::ActorRef<CommandMessage>& command_actor,
                                                               Build&& build) {
    auto replied = quorvalin::ask<std::expected<T, CommandError>>(command_actor, std::forward<Build>(build));
    if (!replied) return std::unexpected(std::string(quorvalin::message(replied.error())));
    return std::move(*replied);
}

}  // namespace actors::command
