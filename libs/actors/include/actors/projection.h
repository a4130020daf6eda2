// The projection actor: the long-lived actor that rebuilds the read model from the event log.
// Start-up spawns it once, asks it for one `Rebuild` at launch and awaits the answer before
// the command actor takes any change, so nothing else writes the read model meanwhile.
//
// Callers: the backend start-up, through quorvalin::ask on the handle. The actor handles one
// message at a time on its own thread; its state is touched by nothing else.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "infra/projection/rebuild.h"
#include "quorvalin/actor_ref.h"
#include "runtime/oneshot.h"
#include "sqldb/pool.h"
#include "zoret-sql/event_store.h"

namespace actors::projection {

// The number of events applied, or the rebuild error's display text.
using RebuildReply = std::expected<std::uint64_t, std::string>;

// Rebuild the whole read model. Without a reply sender the result, error included, is
// discarded.
struct Rebuild {
    std::optional<runtime::OneshotSender<RebuildReply>> reply;
};

using ProjectionMessage = std::variant<Rebuild>;

class ProjectionActor {
public:
    using Message = ProjectionMessage;

    ProjectionActor(std::shared_ptr<zoret::sql::SqlEventStore> store, std::shared_ptr<sqldb::Pool> read_pool,
                    infra::projection::SkippedEventLog skipped = {})
        : store_(std::move(store)), read_pool_(std::move(read_pool)), skipped_(std::move(skipped)) {}

    void handle_message(ProjectionMessage message);

    [[nodiscard]] const zoret::sql::SqlEventStore& store() const { return *store_; }
    [[nodiscard]] sqldb::Pool& read_pool() const { return *read_pool_; }
    [[nodiscard]] const infra::projection::SkippedEventLog& skipped() const { return skipped_; }

private:
    std::shared_ptr<zoret::sql::SqlEventStore> store_;
    std::shared_ptr<sqldb::Pool> read_pool_;
    infra::projection::SkippedEventLog skipped_;  // told of each event the rebuild leaves out
};

// The handler of one message: runs the rebuild, then delivers or discards its result. Logs
// nothing of its own; the events a rebuild leaves out go to the actor's `skipped`.
void projection_actor_handle(ProjectionActor& actor, ProjectionMessage message);

// Spawns the actor with the system's mailbox size.
[[nodiscard]] quorvalin::ActorRef<ProjectionMessage> spawn_projection_actor(
    std::shared_ptr<zoret::sql::SqlEventStore> store, std::shared_ptr<sqldb::Pool> read_pool,
    infra::projection::SkippedEventLog skipped = {});

}  // namespace actors::projection
