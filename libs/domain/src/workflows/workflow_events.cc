/*
 * Binds the workflow aggregate type to the shared stream-naming and event-wrapping helpers, so a
 * workflow event's stream id and its envelope come from the same type constant.
 */
#include "domain/workflows/workflow_events.h"

#include <utility>

namespace domain::workflows {

std::string workflow_stream_id(const ids::Uuid& workflow_id) { return stream_id(workflow_aggregate_type, workflow_id); }

zoret::NewEvent<WorkflowEvent> wrap_workflow_event(ids::Uuid id, std::optional<ids::Uuid> correlation_id,
                                                   std::optional<ids::Uuid> causation_id, WorkflowEvent event) {
    return wrap_event(workflow_aggregate_type, id, correlation_id, causation_id, std::move(event));
}

}  // namespace domain::workflows
