// A command actor put between a run and the real one: it answers the messages the test tells
// it to refuse with the refusal (its kind and text), as an actor whose append failed would, and
// passes every other one on to the real actor, answering with its reply.
//
//   const AppState through = interposed(state(), [](const CommandMessage& m) { return refusal_for(m); });
//   run_table_with(through, …);
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "actors/command/error.h"
#include "actors/command/messages.h"
#include "lib/app_state.h"
#include "quorvalin/actor_ref.h"
#include "quorvalin/handle.h"

namespace qlmr::testing {

struct Interposer {
    using Message = actors::command::CommandMessage;
    using Refuse = std::function<std::optional<actors::CommandError>(const Message&)>;

    const quorvalin::ActorRef<Message>* real;
    Refuse refuse;

    template <class T>
    struct ValueOf;
    template <class T>
    struct ValueOf<actors::command::Reply<T>> {
        using type = T;
    };

    void handle_message(Message m) {
        const std::optional<actors::CommandError> refusal = refuse(m);
        std::visit(
            [&](auto& held) {
                using T = typename ValueOf<std::decay_t<decltype(held.reply)>>::type;
                auto original = std::move(held.reply);
                if (refusal) return original.send(std::unexpected(*refusal));
                auto answered = quorvalin::ask<std::expected<T, actors::CommandError>>(
                    *real, [&](actors::command::Reply<T> reply) -> Message {
                        held.reply = std::move(reply);
                        return std::move(held);
                    });
                if (!answered) return original.send(std::unexpected(std::string(quorvalin::message(answered.error()))));
                original.send(std::move(*answered));
            },
            m);
    }
};

// `state` with its command actor behind an interposer; use it while `state` lives.
[[nodiscard]] inline AppState interposed(const AppState& state, Interposer::Refuse refuse) {
    AppState copy = state;
    copy.command_actor =
        quorvalin::spawn_actor(Interposer{&state.command_actor, std::move(refuse)}, quorvalin::mailbox_capacity);
    return copy;
}

}  // namespace qlmr::testing
