// A command body's ask of the command actor, with its outcome as the command's text (see
// actors/command/ask.h), and a change's outcome as its answer. Blocks the calling task until the
// actor replies.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "actors/command/ask.h"
#include "actors/command/messages.h"
#include "commands/context.h"
#include "lib/app_state.h"
#include "result/try.h"

namespace qlmr::commands {

// The actor itself for work that runs apart from the state it was started from (an extraction
// waiting in its queue).
using actors::command::ask_command_actor;

template <class T, class Build>
[[nodiscard]] std::expected<T, std::string> ask_command_actor(const AppState& state, Build&& build) {
    return ask_command_actor<T>(state.command_actor, std::forward<Build>(build));
}

// A change's outcome as its answer: null once the actor has made it, else the text.
[[nodiscard]] inline Answer change_answer(std::expected<void, std::string> outcome) {
    QLMR_TRY_VOID(std::move(outcome));
    return null_answer();
}

template <class Build>
[[nodiscard]] Answer ask_for_change(const AppState& state, Build&& build) {
    return change_answer(ask_command_actor<void>(state, std::forward<Build>(build)));
}

}  // namespace qlmr::commands
