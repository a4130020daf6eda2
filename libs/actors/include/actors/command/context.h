// What every change handler of the command actor works with: the event log it appends to,
// the read model it projects into and reads, and the clock that stamps commands. Handlers
// run one at a time inside the command actor, so the context is never shared between two
// running changes.
#pragma once

#include <memory>
#include <vector>

#include "datetime/instant.h"
#include "ids/uuid.h"
#include "sqldb/pool.h"
#include "zoret-sql/event_store.h"

namespace actors::command {

struct CommandContext {
    std::shared_ptr<zoret::sql::SqlEventStore> store;
    std::shared_ptr<sqldb::Pool> read_pool;
    const datetime::Clock* clock = &datetime::system_clock();
    // Matters whose events were appended but whose read-model row could not be written. New
    // matters are numbered from the read model, so it must hold these again first.
    std::vector<ids::Uuid> stale_matters;
};

}  // namespace actors::command
