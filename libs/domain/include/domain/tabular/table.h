// The comparison-table aggregate: the state folded from a table stream and the pure decision
// of one command into at most one event. The command actor loads the stream, decides,
// appends and projects; nothing here reads a clock, storage or randomness, so the new
// column's id and every time come inside the command. Pure; safe from any thread.
//
//   auto loaded = zoret::sql::execute_aggregate<TableAggregate>(store, table_stream_id(id));
//   auto events = handle_table_command(loaded->state, table_command::StartCell{row, column});
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "datetime/instant.h"
#include "domain/common/records.h"
#include "domain/common/value_sets.h"
#include "domain/tabular/records.h"
#include "domain/tabular/table_events.h"
#include "ids/uuid.h"
#include "zoret/traits/aggregate.h"

namespace domain::tabular {

// Inclusive, in code points of the whole untrimmed text.
inline constexpr std::size_t table_name_limit = 200;
inline constexpr std::size_t column_name_limit = 200;
inline constexpr std::size_t column_prompt_limit = 20000;

enum class TableError {
    EmptyName,
    NameTooLong,
    EmptyColumnName,
    ColumnNameTooLong,
    EmptyColumnPrompt,
    ColumnPromptTooLong,
    NotFound,
    ColumnNotFound,
};

[[nodiscard]] std::string_view message(TableError error);
[[nodiscard]] std::string_view debug_name(TableError error);

namespace table_command {

// Decided on any stream, also one that already holds a table.
struct Create {
    ids::Uuid matter_id;
    std::string name;
};

struct AddColumn {
    ids::Uuid column_id;  // drawn by the caller for the new column
    std::string name;
    std::string prompt;
    ColumnFormat format = ColumnFormat::Text;
};

struct RemoveColumn {
    ids::Uuid column_id;
};

// Sent for every table of a deleted matter; a missing or deleted table is left as it is.
struct Delete {
    datetime::Instant deleted_at;
};

// The three cell commands ignore the cell's current state and never check the row document.
struct StartCell {
    ids::Uuid row_document_id;
    ids::Uuid column_id;
};

struct CompleteCell {
    ids::Uuid row_document_id;
    ids::Uuid column_id;
    std::string value;
    std::optional<CitationRef> citation;
};

struct FailCell {
    ids::Uuid row_document_id;
    ids::Uuid column_id;
    std::string error;
};

}  // namespace table_command

using TableCommand =
    std::variant<table_command::Create, table_command::AddColumn, table_command::RemoveColumn, table_command::Delete,
                 table_command::StartCell, table_command::CompleteCell, table_command::FailCell>;

// (row document id, column id).
using CellKey = std::pair<ids::Uuid, ids::Uuid>;

// A stream without events folds to no state, which decides like `TableState{}`. A deleted
// table keeps its name and matter.
struct TableState {
    std::string name;
    std::optional<ids::Uuid> matter_id;
    std::vector<TabularColumn> columns;  // in the order added
    std::map<CellKey, TabularCell> cells;
    bool exists = false;
    friend bool operator==(const TableState&, const TableState&) = default;
};

// At most one event; `Delete` is the only command that may succeed with none.
[[nodiscard]] std::expected<std::vector<TableEvent>, TableError> handle_table_command(
    const std::optional<TableState>& state, const TableCommand& command);

// A cell run's progress event as the cell command that records it through the decision, so
// a progress report is refused like any command on a missing or deleted table or column.
// Any other event is no progress report: none.
[[nodiscard]] std::optional<TableCommand> cell_progress_command(const TableEvent& event);

struct TableAggregate {
    using State = TableState;
    using Event = TableEvent;
    // Never fails and always yields a state once an event was applied.
    static std::optional<State> apply(std::optional<State> state, const Event& event);
};

static_assert(zoret::Aggregate<TableAggregate>);

}  // namespace domain::tabular
