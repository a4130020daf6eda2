// The aggregate loads of the command actor: each reads one aggregate's whole stream, folds it
// with the domain's apply rule and gives the state with the expected version of the next
// append. Never writes; nothing is cached between calls. Safe from any thread, though only
// the command actor calls them. Also the record the actor writes for a failure after an
// append, shared by the change handlers.
#pragma once

#include <expected>
#include <functional>
#include <string_view>

#include "domain/documents/document.h"
#include "domain/drafting/draft.h"
#include "domain/matters/matter.h"
#include "domain/tabular/table.h"
#include "domain/workflows/workflow.h"
#include "zoret-sql/event_store.h"
#include "zoret/error.h"
#include "zoret/traits/aggregate.h"

namespace actors::command {

// Receives one finished log line; may be empty (the line is dropped).
using LogLine = std::function<void(std::string_view)>;

// `ERROR actors::command message="…" <id_field>=<id> error="…"`; the id part is left out when
// `id_field` is empty. The event is already durable, so this never fails the change.
void log_after_append(const LogLine& log, std::string_view message, std::string_view id_field, std::string_view id,
                      std::string_view error);

template <class State>
using Loaded = std::expected<zoret::LoadedAggregate<State>, zoret::Error>;

[[nodiscard]] Loaded<domain::matters::MatterState> execute_matter_aggregate(const zoret::sql::SqlEventStore& store,
                                                                            std::string_view stream_id);
[[nodiscard]] Loaded<domain::documents::DocumentState> execute_document_aggregate(
    const zoret::sql::SqlEventStore& store, std::string_view stream_id);
[[nodiscard]] Loaded<domain::workflows::WorkflowAggregate::State> execute_workflow_aggregate(
    const zoret::sql::SqlEventStore& store, std::string_view stream_id);
[[nodiscard]] Loaded<domain::tabular::TableAggregate::State> execute_table_aggregate(
    const zoret::sql::SqlEventStore& store, std::string_view stream_id);
[[nodiscard]] Loaded<domain::drafting::DraftAggregate::State> execute_draft_aggregate(
    const zoret::sql::SqlEventStore& store, std::string_view stream_id);

}  // namespace actors::command
