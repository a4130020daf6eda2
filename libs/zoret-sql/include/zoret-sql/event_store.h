// The SQL event store: the append-only event log of the system, in two tables
// ("<name>_streams", "<name>_events") of a SQLite or PostgreSQL database.
//
// An append checks its `ExpectedVersion` against the stream's head and writes the head and
// every event in one transaction; the head is read inside that transaction (SQLite takes the
// write lock first, PostgreSQL a per-stream advisory lock), so concurrent
// writers, even in other processes, get a `ConcurrencyConflict` rather than a broken stream.
//
// Thread-safety: the handle is shared; every operation may be called from any thread. Calls
// block while the database works, so callers on the runtime run them on a blocking worker.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datetime/instant.h"
#include "result/try.h"
#include "runtime/broadcast.h"
#include "sqldb/pool.h"
#include "zoret-sql/event_db.h"
#include "zoret/error.h"
#include "zoret/event.h"

namespace zoret::sql {

inline constexpr std::size_t notification_capacity = 512;

using CommittedRows = std::shared_ptr<const std::vector<RawEventRow>>;

struct StoreOptions {
    sqldb::PoolOptions pool;
    const datetime::Clock* clock = nullptr;  // the system clock when null
};

class SqlEventStore {
public:
    // Validates the name, connects the pool (the connection attempt happens here) and picks
    // the dialect; creates no table.
    [[nodiscard]] static std::expected<std::shared_ptr<SqlEventStore>, Error> connect(std::string_view address,
                                                                                      std::string_view name,
                                                                                      StoreOptions options = {});
    [[nodiscard]] static std::expected<std::shared_ptr<SqlEventStore>, Error> connect(sqldb::Address address,
                                                                                      std::string_view name,
                                                                                      StoreOptions options = {});

    // Creates the tables and indexes that do not exist yet, in one transaction.
    [[nodiscard]] std::expected<void, Error> ensure_event_schema() const;

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] bool is_postgres() const { return is_postgres_; }
    [[nodiscard]] const std::shared_ptr<sqldb::Pool>& pool() const { return pool_; }
    [[nodiscard]] const runtime::BroadcastSender<AppendNotification>& notifications() const { return notifications_; }
    [[nodiscard]] const runtime::BroadcastSender<CommittedRows>& committed_rows() const { return committed_rows_; }

    template <JsonStorable E, JsonStorable M = EmptyMetadata>
    [[nodiscard]] std::expected<std::vector<StoredEvent<E, M>>, Error> append_to_stream(
        std::string_view stream_id, ExpectedVersion expected, std::vector<NewEvent<E, M>> events) const;

    // The events of one stream within the range, ascending by version. A missing stream or
    // an empty range gives the empty list.
    template <JsonStorable E, JsonStorable M = EmptyMetadata>
    [[nodiscard]] std::expected<std::vector<StoredEvent<E, M>>, Error> read_stream(std::string_view stream_id,
                                                                                   VersionRange range) const;

    // The matching streams, in whatever order the database returns them.
    [[nodiscard]] std::expected<std::vector<StreamInfo>, Error> read_streams(const StreamsReadFilter& filter) const;

    // The untyped halves of append and read, shared by every event type.
    struct PendingEvent {
        ids::Uuid id;
        std::optional<ids::Uuid> correlation_id;
        std::optional<ids::Uuid> causation_id;
        std::string name;
        std::expected<std::string, std::string> data;
        std::optional<std::expected<std::string, std::string>> metadata;
    };
    struct Appended {
        std::uint32_t first_version = 0;
        std::vector<datetime::Instant> created;  // one per event
    };
    [[nodiscard]] std::expected<Appended, Error> append_rows(std::string_view stream_id, ExpectedVersion expected,
                                                             std::vector<PendingEvent> events) const;
    [[nodiscard]] std::expected<std::vector<RawEventRow>, Error> fetch_stream_rows(std::string_view stream_id,
                                                                                   VersionRange range) const;
    // The same rows handed to `on_row` one by one as they are read, their texts borrowed for
    // the call only, so that a reader copies no more than it keeps. An error from `on_row`
    // ends the read with that error.
    using EventRowSink = std::function<std::expected<void, Error>(const EventRowView&)>;
    [[nodiscard]] std::expected<void, Error> for_each_stream_row(std::string_view stream_id, VersionRange range,
                                                                 const EventRowSink& on_row) const;

    struct Private;  // construction key
    SqlEventStore(const Private&, std::string name, std::shared_ptr<sqldb::Pool> pool, bool is_postgres,
                  const datetime::Clock& clock);

private:
    [[nodiscard]] std::expected<Appended, Error> write_batch(std::string_view stream_id, ExpectedVersion expected,
                                                             std::span<const PendingEvent> events) const;

    std::string name_;
    std::shared_ptr<sqldb::Pool> pool_;
    bool is_postgres_;
    const datetime::Clock* clock_;
    runtime::BroadcastSender<AppendNotification> notifications_{notification_capacity};
    runtime::BroadcastSender<CommittedRows> committed_rows_{notification_capacity};
    // Statement texts, built once for the store's name and dialect.
    std::string head_sql_;
    std::string upsert_sql_;
    std::string insert_sql_;
    std::string read_sql_;
    std::string stream_lock_sql_;
};

// Opens the system's event log: store "quillmere" on the address, schema ensured.
[[nodiscard]] std::expected<std::shared_ptr<SqlEventStore>, Error> open_event_store(std::string_view address,
                                                                                    StoreOptions options = {});
[[nodiscard]] std::expected<std::shared_ptr<SqlEventStore>, Error> open_event_store(sqldb::Address address,
                                                                                    StoreOptions options = {});

// The general error value for an error of the SQL access layer.
[[nodiscard]] Error wrap_sql_error(sqldb::Error error);
[[nodiscard]] Error wrap_decode_error(RowDecodeError error);

template <JsonStorable E, JsonStorable M>
std::expected<std::vector<StoredEvent<E, M>>, Error> SqlEventStore::append_to_stream(
    std::string_view stream_id, ExpectedVersion expected, std::vector<NewEvent<E, M>> events) const {
    if (events.empty()) return std::vector<StoredEvent<E, M>>{};
    std::vector<PendingEvent> pending;
    pending.reserve(events.size());
    for (const auto& e : events) {
        PendingEvent p{e.id, e.correlation_id, e.causation_id, e.name, JsonCodec<E>::write(e.data), std::nullopt};
        if (e.metadata) p.metadata = JsonCodec<M>::write(*e.metadata);
        pending.push_back(std::move(p));
    }
    QLMR_TRY(appended, append_rows(stream_id, expected, std::move(pending)));
    std::vector<StoredEvent<E, M>> stored;
    stored.reserve(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        auto& e = events[i];
        stored.push_back(StoredEvent<E, M>{e.id, e.correlation_id, e.causation_id, std::string(stream_id),
                                           appended.first_version + static_cast<std::uint32_t>(i), std::move(e.name),
                                           std::move(e.data), std::move(e.metadata), appended.created[i]});
    }
    return stored;
}

template <JsonStorable E, JsonStorable M>
std::expected<std::vector<StoredEvent<E, M>>, Error> SqlEventStore::read_stream(std::string_view stream_id,
                                                                                VersionRange range) const {
    std::vector<StoredEvent<E, M>> events;
    const auto decode = [&events](const EventRowView& row) -> std::expected<void, Error> {
        auto decoded = decode_event_row<E, M>(row);
        if (!decoded) return std::unexpected(wrap_decode_error(std::move(decoded.error())));
        events.push_back(std::move(*decoded));
        return {};
    };
    QLMR_TRY_VOID(for_each_stream_row(stream_id, range, decode));
    return events;
}

}  // namespace zoret::sql
