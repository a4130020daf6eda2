/*
 * Serves the comparison-table requests and turns their results into JSON answers. Queries read the
 * repository through the read pool, while changes travel as messages to the command actor and are
 * answered from its reply. The ask functions keep the actor's typed result or error, and the
 * commands built on them turn a failure into text and a success into JSON. Grids come through one
 * loader, which also takes the live runs into account before handing the cells on.
 */
#include "commands/tabular.h"

#include <optional>
#include <utility>

#include "actors/command/messages.h"
#include "commands/ask.h"
#include "commands/found.h"
#include "commands/matters.h"
#include "infra/repository/tabular.h"
#include "infra/repository/views.h"
#include "jsonio/codec.h"
#include "lib/stopped_runs.h"
#include "result/try.h"

namespace qlmr::commands {
namespace {

namespace message = actors::command::message;
using actors::command::CommandMessage;
using actors::command::Reply;

// Writes the key as well as the array, so the caller must have an object open. A table without
// columns still gets the key, with an empty array.
void write_columns(jsonio::Writer& w, const std::vector<domain::TabularColumn>& columns) {
    w.key("columns");
    w.begin_array();
    for (const auto& column : columns) jsonio::Codec<domain::TabularColumn>::write(w, column);
    w.end_array();
}

}  // namespace

std::expected<domain::tabular::TabularGrid, std::string> load_tabular_grid(const AppState& state,
                                                                           const ids::Uuid& table_id) {
    QLMR_TRY(grid, found_or(infra::repository::load_grid(*state.read_pool, table_id), table_not_found_message));
    // Runs on the loaded copy, after the read has succeeded. The grid command and the export both
    // load through here, so both get this treatment of the cells; a direct repository read would
    // skip it.
    show_unrecorded_as_stopped(*state.live_runs, table_id, grid.cells);
    return grid;
}

void serialize_tabular_table(jsonio::Writer& w, const domain::tabular::TabularTable& table) {
    w.begin_object();
    jsonio::write_field(w, "id", table.id);
    jsonio::write_field(w, "matterId", table.matter_id);
    jsonio::write_field(w, "name", table.name);
    write_columns(w, table.columns);
    jsonio::write_field(w, "createdAt", table.created_at);
    jsonio::write_field(w, "updatedAt", table.updated_at);
    w.end_object();
}

void serialize_tabular_grid(jsonio::Writer& w, const domain::tabular::TabularGrid& grid) {
    w.begin_object();
    w.key("table");
    // The table serializer writes a whole object but no key, so the key has to come first here. In
    // a list of tables the same object stands alone as an array element.
    serialize_tabular_table(w, grid.table);
    w.key("rowDocumentIds");
    w.begin_array();
    for (const auto& id : grid.row_document_ids) w.uuid(id);
    w.end_array();
    w.key("cells");
    // Cells form one flat array beside the row ids, not nested under them.
    w.begin_array();
    for (const auto& cell : grid.cells) infra::repository::write_tabular_cell(w, cell);
    w.end_array();
    w.end_object();
}

std::expected<domain::tabular::TabularTable, actors::CommandError> ask_create_table(const AppState& state,
                                                                                    const ids::Uuid& matter_id,
                                                                                    std::string name) {
    // An unknown matter ends the call here, before any message is sent to the actor.
    QLMR_TRY_VOID(require_existing_matter(state, matter_id));
    return ask_command_actor<domain::tabular::TabularTable>(
        state, [&](Reply<domain::tabular::TabularTable> reply) -> CommandMessage {
            // The name is moved out of the enclosing parameter, so this builder can make only one
            // useful message.
            return message::CreateTable{.matter_id = matter_id, .name = std::move(name), .reply = std::move(reply)};
        });
}

std::expected<domain::TabularColumn, actors::CommandError> ask_add_column(const AppState& state,
                                                                          const ids::Uuid& table_id, std::string name,
                                                                          std::string prompt,
                                                                          domain::ColumnFormat format) {
    // Unlike table creation, nothing is looked up first: the table id goes to the actor as given.
    return ask_command_actor<domain::TabularColumn>(state, [&](Reply<domain::TabularColumn> reply) -> CommandMessage {
        return message::AddColumn{.table_id = table_id,
                                  .name = std::move(name),
                                  .prompt = std::move(prompt),
                                  .format = format,
                                  .reply = std::move(reply)};
    });
}

Answer get_grid(const AppState& state, const ids::Uuid& table_id) {
    QLMR_TRY(grid, load_tabular_grid(state, table_id));
    jsonio::Writer writer;
    serialize_tabular_grid(writer, grid);
    return json_answer(writer);
}

Answer create_table(const AppState& state, const ids::Uuid& matter_id, std::string name) {
    // The ask fails with a CommandError but an Answer carries text, hence the conversion before
    // the early return.
    QLMR_TRY(table, as_text(ask_create_table(state, matter_id, std::move(name)), "table"));
    jsonio::Writer writer;
    serialize_tabular_table(writer, table);
    return json_answer(writer);
}

Answer add_column(const AppState& state, const ids::Uuid& table_id, std::string name, std::string prompt,
                  domain::ColumnFormat format) {
    QLMR_TRY(column, as_text(ask_add_column(state, table_id, std::move(name), std::move(prompt), format), "column"));
    jsonio::Writer writer;
    jsonio::Codec<domain::TabularColumn>::write(writer, column);
    return json_answer(writer);
}

Answer remove_column(const AppState& state, const ids::Uuid& table_id, const ids::Uuid& column_id) {
    // A removal has no value to send back, so the reply is void and no JSON is built here.
    return ask_for_change(state, "column's removal", [&](Reply<void> reply) -> CommandMessage {
        return message::RemoveColumn{.table_id = table_id, .column_id = column_id, .reply = std::move(reply)};
    });
}

Answer list_tables(const AppState& state, const ids::Uuid& matter_id) {
    auto tables = infra::repository::list_tables_for_matter(*state.read_pool, matter_id);
    // The repository's error is not text yet, so it is converted before it can become the answer.
    if (!tables) return std::unexpected(infra::repository::message(tables.error()));
    jsonio::Writer writer;
    writer.begin_array();
    for (const auto& table : *tables) serialize_tabular_table(writer, table);
    writer.end_array();
    return json_answer(writer);
}

}  // namespace qlmr::commands
