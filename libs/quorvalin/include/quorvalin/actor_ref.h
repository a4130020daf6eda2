// The handle of an actor and `ask`, the one way to talk to it: send a message that carries a
// one-shot reply sender, then wait for the answer. Any number of threads may hold copies of a
// handle and ask at the same time; every copy reaches the same actor.
//
// `ask` blocks its thread: first, without a time limit, while the mailbox is full, then,
// without a time limit, for the reply. A task that asks holds its executor thread meanwhile,
// which is why actors run on threads of their own (see handle.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <utility>

#include "runtime/cancellation.h"
#include "runtime/channel.h"
#include "runtime/oneshot.h"

namespace quorvalin {

// What an actor has done so far. Written only by the actor's thread; atomic so that a handle
// may read it from any thread.
struct ActorActivity {
    explicit ActorActivity(std::chrono::steady_clock::time_point started) : started_at(started) {}

    const std::chrono::steady_clock::time_point started_at;
    std::atomic<std::uint64_t> handled{0};           // messages taken from the mailbox
    std::atomic<std::uint64_t> last_activity_ms{0};  // ms from start to the last take; 0: none yet
    std::atomic<bool> busy{false};                   // a handler is running
};

// The ask's own failures; the answer's own errors travel inside the reply.
enum class AskError {
    ActorDead,     // the mailbox is closed: the actor ended or was stopped
    ReplyDropped,  // the reply sender was dropped without an answer
};

[[nodiscard]] std::string_view message(AskError error);

template <class M>
class ActorRef;

template <class R, class M, class Build>
[[nodiscard]] std::expected<R, AskError> ask(const ActorRef<M>& actor, Build&& build);

template <class M>
class ActorRef {
public:
    // Made by spawn_actor.
    ActorRef(runtime::Sender<M> mailbox, std::shared_ptr<const ActorActivity> activity, runtime::CancellationToken kill,
             runtime::CancellationToken stop)
        : mailbox_(std::move(mailbox)),
          activity_(std::move(activity)),
          kill_token_(std::move(kill)),
          stop_token_(std::move(stop)) {}

    [[nodiscard]] const ActorActivity& activity() const { return *activity_; }

    // Cancelling makes the actor stop at once, after the handler in progress; the actor also
    // cancels it itself when it ends, so it can be watched for the end.
    [[nodiscard]] const runtime::CancellationToken& kill_token() const { return kill_token_; }
    // Cancelling makes the actor stop after the messages already queued.
    [[nodiscard]] const runtime::CancellationToken& stop_token() const { return stop_token_; }

    // Messages waiting in the mailbox now, not counting the one in hand; stale once returned.
    [[nodiscard]] std::size_t queued() const { return mailbox_.queued(); }

private:
    template <class R, class N, class Build>
    friend std::expected<R, AskError> ask(const ActorRef<N>& actor, Build&& build);

    runtime::Sender<M> mailbox_;
    std::shared_ptr<const ActorActivity> activity_;
    runtime::CancellationToken kill_token_;
    runtime::CancellationToken stop_token_;
};

// Builds the message around the reply sender (`build(runtime::OneshotSender<R>) -> M`), sends
// it and waits for the answer, which is returned unchanged.
template <class R, class M, class Build>
std::expected<R, AskError> ask(const ActorRef<M>& actor, Build&& build) {
    auto [reply, answer] = runtime::make_oneshot<R>();
    if (!actor.mailbox_.send(std::forward<Build>(build)(std::move(reply)))) return std::unexpected(AskError::ActorDead);
    auto received = answer.receive();
    if (!received) return std::unexpected(AskError::ReplyDropped);
    return std::move(*received);
}

}  // namespace quorvalin
