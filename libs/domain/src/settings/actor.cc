/*
 * Keeps the deployment settings on one worker thread and serves other threads through messages.
 * get() and applied() each send a promise through the mailbox and block on its future, while the
 * worker takes one message at a time and answers it. stop() closes the mailbox and waits for the
 * worker, and the destructor calls it too.
 */
#include "domain/settings/actor.h"

#include <type_traits>

#include "result/try.h"
#include "runtime/signal_stack.h"

namespace domain::settings {

namespace {

// A promise without a shared state (moved from) refuses the value; like an asker that went
// away, that reply is just lost.
template <class Promise, class... Value>
void deliver(Promise& reply, Value&&... value) {
    try {
        reply.set_value(std::forward<Value>(value)...);
    } catch (const std::future_error&) {
    }
}

template <class T>
std::expected<T, SettingsActorError> await_reply(std::future<T>& answer) {
    try {
        if constexpr (std::is_void_v<T>) {
            answer.get();
            return {};
        } else {
            return answer.get();
        }
    } catch (const std::future_error&) {
        // A promise destroyed without a value makes get() throw future_error; that is how a
        // discarded message reaches its asker, instead of an endless wait.
        return std::unexpected(SettingsActorError::ReplyDropped);
    }
}

}  // namespace

void settings_actor_handle(DeploymentSettings& state, SettingsMessage message) {
    if (auto* get = std::get_if<SettingsMessage::Get>(&message.value)) {
        // The state is passed as an lvalue, so the asker receives a copy and the worker keeps its
        // own.
        deliver(get->reply, state);
        return;
    }
    auto& applied = std::get<SettingsMessage::Applied>(message.value);
    state = apply_settings_event(std::move(state), applied.event);
    // Answered only after the state is replaced, so a get() made once applied() has returned sees
    // the event.
    deliver(applied.reply);
}

std::string_view message(SettingsActorError error) {
    switch (error) {
        case SettingsActorError::MailboxClosed: return "the settings actor is no longer taking messages";
        case SettingsActorError::ReplyDropped: return "the settings actor dropped the reply";
    }
    return "";
}

std::string_view debug_name(SettingsActorError error) {
    switch (error) {
        case SettingsActorError::MailboxClosed: return "MailboxClosed";
        case SettingsActorError::ReplyDropped: return "ReplyDropped";
    }
    return "";
}

SettingsActor::SettingsActor(DeploymentSettings initial, std::size_t mailbox_capacity)
    : SettingsActor(std::move(initial), runtime::make_channel<SettingsMessage>(mailbox_capacity)) {}

// The thread starts during construction and reads mailbox_ at once, so worker_ must be declared
// after mailbox_: members are initialised in declaration order.
SettingsActor::SettingsActor(DeploymentSettings initial, Mailbox mailbox)
    : sender_(std::move(mailbox.first)),
      mailbox_(std::move(mailbox.second)),
      // The thread owns the state: nothing else can reach it, so it needs no lock.
      worker_([this, state = std::move(initial)]() mutable {
          runtime::ensure_signal_stack();
          while (auto next = mailbox_.receive()) settings_actor_handle(state, std::move(*next));
      }) {}

SettingsActor::~SettingsActor() { stop(); }

std::expected<void, SettingsActorError> SettingsActor::send(SettingsMessage message) {
    if (!sender_.send(std::move(message))) return std::unexpected(SettingsActorError::MailboxClosed);
    return {};
}

std::expected<DeploymentSettings, SettingsActorError> SettingsActor::get() {
    std::promise<DeploymentSettings> reply;
    // The future has to be taken before the promise is moved into the message.
    auto answer = reply.get_future();
    QLMR_TRY_VOID(send(SettingsMessage{SettingsMessage::Get{std::move(reply)}}));
    return await_reply(answer);
}

std::expected<void, SettingsActorError> SettingsActor::applied(SettingsEvent event) {
    std::promise<void> reply;
    auto answer = reply.get_future();
    QLMR_TRY_VOID(send(SettingsMessage{SettingsMessage::Applied{std::move(event), std::move(reply)}}));
    return await_reply(answer);
}

void SettingsActor::stop() {
    // Closing comes first: the worker leaves its loop only when receive() yields nothing, so
    // joining an open mailbox could block forever.
    mailbox_.close();
    // Joining a thread twice throws, and stop() may run explicitly and again from the destructor.
    // It must not be called on the worker itself, which cannot join itself.
    std::call_once(joined_, [this] { worker_.join(); });
}

}  // namespace domain::settings
