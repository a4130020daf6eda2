// A command body's ask of the command actor, with the actor's failure as it came (see
// actors/command/ask.h), and a change's outcome as its answer, the failure as its text. Blocks the calling task until
// the actor replies.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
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
[[nodiscard]] std::expected<T, actors::CommandError> ask_command_actor(const AppState& state, Build&& build) {
    return ask_command_actor<T>(state.command_actor, std::forward<Build>(build));
}

// The outcome with the failure as its text, for a body whose answer is text.
template <class T>
[[nodiscard]] std::expected<T, std::string> as_text(std::expected<T, actors::CommandError> outcome) {
    if (!outcome) return std::unexpected(std::move(outcome.error().message));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*outcome);
    }
}

// A change's outcome as its answer: null once the actor has made it, else the text.
[[nodiscard]] inline Answer change_answer(std::expected<void, actors::CommandError> outcome) {
    QLMR_TRY_VOID_MESSAGE(std::move(outcome));
    return null_answer();
}

template <class Build>
[[nodiscard]] Answer ask_for_change(const AppState& state, Build&& build) {
    return change_answer(ask_command_actor<void>(state, std::forward<Build>(build)));
}

}  // namespace qlmr::commands
