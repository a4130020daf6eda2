/*
 * Runs a read model rebuild for each message handed to the actor and sends the outcome back
 * through the reply the message carries. Spawning moves the store, the read pool and the
 * skipped-event log into the actor, and the handler takes them from there for a rebuild.
 */
#include "actors/projection.h"

#include <utility>

#include "infra/projection/rebuild.h"
#include "quorvalin/handle.h"

namespace actors::projection {

void ProjectionActor::handle_message(ProjectionMessage message) { projection_actor_handle(*this, std::move(message)); }

void projection_actor_handle(ProjectionActor& actor, ProjectionMessage message) {
    std::visit(
        [&](Rebuild& rebuild) {
            // The rebuild runs before the reply is looked at, so a message without one still
            // rebuilds.
            RebuildReply result =
                infra::projection::rebuild_and_reply(actor.store(), actor.read_pool(), actor.skipped());
            // A sender whose receiver has gone drops the value itself.
            if (rebuild.reply) rebuild.reply->send(std::move(result));
        },
        message);
}

quorvalin::ActorRef<ProjectionMessage> spawn_projection_actor(std::shared_ptr<zoret::sql::SqlEventStore> store,
                                                              std::shared_ptr<sqldb::Pool> read_pool,
                                                              infra::projection::SkippedEventLog skipped) {
    return quorvalin::spawn_actor(ProjectionActor(std::move(store), std::move(read_pool), std::move(skipped)),
                                  quorvalin::mailbox_capacity);
}

}  // namespace actors::projection
