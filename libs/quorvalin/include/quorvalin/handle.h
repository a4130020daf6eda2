// Spawning an actor and its run loop. An actor is a state value with
// `void handle_message(Message)`; the loop hands it the messages of its bounded mailbox one at
// a time, in arrival order, on a thread of the actor's own, so the state needs no lock.
//
// Each actor gets its own detached thread rather than a slot on the shared executor: tasks on
// the executor block while they ask, and an actor queued behind them could never answer.
//
// Callable from any thread. The loop looks at the kill and stop tokens only between messages;
// a handler in progress is never interrupted.
#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "quorvalin/actor_ref.h"
#include "runtime/cancellation.h"
#include "runtime/channel.h"
#include "runtime/signal_stack.h"

namespace quorvalin {

// The mailbox size of every actor in the system: callers are slowed down, not queued without
// limit.
inline constexpr std::size_t mailbox_capacity = 32;

template <class A>
concept Actor = std::move_constructible<A> && std::move_constructible<typename A::Message> &&
    requires(A& actor, typename A::Message message) {
    actor.handle_message(std::move(message));
};

// Counts a message taken at `now`: `handled` + 1, `last_activity_ms` the whole milliseconds
// since the start (at least 1, so that 0 keeps meaning "none yet"), `busy` set.
void record_actor_activity(ActorActivity& activity, std::chrono::steady_clock::time_point now);

namespace detail {

template <Actor A>
void actor_task_loop(A& state, runtime::Receiver<typename A::Message>& mailbox, const runtime::CancellationToken& kill,
                     const runtime::CancellationToken& stop, ActorActivity& activity) {
    // Until stop is seen, either token must wake the wait for a message.
    std::stop_source kill_or_stop;
    const std::stop_callback on_kill(kill.stop_token(), [&] { kill_or_stop.request_stop(); });
    const std::stop_callback on_stop(stop.stop_token(), [&] { kill_or_stop.request_stop(); });
    bool stop_seen = false;
    for (;;) {
        // Kill before stop before the next message, whichever of them came first.
        if (kill.is_cancelled()) {
            mailbox.close();  // later asks fail as dead instead of queueing to be dropped
            return;
        }
        if (!stop_seen && stop.is_cancelled()) {
            mailbox.close();
            stop_seen = true;
            continue;
        }
        const std::stop_token wake = stop_seen ? kill.stop_token() : kill_or_stop.get_token();
        std::optional<typename A::Message> message = mailbox.receive(wake);
        if (!message) {
            if (wake.stop_requested()) continue;
            // The mailbox ended: closed and drained, or every handle gone.
            kill.cancel();
            return;
        }
        record_actor_activity(activity, std::chrono::steady_clock::now());
        try {
            state.handle_message(std::move(*message));
        } catch (...) {
            // A handler fault ends the actor; the message in hand and the queued ones are
            // dropped with their reply senders, so their askers are answered with an error.
            activity.busy = false;
            mailbox.close();
            kill.cancel();
            return;
        }
        activity.busy = false;
    }
}

}  // namespace detail

// Starts the actor on a detached thread of its own with a mailbox of `capacity` messages and
// returns its handle. The actor ends when killed, when stopped and drained, or when every
// handle is gone and the mailbox drained; its state is then destroyed on its thread.
template <Actor A>
[[nodiscard]] ActorRef<typename A::Message> spawn_actor(A state, std::size_t capacity) {
    using Message = typename A::Message;
    auto [sender, receiver] = runtime::make_channel<Message>(capacity);
    auto activity = std::make_shared<ActorActivity>(std::chrono::steady_clock::now());
    const runtime::CancellationToken kill;
    const runtime::CancellationToken stop;
    std::thread([state = std::move(state), mailbox = std::move(receiver), kill, stop, activity]() mutable {
        runtime::ensure_signal_stack();
        detail::actor_task_loop(state, mailbox, kill, stop, *activity);
    }).detach();
    return ActorRef<Message>(std::move(sender), std::move(activity), kill, stop);
}

}  // namespace quorvalin
