/*
 * Appends events to streams and reads them back through a connection pool. An append is one
 * transaction: lock, read the head, check the expected version, write the head, insert the events,
 * commit; only then do the two broadcast channels hear of it. Reads hand borrowed rows to a sink,
 * and the typed and the copying reads are both built on that. Connecting creates no table, so
 * ensure_event_schema must have run on the database before the first append or read, and
 * open_event_store does both in that order.
 */
#include "zoret-sql/event_store.h"

#include <fmt/format.h>

#include "result/try.h"
#include "zoret-sql/validate.h"

namespace zoret::sql {

// Only declared in the header and defined here, so other code cannot make one and has to go
// through connect. The constructor itself must be public because make_shared calls it.
struct SqlEventStore::Private {};

namespace {

constexpr std::uint64_t kMaxBatch = max_version;  // a batch of 2^32 events or more overflows

std::string uuid_text(const ids::Uuid& id) { return id.to_string(); }

}  // namespace

// Keeps the sqldb::Error as the cause beside its text. The text is built in a statement of its own
// because the error is moved away afterwards, and the order in which call arguments are evaluated
// is not fixed.
Error wrap_sql_error(sqldb::Error error) {
    std::string text = message(error);
    return Error::caused_by(std::move(text), std::move(error));
}

// Works like wrap_sql_error, for a row that was read but whose values could not be decoded.
Error wrap_decode_error(RowDecodeError error) {
    std::string text = message(error);
    return Error::caused_by(std::move(text), std::move(error));
}

// The name goes unescaped into quoted identifiers, so it must be validated beforehand, as both
// connect overloads do. The clock is not owned and must outlive the store. The body has to use
// name_, since the parameter `name` has already been moved from.
SqlEventStore::SqlEventStore(const Private&, std::string name, std::shared_ptr<sqldb::Pool> pool, bool is_postgres,
                             const datetime::Clock& clock)
    : name_(std::move(name)), pool_(std::move(pool)), is_postgres_(is_postgres), clock_(&clock) {
    head_sql_ = rewrite_placeholders(
        is_postgres_,
        fmt::format("SELECT id, last_version, last_updated_utc FROM \"{}_streams\" WHERE id = ? LIMIT 1", name_));
    // Row locks cannot cover a stream that has no head row yet, so writers of one stream queue
    // on a transaction-scoped advisory lock keyed by the stream id instead.
    if (is_postgres_) stream_lock_sql_ = "SELECT pg_advisory_xact_lock(hashtextextended($1, 0))";
    // Inserts the head of a new stream or overwrites that of a known one; `excluded` is the row
    // the insert tried to write. The statement compares no versions and relies on write_batch
    // having checked them under the lock.
    upsert_sql_ = rewrite_placeholders(
        is_postgres_, fmt::format("INSERT INTO \"{}_streams\" (id, last_version, last_updated_utc)\n"
                                  "            VALUES (?, ?, ?) ON CONFLICT(id)\n"
                                  "            DO UPDATE SET last_version = excluded.last_version, last_updated_utc = "
                                  "excluded.last_updated_utc",
                                  name_));
    // There is no conflict clause, so an event id or a stream version that already exists makes
    // the insert fail, and the append with it.
    insert_sql_ = rewrite_placeholders(
        is_postgres_,
        fmt::format("INSERT INTO \"{}_events\" (id, correlation_id, causation_id, stream_id, version, name, data, "
                    "metadata, created_utc)\n"
                    "                VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    name_));
    // The bounds are inclusive, as VersionRange::bounds gives them. Readers find the columns by
    // name, so their order here does not matter.
    read_sql_ = rewrite_placeholders(
        is_postgres_, fmt::format("SELECT id, correlation_id, causation_id, stream_id,\n"
                                  "            version, name, data, metadata, created_utc FROM \"{}_events\"\n"
                                  "            WHERE stream_id = ? AND version >= ? AND version <= ?\n"
                                  "            ORDER BY version ASC",
                                  name_));
}

std::expected<std::shared_ptr<SqlEventStore>, Error> SqlEventStore::connect(std::string_view address,
                                                                            std::string_view name,
                                                                            StoreOptions options) {
    // Checked before the address is parsed, so a bad name is reported first. The other overload
    // checks again because it can be called directly.
    QLMR_TRY_VOID(validate_store_name(name));
    auto parsed = sqldb::parse_address(address);
    if (!parsed) return std::unexpected(wrap_sql_error(std::move(parsed.error())));
    return connect(std::move(*parsed), name, std::move(options));
}

std::expected<std::shared_ptr<SqlEventStore>, Error> SqlEventStore::connect(sqldb::Address address,
                                                                            std::string_view name,
                                                                            StoreOptions options) {
    QLMR_TRY_VOID(validate_store_name(name));
    // Read now, because the next statement moves the address into the pool.
    const bool is_postgres = std::holds_alternative<sqldb::PostgresAddress>(address);
    auto pool = sqldb::Pool::connect(std::move(address), std::move(options.pool));
    if (!pool) return std::unexpected(wrap_sql_error(std::move(pool.error())));
    const datetime::Clock& clock = options.clock ? *options.clock : datetime::system_clock();
    return std::make_shared<SqlEventStore>(Private{}, std::string(name), std::move(*pool), is_postgres, clock);
}

// The common script runs before the PostgreSQL one, whose index needs the streams table. Calling
// this again on a complete schema is harmless to the data, as each statement is IF NOT EXISTS.
std::expected<void, Error> SqlEventStore::ensure_event_schema() const {
    auto tx = pool_->begin();
    if (!tx) return std::unexpected(wrap_sql_error(std::move(tx.error())));
    if (is_postgres_) {
        // CREATE INDEX locks its table even when the index exists. Taking both locks up front,
        // in the order an append takes them (streams, then events), keeps a second opening of
        // the store from deadlocking with an append that is under way.
        auto present = tx->query(fmt::format("SELECT to_regclass('\"{0}_streams\"') IS NOT NULL AND "
                                             "to_regclass('\"{0}_events\"') IS NOT NULL AS present",
                                             name_),
                                 {});
        if (!present) return std::unexpected(wrap_sql_error(std::move(present.error())));
        // A SELECT without FROM yields exactly one row, so front() is there. to_regclass gives
        // NULL for an unknown table instead of failing, so the query also works on an empty
        // database.
        auto flag = present->front().int64("present");
        if (!flag) return std::unexpected(wrap_sql_error(std::move(flag.error())));
        if (*flag != 0) {
            // LOCK TABLE fails on a missing table, hence the test before it. SHARE mode waits for
            // running writers and holds off new ones, but lets reads go on.
            auto locked =
                tx->execute(fmt::format("LOCK TABLE \"{0}_streams\", \"{0}_events\" IN SHARE MODE", name_), {});
            if (!locked) return std::unexpected(wrap_sql_error(std::move(locked.error())));
        }
    }
    std::vector<std::string_view> scripts{schema_script()};
    if (is_postgres_) scripts.push_back(postgres_schema_script());
    for (const auto script : scripts) {
        for (const auto& statement : schema_statements(script, name_)) {
            if (auto r = tx->execute(statement, {}); !r) return std::unexpected(wrap_sql_error(std::move(r.error())));
        }
    }
    if (auto r = tx->commit(); !r) return std::unexpected(wrap_sql_error(std::move(r.error())));
    return {};
}

std::expected<SqlEventStore::Appended, Error> SqlEventStore::append_rows(std::string_view stream_id,
                                                                         ExpectedVersion expected,
                                                                         std::vector<PendingEvent> events) const {
    // An empty batch succeeds without touching the database, so `expected` is not checked and
    // nothing is announced.
    if (events.empty()) return Appended{};
    // This also keeps the last version of a new stream within 32 bits: the largest batch let
    // through, 4294967295 events, ends at version 4294967294.
    if (static_cast<std::uint64_t>(events.size()) > kMaxBatch) {
        return std::unexpected(Error("Stream version overflow: batch size would exceed u32::MAX"));
    }
    return write_batch(stream_id, expected, events);
}

// Needs at least one event, which append_rows ensures, because n - 1 would wrap round for none.
// Event i gets version first_version + i. An error return before the commit leaves the transaction
// uncommitted, so the head is not moved without its events.
std::expected<SqlEventStore::Appended, Error> SqlEventStore::write_batch(std::string_view stream_id,
                                                                         ExpectedVersion expected,
                                                                         std::span<const PendingEvent> events) const {
    const auto n = static_cast<std::uint64_t>(events.size());

    // The head is read inside the write transaction: SQLite's IMMEDIATE takes the write lock
    // before the read, PostgreSQL takes the stream's advisory lock, so no other writer can move
    // the head between the check and the insert.
    auto tx = pool_->begin(sqldb::TxMode::Immediate);
    if (!tx) return std::unexpected(wrap_sql_error(std::move(tx.error())));

    if (is_postgres_) {
        // The lock ends with the transaction, so no path has to release it. Two stream ids that
        // hash to the same key merely wait for each other.
        if (auto locked = tx->query(stream_lock_sql_, {sqldb::Arg{stream_id}}); !locked) {
            return std::unexpected(wrap_sql_error(std::move(locked.error())));
        }
    }
    auto head_rows = tx->query(head_sql_, {sqldb::Arg{stream_id}});
    if (!head_rows) return std::unexpected(wrap_sql_error(std::move(head_rows.error())));
    std::optional<StreamInfo> head;
    if (!head_rows->empty()) {
        auto raw = read_stream_row(head_rows->front());
        if (!raw) return std::unexpected(wrap_sql_error(std::move(raw.error())));
        auto decoded = decode_stream_row(*raw);
        // Without a readable head the next version is unknown, so a damaged one stops the append.
        if (!decoded) return std::unexpected(wrap_decode_error(std::move(decoded.error())));
        head = std::move(*decoded);
    }

    // Only NoStream and Exact are compared with the head; a kind that is neither goes through
    // whatever the head is.
    if (expected.kind == ExpectedVersion::Kind::NoStream && head) {
        return std::unexpected(Error("Expected no stream but stream exists"));
    }

    StreamInfo new_head;
    if (head) {
        // Subtracting from the maximum keeps the test itself from overflowing. With the head at
        // 4294967290, five events fit and end at 4294967295, while six are refused.
        if (n > static_cast<std::uint64_t>(max_version) - head->last_version) {
            return std::unexpected(Error("Stream version overflow: would exceed u32::MAX"));
        }
        new_head.id = head->id;
        new_head.last_version = static_cast<std::uint32_t>(head->last_version + n);
    } else {
        new_head.id = std::string(stream_id);
        // Versions start at 0, so a new stream of three events has its head at 2.
        new_head.last_version = static_cast<std::uint32_t>(n - 1);
    }
    // The clock is read here for the head and again for each event, so last_updated_utc need not
    // equal any created time.
    new_head.last_updated_utc = clock_->now();
    const auto head_binds = stream_row_binds(new_head);

    // Overflow was ruled out above, so last_version + 1 fits for an existing head.
    const std::uint32_t next = head ? head->last_version + 1 : 0;
    // The expected version is the one the first new event should get, not that of the last stored
    // event. With the head at 4, Exact 5 passes and Exact 4 is a conflict. Without a head next is
    // 0, so Exact 0 passes.
    if (expected.kind == ExpectedVersion::Kind::Exact && expected.version != next) {
        return std::unexpected(Error::conflict(ConcurrencyConflict{std::string(stream_id), expected.version, next}));
    }
    const std::uint32_t first = next;

    // All rows are built before the first write, so an event that failed to serialize ends the
    // append before any statement has changed data.
    std::vector<datetime::Instant> created;
    created.reserve(events.size());
    // The rows serve twice, as the source of the insert binds and, after the commit, as the shared
    // payload of committed_rows_, which saves a second copy.
    auto rows = std::make_shared<std::vector<RawEventRow>>();
    rows->reserve(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        created.push_back(clock_->now());
        // append_to_stream does the serializing and passes a failure along inside the event, so it
        // comes to light here.
        if (!e.data) return std::unexpected(Error("Failed to serialize event read data"));
        if (e.metadata && !*e.metadata) return std::unexpected(Error("Failed to serialize event read metadata"));
        RawEventRow row;
        row.id = uuid_text(e.id);
        if (e.correlation_id) row.correlation_id = uuid_text(*e.correlation_id);
        if (e.causation_id) row.causation_id = uuid_text(*e.causation_id);
        row.stream_id = std::string(stream_id);
        row.version = static_cast<std::int64_t>(first) + static_cast<std::int64_t>(i);
        row.name = e.name;
        row.data = *e.data;
        // The outer optional tells whether there is metadata and the inner expected holds its
        // text, hence two dereferences.
        if (e.metadata) row.metadata = **e.metadata;
        // Uses the clock reading that is also returned to the caller, so both describe the same
        // moment.
        row.created_utc = format_instant(created.back());
        rows->push_back(std::move(row));
    }

    auto fail = [](sqldb::Error error) -> std::expected<Appended, Error> {
        return std::unexpected(wrap_sql_error(std::move(error)));
    };
    // The head goes first, then the events: ensure_event_schema locks the tables in this order,
    // and reversing it here would allow the deadlock described there.
    if (auto r =
            tx->execute(upsert_sql_, {sqldb::Arg{std::string_view(head_binds.id)}, sqldb::Arg{head_binds.last_version},
                                      sqldb::Arg{std::string_view(head_binds.last_updated_utc)}});
        !r) {
        return fail(std::move(r.error()));
    }
    // An absent value becomes SQL NULL, not empty text. The view points into the row's own string,
    // which `rows` keeps alive during the insert.
    auto opt = [](const std::optional<std::string>& s) -> sqldb::Arg {
        return s ? sqldb::Arg{std::string_view(*s)} : sqldb::Arg{sqldb::Null{}};
    };
    // The array must follow the column order of insert_sql_, as the parameters are matched by
    // position alone.
    for (const auto& row : *rows) {
        const std::array<sqldb::Arg, 9> args{sqldb::Arg{std::string_view(row.id)},
                                             opt(row.correlation_id),
                                             opt(row.causation_id),
                                             sqldb::Arg{std::string_view(row.stream_id)},
                                             sqldb::Arg{row.version},
                                             sqldb::Arg{std::string_view(row.name)},
                                             sqldb::Arg{std::string_view(row.data)},
                                             opt(row.metadata),
                                             sqldb::Arg{std::string_view(row.created_utc)}};
        if (auto r = tx->execute(insert_sql_, std::span<const sqldb::Arg>(args)); !r) return fail(std::move(r.error()));
    }
    // A failed commit returns here, before either channel is told anything.
    if (auto r = tx->commit(); !r) return fail(std::move(r.error()));

    // Both version ends are inclusive: three events starting at 5 give 5 and 7.
    AppendNotification notice{
        name_, std::string(stream_id), {}, {}, first, static_cast<std::uint32_t>(first + (n - 1))};
    notice.event_ids.reserve(events.size());
    notice.event_names.reserve(events.size());
    for (const auto& e : events) {
        notice.event_ids.push_back(e.id);
        notice.event_names.push_back(e.name);
    }
    // Sent after the commit, so a receiver that reads the stream at once finds the events. The
    // locks end with the commit too, so the notices of two appends can go out in either order, and
    // the versions in them tell which came first.
    notifications_.send(std::move(notice));
    committed_rows_.send(CommittedRows(std::move(rows)));
    return Appended{first, std::move(created)};
}

std::expected<std::vector<RawEventRow>, Error> SqlEventStore::fetch_stream_rows(std::string_view stream_id,
                                                                                VersionRange range) const {
    std::vector<RawEventRow> raw;
    QLMR_TRY_VOID(for_each_stream_row(stream_id, range, [&raw](const EventRowView& row) -> std::expected<void, Error> {
        raw.push_back(own_event_row(row));
        return {};
    }));
    return raw;
}

// One pooled connection stays in use for the whole read, `on_row` included, so a sink that queries
// the same pool needs a second one.
std::expected<void, Error> SqlEventStore::for_each_stream_row(std::string_view stream_id, VersionRange range,
                                                              const EventRowSink& on_row) const {
    const auto [lower, upper] = range.bounds();
    auto conn = pool_->acquire();
    if (!conn) return std::unexpected(wrap_sql_error(std::move(conn.error())));
    const std::array<sqldb::Arg, 3> args{sqldb::Arg{stream_id}, sqldb::Arg{static_cast<std::int64_t>(lower)},
                                         sqldb::Arg{static_cast<std::int64_t>(upper)}};
    std::optional<EventColumns> columns;
    std::optional<Error> stopped;
    auto done = (*conn)->for_each_row(read_sql_, args, [&](sqldb::Row& row) -> std::expected<void, sqldb::Error> {
        // The lookup is done on the first row and reused, since the rows of one statement share
        // their layout.
        if (!columns) {
            QLMR_TRY(found, EventColumns::of(row));
            columns = found;
        }
        QLMR_TRY(view, view_event_row(row, *columns));
        if (auto sunk = on_row(view); !sunk) {
            // The row callback can only return a sqldb::Error, so the sink's own error is put
            // aside here. The one returned next merely ends the loop, and its text does not reach
            // the caller.
            stopped = std::move(sunk.error());
            return std::unexpected(sqldb::Error{.kind = sqldb::ErrorKind::Statement,
                                                .message = "the reader stopped",
                                                .sqlstate = {},
                                                .constraint = {}});
        }
        return {};
    });
    // Must come before the test of `done`, which also holds an error when the sink stopped and
    // would hide the sink's own.
    if (stopped) return std::unexpected(std::move(*stopped));
    if (!done) return std::unexpected(wrap_sql_error(std::move(done.error())));
    return {};
}

// Rows are all read before any is decoded, so a column error in a later row is reported ahead of a
// decode error in an earlier one. A single bad row fails the whole listing.
std::expected<std::vector<StreamInfo>, Error> SqlEventStore::read_streams(const StreamsReadFilter& filter) const {
    auto [condition, binds] = streams_filter_sql(filter);
    // The condition is inserted before the marks are numbered, so its parameters count from $1 on
    // PostgreSQL.
    const auto sql = rewrite_placeholders(is_postgres_, fmt::format("SELECT s.id, s.last_version, s.last_updated_utc\n"
                                                                    "            FROM \"{}_streams\" s WHERE {}",
                                                                    name_, condition));
    std::vector<sqldb::Arg> args;
    args.reserve(binds.size());
    for (const auto& b : binds) {
        if (const auto* text = std::get_if<std::string>(&b)) {
            // Points into `binds`, which must stay alive and unchanged until the query has run.
            args.emplace_back(std::string_view(*text));
        } else {
            // Whatever is not text is taken as a 64-bit integer; std::get throws for another
            // alternative, so a new kind of bind needs a branch here.
            args.emplace_back(std::get<std::int64_t>(b));
        }
    }
    auto rows = pool_->query(sql, std::span<const sqldb::Arg>(args));
    if (!rows) return std::unexpected(wrap_sql_error(std::move(rows.error())));
    std::vector<RawStreamRow> raw;
    raw.reserve(rows->size());
    for (const auto& row : *rows) {
        auto r = read_stream_row(row);
        if (!r) return std::unexpected(wrap_sql_error(std::move(r.error())));
        raw.push_back(std::move(*r));
    }
    std::vector<StreamInfo> streams;
    streams.reserve(raw.size());
    for (const auto& r : raw) {
        auto info = decode_stream_row(r);
        if (!info) return std::unexpected(wrap_decode_error(std::move(info.error())));
        streams.push_back(std::move(*info));
    }
    return streams;
}

std::expected<std::shared_ptr<SqlEventStore>, Error> open_event_store(std::string_view address, StoreOptions options) {
    auto parsed = sqldb::parse_address(address);
    if (!parsed) return std::unexpected(wrap_sql_error(std::move(parsed.error())));
    return open_event_store(std::move(*parsed), std::move(options));
}

// The store name is fixed, so each call on the same database works on the same two tables. If the
// schema step fails, the caller gets only the error and no store.
std::expected<std::shared_ptr<SqlEventStore>, Error> open_event_store(sqldb::Address address, StoreOptions options) {
    QLMR_TRY(store, SqlEventStore::connect(std::move(address), "quillmere", std::move(options)));
    QLMR_TRY_VOID(store->ensure_event_schema());
    return store;
}

}  // namespace zoret::sql
