// The comparison-table changes of the command actor: create a table, add and remove a column,
// record one step of a cell run, and the change routine that runs any other table command
// (matter deletion and the orphan sweep delete tables through it).
//
// Callers: the command actor only, one change at a time; each call loads the table's stream
// afresh, appends under the loaded version and projects before it returns. The error is the
// one text the user sees. A read-model failure after an append is written to `log` (or, when
// no log is given, to standard error) as one ERROR line, never returned.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "actors/command/error.h"
#include "actors/command/aggregates.h"
#include "actors/command/context.h"
#include "domain/common/records.h"
#include "domain/common/value_sets.h"
#include "domain/tabular/records.h"
#include "domain/tabular/table.h"
#include "domain/tabular/table_events.h"
#include "ids/uuid.h"

namespace actors::command {

// Loads, decides, appends and projects one table command; no event means nothing is written.
[[nodiscard]] std::expected<void, CommandError> dispatch_table_command(CommandContext& ctx, const ids::Uuid& table_id,
                                                                       const domain::tabular::TableCommand& command,
                                                                       const LogLine& log = {});

// A fresh table with no columns; the name is kept exactly as given.
[[nodiscard]] std::expected<domain::tabular::TabularTable, CommandError> create_table(CommandContext& ctx,
                                                                                      const ids::Uuid& matter_id,
                                                                                      const std::string& name,
                                                                                      const LogLine& log = {});

// The new column with the id it was given.
[[nodiscard]] std::expected<domain::TabularColumn, CommandError> add_column(
    CommandContext& ctx, const ids::Uuid& table_id, const std::string& name, const std::string& prompt,
    domain::ColumnFormat format, const LogLine& log = {});

[[nodiscard]] std::expected<void, CommandError> remove_column(CommandContext& ctx, const ids::Uuid& table_id,
                                                              const ids::Uuid& column_id, const LogLine& log = {});

inline constexpr std::string_view not_cell_progress_message =
    "only a cell's started, extracted or failed step can be recorded as table progress";

// Only a cell's started, extracted or failed event is recorded, and only while the table
// and the column exist: a run that outlives its table (or its matter) writes nothing.
[[nodiscard]] std::expected<void, CommandError> record_cell_progress(CommandContext& ctx, const ids::Uuid& table_id,
                                                                     const domain::tabular::TableEvent& event,
                                                                     const LogLine& log = {});
// Several steps in one append, each decided as if recorded after the ones before it; one refused
// step writes none of them.
[[nodiscard]] std::expected<void, CommandError> record_cell_progress(
    CommandContext& ctx, const ids::Uuid& table_id, std::span<const domain::tabular::TableEvent> events,
    const LogLine& log = {});

}  // namespace actors::command
