// What every change handler of the command actor works with: the event log it appends to,
// the read model it projects into and reads, the clock that stamps commands, and the folds of
// the table and draft streams it changed last. Handlers run one at a time inside the command
// actor, so the context is never shared between two running changes.
#pragma once

#include <memory>
#include <vector>

#include "actors/command/stream_cache.h"
#include "datetime/instant.h"
#include "domain/drafting/draft.h"
#include "domain/tabular/table.h"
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
    // A table or draft run records each step as one change to one stream; these spare every
    // step a read of the whole stream.
    StreamCache<domain::tabular::TableAggregate> tables;
    StreamCache<domain::drafting::DraftAggregate> drafts;
};

}  // namespace actors::command
