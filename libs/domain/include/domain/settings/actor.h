// The settings actor: the one holder of the current deployment settings in memory. Readers
// ask it with `Get` for a copy; the command actor tells it `Applied` after each settings
// event is appended. Messages are handled one at a time, in arrival order, on the actor's
// own thread, so a `Get` sees every `Applied` that arrived before it.
//
//   SettingsActor actor(folded_at_launch);
//   auto settings = actor.get();                       // a copy, or a mailbox failure
//   auto acked = actor.applied(SettingsEvent(CorpusModeChanged{CorpusMode::BringYourOwn}));
//
// `SettingsActor` is thread-safe; `settings_actor_handle` works on the state it is given and
// is called by the actor's thread only. The mailbox is a bounded runtime channel.
#pragma once

#include <cstddef>
#include <expected>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include "domain/settings/deployment.h"
#include "domain/settings/settings.h"
#include "runtime/channel.h"

namespace domain::settings {

// Each message carries a one-shot reply channel.
struct SettingsMessage {
    struct Get {
        std::promise<DeploymentSettings> reply;  // a copy of the current state
    };
    struct Applied {
        SettingsEvent event;
        std::promise<void> reply;  // acknowledged once the event is applied
    };

    std::variant<Get, Applied> value;
};

// Never fails and never waits; a reply nobody waits for any more is dropped.
void settings_actor_handle(DeploymentSettings& state, SettingsMessage message);

// Why an ask got no answer.
enum class SettingsActorError { MailboxClosed, ReplyDropped };

[[nodiscard]] std::string_view message(SettingsActorError error);
[[nodiscard]] std::string_view debug_name(SettingsActorError error);

class SettingsActor {
public:
    static constexpr std::size_t default_mailbox_capacity = 64;

    explicit SettingsActor(DeploymentSettings initial, std::size_t mailbox_capacity = default_mailbox_capacity);
    ~SettingsActor();  // stops
    SettingsActor(const SettingsActor&) = delete;
    SettingsActor& operator=(const SettingsActor&) = delete;

    // Waits while the mailbox is full. Fails with MailboxClosed once stopping.
    [[nodiscard]] std::expected<void, SettingsActorError> send(SettingsMessage message);

    // Send, then wait for the reply.
    [[nodiscard]] std::expected<DeploymentSettings, SettingsActorError> get();
    [[nodiscard]] std::expected<void, SettingsActorError> applied(SettingsEvent event);

    // Refuses new messages, handles every message already accepted, then ends the thread.
    // Safe to call more than once and from any thread but the actor's own.
    void stop();

private:
    using Mailbox = std::pair<runtime::Sender<SettingsMessage>, runtime::Receiver<SettingsMessage>>;
    SettingsActor(DeploymentSettings initial, Mailbox mailbox);

    runtime::Sender<SettingsMessage> sender_;
    runtime::Receiver<SettingsMessage> mailbox_;
    std::once_flag joined_;
    std::jthread worker_;  // last: it starts running once everything above exists
};

}  // namespace domain::settings
