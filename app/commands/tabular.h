// The comparison-table commands: the grid of one table, the creation of a table, adding and
// removing its columns, and the tables of a matter. The changes are one message each to the
// command actor, whose table rules decide; the queries read the read model. The run and the
// export have files of their own and share the grid loader and the table's JSON writer.
// Called by the dispatcher from any task thread; nothing is kept between calls.
#pragma once

#include <expected>
#include <string>

#include "commands/context.h"
#include "domain/common/records.h"
#include "domain/common/value_sets.h"
#include "domain/tabular/records.h"
#include "ids/uuid.h"
#include "jsonio/writer.h"

namespace qlmr::commands {

inline constexpr std::string_view table_not_found_message = "table not found";

// The table with its columns, its rows and every cell: "table not found", or the read
// failure's text (a stored cell that cannot be read back fails the whole load).
[[nodiscard]] std::expected<domain::tabular::TabularGrid, std::string> load_tabular_grid(const AppState& state,
                                                                                         const ids::Uuid& table_id);

// {"id","matterId","name","columns","createdAt","updatedAt"}, every key always written.
void serialize_tabular_table(jsonio::Writer& w, const domain::tabular::TabularTable& table);
// {"table","rowDocumentIds","cells"}, the cells in the order loaded.
void serialize_tabular_grid(jsonio::Writer& w, const domain::tabular::TabularGrid& grid);

// The asks behind the changes, also used when a table is started from a workflow: the
// actor's reply, or its text.
[[nodiscard]] std::expected<domain::tabular::TabularTable, actors::CommandError> ask_create_table(
    const AppState& state, const ids::Uuid& matter_id, std::string name);
[[nodiscard]] std::expected<domain::TabularColumn, actors::CommandError> ask_add_column(const AppState& state,
                                                                                        const ids::Uuid& table_id,
                                                                                        std::string name,
                                                                                        std::string prompt,
                                                                                        domain::ColumnFormat format);

[[nodiscard]] Answer get_grid(const AppState& state, const ids::Uuid& table_id);
// Names and prompts go to the actor exactly as received; the table rules judge them.
[[nodiscard]] Answer create_table(const AppState& state, const ids::Uuid& matter_id, std::string name);
[[nodiscard]] Answer add_column(const AppState& state, const ids::Uuid& table_id, std::string name, std::string prompt,
                                domain::ColumnFormat format);
[[nodiscard]] Answer remove_column(const AppState& state, const ids::Uuid& table_id, const ids::Uuid& column_id);
// Most recently updated first; a matter without tables, or no matter at all, gives [].
[[nodiscard]] Answer list_tables(const AppState& state, const ids::Uuid& matter_id);

}  // namespace qlmr::commands
