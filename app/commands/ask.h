// A command body's ask of the command actor, with the actor's failure as it came (see
// actors/command/ask.h), and a change's outcome as its answer, the failure as its text: the one
// place where a body turns the failure's kind into words, so that a full disk or a data folder
// that cannot be written reads the same from every command. Blocks the calling task until the
// actor replies.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "actors/command/ask.h"
#include "actors/command/messages.h"
#include "commands/context.h"
#include "lib/app_state.h"
#include "lib/storage_fault.h"
#include "result/try.h"

namespace qlmr::commands {

// The actor itself for work that runs apart from the state it was started from (an extraction
// waiting in its queue).
using actors::command::ask_command_actor;

template <class T, class Build>
[[nodiscard]] std::expected<T, actors::CommandError> ask_command_actor(const AppState& state, Build&& build) {
    return ask_command_actor<T>(state.command_actor, std::forward<Build>(build));
}

// The outcome with the failure as its text, for a body whose answer is text: a full disk or a
// data folder that cannot be written as "could not save the {what}: the disk is full", any
// other failure in the actor's words.
template <class T>
[[nodiscard]] std::expected<T, std::string> as_text(std::expected<T, actors::CommandError> outcome,
                                                    std::string_view what) {
    if (!outcome) return std::unexpected(not_saved_text(what, outcome.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*outcome);
    }
}

// The ask with its failure worded as `as_text` words it.
template <class T, class Build>
[[nodiscard]] std::expected<T, std::string> ask_as_text(const AppState& state, std::string_view what, Build&& build) {
    return as_text(ask_command_actor<T>(state, std::forward<Build>(build)), what);
}

// A change's outcome as its answer: null once the actor has made it, else the text, as `as_text`
// words it.
[[nodiscard]] inline Answer change_answer(std::expected<void, actors::CommandError> outcome, std::string_view what) {
    QLMR_TRY_VOID(as_text(std::move(outcome), what));
    return null_answer();
}

template <class Build>
[[nodiscard]] Answer ask_for_change(const AppState& state, std::string_view what, Build&& build) {
    return change_answer(ask_command_actor<void>(state, std::forward<Build>(build)), what);
}

}  // namespace qlmr::commands
