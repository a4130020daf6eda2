/*
 * Rebuilds aggregates from their event streams for the command code and formats the line logged
 * when a projection fails. Each loader runs the same template for its own aggregate type and
 * returns a state together with the version the next append must expect. Callers hand the state to
 * the domain's decision and the version to the store, so the two have to come from one load.
 * Nothing is kept between calls.
 */
#include "actors/command/aggregates.h"

#include <fmt/format.h>

#include "zoret-sql/aggregate.h"

namespace actors::command {

// Callers use this after the append has succeeded and then still return success, so the failure
// shows up in this line and not in their result.
void log_after_append(const LogLine& log, std::string_view message, std::string_view id_field, std::string_view id,
                      std::string_view error) {
    // A caller may pass no log, and then nothing is written.
    if (!log) return;
    if (id_field.empty()) {
        // Without an id field the key=value pair is left out, so the line has no stray "=".
        log(fmt::format("ERROR actors::command message=\"{}\" error=\"{}\"", message, error));
    } else {
        log(fmt::format("ERROR actors::command message=\"{}\" {}={} error=\"{}\"", message, id_field, id, error));
    }
}

Loaded<domain::matters::MatterState> execute_matter_aggregate(const zoret::sql::SqlEventStore& store,
                                                              std::string_view stream_id) {
    return zoret::sql::execute_aggregate<domain::matters::MatterAggregate>(store, stream_id);
}

Loaded<domain::documents::DocumentState> execute_document_aggregate(const zoret::sql::SqlEventStore& store,
                                                                    std::string_view stream_id) {
    return zoret::sql::execute_aggregate<domain::documents::DocumentAggregate>(store, stream_id);
}

Loaded<domain::workflows::WorkflowAggregate::State> execute_workflow_aggregate(const zoret::sql::SqlEventStore& store,
                                                                               std::string_view stream_id) {
    return zoret::sql::execute_aggregate<domain::workflows::WorkflowAggregate>(store, stream_id);
}

Loaded<domain::tabular::TableAggregate::State> execute_table_aggregate(const zoret::sql::SqlEventStore& store,
                                                                       std::string_view stream_id) {
    return zoret::sql::execute_aggregate<domain::tabular::TableAggregate>(store, stream_id);
}

Loaded<domain::drafting::DraftAggregate::State> execute_draft_aggregate(const zoret::sql::SqlEventStore& store,
                                                                        std::string_view stream_id) {
    return zoret::sql::execute_aggregate<domain::drafting::DraftAggregate>(store, stream_id);
}

}  // namespace actors::command
