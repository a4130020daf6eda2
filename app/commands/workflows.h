// The workflow commands, the `Workflow` record's JSON form, and the two commands that carry
// columns between workflows and comparison tables. Changes are messages to the command actor,
// whose workflow and table rules decide; the queries read the read model's `workflows` table.
// Called by the dispatcher from any task thread; nothing is kept between calls.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.h"
#include "domain/common/records.h"
#include "ids/uuid.h"
#include "infra/repository/rows.h"
#include "jsonio/writer.h"
#include "sqldb/pool.h"

namespace qlmr::commands {

using Workflow = infra::repository::Workflow;

inline constexpr std::string_view workflow_not_found_message = "workflow not found";
inline constexpr std::string_view empty_workflow_message = "this workflow has no columns to start a table from";

// The workflow's row: "workflow not found", a row decoder's text or the database's text.
[[nodiscard]] std::expected<Workflow, std::string> load_workflow(sqldb::Pool& pool, const ids::Uuid& workflow_id);

// {"id","name","body","columns","origin","createdAt","updatedAt"}, every key always written.
void serialize_workflow(jsonio::Writer& w, const Workflow& workflow);

[[nodiscard]] Answer create_workflow(const AppState& state, std::string name, std::string body);
[[nodiscard]] Answer rename_workflow(const AppState& state, const ids::Uuid& workflow_id, std::string name);
[[nodiscard]] Answer edit_workflow_body(const AppState& state, const ids::Uuid& workflow_id, std::string body);
// The list replaces the workflow's columns whole, ids as given.
[[nodiscard]] Answer set_workflow_columns(const AppState& state, const ids::Uuid& workflow_id,
                                          std::vector<domain::TabularColumn> columns);
[[nodiscard]] Answer delete_workflow(const AppState& state, const ids::Uuid& workflow_id);
// Most recently updated first.
[[nodiscard]] Answer list_workflows(const AppState& state);
[[nodiscard]] Answer get_workflow(const AppState& state, const ids::Uuid& workflow_id);

// A new table named like the workflow with a copy of its columns (new ids); answers the
// table's id. An add-column refused part-way leaves the table with the columns added so far.
[[nodiscard]] Answer start_table_from_workflow(const AppState& state, const ids::Uuid& matter_id,
                                               const ids::Uuid& workflow_id);
// A new workflow with the table's columns under new ids. The columns are checked against the
// workflow rules before the workflow is created, so a table the rules refuse leaves nothing.
[[nodiscard]] Answer save_table_as_workflow(const AppState& state, const ids::Uuid& table_id, std::string name,
                                            std::string body);

}  // namespace qlmr::commands
