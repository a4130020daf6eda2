/*
 * Applies settings events to the settings stream and clears out rows whose matter has been
 * deleted. The settings path folds the stream, lets the domain decide, appends the outcome under
 * the version it loaded, and only then tells the settings actor. The sweep takes its candidates
 * from the read model but asks the event log whether the matter was really deleted before it sends
 * the ordinary removal commands. A removal is counted by comparing its stream's last version
 * before and after.
 */
#include "actors/command/settings.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "actors/command/aggregates.h"
#include "actors/command/chat.h"
#include "actors/command/documents.h"
#include "actors/command/drafts.h"
#include "actors/command/tables.h"
#include "domain/chat/chat_events.h"
#include "domain/documents/document_events.h"
#include "domain/drafting/draft.h"
#include "domain/drafting/draft_events.h"
#include "domain/matters/matter_events.h"
#include "domain/tabular/table.h"
#include "domain/tabular/table_events.h"
#include "infra/repository/rows.h"
#include "result/try.h"
#include "zoret-sql/aggregate.h"

namespace actors::command {
namespace {

namespace s = domain::settings;

// The stream's last version, none for a stream that does not exist yet.
std::expected<std::optional<std::uint32_t>, CommandError> last_version(const zoret::sql::SqlEventStore& store,
                                                                       const std::string& stream_id) {
    // The filter matches by prefix, so longer ids that merely begin with stream_id can come back
    // too; the exact comparison below picks the one stream.
    QLMR_TRY(streams, store.read_streams({zoret::sql::StreamsReadFilter::IdPrefix{stream_id}}));
    for (const auto& info : streams) {
        if (info.id == stream_id) return info.last_version;
    }
    return std::nullopt;
}

// Runs one removal of the sweep and tells whether it appended to its stream: a removal the log
// already holds (a draft or table deleted before) appends nothing and is no repair.
template <class Remove>
std::expected<bool, CommandError> removal_appended(const zoret::sql::SqlEventStore& store, const std::string& stream_id,
                                                   Remove&& remove) {
    // Both versions are optionals, so a stream that goes from none to its first version counts as
    // changed, while 4 before and 4 after gives false.
    QLMR_TRY(before, last_version(store, stream_id));
    QLMR_TRY_VOID(std::forward<Remove>(remove)());
    QLMR_TRY(after, last_version(store, stream_id));
    return after != before;
}

// Answers from the event log whether a matter was deleted. It keeps a reference to the store,
// which must outlive it, and its answers hold for one sweep: a deletion logged after the first
// look is not seen.
class DeletedMatters {
public:
    explicit DeletedMatters(const zoret::sql::SqlEventStore& store) : store_(store) {}

    // Read once per matter and sweep; a stream without events is a matter never deleted.
    std::expected<bool, CommandError> is_deleted(const ids::Uuid& matter_id) {
        if (auto found = cache_.find(matter_id); found != cache_.end()) return found->second;
        namespace m = domain::matters;
        QLMR_TRY(events,
                 store_.read_stream<m::MatterEvent>(m::matter_stream_id(matter_id), zoret::sql::VersionRange::all()));
        bool deleted = false;
        // One Deleted event anywhere in the stream is enough; events after it do not undo the
        // answer.
        for (const auto& stored : events) deleted = deleted || std::holds_alternative<m::Deleted>(stored.data);
        // Reached only after a successful read, so a failed read is never remembered as "not
        // deleted".
        cache_.emplace(matter_id, deleted);
        return deleted;
    }

private:
    const zoret::sql::SqlEventStore& store_;
    std::map<ids::Uuid, bool> cache_;
};

// A read-model row whose matter_id has no row in matters. The id also leads to the event stream
// that its removal appends to.
struct Orphan {
    ids::Uuid id;
    ids::Uuid matter_id;
};

// The table name is formatted into the SQL text because an identifier cannot be a bound parameter,
// so callers must pass a fixed name, as sweep_orphans does. The table needs the columns id and
// matter_id.
std::expected<std::vector<Orphan>, CommandError> orphans_of(sqldb::Pool& pool, std::string_view table) {
    const std::string sql = fmt::format(
        "SELECT x.id AS orphan_id, x.matter_id AS matter_id FROM {} x\n"
        "         WHERE NOT EXISTS (SELECT 1 FROM matters m WHERE m.id = x.matter_id)",
        table);
    QLMR_TRY(rows, pool.query(sql, {}));
    std::vector<Orphan> out;
    for (const auto& row : rows) {
        QLMR_TRY(id_text, row.text("orphan_id"));
        auto id = ids::Uuid::parse(id_text);
        // One malformed id fails the whole query instead of skipping the row, so the sweep never
        // works from a partial list.
        if (!id) return std::unexpected(std::string(message(id.error())));
        QLMR_TRY_MESSAGE(matter_id, infra::repository::read_matter_id(row));
        out.push_back({*id, matter_id});
    }
    return out;
}

// A chat thread is keyed by its matter, so the matter id is all the sweep needs. DISTINCT folds
// the messages together: forty orphaned messages of one matter give one entry.
std::expected<std::vector<ids::Uuid>, CommandError> matters_with_orphan_chat(sqldb::Pool& pool) {
    QLMR_TRY(rows, pool.query("SELECT DISTINCT c.matter_id AS matter_id FROM chat_messages c\n"
                              "         WHERE NOT EXISTS (SELECT 1 FROM matters m WHERE m.id = c.matter_id)",
                              {}));
    std::vector<ids::Uuid> out;
    for (const auto& row : rows) {
        QLMR_TRY_MESSAGE(matter_id, infra::repository::read_matter_id(row));
        out.push_back(matter_id);
    }
    return out;
}

}  // namespace

std::expected<void, CommandError> apply_settings(CommandContext& context, s::SettingsActor& settings_actor,
                                                 const s::SettingsEvent& event, const LogLine& log) {
    QLMR_TRY(loaded, zoret::sql::execute_aggregate<s::SettingsAggregate>(*context.store, s::settings_stream_id));
    // A stream that has no state yet is decided against the default settings.
    const s::DeploymentSettings current = loaded.state.value_or(s::DeploymentSettings{});
    auto decided = s::decide_settings(current, event);
    if (!decided) return std::unexpected(CommandError(CommandErrorKind::Refused, s::message(decided.error())));
    // An empty decision means nothing changes: no append, no word to the actor, and success for
    // the caller.
    if (decided->empty()) return {};
    std::vector<zoret::NewEvent<s::SettingsEvent>> batch;
    for (const auto& e : *decided) batch.push_back(s::wrap_settings_event(ids::Uuid::new_v4(), {}, {}, e));
    QLMR_TRY(stored, context.store->append_to_stream(s::settings_stream_id, loaded.expected, std::move(batch)));
    // From here the events are stored, so a refusal by the actor is logged and the loop goes on.
    // Returning an error would tell the caller that the change was not saved.
    for (const auto& appended : stored) {
        auto told = settings_actor.applied(appended.data);
        if (!told) {
            log_after_append(log,
                             "settings domain actor did not accept Applied; event is durable, actor state will "
                             "resync on next launch's rehydrate",
                             {}, {}, s::message(told.error()));
        }
    }
    return {};
}

// Returns how many removals appended something. The first error ends the sweep; removals made
// before it stay in the log, but their count is not returned.
std::expected<std::uint64_t, CommandError> sweep_orphans(CommandContext& context, const LogLine& log) {
    sqldb::Pool& pool = *context.read_pool;
    // All four lists are read before the first removal, so the removals cannot change a list while
    // it is being walked.
    QLMR_TRY(documents, orphans_of(pool, "documents"));
    QLMR_TRY(drafts, orphans_of(pool, "drafts"));
    QLMR_TRY(tables, orphans_of(pool, "tabular_tables"));
    QLMR_TRY(chats, matters_with_orphan_chat(pool));
    if (documents.empty() && drafts.empty() && tables.empty() && chats.empty()) return 0;

    // One deletion time for the whole cascade; document detaches take their own.
    const datetime::Instant deleted_at = context.clock->now();
    std::uint64_t count = 0;
    // Shared by the four loops below, so a matter with three documents and two drafts has its
    // stream read once.
    DeletedMatters matters(*context.store);
    // `remove` runs only for a matter the log deleted; it counts only when it appended.
    auto sweep = [&](const ids::Uuid& matter_id, const std::string& stream_id,
                     auto&& remove) -> std::expected<void, CommandError> {
        QLMR_TRY(deleted, matters.is_deleted(matter_id));
        // A missing matter row alone does not prove a deletion. Without a Deleted event in the log
        // the orphan is left in place, and that is no error.
        if (!deleted) return {};
        QLMR_TRY(appended, removal_appended(*context.store, stream_id, remove));
        if (appended) ++count;
        return {};
    };
    for (const auto& orphan : documents) {
        // The stream id given here must be the one the removal appends to, since its version is
        // what shows whether anything happened.
        QLMR_TRY_VOID(sweep(orphan.matter_id, domain::documents::document_stream_id(orphan.id),
                            [&] { return detach_document_by_id(context, orphan.id, log); }));
    }
    for (const auto& orphan : drafts) {
        QLMR_TRY_VOID(sweep(orphan.matter_id, domain::drafting::draft_stream_id(orphan.id), [&] {
            return dispatch_draft_command(context, orphan.id, domain::drafting::Delete{deleted_at}, log);
        }));
    }
    for (const auto& orphan : tables) {
        QLMR_TRY_VOID(sweep(orphan.matter_id, domain::tabular::table_stream_id(orphan.id), [&] {
            return dispatch_table_command(context, orphan.id, domain::tabular::table_command::Delete{deleted_at}, log);
        }));
    }
    // The thread's earlier turns stay in the stream; ThreadDeleted marks the point after which a
    // new conversation begins.
    for (const auto& matter_id : chats) {
        QLMR_TRY_VOID(sweep(matter_id, domain::chat::chat_stream_id(matter_id), [&] {
            return append_chat_event(context, matter_id,
                                     domain::chat::ChatEvent(domain::chat::ThreadDeleted{deleted_at}), log);
        }));
    }
    return count;
}

}  // namespace actors::command
