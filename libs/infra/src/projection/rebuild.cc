#include "infra/projection/rebuild.h"

#include <functional>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "domain/chat/chat_events.h"
#include "domain/documents/document.h"
#include "domain/documents/document_events.h"
#include "domain/drafting/draft_events.h"
#include "domain/matters/matter_events.h"
#include "domain/tabular/table_events.h"
#include "domain/workflows/workflow_events.h"
#include "infra/db/schema.h"
#include "infra/projection/projections.h"
#include "result/try.h"
#include "runtime/channel.h"
#include "runtime/signal_stack.h"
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
        QLMR_TRY_VOID(this->target());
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
        QLMR_TRY(pages, tx_->query("PRAGMA wal_autocheckpoint", {}));
        if (pages.empty()) return {};
        QLMR_TRY(threshold, pages.front().int64("wal_autocheckpoint"));
        threshold_ = threshold;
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

// A scan read page by page: each page folded into the extraction recorded before it, so that
// its row is written once for the pages rather than whole again for each; `events` keeps the
// rest as they are. A page of a document that is not a scan (a Word file, a PDF with text: only
// an edited log holds one) is left out and told to `skipped`, so that its text stays. Gives the
// number of events folded away.
std::uint64_t fold_transcribed_pages(std::vector<Stored<domain::documents::DocumentEvent>>& events,
                                     std::string_view stream_id, const SkippedEventLog& skipped) {
    namespace d = domain::documents;
    std::vector<Stored<d::DocumentEvent>> kept;
    kept.reserve(events.size());
    std::uint64_t folded = 0;
    std::optional<domain::DocumentKind> kind;  // while attached
    for (auto& event : events) {
        const auto& data = event.data.as_variant();
        if (const auto* a = std::get_if<d::Attached>(&data)) kind = a->kind;
        if (std::holds_alternative<d::Detached>(data)) kind.reset();
        const auto* page = std::get_if<d::PageTranscribed>(&data);
        // Without an attached document the writer finds no row and leaves the page out itself.
        if (page == nullptr || !kind) {
            kept.push_back(std::move(event));
            continue;
        }
        auto* into = kept.empty()
                         ? nullptr
                         : std::get_if<d::Extracted>(&static_cast<d::DocumentEvent::Variant&>(kept.back().data));
        if (into != nullptr && into->document_id != page->document_id) {
            kept.push_back(std::move(event));  // another document's page: its own row decides
            continue;
        }
        if (into == nullptr || !d::is_scan(*kind, into->extraction)) {
            if (skipped) skipped(SkippedEvent{std::string(stream_id), event.version, not_a_scan_page_reason});
            continue;
        }
        into->extraction = *d::with_transcribed_page(*kind, std::move(into->extraction), *page);
        ++folded;
    }
    events = std::move(kept);
    return folded;
}

// One stream's decoded events on their way from the reading thread to the writing one, and
// the fault that ended the reading after them, if any.
struct StreamWork {
    std::move_only_function<Step(Batch&, std::uint64_t&)> apply;
    std::optional<zoret::Error> stop;
};

using WorkSender = runtime::Sender<StreamWork>;

// Streams read and decoded ahead of the one being written: enough to keep the writer busy,
// few enough that memory stays flat however long the log.
constexpr std::size_t streams_ahead = 8;

// Reads and decodes every stream of one kind, each in version order, and hands each on to be
// written through `apply(target, event, stream_uuid)`. An empty `kind` leaves the stream id
// unexamined (document events carry their own ids). False once reading must end: a fault was
// handed on, or the writer stopped taking work.
template <class E, class Apply>
bool read_kind(const zoret::sql::SqlEventStore& store, const WorkSender& out, std::string_view prefix,
               std::string_view kind, Apply apply, const SkippedEventLog& skipped = {}) {
    const auto fail = [&](zoret::Error error) {
        (void)out.send(StreamWork{{}, std::move(error)});
        return false;
    };
    auto streams =
        store.read_streams(zoret::sql::StreamsReadFilter{zoret::sql::StreamsReadFilter::IdPrefix{std::string(prefix)}});
    if (!streams) return fail(std::move(streams.error()));
    for (auto& stream : *streams) {
        ids::Uuid stream_id;
        if (!kind.empty()) {
            auto id = stream_uuid(stream.id, prefix, kind);
            if (!id) return fail(std::move(id.error()));
            stream_id = *id;
        }
        auto rows = store.fetch_stream_rows(stream.id, zoret::sql::VersionRange::all());
        if (!rows) return fail(std::move(rows.error()));
        // Rows are decoded one at a time, not through a whole-stream read, so that a bad
        // event's version can be named; the events before it are still written.
        std::vector<Stored<E>> events;
        events.reserve(rows->size());
        std::optional<zoret::Error> stop;
        for (auto& row : *rows) {
            const std::int64_t version = row.version;
            auto event = zoret::sql::decode_event_row<E, zoret::EmptyMetadata>(std::move(row));
            if (!event) {
                stop = at_event("read", stream.id, version, message(event.error()));
                break;
            }
            events.push_back(std::move(*event));
        }
        rows->clear();
        std::uint64_t folded = 0;
        if constexpr (std::is_same_v<E, domain::documents::DocumentEvent>) {
            folded = fold_transcribed_pages(events, stream.id, skipped);
        }
        const bool stopped = stop.has_value();
        StreamWork work{[events = std::move(events), folded, stream_id, id = std::move(stream.id), apply](
                            Batch& batch, std::uint64_t& count) -> Step {
                            for (const auto& event : events) {
                                QLMR_TRY(target, batch.target());
                                if (auto r = apply(target, event, stream_id); !r) {
                                    return std::unexpected(at_event("project", id, event.version, message(r.error())));
                                }
                                ++count;
                                if (auto r = batch.applied(); !r) return r;
                            }
                            count += folded;
                            return {};
                        },
                        std::move(stop)};
        if (!out.send(std::move(work)) || stopped) return false;
    }
    return true;
}

// Kinds in a fixed order, each finished before the next starts; the first fault ends it.
void read_log(const zoret::sql::SqlEventStore& store, const WorkSender& out, const SkippedEventLog& skipped) {
    namespace m = domain::matters;
    namespace c = domain::chat;
    namespace d = domain::documents;
    namespace w = domain::workflows;
    namespace tb = domain::tabular;
    namespace dr = domain::drafting;
    (void)(read_kind<m::MatterEvent>(store, out, "matter-", "matter",
                                     [](Target target, const Stored<m::MatterEvent>& e, const ids::Uuid& id) {
                                         return apply_matter_event(target, e.data, id);
                                     }) &&
           read_kind<c::ChatEvent>(store, out, "chat-", "chat",
                                   [](Target target, const Stored<c::ChatEvent>& e, const ids::Uuid& id) {
                                       return apply_chat_event(target, e.data, id, e.version);
                                   }) &&
           read_kind<d::DocumentEvent>(
               store, out, "document-", "",
               [](Target target, const Stored<d::DocumentEvent>& e, const ids::Uuid&) {
                   return apply_document_event(target, e.data);
               },
               skipped) &&
           read_kind<w::WorkflowEvent>(store, out, "workflow-", "workflow",
                                       [](Target target, const Stored<w::WorkflowEvent>& e, const ids::Uuid& id) {
                                           return apply_workflow_event(target, e.data, id, e.created_utc);
                                       }) &&
           read_kind<tb::TableEvent>(store, out, "table-", "table",
                                     [](Target target, const Stored<tb::TableEvent>& e, const ids::Uuid& id) {
                                         return apply_table_event(target, e.data, id, e.created_utc);
                                     }) &&
           read_kind<dr::DraftEvent>(store, out, "draft-", "draft",
                                     [](Target target, const Stored<dr::DraftEvent>& e, const ids::Uuid& id) {
                                         return apply_draft_event(target, e.data, id, e.created_utc);
                                     }));
}

}  // namespace

std::expected<std::uint64_t, zoret::Error> rebuild_read_model(const zoret::sql::SqlEventStore& store, sqldb::Pool& pool,
                                                              const SkippedEventLog& skipped) {
    std::uint64_t count = 0;
    QLMR_TRY_VOID(ensure_tables(pool));
    Batch batch(pool);
    QLMR_TRY_VOID(batch.clear());

    // The log is read and decoded on a thread of its own while this one writes, in the same
    // order as one thread would.
    auto [to_writer, from_reader] = runtime::make_channel<StreamWork>(streams_ahead);
    std::jthread reader([&store, &skipped, out = std::move(to_writer)] {
        runtime::ensure_signal_stack();
        read_log(store, out, skipped);
    });
    Step done;
    while (auto work = from_reader.receive()) {
        if (work->apply) done = work->apply(batch, count);
        if (done && work->stop) done = std::unexpected(std::move(*work->stop));
        if (!done) break;
    }
    from_reader.close();
    reader.join();

    // What was applied before a failure is kept, as if each statement had been committed on
    // its own; the next launch starts again from nothing either way.
    auto committed = batch.commit();
    if (!done) return std::unexpected(std::move(done.error()));
    if (!committed) return std::unexpected(std::move(committed.error()));
    QLMR_TRY_VOID(batch.checkpoint());
    return count;
}

std::expected<std::uint64_t, std::string> rebuild_and_reply(const zoret::sql::SqlEventStore& store, sqldb::Pool& pool,
                                                            const SkippedEventLog& skipped) {
    QLMR_TRY_MESSAGE(count, rebuild_read_model(store, pool, skipped));
    return count;
}

}  // namespace infra::projection
