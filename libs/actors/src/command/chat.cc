/*
 * Appends to the two streams a matter's chat uses, one for the thread's events and one for its
 * document scope. Both paths take the expected version from the stream listing, wrap a single
 * event and append it. Thread events are then also applied to the read model, while scope changes
 * stop at the store. A chat turn first checks that the matter was not deleted; the plain event
 * append does not, which lets matter deletion call it directly.
 */
#include "actors/command/chat.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "domain/chat/scope_events.h"
#include "domain/matters/matter.h"
#include "infra/projection/projections.h"
#include "result/try.h"

namespace actors::command {

std::string chat_stream_name(const ids::Uuid& matter_id) { return domain::chat::chat_stream_id(matter_id); }

// Finds the version for the next append without folding the stream's events. With a last version
// of 4 the result is exact(5); an unlisted stream gives no_stream. A writer that gets in between
// this read and the append makes the append fail instead of interleaving.
std::expected<zoret::ExpectedVersion, CommandError> listed_expected_version(const zoret::sql::SqlEventStore& store,
                                                                            std::string_view stream_id,
                                                                            std::string_view kind) {
    QLMR_TRY(listed, store.read_streams(zoret::sql::StreamsReadFilter{
                         zoret::sql::StreamsReadFilter::IdPrefix{std::string(stream_id)}}));
    // The prefix filter also lists longer ids that merely start with this one.
    for (const auto& info : listed) {
        if (info.id != stream_id) continue;
        // Checked before the addition below, which would otherwise wrap round to 0.
        if (info.last_version == zoret::max_version) {
            return std::unexpected(fmt::format("{} stream {} has overflowed u32::MAX", kind, stream_id));
        }
        return zoret::ExpectedVersion::exact(info.last_version + 1);
    }
    return zoret::ExpectedVersion::no_stream();
}

// Does not look at the matter itself, so a caller that cares whether it still exists must check
// first, as append_chat_turn does.
std::expected<void, CommandError> append_chat_event(CommandContext& ctx, const ids::Uuid& matter_id,
                                                    domain::chat::ChatEvent event, const LogLine& log) {
    const std::string stream_id = chat_stream_name(matter_id);
    QLMR_TRY(expected, listed_expected_version(*ctx.store, stream_id, "chat"));
    std::vector<zoret::NewEvent<domain::chat::ChatEvent>> batch;
    batch.push_back(domain::chat::wrap_chat_event(ids::Uuid::new_v4(), std::nullopt, std::nullopt, std::move(event)));
    QLMR_TRY(stored, ctx.store->append_to_stream(stream_id, expected, std::move(batch)));
    // Guards the front() below, which is undefined on an empty vector.
    if (stored.empty()) {
        return std::unexpected(fmt::format("chat stream {} accepted the turn but returned no event", stream_id));
    }
    const auto& first = stored.front();
    // The stored copy is projected, as it carries the version the store gave it. A failure here is
    // only logged: returning an error would invite a retry that appends the same turn twice.
    if (auto applied = infra::projection::apply_chat_event(*ctx.read_pool, first.data, matter_id, first.version);
        !applied) {
        log_after_append(
            log, "post-append chat projection apply failed; event is durable, read model will recover on next rebuild",
            "matter_id", matter_id.to_string(), message(applied.error()));
    }
    return {};
}

std::expected<void, CommandError> append_chat_turn(CommandContext& ctx, const ids::Uuid& matter_id,
                                                   domain::chat::ChatEvent event, const LogLine& log) {
    QLMR_TRY(matter, execute_matter_aggregate(*ctx.store, domain::matters::matter_stream_id(matter_id)));
    // A stream without a matter at its end is one that was deleted.
    if (!matter.state && matter.expected != zoret::ExpectedVersion::no_stream()) {
        return std::unexpected(
            CommandError(CommandErrorKind::NotFound, domain::matters::matter_not_found_message(matter_id)));
    }
    return append_chat_event(ctx, matter_id, std::move(event), log);
}

// Records the list as one ScopeChanged event without checking the matter or the ids. An empty list
// is appended like any other.
std::expected<void, CommandError> set_chat_scope(CommandContext& ctx, const ids::Uuid& matter_id,
                                                 std::vector<ids::Uuid> document_ids) {
    const std::string stream_id = domain::chat::scope_stream_id(matter_id);
    QLMR_TRY(expected, listed_expected_version(*ctx.store, stream_id, "scope"));
    std::vector<zoret::NewEvent<domain::chat::ScopeEvent>> batch;
    batch.push_back(domain::chat::wrap_scope_event(ids::Uuid::new_v4(), std::nullopt, std::nullopt,
                                                   domain::chat::ScopeChanged{std::move(document_ids)}));
    QLMR_TRY_VOID(ctx.store->append_to_stream(stream_id, expected, std::move(batch)));
    return {};
}

}  // namespace actors::command
