#include "infra/projection/rebuild.h"

#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "domain/chat/chat_events.h"
#include "domain/documents/document_events.h"
#include "domain/drafting/draft_events.h"
#include "domain/matters/matter_events.h"
#include "domain/tabular/table_events.h"
#include "domain/workflows/workflow_events.h"
#include "infra/db/schema.h"
#include "infra/projection/projections.h"
#include "zoret-sql/event_db.h"

namespace infra::projection {
namespace {

using Step = std::expected<void, zoret::Error>;

template <class E>
using Stored = zoret::StoredEvent<E, zoret::EmptyMetadata>;

Step ensure_tables(sqldb::Pool& pool) {
    using Ensure = std::expected<void, sqldb::Error> (*)(sqldb::Pool&);
    for (Ensure ensure : {db::ensure_matters_schema, db::ensure_chat_messages_schema, db::ensure_documents_schema,
                          db::ensure_workflows_schema, db::ensure_tabular_schema, db::ensure_draft_schema}) {
        if (auto r = ensure(pool); !r) return std::unexpected(zoret::sql::wrap_sql_error(std::move(r.error())));
    }
    return {};
}

// The UUID after the prefix. The store's prefix match ignores letter case, so the exact
// prefix is checked here.
std::expected<ids::Uuid, zoret::Error> stream_uuid(std::string_view stream_id, std::string_view prefix,
                                                   std::string_view kind) {
    if (!stream_id.starts_with(prefix)) {
        return std::unexpected(zoret::Error(fmt::format("not a {} stream id: {}", kind, stream_id)));
    }
    auto id = ids::Uuid::parse(stream_id.substr(prefix.size()));
    if (!id) return std::unexpected(zoret::Error(message(id.error())));
    return *id;
}

// The rebuild's writes, committed a few thousand events at a time instead of one statement at
// a time. Nothing reads the read model while the rebuild runs and a failed rebuild ends the
// start-up, so no one can tell the difference but the clock.
//
// Copying the log of committed pages back into the database file (the checkpoint, with its
// two syncs) waits for the end: SQLite would otherwise do it after nearly every commit.
class Batch {
public:
    static constexpr std::uint64_t events_per_commit = 4096;

    explicit Batch(sqldb::Pool& pool) : pool_(pool) {}
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() { drop(); }

    // The old rows go in the first commit, so that clearing costs no commit of its own. A
    // failed clear is rolled back whole.
    Step clear() {
        auto target = this->target();
        if (!target) return std::unexpected(std::move(target.error()));
        if (auto r = db::clear_read_model(*tx_); !r) {
            drop();
            return std::unexpected(zoret::sql::wrap_sql_error(std::move(r.error())));
        }
        return {};
    }

    std::expected<Target, zoret::Error> target() {
        if (!tx_) {
            auto tx = pool_.begin(sqldb::TxMode::Immediate);
            if (!tx) return std::unexpected(zoret::sql::wrap_sql_error(std::move(tx.error())));
            tx_.emplace(std::move(*tx));
            if (auto r = hold_checkpoints(); !r) {
                drop();
                return std::unexpected(zoret::sql::wrap_sql_error(std::move(r.error())));
            }
        }
        return Target(*tx_);
    }
    Step applied() { return ++pending_ >= events_per_commit ? commit() : Step{}; }
    Step commit() {
        pending_ = 0;
        if (!tx_) return {};
        auto done = tx_->commit();
        auto restored = release_checkpoints();
        tx_.reset();
        if (!done) return std::unexpected(zoret::sql::wrap_sql_error(std::move(done.error())));
        if (!restored) return std::unexpected(zoret::sql::wrap_sql_error(std::move(restored.error())));
        return {};
    }
    // After the last commit: every committed page copied into the database file at once.
    Step checkpoint() {
        if (pool_.dialect() != sqldb::Dialect::Sqlite) return {};
        auto done = pool_.query("PRAGMA wal_checkpoint(PASSIVE)", {});
        if (!done) return std::unexpected(zoret::sql::wrap_sql_error(std::move(done.error())));
        return {};
    }

private:
    // Rolls back what is not committed.
    void drop() {
        if (!tx_) return;
        (void)tx_->rollback();
        (void)release_checkpoints();
        tx_.reset();
    }

    // The connection's own page threshold, set back once its transaction has committed, so
    // that whoever borrows it next checkpoints as before.
    std::expected<void, sqldb::Error> hold_checkpoints() {
        if (pool_.dialect() != sqldb::Dialect::Sqlite) return {};
        auto pages = tx_->query("PRAGMA wal_autocheckpoint", {});
        if (!pages) return std::unexpected(std::move(pages.error()));
        if (pages->empty()) return {};
        auto threshold = pages->front().int64("wal_autocheckpoint");
        if (!threshold) return std::unexpected(std::move(threshold.error()));
        threshold_ = *threshold;
        return tx_->connection().execute_plain("PRAGMA wal_autocheckpoint = 0");
    }
    std::expected<void, sqldb::Error> release_checkpoints() {
        if (!threshold_) return {};
        const auto threshold = *threshold_;
        threshold_.reset();
        return tx_->connection().execute_plain(fmt::format("PRAGMA wal_autocheckpoint = {}", threshold));
    }

    sqldb::Pool& pool_;
    std::optional<sqldb::Transaction> tx_;
    std::optional<std::int64_t> threshold_;
    std::uint64_t pending_ = 0;
};

zoret::Error at_event(std::string_view what, std::string_view stream_id, std::int64_t version,
                      const std::string& cause) {
    return zoret::Error(fmt::format("cannot {} event {} of stream {}: {}", what, version, stream_id, cause));
}

// Replays every stream of one kind, each in version order, through `apply(event, stream_uuid)`.
// An empty `kind` leaves the stream id unexamined (document events carry their own ids).
// Rows are decoded one at a time, not through a whole-stream read, so that a bad event's
// version can be named.
template <class E, class Apply>
Step replay_kind(const zoret::sql::SqlEventStore& store, Batch& batch, std::string_view prefix, std::string_view kind,
                 std::uint64_t& count, Apply apply) {
    auto streams =
        store.read_streams(zoret::sql::StreamsReadFilter{zoret::sql::StreamsReadFilter::IdPrefix{std::string(prefix)}});
    if (!streams) return std::unexpected(std::move(streams.error()));
    for (const auto& stream : *streams) {
        ids::Uuid stream_id;
        if (!kind.empty()) {
            auto id = stream_uuid(stream.id, prefix, kind);
            if (!id) return std::unexpected(std::move(id.error()));
            stream_id = *id;
        }
        auto rows = store.fetch_stream_rows(stream.id, zoret::sql::VersionRange::all());
        if (!rows) return std::unexpected(std::move(rows.error()));
        for (auto& row : *rows) {
            const std::int64_t version = row.version;
            auto event = zoret::sql::decode_event_row<E, zoret::EmptyMetadata>(std::move(row));
            if (!event) return std::unexpected(at_event("read", stream.id, version, message(event.error())));
            auto target = batch.target();
            if (!target) return std::unexpected(std::move(target.error()));
            if (auto r = apply(*target, *event, stream_id); !r) {
                return std::unexpected(at_event("project", stream.id, version, message(r.error())));
            }
            ++count;
            if (auto r = batch.applied(); !r) return r;
        }
    }
    return {};
}

}  // namespace

std::expected<std::uint64_t, zoret::Error> rebuild_read_model(const zoret::sql::SqlEventStore& store,
                                                              sqldb::Pool& pool) {
    namespace m = domain::matters;
    namespace c = domain::chat;
    namespace d = domain::documents;
    namespace w = domain::workflows;
    namespace tb = domain::tabular;
    namespace dr = domain::drafting;

    std::uint64_t count = 0;
    if (auto r = ensure_tables(pool); !r) return std::unexpected(std::move(r.error()));
    Batch batch(pool);
    if (auto r = batch.clear(); !r) return std::unexpected(std::move(r.error()));
    // Kinds in a fixed order, each finished before the next starts; the first error ends it.
    Step done = replay_kind<m::MatterEvent>(store, batch, "matter-", "matter", count,
                                            [&](Target target, const Stored<m::MatterEvent>& e, const ids::Uuid& id) {
                                                return apply_matter_event(target, e.data, id);
                                            });
    if (done) {
        done = replay_kind<c::ChatEvent>(store, batch, "chat-", "chat", count,
                                         [&](Target target, const Stored<c::ChatEvent>& e, const ids::Uuid& id) {
                                             return apply_chat_event(target, e.data, id, e.version);
                                         });
    }
    if (done) {
        done = replay_kind<d::DocumentEvent>(store, batch, "document-", "", count,
                                             [&](Target target, const Stored<d::DocumentEvent>& e, const ids::Uuid&) {
                                                 return apply_document_event(target, e.data);
                                             });
    }
    if (done) {
        done =
            replay_kind<w::WorkflowEvent>(store, batch, "workflow-", "workflow", count,
                                          [&](Target target, const Stored<w::WorkflowEvent>& e, const ids::Uuid& id) {
                                              return apply_workflow_event(target, e.data, id, e.created_utc);
                                          });
    }
    if (done) {
        done = replay_kind<tb::TableEvent>(store, batch, "table-", "table", count,
                                           [&](Target target, const Stored<tb::TableEvent>& e, const ids::Uuid& id) {
                                               return apply_table_event(target, e.data, id, e.created_utc);
                                           });
    }
    if (done) {
        done = replay_kind<dr::DraftEvent>(store, batch, "draft-", "draft", count,
                                           [&](Target target, const Stored<dr::DraftEvent>& e, const ids::Uuid& id) {
                                               return apply_draft_event(target, e.data, id, e.created_utc);
                                           });
    }
    // What was applied before a failure is kept, as if each statement had been committed on
    // its own; the next launch starts again from nothing either way.
    auto committed = batch.commit();
    if (!done) return std::unexpected(std::move(done.error()));
    if (!committed) return std::unexpected(std::move(committed.error()));
    if (auto r = batch.checkpoint(); !r) return std::unexpected(std::move(r.error()));
    return count;
}

std::expected<std::uint64_t, std::string> rebuild_and_reply(const zoret::sql::SqlEventStore& store, sqldb::Pool& pool) {
    auto count = rebuild_read_model(store, pool);
    if (!count) return std::unexpected(message(count.error()));
    return *count;
}

}  // namespace infra::projection
