/*
 * Holds the rules of a table of extracted cells: commands are checked against the current state
 * and answered with events, and the aggregate folds events back into state. handle_table_command
 * changes nothing itself; it returns a TableError, one event, or no event when deleting a table
 * that is not there. TableAggregate::apply does not repeat the command checks, except that it
 * ignores cell progress while the table does not exist. cell_progress_command leads from a cell
 * event back to the command that yields it.
 */
#include "domain/tabular/table.h"

#include <algorithm>

#include "domain/text.h"
#include "result/overloaded.h"

namespace domain::tabular {
namespace {

using Decision = std::expected<std::vector<TableEvent>, TableError>;

// The first failing check decides: emptiness before length.
std::optional<TableError> check_text(std::string_view text, std::size_t limit, TableError empty, TableError too_long) {
    // Text of white space alone counts as empty. The limit is inclusive and counts code points,
    // not bytes: with a limit of 200, 200 two-byte letters pass although they fill 400 bytes, and
    // 201 are refused.
    if (is_blank(text)) return empty;
    if (code_point_count(text) > limit) return too_long;
    return std::nullopt;
}

// Removed columns leave the list, so a cell report that arrives after its column was removed fails
// this test.
bool has_column(const TableState& state, const ids::Uuid& column_id) {
    return std::ranges::any_of(state.columns, [&](const TabularColumn& c) { return c.id == column_id; });
}

// Existence first, so a command on a missing or deleted table names the table, not
// the column.
std::optional<TableError> check_live_column(const TableState& state, const ids::Uuid& column_id) {
    if (!state.exists) return TableError::NotFound;
    if (!has_column(state, column_id)) return TableError::ColumnNotFound;
    return std::nullopt;
}

Decision one(TableEvent event) { return std::vector<TableEvent>{std::move(event)}; }

}  // namespace

// The limits are written into the texts as numbers, while the checks use named constants, so both
// have to change together. The switch has no default, which lets a compiler warn about an
// enumerator without a case; the last return serves only values outside the enumeration.
std::string_view message(TableError error) {
    switch (error) {
        case TableError::EmptyName: return "a table name must not be empty";
        case TableError::NameTooLong: return "a table name must be at most 200 characters";
        case TableError::EmptyColumnName: return "a column name must not be empty";
        case TableError::ColumnNameTooLong: return "a column name must be at most 200 characters";
        case TableError::EmptyColumnPrompt: return "a column prompt must not be empty";
        case TableError::ColumnPromptTooLong: return "a column prompt must be at most 20000 characters";
        case TableError::NotFound: return "this table does not exist";
        case TableError::ColumnNotFound: return "this column does not exist on the table";
    }
    return "unknown table error";
}

std::string_view debug_name(TableError error) {
    switch (error) {
        case TableError::EmptyName: return "EmptyName";
        case TableError::NameTooLong: return "NameTooLong";
        case TableError::EmptyColumnName: return "EmptyColumnName";
        case TableError::ColumnNameTooLong: return "ColumnNameTooLong";
        case TableError::EmptyColumnPrompt: return "EmptyColumnPrompt";
        case TableError::ColumnPromptTooLong: return "ColumnPromptTooLong";
        case TableError::NotFound: return "NotFound";
        case TableError::ColumnNotFound: return "ColumnNotFound";
    }
    return "Unknown";
}

// Decides on the state as loaded and leaves applying the returned events to TableAggregate::apply.
// An error carries no events, so a refused command leaves nothing to record.
Decision handle_table_command(const std::optional<TableState>& loaded, const TableCommand& command) {
    // Stands in for a table without history, so the handlers below need no null test. Being
    // static, it outlives the reference bound to it, and a loaded state is used without a copy.
    static const TableState absent{};
    const TableState& state = loaded ? *loaded : absent;
    return std::visit(
        result::Overloaded{
            [&](const table_command::Create& c) -> Decision {
                // Create consults only the name, not the state.
                if (auto e = check_text(c.name, table_name_limit, TableError::EmptyName, TableError::NameTooLong)) {
                    return std::unexpected(*e);
                }
                return one(Created{c.matter_id, c.name});
            },
            [&](const table_command::AddColumn& c) -> Decision {
                // Table, then name, then prompt: the first failing check is the one reported. A
                // blank name together with an overlong prompt gives EmptyColumnName.
                if (!state.exists) return std::unexpected(TableError::NotFound);
                if (auto e = check_text(c.name, column_name_limit, TableError::EmptyColumnName,
                                        TableError::ColumnNameTooLong)) {
                    return std::unexpected(*e);
                }
                if (auto e = check_text(c.prompt, column_prompt_limit, TableError::EmptyColumnPrompt,
                                        TableError::ColumnPromptTooLong)) {
                    return std::unexpected(*e);
                }
                return one(ColumnAdded{TabularColumn{c.column_id, c.name, c.prompt, c.format}});
            },
            [&](const table_command::RemoveColumn& c) -> Decision {
                // Removing the same column twice gives ColumnNotFound the second time, whereas
                // deleting a table twice succeeds with no events.
                if (auto e = check_live_column(state, c.column_id)) return std::unexpected(*e);
                return one(ColumnRemoved{c.column_id});
            },
            [&](const table_command::Delete& c) -> Decision {
                // Idempotent: a matter deletion may reach a table twice.
                if (!state.exists) return std::vector<TableEvent>{};
                return one(Deleted{c.deleted_at});
            },
            [&](const table_command::StartCell& c) -> Decision {
                // Only the table and the column are checked. The row's document id goes into the
                // event as given, here and in the two commands below.
                if (auto e = check_live_column(state, c.column_id)) return std::unexpected(*e);
                return one(CellStarted{c.row_document_id, c.column_id});
            },
            [&](const table_command::CompleteCell& c) -> Decision {
                if (auto e = check_live_column(state, c.column_id)) return std::unexpected(*e);
                return one(CellExtracted{c.row_document_id, c.column_id, c.value, c.citation});
            },
            [&](const table_command::FailCell& c) -> Decision {
                if (auto e = check_live_column(state, c.column_id)) return std::unexpected(*e);
                return one(CellFailed{c.row_document_id, c.column_id, c.error});
            },
        },
        command);
}

// Turns a cell event into the command that would produce it, so that reported progress can go
// through handle_table_command and be refused if the table or column has gone meanwhile. Events
// that are not about a cell give nullopt.
std::optional<TableCommand> cell_progress_command(const TableEvent& event) {
    return std::visit(result::Overloaded{
                          [](const CellStarted& e) -> std::optional<TableCommand> {
                              return table_command::StartCell{e.row_document_id, e.column_id};
                          },
                          [](const CellExtracted& e) -> std::optional<TableCommand> {
                              return table_command::CompleteCell{e.row_document_id, e.column_id, e.value, e.citation};
                          },
                          [](const CellFailed& e) -> std::optional<TableCommand> {
                              return table_command::FailCell{e.row_document_id, e.column_id, e.error};
                          },
                          [](const auto&) -> std::optional<TableCommand> { return std::nullopt; },
                      },
                      event.as_variant());
}

std::optional<TableState> TableAggregate::apply(std::optional<State> loaded, const Event& event) {
    TableState state = loaded ? std::move(*loaded) : TableState{};
    // Cell progress counts only on a live table: a stray report before the creation or after
    // the deletion must not surface as a cell of a table created later.
    const auto set_cell = [&](const ids::Uuid& row, const ids::Uuid& column, RunState run,
                              std::optional<std::string> value, std::optional<CitationRef> citation,
                              std::optional<std::string> error) {
        if (!state.exists) return;
        // Replaces the whole cell, so a new answer also drops the error of an earlier run and the
        // old citation, even when the new answer has none.
        state.cells.insert_or_assign(CellKey{row, column}, TabularCell{row, column, run, std::move(value),
                                                                       std::move(citation), std::move(error)});
    };
    // A run that starts or fails keeps the cell's last answer and its citation: only a new
    // answer replaces them.
    const auto set_run_state = [&](const ids::Uuid& row, const ids::Uuid& column, RunState run,
                                   std::optional<std::string> error) {
        if (!state.exists) return;
        // try_emplace leaves an existing cell alone and returns it, which is what keeps the old
        // answer. A cell that is Done with "42" becomes Generating with "42" on a start and Error
        // with "42" on a failure; a later answer "43" makes it Done with "43" and no error.
        TabularCell& cell = state.cells
                                .try_emplace(CellKey{row, column},
                                             TabularCell{row, column, run, std::nullopt, std::nullopt, std::nullopt})
                                .first->second;
        cell.state = run;
        // A start passes nullopt, so the error of the run before it disappears as soon as the new
        // run begins.
        cell.error = std::move(error);
    };
    std::visit(
        result::Overloaded{
            [&](const Created& e) {
                state.name = e.name;
                state.matter_id = e.matter_id;
                state.exists = true;
            },
            [&](const ColumnAdded& e) { state.columns.push_back(e.column); },
            [&](const ColumnRemoved& e) {
                std::erase_if(state.columns, [&](const TabularColumn& c) { return c.id == e.column_id; });
                // The second half of the key is the column id. Without this step the answers of
                // the removed column would stay in the state with no column to belong to.
                std::erase_if(state.cells, [&](const auto& entry) { return entry.first.second == e.column_id; });
            },
            [&](const CellStarted& e) {
                set_run_state(e.row_document_id, e.column_id, RunState::Generating, std::nullopt);
            },
            [&](const CellExtracted& e) {
                set_cell(e.row_document_id, e.column_id, RunState::Done, e.value, e.citation, std::nullopt);
            },
            [&](const CellFailed& e) { set_run_state(e.row_document_id, e.column_id, RunState::Error, e.error); },
            [&](const Deleted&) {
                // The name and matter id stay behind. With exists false, later cell events are
                // ignored and commands other than Create and Delete are refused with NotFound.
                state.columns.clear();
                state.cells.clear();
                state.exists = false;
            },
        },
        event.as_variant());
    return state;
}

}  // namespace domain::tabular
