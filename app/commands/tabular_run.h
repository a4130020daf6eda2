// "run_table": fills a comparison table, one model call per row document answering every
// column at once. The rows are the matter's documents whose text was read from a text layer.
// Every cell is marked started in one append and announced before the first call; at most
// four calls run at once; each row's cells are recorded and announced, in column order, as soon
// as its call ends, so a run cut short keeps every row answered until then. Every cell the run
// marks ends done or failed (unless the table itself is gone): a row whose call ended
// abnormally, a row a stopped run never sent, and a result that could not be saved all end as
// failed cells with a text saying why. A busy provider pauses the whole run (see run_pause.h);
// the lawyer may stop it, which keeps the rows answered so far. Called by the dispatcher on a
// task thread, which it holds until the last cell is recorded.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.h"
#include "commands/context.h"
#include "commands/selection.h"
#include "domain/tabular/records.h"
#include "domain/tabular/reply.h"
#include "ids/uuid.h"
#include "runtime/executor.h"
#include "tavix-llm/client.h"

namespace qlmr::commands {

// The reply of a row is read by the domain's table reply reader.
using domain::tabular::CellOutcome;
using domain::tabular::no_value_returned;
using domain::tabular::parse_table_reply;

// `only_not_answered`: only the rows some of whose cells are not answered (failed, stopped, or
// never run), so that a second run pays only for what the first did not get.
// A row request too large to send unasked to a model whose window is not known fails the run
// with the question, marking nothing, unless `send_anyway`.
[[nodiscard]] Answer run_table(const AppState& state, const app_shell::AppHandle& app, const ids::Uuid& table_id,
                               std::optional<bool> only_not_answered = std::nullopt,
                               std::optional<bool> send_anyway = std::nullopt);

// The client for the role's provider and model, or the error text the command fails with.
using TableClient = ModelClientFor;

// The command with the client made by `client_for` and the row calls run on `pool`.
[[nodiscard]] Answer run_table_with(const AppState& state, runtime::BlockingPool& pool, const ids::Uuid& table_id,
                                    const TableClient& client_for, bool only_not_answered = false,
                                    bool send_anyway = false);

// Whether every column of the row has an answer in the grid.
[[nodiscard]] bool row_answered(const domain::tabular::TabularGrid& grid, const ids::Uuid& row);

}  // namespace qlmr::commands
