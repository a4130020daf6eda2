// The command actor: the only writer of the event log. It takes one `CommandMessage` at a
// time, in arrival order, on its own thread (quorvalin's run loop), runs the change to the
// end (load, decide, append, project) and answers exactly once. Holds nothing between
// messages but the handles it was spawned with and the folds of the table and draft streams
// it changed last (context.h), which a load completes from the store.
//
// Callers: start-up spawns it once; anyone may ask it through the handle, from any thread.
#pragma once

#include <memory>

#include "actors/command/aggregates.h"
#include "actors/command/context.h"
#include "actors/command/messages.h"
#include "datetime/instant.h"
#include "quorvalin/actor_ref.h"
#include "sqldb/pool.h"
#include "zoret-sql/event_store.h"

namespace actors::command {

struct CommandActorOptions {
    std::shared_ptr<zoret::sql::SqlEventStore> store;
    std::shared_ptr<sqldb::Pool> read_pool;
    const datetime::Clock* clock = &datetime::system_clock();
    // Failures after a successful append, one ERROR line each; called on the actor's thread.
    LogLine log;
};

class CommandActor {
public:
    using Message = CommandMessage;

    explicit CommandActor(CommandActorOptions options);

    // Runs the message's change and sends its one reply; a reply nobody awaits is dropped.
    void handle_message(CommandMessage message);

private:
    CommandContext ctx_;
    LogLine log_;
};

// Spawns the actor with the system's mailbox size.
[[nodiscard]] quorvalin::ActorRef<CommandMessage> spawn_command_actor(CommandActorOptions options);

}  // namespace actors::command
