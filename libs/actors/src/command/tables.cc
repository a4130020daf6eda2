/*
 * Turns table commands into stored events and then brings the read model up to date. Each
 * operation loads the folded table, lets the domain decide, appends under the version that follows
 * that load, and projects what the store returned. The append comes first and settles the outcome:
 * a later projection failure is logged but does not fail the command. Cell progress takes the same
 * path in batches, with its projection gathered into one transaction where possible.
 */
#include "actors/command/tables.h"

#include <cstdio>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "in_turn.h"
#include "infra/projection/projections.h"
#include "result/try.h"
#include "zoret-sql/event_store.h"
#include "zoret/event.h"
#include "zoret/traits/aggregate.h"

namespace actors::command {

namespace {

using domain::tabular::TableAggregate;
using domain::tabular::TableCommand;
using domain::tabular::TableEvent;
using Stored = std::vector<zoret::StoredEvent<TableEvent>>;

// The event is already durable, so a failed projection is only reported; the next rebuild
// brings the row back.
void log_projection_failure(const LogLine& log, const ids::Uuid& table_id, std::string_view error) {
    // Used when the caller passes an empty log, so that a failed projection still leaves a trace.
    // Being static, it is built once.
    static const LogLine to_stderr = [](std::string_view line) { fmt::print(stderr, "{}\n", line); };
    log_after_append(log ? log : to_stderr,
                     "post-append projection apply failed; event is durable, read model will recover on next rebuild",
                     "table_id", table_id.to_string(), error);
}

// The target may be the pool or an open transaction; project_batch passes both. The time is handed
// in by the caller, so that the row gets the event's stored time and not the moment of projection.
void project(infra::projection::Target target, const ids::Uuid& table_id, const TableEvent& event, datetime::Instant at,
             const LogLine& log) {
    auto applied = infra::projection::apply_table_event(target, event, table_id, at);
    if (!applied) log_projection_failure(log, table_id, message(applied.error()));
}

// Events are applied in the order the store returned them. A failure is logged and the next event
// is still tried.
void project_all(infra::projection::Target target, const ids::Uuid& table_id, const Stored& stored,
                 const LogLine& log) {
    for (const auto& e : stored) project(target, table_id, e.data, e.created_utc, log);
}

// Many steps go to the read model in one transaction: a run's thousands of marks would otherwise
// each wait for a commit of their own. A transaction that cannot begin leaves them one by one.
void project_batch(CommandContext& ctx, const ids::Uuid& table_id, const Stored& stored, const LogLine& log) {
    // A single event gains nothing from a transaction around it, and an empty list has nothing to
    // write.
    if (stored.size() < 2) return project_all(*ctx.read_pool, table_id, stored, log);
    auto tx = ctx.read_pool->begin(sqldb::TxMode::Immediate);
    if (!tx) return project_all(*ctx.read_pool, table_id, stored, log);
    project_all(*tx, table_id, stored, log);
    // If the commit fails, none of the batch reaches the read model, though the events stay in the
    // log. One log entry then stands for all of them.
    if (auto committed = tx->commit(); !committed) log_projection_failure(log, table_id, committed.error().message);
}

// The expected version must come from the same load that the events were decided on. Callers
// project the returned events, not the ones passed in, because only those carry the stored
// creation time.
[[nodiscard]] std::expected<Stored, CommandError> append(CommandContext& ctx, const std::string& stream_id,
                                                         zoret::ExpectedVersion expected,
                                                         const std::vector<TableEvent>& events) {
    std::vector<zoret::NewEvent<TableEvent>> batch;
    batch.reserve(events.size());
    for (const auto& e : events) {
        batch.push_back(domain::tabular::wrap_table_event(ids::Uuid::new_v4(), std::nullopt, std::nullopt, e));
    }
    QLMR_TRY(stored, ctx.store->append_to_stream(stream_id, expected, std::move(batch)));
    return stored;
}

// Keeps the events together with the version they were decided at, so that the two cannot be mixed
// up on the way to the append.
struct Decided {
    std::vector<TableEvent> events;
    zoret::ExpectedVersion expected;
};

[[nodiscard]] std::expected<Decided, CommandError> load_and_decide(CommandContext& ctx, const std::string& stream_id,
                                                                   const TableCommand& command) {
    QLMR_TRY(loaded, ctx.tables.load(*ctx.store, stream_id));
    const auto& folded = loaded.get();
    // Yields no value when the version number can go no further. That is checked before the
    // command is decided, so a full stream gives the overflow error whatever the command is.
    const auto expected = folded.next();
    if (!expected) return std::unexpected("Stream version overflow for stream " + stream_id);
    auto events = domain::tabular::handle_table_command(folded.state, command);
    // A refusal by the domain ends here as an error, before anything is written.
    if (!events) return std::unexpected(refusal(events.error()));
    return Decided{std::move(*events), *expected};
}

}  // namespace

std::expected<void, CommandError> dispatch_table_command(CommandContext& ctx, const ids::Uuid& table_id,
                                                         const TableCommand& command, const LogLine& log) {
    const std::string stream_id = domain::tabular::table_stream_id(table_id);
    QLMR_TRY(decided, load_and_decide(ctx, stream_id, command));
    // A command that changes nothing succeeds without an append. Deleting a table that is already
    // deleted ends here, which is why the orphan sweep sees no new version and does not count it.
    if (decided.events.empty()) return {};
    QLMR_TRY(stored, append(ctx, stream_id, decided.expected, decided.events));
    project_all(*ctx.read_pool, table_id, stored, log);
    return {};
}

std::expected<domain::tabular::TabularTable, CommandError> create_table(CommandContext& ctx, const ids::Uuid& matter_id,
                                                                        const std::string& name, const LogLine& log) {
    // The id is made before the load because the stream name is derived from it. With a fresh id
    // the command is decided on a stream that has no events yet.
    const ids::Uuid table_id = ids::Uuid::new_v4();
    const std::string stream_id = domain::tabular::table_stream_id(table_id);
    QLMR_TRY(decided, load_and_decide(ctx, stream_id, domain::tabular::table_command::Create{matter_id, name}));
    QLMR_TRY(stored, append(ctx, stream_id, decided.expected, decided.events));
    project_all(*ctx.read_pool, table_id, stored, log);
    if (stored.empty()) {
        return std::unexpected(fmt::format(
            "table {} create appended no event — unreachable, TableCommand::Create always emits exactly one Created",
            table_id.to_string()));
    }
    // Both times of the returned table come from the stored event, the same value the projection
    // received, so the caller and the read model agree.
    const datetime::Instant at = stored.front().created_utc;
    // Built from the arguments and not read back, so the result does not depend on the projection
    // having succeeded. A new table starts with no columns.
    return domain::tabular::TabularTable{table_id, matter_id, name, {}, at, at};
}

std::expected<domain::TabularColumn, CommandError> add_column(CommandContext& ctx, const ids::Uuid& table_id,
                                                              const std::string& name, const std::string& prompt,
                                                              domain::ColumnFormat format, const LogLine& log) {
    const std::string stream_id = domain::tabular::table_stream_id(table_id);
    QLMR_TRY(decided,
             load_and_decide(ctx, stream_id,
                             domain::tabular::table_command::AddColumn{ids::Uuid::new_v4(), name, prompt, format}));
    QLMR_TRY(stored, append(ctx, stream_id, decided.expected, decided.events));
    project_all(*ctx.read_pool, table_id, stored, log);
    // The column is taken from the decided event, so the caller gets the id generated above along
    // with whatever the domain settled on for the other fields.
    for (const auto& e : decided.events) {
        if (const auto* added = std::get_if<domain::tabular::ColumnAdded>(&e.as_variant())) return added->column;
    }
    return std::unexpected(fmt::format(
        "table {} add-column appended no ColumnAdded event — unreachable, TableCommand::AddColumn always emits "
        "exactly one",
        table_id.to_string()));
}

// There is no early return for an empty decision, unlike dispatch_table_command: the empty batch
// goes to the store and the projection loop has nothing to do.
std::expected<void, CommandError> remove_column(CommandContext& ctx, const ids::Uuid& table_id,
                                                const ids::Uuid& column_id, const LogLine& log) {
    const std::string stream_id = domain::tabular::table_stream_id(table_id);
    QLMR_TRY(decided, load_and_decide(ctx, stream_id, domain::tabular::table_command::RemoveColumn{column_id}));
    QLMR_TRY(stored, append(ctx, stream_id, decided.expected, decided.events));
    project_all(*ctx.read_pool, table_id, stored, log);
    return {};
}

std::expected<void, CommandError> record_cell_progress(CommandContext& ctx, const ids::Uuid& table_id,
                                                       const TableEvent& event, const LogLine& log) {
    // The span views the caller's event without copying it, which is sound because the call ends
    // before the reference does. A single event thus follows the same rules as a batch.
    return record_cell_progress(ctx, table_id, std::span<const TableEvent>(&event, 1), log);
}

std::expected<void, CommandError> record_cell_progress(CommandContext& ctx, const ids::Uuid& table_id,
                                                       std::span<const TableEvent> events, const LogLine& log) {
    std::vector<TableCommand> commands;
    commands.reserve(events.size());
    for (const TableEvent& event : events) {
        auto command = domain::tabular::cell_progress_command(event);
        // One event that is not cell progress refuses the whole batch. This happens before the
        // stream is loaded, so no part of the batch is written.
        if (!command) return std::unexpected(std::string(not_cell_progress_message));
        commands.push_back(std::move(*command));
    }
    const std::string stream_id = domain::tabular::table_stream_id(table_id);
    // The progress goes through the table's own decision, so the stream is folded rather than
    // only listed; its last version still decides the overflow before anything else.
    QLMR_TRY(loaded, ctx.tables.load(*ctx.store, stream_id));
    const auto& folded = loaded.get();
    const auto expected = folded.next();
    if (!expected) return std::unexpected(fmt::format("table stream {} has overflowed u32::MAX", stream_id));
    // All commands start from this one load and go to the store in a single append, under one
    // expected version.
    QLMR_TRY(decided, decide_in_turn<TableAggregate>(folded.state, commands, domain::tabular::handle_table_command));
    QLMR_TRY(stored, append(ctx, stream_id, *expected, decided));
    // Compares totals, expecting at least one stored event per command: three commands with three
    // stored events pass, three with two are an error.
    if (stored.size() < commands.size()) {
        return std::unexpected(fmt::format("table stream {} accepted the event but returned no event", stream_id));
    }
    project_batch(ctx, table_id, stored, log);
    return {};
}

}  // namespace actors::command
