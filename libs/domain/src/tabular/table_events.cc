/*
 * Builds table stream ids and wraps table events, both with table_aggregate_type, so that an event
 * and its stream name the same kind of aggregate.
 */
#include "domain/tabular/table_events.h"

#include <utility>

namespace domain::tabular {

std::string table_stream_id(const ids::Uuid& table_id) { return stream_id(table_aggregate_type, table_id); }

zoret::NewEvent<TableEvent> wrap_table_event(ids::Uuid id, std::optional<ids::Uuid> correlation_id,
                                             std::optional<ids::Uuid> causation_id, TableEvent event) {
    return wrap_event(table_aggregate_type, id, correlation_id, causation_id, std::move(event));
}

}  // namespace domain::tabular
