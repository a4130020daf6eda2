// What every change handler of the command actor works with: the event log it appends to,
// the read model it projects into and reads, and the clock that stamps commands. Handlers
// run one at a time inside the command actor, so the context is never shared between two
// running changes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datetime/instant.h"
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
    // Each table stream as folded by the last cell step recorded on it, with the version after
    // the last event read: a run records several steps per cell, and replaying the whole stream
    // each time would grow with every run the table has had. The log is append-only, so the
    // events from that version on complete the fold.
    struct TableFold {
        std::optional<domain::tabular::TableState> state;
        std::uint32_t next_version = 0;
    };
    std::map<std::string, TableFold> table_folds;
};

}  // namespace actors::command
