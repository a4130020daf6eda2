#include "commands/tabular_run.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "actors/command/messages.h"
#include "app_shell/notification.h"
#include "commands/ask.h"
#include "commands/detached.h"
#include "commands/item_run.h"
#include "commands/matters.h"
#include "commands/model_failure.h"
#include "commands/request_budget.h"
#include "commands/run_pause.h"
#include "commands/run_stop.h"
#include "domain/common/value_sets.h"
#include "domain/tabular/records.h"
#include "domain/tabular/row_prompt.h"
#include "domain/tabular/table.h"
#include "domain/tabular/table_events.h"
#include "fanout/collect.h"
#include "infra/chat/context.h"
#include "infra/chat/document_blocks.h"
#include "infra/repository/documents.h"
#include "infra/repository/tabular.h"
#include "logging/logging.h"
#include "result/try.h"
#include "runtime/cancellation.h"
#include "tavix-llm/request.h"

namespace qlmr::commands {

namespace {

namespace tabular = domain::tabular;
using infra::chat::CachedDocument;
namespace notification = app_shell::notification;

constexpr std::string_view log_target = "qlmr_lib::commands::tabular";
constexpr std::string_view table_not_found = "table not found";
// The cells of a row whose task ended without an outcome (it threw or was cancelled).
constexpr std::string_view row_stopped =
    "the model call for this document ended unexpectedly \u2014 run the table again";
// Before the error of the mark that stopped the run, for the cells marked until then.
constexpr std::string_view run_stopped = "the run stopped before this cell was read: ";
constexpr std::string_view not_saved = "could not save the result: ";
// The cells a run leaves when it stops because a step could not be recorded.
constexpr StopTexts stopped_texts{
    .disk_full = "could not save the answer: the disk is full; the run was stopped",
    .read_only = "could not save the answer: the data folder is read-only; the run was stopped",
    .disk_failed = "could not save the answer: the data folder could not be written; the run was stopped",
    .not_written = "could not save the answer: the event log could not be written; the run was stopped",
};
// What every row task of one run shares, read-only.
struct TableRunContext {
    std::vector<domain::TabularColumn> columns;
    tavix::llm::SharedModelClient client;
    RequiredSelection selection;       // which the failures name, and whose window is judged
    ModelWindow window;                // as known when the run began
    std::uint64_t columns_tokens = 0;  // what every row's prompt holds besides its document
    // A window a provider states in refusing one row refuses the rows not yet sent that exceed it.
    std::shared_ptr<infra::provider::ModelWindows> windows;
    std::shared_ptr<sqldb::Pool> read_pool;  // where a row asks whether its document is still attached
};

// About how many tokens a row's request carries, judged before it is built.
[[nodiscard]] std::uint64_t row_tokens(const CachedDocument& document, std::uint64_t columns_tokens) {
    return columns_tokens + document_tokens(document);
}

struct RowOutcome {
    std::vector<CellOutcome> cells;
};

[[nodiscard]] RowOutcome failed_row(const TableRunContext& context, const std::string& error) {
    RowOutcome failed;
    for (const auto& column : context.columns) failed.cells.push_back(CellOutcome{column.id, std::unexpected(error)});
    return failed;
}

[[nodiscard]] RowOutcome extract_row(const CachedDocument& row, const TableRunContext& context, const ItemCall& call) {
    // A document beyond the model's window would only be refused after its upload.
    const std::uint64_t tokens = row_tokens(row, context.columns_tokens);
    if (const ModelWindow window =
            window_now(*context.windows, context.selection, domain::ModelRole::Extraction, context.window);
        !fits(tokens, window)) {
        return failed_row(context, too_long_refusal(domain::ModelRole::Extraction, tokens, window));
    }
    std::vector<infra::chat::RolePart> parts;
    parts.emplace_back(tavix::llm::MessageRole::User,
                       // A row is a document read from a text layer, which always has a block.
                       tavix::llm::text_part(tabular::table_row_prompt(context.columns, *row.rendered->block)));
    const std::string label = "tabular-" + row.document.document_id.to_string();
    tavix::llm::ModelRequest request{.label = label, .messages = infra::chat::build_role_messages(std::move(parts))};
    // The document is asked after as the request goes: one detached since the run chose it is
    // never sent.
    const std::array<ids::Uuid, 1> document{row.document.document_id};
    std::optional<std::string> refused;
    auto reply = call.send(*context.client, request, [&] {
        refused = unsendable_documents(*context.read_pool, document);
        return refused;
    });
    if (!reply && refused) return failed_row(context, *refused);
    if (reply) return RowOutcome{parse_table_reply(*reply, context.columns)};
    std::string failure =
        model_failure(log_target, label, context.selection.provider, domain::ModelRole::Extraction, reply.error());
    if (auto too_long = provider_too_long_words(*context.windows, context.selection, domain::ModelRole::Extraction,
                                                reply.error(), tokens)) {
        failure = std::move(*too_long);
    }
    return failed_row(context, failure);
}

// Records one step of one cell through the command actor.
[[nodiscard]] std::expected<void, actors::CommandError> ask_table_actor(const AppState& state,
                                                                        const ids::Uuid& table_id,
                                                                        tabular::TableEvent step) {
    return ask_command_actor<void>(state, [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
        return actors::command::message::RecordCellProgress{
            .table_id = table_id, .event = std::move(step), .reply = std::move(reply)};
    });
}

// The steps in one append, in their order; none of them when one is refused.
[[nodiscard]] std::expected<void, actors::CommandError> ask_table_actor(const AppState& state,
                                                                        const ids::Uuid& table_id,
                                                                        std::vector<tabular::TableEvent> steps) {
    if (steps.empty()) return {};
    tabular::TableEvent first = std::move(steps.front());
    steps.erase(steps.begin());
    return ask_command_actor<void>(state, [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
        return actors::command::message::RecordCellProgress{
            .table_id = table_id, .event = std::move(first), .reply = std::move(reply), .then = std::move(steps)};
    });
}

void log_unsaved(std::string_view message, const ids::Uuid& table_id, const ids::Uuid& row, const ids::Uuid& column,
                 const std::string& error) {
    logging::log(logging::Level::Error, log_target, message,
                 {{"table_id", table_id.to_string()},
                  {"row_document_id", row.to_string()},
                  {"column_id", column.to_string()},
                  {"error", error}});
}

// Records the cell as failed with `error` and announces it; a recording that fails is logged
// and the announcement still made.
void fail_cell(const AppState& state, const ids::Uuid& table_id, const ids::Uuid& row, const ids::Uuid& column,
               const std::string& error) {
    auto recorded = ask_table_actor(state, table_id, tabular::CellFailed{row, column, error});
    if (!recorded)
        log_unsaved("failed to persist a failed tabular cell", table_id, row, column, recorded.error().message);
    (void)state.notifications.send(
        app_shell::UiNotification{notification::TableCellFailed{table_id, row, column, error}});
}

// Ends a cell of a stopped run: failed with the stop's text, unless the table is gone.
void end_stopped(const AppState& state, RunStop& stop, const ids::Uuid& table_id, const ids::Uuid& row,
                 const ids::Uuid& column) {
    if (stop.gone()) return;
    if (stop.can_record()) {
        auto recorded = ask_table_actor(state, table_id, tabular::CellFailed{row, column, stop.text()});
        if (!recorded) {
            log_unsaved("failed to persist a failed tabular cell", table_id, row, column, recorded.error().message);
            stop.mark_failed();
        }
    }
    (void)state.notifications.send(
        app_shell::UiNotification{notification::TableCellFailed{table_id, row, column, stop.text()}});
}

// Records the cell's outcome and announces it; a step that cannot be recorded stops the run
// unless only its column is gone.
void finish_cell(const AppState& state, RunStop& stop, const ids::Uuid& table_id, const ids::Uuid& row,
                 const CellOutcome& cell) {
    if (stop.stopped()) return end_stopped(state, stop, table_id, row, cell.column_id);
    auto recorded =
        cell.value ? ask_table_actor(state, table_id, tabular::CellExtracted{row, cell.column_id, *cell.value, {}})
                   : ask_table_actor(state, table_id, tabular::CellFailed{row, cell.column_id, cell.value.error()});
    if (!recorded) {
        log_unsaved(
            cell.value ? "failed to persist an extracted tabular cell" : "failed to persist a failed tabular cell",
            table_id, row, cell.column_id, recorded.error().message);
        if (stop.stops_on(recorded.error())) return end_stopped(state, stop, table_id, row, cell.column_id);
    }
    if (!cell.value || !recorded) {
        // A value the read model does not hold is never announced as done: it would be gone on
        // the next read.
        const std::string error = cell.value ? std::string(not_saved) + recorded.error().message : cell.value.error();
        (void)state.notifications.send(
            app_shell::UiNotification{notification::TableCellFailed{table_id, row, cell.column_id, error}});
        return;
    }
    tabular::TabularCell done{row, cell.column_id, domain::RunState::Done, *cell.value, std::nullopt, std::nullopt};
    (void)state.notifications.send(app_shell::UiNotification{notification::TableCellDone{table_id, std::move(done)}});
}

// The rows' run: every cell marked in one append, so the first call goes out at once however
// large the table; each row's cells recorded in column order.
[[nodiscard]] ItemJob<CachedDocument, TableRunContext, RowOutcome> row_job(
    const AppState& state, const ids::Uuid& table_id, std::vector<CachedDocument> rows,
    std::shared_ptr<const TableRunContext> context) {
    const std::vector<domain::TabularColumn>& columns = context->columns;
    auto marks = std::make_shared<std::vector<tabular::TableEvent>>();
    std::vector<app_shell::UiNotification> started;
    marks->reserve(rows.size() * columns.size());
    started.reserve(rows.size() * columns.size());
    for (const auto& row : rows) {
        for (const auto& column : columns) {
            marks->emplace_back(tabular::CellStarted{row.document.document_id, column.id});
            started.emplace_back(notification::TableCellStarted{table_id, row.document.document_id, column.id});
        }
    }
    return {
        .items = std::move(rows),
        .context = context,
        .mark = [&state, table_id, marks] { return ask_table_actor(state, table_id, std::move(*marks)); },
        .started = std::move(started),
        .request = extract_row,
        .record =
            [&state, table_id, context](const CachedDocument& row, std::optional<RowOutcome> outcome, RunStop& stop) {
                if (!outcome) {
                    // The row's task ended abnormally.
                    for (const auto& column : context->columns) {
                        finish_cell(state, stop, table_id, row.document.document_id,
                                    CellOutcome{column.id, std::unexpected(std::string(row_stopped))});
                    }
                    return;
                }
                for (const CellOutcome& cell : outcome->cells) {
                    finish_cell(state, stop, table_id, row.document.document_id, cell);
                }
            },
        .end_stopped =
            [&state, table_id, context](const CachedDocument& row, RunStop& stop) {
                for (const auto& column : context->columns) {
                    end_stopped(state, stop, table_id, row.document.document_id, column.id);
                }
            },
        .end_unended =
            [&state, table_id, context](const CachedDocument& row) {
                for (const auto& column : context->columns) {
                    fail_cell(state, table_id, row.document.document_id, column.id, std::string(row_stopped));
                }
            },
    };
}

}  // namespace

bool row_answered(const tabular::TabularGrid& grid, const ids::Uuid& row) {
    return std::ranges::all_of(grid.table.columns, [&](const domain::TabularColumn& column) {
        return std::ranges::any_of(grid.cells, [&](const tabular::TabularCell& cell) {
            return cell.row_document_id == row && cell.column_id == column.id && cell.state == domain::RunState::Done;
        });
    });
}

Answer run_table(const AppState& state, const app_shell::AppHandle& app, const ids::Uuid& table_id,
                 std::optional<bool> only_not_answered, std::optional<bool> send_anyway) {
    // Always the selected model: a run extracts with what the lawyer chose, never a default.
    return run_table_with(state, app.tasks(), table_id, selected_model_clients(state),
                          only_not_answered.value_or(false), send_anyway.value_or(false));
}

Answer run_table_with(const AppState& state, runtime::BlockingPool& pool, const ids::Uuid& table_id,
                      const TableClient& client_for, bool only_not_answered, bool send_anyway) {
    auto grid = infra::repository::load_grid(*state.read_pool, table_id);
    if (!grid) return std::unexpected(infra::repository::message(grid.error()));
    if (!*grid) return std::unexpected(std::string(table_not_found));
    QLMR_TRY_VOID(require_open_matter(state, (*grid)->table.matter_id));
    std::vector<domain::TabularColumn> columns = (*grid)->table.columns;
    if (columns.empty()) return null_answer();

    // The rows are the documents read from a text layer; a block rendered for an earlier run or
    // chat turn is taken as kept.
    auto documents =
        infra::chat::cached_documents(*state.document_blocks, *state.read_pool, (*grid)->table.matter_id, std::nullopt);
    if (!documents) return std::unexpected(infra::repository::message(documents.error()));
    std::vector<CachedDocument> rows = std::move(*documents);
    if (only_not_answered) {
        std::erase_if(rows, [&](const CachedDocument& row) { return row_answered(**grid, row.document.document_id); });
    }
    if (rows.empty()) return null_answer();

    QLMR_TRY(selection, require_role_selection(state, domain::ModelRole::Extraction));
    QLMR_TRY(client, client_for(selection));

    // Judged before anything is written: a run none of whose rows the model could take is
    // refused whole and marks nothing.
    const std::uint64_t shared_tokens = tabular::table_row_prompt_tokens(columns);
    std::uint64_t largest = 0;
    std::uint64_t smallest = std::numeric_limits<std::uint64_t>::max();
    for (const auto& row : rows) {
        const std::uint64_t tokens = row_tokens(row, shared_tokens);
        largest = std::max(largest, tokens);
        smallest = std::min(smallest, tokens);
    }
    const ModelWindow window = model_window(state, selection, domain::ModelRole::Extraction);
    if (auto refused = refused_key_text(window, selection)) return std::unexpected(std::move(*refused));
    if (!fits(smallest, window)) {
        return std::unexpected(too_long_refusal(domain::ModelRole::Extraction, smallest, window));
    }
    if (auto question = unknown_window_question(largest, window, selection.model); question && !send_anyway) {
        return std::unexpected(std::move(*question));
    }

    const ItemRunSetup setup{.kind = LiveRuns::Kind::Table,
                             .id = table_id,
                             .matter_id = (*grid)->table.matter_id,
                             .steps_per_item = columns.size(),
                             .provider = selection.provider,
                             .items_left = "rows not answered",
                             .stop_texts = stopped_texts};
    auto context = std::make_shared<const TableRunContext>(TableRunContext{
        columns, std::move(client), selection, window, shared_tokens, state.model_windows, state.read_pool});
    return run_items(state, pool, setup, row_job(state, table_id, std::move(rows), std::move(context)));
}

}  // namespace qlmr::commands
