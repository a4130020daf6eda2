/*
 * Carries out the workflow commands. Changes are built as messages and sent to the command actor,
 * and the call goes on once the actor's reply is in; reads go straight to the read pool. Every
 * answer that holds a workflow goes through the same serializer, so creating, getting, listing and
 * saving from a table give one JSON form. Starting a table from a workflow and saving a table as a
 * workflow each chain several asks. Those asks are separate messages and nothing here undoes an
 * earlier one, so both commands check their input before the first.
 */
#include "commands/workflows.h"

#include <optional>
#include <utility>

#include "actors/command/messages.h"
#include "commands/ask.h"
#include "commands/found.h"
#include "commands/tabular.h"
#include "domain/workflows/workflow.h"
#include "infra/repository/tabular.h"
#include "infra/repository/workflows.h"
#include "jsonio/codec.h"
#include "result/try.h"

namespace qlmr::commands {
namespace {

namespace message = actors::command::message;
using actors::command::CommandMessage;
using actors::command::Reply;

[[nodiscard]] std::expected<Workflow, actors::CommandError> ask_create_workflow(const AppState& state, std::string name,
                                                                                std::string body) {
    // The builder moves the captured name and body into the message, so it can fill only one
    // message per call. The reply handle travels with them and brings back the created record.
    return ask_command_actor<Workflow>(state, [&](Reply<Workflow> reply) -> CommandMessage {
        return message::CreateWorkflow{.name = std::move(name), .body = std::move(body), .reply = std::move(reply)};
    });
}

// Leaves the actor's error as it is, because the two callers word it differently:
// set_workflow_columns through change_answer, save_table_as_workflow through as_text.
[[nodiscard]] std::expected<void, actors::CommandError> ask_set_columns(const AppState& state,
                                                                        const ids::Uuid& workflow_id,
                                                                        std::vector<domain::TabularColumn> columns) {
    return ask_command_actor<void>(state, [&](Reply<void> reply) -> CommandMessage {
        return message::SetWorkflowColumns{
            .workflow_id = workflow_id, .columns = std::move(columns), .reply = std::move(reply)};
    });
}

[[nodiscard]] Answer workflow_answer(const Workflow& workflow) {
    jsonio::Writer writer;
    serialize_workflow(writer, workflow);
    return json_answer(writer);
}

// What the workflow rules would refuse on the create and on the columns that follow it, in
// that order, judged before anything is created.
[[nodiscard]] std::expected<void, std::string> check_new_workflow(std::string_view name, std::string_view body,
                                                                  const std::vector<domain::TabularColumn>& columns) {
    namespace w = domain::workflows;
    // All three checks run while the braced list is built, left to right, and the loop then
    // returns the first failure. If both the body and the columns break a rule, the body's message
    // is the one given.
    for (auto checked :
         {w::check_workflow_name(name), w::check_workflow_body(body), w::check_workflow_columns(columns)}) {
        if (!checked) return std::unexpected(std::string(w::message(checked.error())));
    }
    return {};
}

}  // namespace

std::expected<Workflow, std::string> load_workflow(sqldb::Pool& pool, const ids::Uuid& workflow_id) {
    return found_or(infra::repository::load_workflow(pool, workflow_id), workflow_not_found_message);
}

void serialize_workflow(jsonio::Writer& w, const Workflow& workflow) {
    w.begin_object();
    jsonio::write_field(w, "id", workflow.id);
    jsonio::write_field(w, "name", workflow.name);
    jsonio::write_field(w, "body", workflow.body);
    w.key("columns");
    w.begin_array();
    // Columns are written in the order the record holds them; a workflow without any gives an
    // empty array.
    for (const auto& column : workflow.columns) jsonio::Codec<domain::TabularColumn>::write(w, column);
    w.end_array();
    jsonio::write_field(w, "origin", workflow.origin);
    jsonio::write_field(w, "createdAt", workflow.created_at);
    jsonio::write_field(w, "updatedAt", workflow.updated_at);
    w.end_object();
}

Answer create_workflow(const AppState& state, std::string name, std::string body) {
    QLMR_TRY(created, as_text(ask_create_workflow(state, std::move(name), std::move(body)), "workflow"));
    return workflow_answer(created);
}

Answer rename_workflow(const AppState& state, const ids::Uuid& workflow_id, std::string name) {
    return ask_for_change(state, "workflow's name", [&](Reply<void> reply) -> CommandMessage {
        return message::RenameWorkflow{.workflow_id = workflow_id, .name = std::move(name), .reply = std::move(reply)};
    });
}

Answer edit_workflow_body(const AppState& state, const ids::Uuid& workflow_id, std::string body) {
    return ask_for_change(state, "workflow's text", [&](Reply<void> reply) -> CommandMessage {
        return message::EditWorkflowBody{
            .workflow_id = workflow_id, .body = std::move(body), .reply = std::move(reply)};
    });
}

Answer set_workflow_columns(const AppState& state, const ids::Uuid& workflow_id,
                            std::vector<domain::TabularColumn> columns) {
    return change_answer(ask_set_columns(state, workflow_id, std::move(columns)), "workflow's columns");
}

Answer delete_workflow(const AppState& state, const ids::Uuid& workflow_id) {
    return ask_for_change(state, "workflow's deletion", [&](Reply<void> reply) -> CommandMessage {
        return message::DeleteWorkflow{.workflow_id = workflow_id, .reply = std::move(reply)};
    });
}

Answer list_workflows(const AppState& state) {
    auto workflows = infra::repository::list_all_workflows(*state.read_pool);
    if (!workflows) return std::unexpected(infra::repository::message(workflows.error()));
    jsonio::Writer writer;
    writer.begin_array();
    for (const auto& workflow : *workflows) serialize_workflow(writer, workflow);
    writer.end_array();
    return json_answer(writer);
}

Answer get_workflow(const AppState& state, const ids::Uuid& workflow_id) {
    QLMR_TRY(workflow, load_workflow(*state.read_pool, workflow_id));
    return workflow_answer(workflow);
}

Answer start_table_from_workflow(const AppState& state, const ids::Uuid& matter_id, const ids::Uuid& workflow_id) {
    QLMR_TRY(workflow, load_workflow(*state.read_pool, workflow_id));
    // Stops before the first ask, so a workflow without columns creates no table.
    if (workflow.columns.empty()) return std::unexpected(std::string(empty_workflow_message));
    QLMR_TRY(table, as_text(ask_create_table(state, matter_id, workflow.name), "table"));
    // The table rules give each column its own id; the workflow's ids stay with the workflow.
    for (auto& column : workflow.columns) {
        // One ask per column, in the workflow's order, each answered before the next is sent, and
        // the first failure ends the command. The name and prompt can be moved out because the
        // loaded workflow is this call's own copy.
        QLMR_TRY_VOID(
            as_text(ask_add_column(state, table.id, std::move(column.name), std::move(column.prompt), column.format),
                    "column"));
    }
    jsonio::Writer writer;
    // The whole answer is the id as a bare JSON value, not an object with a key.
    writer.uuid(table.id);
    return json_answer(writer);
}

Answer save_table_as_workflow(const AppState& state, const ids::Uuid& table_id, std::string name, std::string body) {
    QLMR_TRY(grid, load_tabular_grid(state, table_id));
    std::vector<domain::TabularColumn> columns = std::move(grid.table.columns);
    // The ids are replaced before the check, so the list that is judged, sent and answered is one
    // and the same. Without this the workflow's columns would share their ids with the table's.
    for (auto& column : columns) column.id = ids::Uuid::new_v4();
    // Refused here rather than by the second ask, which would leave an empty workflow behind.
    QLMR_TRY_VOID(check_new_workflow(name, body, columns));
    QLMR_TRY(created, as_text(ask_create_workflow(state, std::move(name), std::move(body)), "workflow"));
    // The columns are passed as a copy, since the answer below still needs them.
    QLMR_TRY_VOID(as_text(ask_set_columns(state, created.id, columns), "workflow's columns"));
    // The created record dates from before its columns were set, so they are filled in here
    // instead of reading the workflow again.
    created.columns = std::move(columns);
    return workflow_answer(created);
}

}  // namespace qlmr::commands
