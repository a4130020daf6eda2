/*
 * Creates, changes and deletes workflows as events on one stream per workflow. Every operation
 * goes through decide_and_append, which folds the stream, lets the domain decide and appends under
 * the loaded version; project then carries the stored events to the read model. Refusals and store
 * errors reach the caller, while projection failures are only logged, since the events are already
 * durable. Creation alone returns a value and so handles the stored events itself; the other
 * operations share dispatch_workflow_command.
 */
#include "actors/command/workflows.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "actors/command/aggregates.h"
#include "domain/workflows/workflow.h"
#include "domain/workflows/workflow_events.h"
#include "infra/projection/projections.h"
#include "result/try.h"

namespace actors::command {
namespace {

namespace w = domain::workflows;
using StoredWorkflowEvent = zoret::StoredEvent<w::WorkflowEvent>;

// Reports the failure without returning it: the command has succeeded once its events are stored,
// and an error could lead the caller to send it again.
void log_projection_failure(const LogLine& log, const ids::Uuid& workflow_id, std::string_view error) {
    log_after_append(log,
                     "post-append projection apply failed; event is durable, read model will recover on next rebuild",
                     "workflow_id", workflow_id.to_string(), error);
}

// Load, decide and append; the caller projects. An empty decision reaches the store as an
// empty batch, which writes nothing.
std::expected<std::vector<StoredWorkflowEvent>, CommandError> decide_and_append(CommandContext& context,
                                                                                const std::string& stream_id,
                                                                                const w::WorkflowCommand& command) {
    // State and expected version come from the same load, so the append below is tied to exactly
    // the state the decision was made on.
    QLMR_TRY(loaded, execute_workflow_aggregate(*context.store, stream_id));
    auto decided = w::handle_workflow_command(loaded.state, command);
    if (!decided) return std::unexpected(refusal(decided.error()));
    std::vector<zoret::NewEvent<w::WorkflowEvent>> batch;
    batch.reserve(decided->size());
    // Each event is moved into its envelope with a new id, so the decision must not be read after
    // this loop.
    for (auto& event : *decided) {
        batch.push_back(w::wrap_workflow_event(ids::Uuid::new_v4(), std::nullopt, std::nullopt, std::move(event)));
    }
    QLMR_TRY(stored, context.store->append_to_stream(stream_id, loaded.expected, std::move(batch)));
    return stored;
}

// Applies each event through the pool in stored order, with its stored time. A failed event is
// logged and does not stop the ones after it.
void project(CommandContext& context, const std::vector<StoredWorkflowEvent>& stored, const ids::Uuid& workflow_id,
             const LogLine& log) {
    for (const auto& event : stored) {
        auto applied =
            infra::projection::apply_workflow_event(*context.read_pool, event.data, workflow_id, event.created_utc);
        if (!applied) log_projection_failure(log, workflow_id, message(applied.error()));
    }
}

std::expected<void, CommandError> dispatch_workflow_command(CommandContext& context, const w::WorkflowCommand& command,
                                                            const ids::Uuid& workflow_id, const LogLine& log) {
    // A refusal or a failed append returns here, so the read model is touched only for events that
    // the log already holds.
    QLMR_TRY(stored, decide_and_append(context, w::workflow_stream_id(workflow_id), command));
    project(context, stored, workflow_id, log);
    return {};
}

}  // namespace

std::expected<infra::repository::Workflow, CommandError> create_workflow(CommandContext& context,
                                                                         const std::string& name,
                                                                         const std::string& body, const LogLine& log) {
    // The stream name is derived from this new id, so the Create command is decided on a stream
    // without events.
    const ids::Uuid workflow_id = ids::Uuid::new_v4();
    QLMR_TRY(stored,
             decide_and_append(context, w::workflow_stream_id(workflow_id), w::workflow_command::Create{name, body}));
    // Projecting before the check for an empty result does no harm, because an empty list projects
    // nothing.
    project(context, stored, workflow_id, log);
    if (stored.empty()) {
        return std::unexpected(fmt::format(
            "workflow {} create appended no event — unreachable, WorkflowCommand::Create always emits exactly one "
            "Created",
            workflow_id.to_string()));
    }
    // The returned workflow takes both its times from the stored event, so they match what the
    // projection was given.
    const datetime::Instant at = stored.front().created_utc;
    // Put together from the arguments, with no columns and a default origin, and not read back.
    // The caller therefore gets a full value even when the projection failed.
    return infra::repository::Workflow{workflow_id, name, body, {}, domain::PlaybookOrigin{}, at, at};
}

// Like the operations below, returns only success or an error; a caller that wants the new state
// has to read it.
std::expected<void, CommandError> rename_workflow(CommandContext& context, const ids::Uuid& workflow_id,
                                                  const std::string& name, const LogLine& log) {
    return dispatch_workflow_command(context, w::workflow_command::Rename{name}, workflow_id, log);
}

std::expected<void, CommandError> edit_workflow_body(CommandContext& context, const ids::Uuid& workflow_id,
                                                     const std::string& body, const LogLine& log) {
    return dispatch_workflow_command(context, w::workflow_command::EditBody{body}, workflow_id, log);
}

// The column list travels in one command, so the domain accepts or refuses it as a whole.
std::expected<void, CommandError> set_workflow_columns(CommandContext& context, const ids::Uuid& workflow_id,
                                                       const std::vector<domain::TabularColumn>& columns,
                                                       const LogLine& log) {
    return dispatch_workflow_command(context, w::workflow_command::SetColumns{columns}, workflow_id, log);
}

// Deletion is decided and appended like any other change, so the workflow's earlier events stay in
// its stream.
std::expected<void, CommandError> delete_workflow(CommandContext& context, const ids::Uuid& workflow_id,
                                                  const LogLine& log) {
    return dispatch_workflow_command(context, w::workflow_command::Delete{}, workflow_id, log);
}

}  // namespace actors::command
