/*
 * Creates, changes and deletes matters, hands out their numbers and repairs their read-model rows.
 * Commands load the matter's stream, decide, append and project, and a matter whose projection
 * fails is remembered in the context's stale list. Numbering depends on that list: new numbers
 * come from the highest one in the read model, so creation first replays the stale matters and
 * stops if one cannot be repaired. Deletion walks the matter's documents, drafts, tables and chat
 * before it deletes the matter itself.
 */
#include "actors/command/matters.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "actors/command/chat.h"
#include "actors/command/documents.h"
#include "actors/command/drafts.h"
#include "actors/command/tables.h"
#include "infra/projection/projections.h"
#include "infra/repository/documents.h"
#include "infra/repository/draft.h"
#include "infra/repository/matters.h"
#include "infra/repository/tabular.h"
#include "result/try.h"

namespace actors::command {
namespace {

namespace mat = domain::matters;

constexpr std::string_view routine_projection_failed =
    "matter decision appended but the projection failed — the next rebuild recovers the row";
constexpr std::string_view projection_failed =
    "post-append projection apply failed; event is durable, read model will recover on next rebuild";
constexpr std::string_view stale_read_model =
    "cannot number a new matter while the read model is missing a matter it could not store; try again";

// Rounds down to whole days, which also holds before 1970: one second before the epoch falls on
// 1969-12-31, where plain truncation would give 1970. The year is that of UTC, so a matter created
// near midnight on New Year's Eve may carry a different year from the local one.
int utc_year(datetime::Instant at) {
    const std::chrono::sys_seconds seconds{std::chrono::seconds{at.seconds()}};
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(seconds)};
    return static_cast<int>(day.year());
}

// The failure message only changes the wording of the log line. Success means the events are
// stored, not that the read model has them.
std::expected<void, CommandError> run_matter_command(CommandContext& ctx, const ids::Uuid& matter_id,
                                                     const mat::MatterCommand& command,
                                                     std::string_view failure_message, const LogLine& log) {
    const std::string stream_id = mat::matter_stream_id(matter_id);
    QLMR_TRY(loaded, execute_matter_aggregate(*ctx.store, stream_id));
    auto decided = mat::handle_matter_command(loaded.state, command);
    if (!decided) return std::unexpected(refusal(decided.error()));
    if (decided->empty()) return {};
    std::vector<zoret::NewEvent<mat::MatterEvent>> batch;
    batch.reserve(decided->size());
    for (const auto& event : *decided) {
        batch.push_back(mat::wrap_matter_event(ids::Uuid::new_v4(), std::nullopt, std::nullopt, event));
    }
    QLMR_TRY_VOID(ctx.store->append_to_stream(stream_id, loaded.expected, std::move(batch)));
    for (const auto& event : *decided) {
        if (auto applied = infra::projection::apply_matter_event(*ctx.read_pool, event, matter_id); !applied) {
            log_after_append(log, failure_message, "matter_id", matter_id.to_string(), message(applied.error()));
            // Several events of one command can fail, so the id is added only if it is not already
            // listed.
            if (std::ranges::find(ctx.stale_matters, matter_id) == ctx.stale_matters.end()) {
                ctx.stale_matters.push_back(matter_id);
            }
        }
    }
    return {};
}

// The stream's first event replaces whatever row the matter had, so replaying the whole
// stream leaves the row a rebuild would write.
bool repair_matter(CommandContext& ctx, const ids::Uuid& matter_id) {
    // Replays the full stream inside one transaction. An early return skips the commit, so a
    // half-replayed row is not committed, and false keeps the matter on the stale list.
    auto events =
        ctx.store->read_stream<mat::MatterEvent>(mat::matter_stream_id(matter_id), zoret::sql::VersionRange::all());
    if (!events) return false;
    auto tx = ctx.read_pool->begin(sqldb::TxMode::Immediate);
    if (!tx) return false;
    for (const auto& event : *events) {
        if (!infra::projection::apply_matter_event(*tx, event.data, matter_id)) return false;
    }
    return tx->commit().has_value();
}

}  // namespace

// The sequence is padded to at least three digits and never cut: 7 in 2025 gives MAT-2025-007, and
// 1234 gives MAT-2025-1234.
std::string format_matter_number(int year, std::uint32_t sequence) {
    return fmt::format("MAT-{}-{:03}", year, sequence);
}

// Sequences run per year, because the search is limited to the year's prefix. If the highest for
// 2025 is 41, the next is MAT-2025-042; a year with no matters starts at 001. Nothing is reserved,
// so the number counts as taken only once the new matter is in the read model.
std::expected<std::string, CommandError> next_matter_number(sqldb::Pool& read_pool, int year) {
    const std::string prefix = fmt::format("MAT-{}-", year);
    QLMR_TRY_MESSAGE(largest, infra::repository::highest_matter_sequence(read_pool, prefix));
    if (!largest) return format_matter_number(year, 1);
    // Without this check the addition would wrap to 0 and the year's numbering would begin again.
    if (*largest == std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(fmt::format("matter number sequence {} has overflowed u32::MAX", prefix));
    }
    return format_matter_number(year, *largest + 1);
}

// Tries every listed matter, even after one fails, and drops those that were repaired. An empty
// list returns true at once.
bool repair_stale_matters(CommandContext& ctx) {
    std::erase_if(ctx.stale_matters, [&](const ids::Uuid& matter_id) { return repair_matter(ctx, matter_id); });
    return ctx.stale_matters.empty();
}

std::expected<void, CommandError> dispatch_matter_command(CommandContext& ctx, const ids::Uuid& matter_id,
                                                          const mat::MatterCommand& command, const LogLine& log) {
    return run_matter_command(ctx, matter_id, command, routine_projection_failed, log);
}

std::expected<ids::Uuid, CommandError> create_matter(CommandContext& ctx, const mat::NewMatter& matter,
                                                     const LogLine& log) {
    const ids::Uuid matter_id = ids::Uuid::new_v4();
    const datetime::Instant now = ctx.clock->now();
    // A matter missing from the read model would have its number handed out again.
    if (!repair_stale_matters(ctx)) return std::unexpected(std::string(stale_read_model));
    // Uses the same instant as the Create command, so the year in the number and the creation time
    // cannot disagree.
    QLMR_TRY(number, next_matter_number(*ctx.read_pool, utc_year(now)));
    QLMR_TRY_VOID(
        run_matter_command(ctx, matter_id,
                           mat::matter_command::Create{matter_id, std::move(number), matter.title, matter.client,
                                                       matter.governing_law, matter.jurisdictions, now},
                           projection_failed, log));
    // Returned even when the projection failed. The matter is then on the stale list, and the next
    // creation repairs it before it picks a number.
    return matter_id;
}

std::expected<void, CommandError> trust_matter_directory(CommandContext& ctx, const ids::Uuid& matter_id,
                                                         const std::string& path, const LogLine& log) {
    return run_matter_command(ctx, matter_id, mat::matter_command::TrustDirectory{path, ctx.clock->now()},
                              projection_failed, log);
}

std::expected<void, CommandError> edit_matter(CommandContext& ctx, const ids::Uuid& matter_id,
                                              const mat::MatterDetails& details, const LogLine& log) {
    return dispatch_matter_command(
        ctx, matter_id,
        mat::matter_command::EditDetails{details.title, details.client, details.governing_law, details.jurisdictions,
                                         ctx.clock->now()},
        log);
}

std::expected<void, CommandError> close_matter(CommandContext& ctx, const ids::Uuid& matter_id, const LogLine& log) {
    return dispatch_matter_command(ctx, matter_id, mat::matter_command::Close{ctx.clock->now()}, log);
}

std::expected<void, CommandError> reopen_matter(CommandContext& ctx, const ids::Uuid& matter_id, const LogLine& log) {
    return dispatch_matter_command(ctx, matter_id, mat::matter_command::Reopen{ctx.clock->now()}, log);
}

// Deletes the children first and the matter last. If a step fails, the steps before it stay
// recorded but the matter is still there, so the deletion can be asked for again.
std::expected<void, CommandError> delete_matter(CommandContext& ctx, const ids::Uuid& matter_id, const LogLine& log) {
    const datetime::Instant deleted_at = ctx.clock->now();

    // The matter decides first: a matter that never existed or is already deleted gets the
    // matter's own answer, and its children and chat thread are not touched.
    QLMR_TRY(loaded, execute_matter_aggregate(*ctx.store, mat::matter_stream_id(matter_id)));
    // This decision is only a test; its events are thrown away. The dispatch at the end loads the
    // matter again and decides afresh.
    auto decided = mat::handle_matter_command(loaded.state, mat::matter_command::Delete{deleted_at});
    if (!decided) return std::unexpected(refusal(decided.error()));
    if (decided->empty()) return {};

    QLMR_TRY_MESSAGE(documents, infra::repository::list_documents_for_matter(*ctx.read_pool, matter_id));
    for (const auto& document : documents) {
        // Stops at the first failure, so the matter is not deleted while a document could not be
        // detached.
        if (auto done = detach_document_by_id(ctx, document.document_id, log); !done) return done;
    }

    QLMR_TRY_MESSAGE(draft_ids, infra::repository::list_draft_ids_for_matter(*ctx.read_pool, matter_id));
    for (const auto& draft_id : draft_ids) {
        QLMR_TRY_MESSAGE(draft, infra::repository::load_draft(*ctx.read_pool, draft_id));
        if (!draft) continue;  // gone between the two reads
        if (auto done = dispatch_draft_command(ctx, draft_id, domain::drafting::Delete{deleted_at}, log); !done)
            return done;
    }

    QLMR_TRY_MESSAGE(tables, infra::repository::list_tables_for_matter(*ctx.read_pool, matter_id));
    for (const auto& table : tables) {
        // Drafts, tables, the chat thread and the matter share the one deletion time read at the
        // top.
        if (auto done = dispatch_table_command(ctx, table.id, domain::tabular::table_command::Delete{deleted_at}, log);
            !done) {
            return done;
        }
    }

    // Appends without a decision, so repeating a deletion that failed after this point adds a
    // second ThreadDeleted to the stream.
    if (auto done = append_chat_event(ctx, matter_id, domain::chat::ThreadDeleted{deleted_at}, log); !done) return done;

    return dispatch_matter_command(ctx, matter_id, mat::matter_command::Delete{deleted_at}, log);
}

}  // namespace actors::command
