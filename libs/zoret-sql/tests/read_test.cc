/*
 * Runs the store's reads against real databases, once on SQLite and once on PostgreSQL, through a
 * parameterised fixture. Tests append events through the store, in places damage the stored rows
 * with raw SQL, and then read back through streams, listings or single-row callbacks. The second
 * half folds a stream into a small aggregate and checks which version the next append should
 * expect. One plain test opens a SQLite file by address instead of using the fixture.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "test_event.h"
#include "test_support/scratch_dir.h"
#include "test_support/settable_clock.h"

namespace zoret::sql {
namespace {

using testing::Db;
using testing::TestEvent;

// Helpers here report a failed read themselves, so a test can compare plain versions or ids in one
// line.
class Read : public testing::StoreTest {
protected:
    // Appends without a version check, so it works on a new or an existing stream; a new one gets
    // versions 0 to n - 1. A failed ASSERT leaves only this helper, not the calling test, which
    // goes on with the failure recorded.
    void fill(std::string_view stream, std::size_t n) const {
        auto r = store_->append_to_stream(stream, ExpectedVersion::any(), events(n));
        ASSERT_TRUE(r) << message(r.error());
    }
    std::vector<std::uint32_t> versions(std::string_view stream, VersionRange range) const {
        auto events = store_->read_stream<TestEvent>(stream, range);
        // ASSERT macros need a void function, so this is an EXPECT, and a failed read yields an
        // empty list with the test already marked as failed. The message is only built on failure,
        // so error() is not touched on a good result.
        EXPECT_TRUE(events) << message(events.error());
        std::vector<std::uint32_t> out;
        if (events)
            for (const auto& e : *events) out.push_back(e.version);
        return out;
    }
    // Returns a set, so tests built on it say nothing about the order in which streams are listed.
    std::set<std::string> listed(StreamsReadFilter filter) const {
        auto streams = store_->read_streams(filter);
        EXPECT_TRUE(streams) << message(streams.error());
        std::set<std::string> ids;
        if (streams)
            for (const auto& s : *streams) ids.insert(s.id);
        return ids;
    }
};

// Both ends of a range are included, so between(3, 3) is one event. A reversed range, a start past
// the last event and an unknown stream all give an empty list and not an error.
TEST_P(Read, VersionRanges) {
    fill("s", 10);
    using V = std::vector<std::uint32_t>;
    EXPECT_EQ(versions("s", VersionRange::all()), (V{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(versions("s", VersionRange::starting_at(7)), (V{7, 8, 9}));
    EXPECT_EQ(versions("s", VersionRange::up_to(0)), (V{0}));
    EXPECT_EQ(versions("s", VersionRange::between(3, 3)), (V{3}));
    EXPECT_EQ(versions("s", VersionRange::between(4, 2)), V{});
    EXPECT_EQ(versions("s", VersionRange::starting_at(4294967295U)), V{});
    EXPECT_EQ(versions("missing", VersionRange::all()), V{});
    EXPECT_EQ(versions("", VersionRange::all()), V{});
}

// Each stream has a different number of events, so the count alone tells which one answered.
// Folding "S" and "s" together would give 5, or make one hide the other.
TEST_P(Read, StreamIdsAreComparedExactly) {
    fill("", 1);
    fill("S", 2);
    fill("s", 3);
    EXPECT_EQ(versions("", VersionRange::all()).size(), 1u);
    EXPECT_EQ(versions("S", VersionRange::all()).size(), 2u);
    EXPECT_EQ(versions("s", VersionRange::all()).size(), 3u);
}

TEST_P(Read, OneBadRowFailsTheWholeRead) {
    fill("s", 10);
    // Spoils version 6 of 0 to 9, so the bad row comes after six good ones and the read has to
    // give those up too.
    exec("UPDATE \"{}_events\" SET data = 'not json' WHERE stream_id = 's' AND version = 6");
    auto events = store_->read_stream<TestEvent>("s", VersionRange::all());
    ASSERT_FALSE(events);
    EXPECT_TRUE(message(events.error()).starts_with("failed to deserialize JSON for field 'data': "))
        << message(events.error());
    // The typed cause stays reachable behind the general error, which lets a caller branch on the
    // kind instead of on the message text.
    const auto* cause = events.error().cause<RowDecodeError>();
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->kind, RowDecodeError::Kind::JsonDeserialize);
    // The rows before it still read when the range leaves the bad one out.
    EXPECT_EQ(versions("s", VersionRange::up_to(5)).size(), 6u);
}

// A stream is read row by row into one reused row: every event still comes back with its own
// texts, whatever the rows before it held (longer or shorter, present or null).
TEST_P(Read, EveryEventComesBackAsItWasAppended) {
    std::vector<NewEvent<TestEvent>> batch;
    for (std::int64_t i = 0; i < 12; ++i) {
        // The different divisors make neighbouring rows differ in length and in which columns are
        // NULL. Event 0 has a long name, 300 letters, a correlation id and metadata, but no
        // causation id; event 1 has a short name, one letter and only a causation id. A value left
        // over from the row before would show up here.
        batch.push_back(NewEvent<TestEvent>{ids::Uuid::new_v4(),
                                            i % 3 == 0 ? "an-event-name-longer-than-a-short-string-holds" : "e",
                                            TestEvent{std::string(i % 2 == 0 ? 300 : 1, static_cast<char>('a' + i)), i},
                                            i % 2 == 0 ? std::optional<ids::Uuid>(ids::Uuid::new_v4()) : std::nullopt,
                                            i % 4 == 1 ? std::optional<ids::Uuid>(ids::Uuid::new_v4()) : std::nullopt,
                                            i % 5 == 0 ? std::optional<EmptyMetadata>(EmptyMetadata{}) : std::nullopt});
    }
    // The append returns the events as stored, including the version and time it gave them, and so
    // serves as the expected value.
    auto appended = store_->append_to_stream("s", ExpectedVersion::no_stream(), batch);
    ASSERT_TRUE(appended) << message(appended.error());
    auto read = store_->read_stream<TestEvent>("s", VersionRange::all());
    ASSERT_TRUE(read) << message(read.error());
    // Must be fatal: the loop indexes both lists by the same number.
    ASSERT_EQ(read->size(), appended->size());
    for (std::size_t i = 0; i < read->size(); ++i) {
        const auto& got = (*read)[i];
        const auto& want = (*appended)[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.correlation_id, want.correlation_id);
        EXPECT_EQ(got.causation_id, want.causation_id);
        EXPECT_EQ(got.stream_id, "s");
        EXPECT_EQ(got.version, want.version);
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.data, want.data);
        EXPECT_EQ(got.metadata.has_value(), want.metadata.has_value());
        EXPECT_EQ(got.created_utc, want.created_utc);
    }
    // The raw rows skip decoding, so the last data text, that of version 11, can be compared with
    // exactly what the codec writes.
    auto rows = store_->fetch_stream_rows("s", VersionRange::all());
    ASSERT_TRUE(rows) << message(rows.error());
    ASSERT_EQ(rows->size(), batch.size());
    EXPECT_EQ(rows->back().data, *JsonCodec<TestEvent>::write(batch.back().data));
}

// A reader that stops is not handed the rows after, and its own error is the read's.
TEST_P(Read, AReaderThatStopsEndsTheRead) {
    fill("s", 5);
    std::vector<std::int64_t> seen;
    auto done = store_->for_each_stream_row("s", VersionRange::all(),
                                            [&seen](const EventRowView& row) -> std::expected<void, Error> {
                                                // The version is recorded before the stop is
                                                // decided, so 2 is in the list, while 3 and 4 would
                                                // only appear if the read went on after the error.
                                                seen.push_back(row.version);
                                                if (row.version == 2) return std::unexpected(Error("enough"));
                                                return {};
                                            });
    ASSERT_FALSE(done);
    EXPECT_EQ(message(done.error()), "enough");
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1, 2}));
}

TEST_P(Read, OutOfRangeStoredVersionIsRefused) {
    fill("s", 1);
    // The signed BIGINT column accepts -1, though the store's own versions are uint32, so the
    // range has to be checked on reading.
    exec("UPDATE \"{}_streams\" SET last_version = -1 WHERE id = 's'");
    auto streams = store_->read_streams({StreamsReadFilter::All{}});
    ASSERT_FALSE(streams);
    EXPECT_EQ(message(streams.error()),
              "stored version out of range for field 'last_version' (value: -1): expected 0 to 4294967295");
}

TEST_P(Read, ColumnOfTheWrongKindIsADatabaseError) {
    if (postgres()) GTEST_SKIP() << "PostgreSQL refuses text in a BIGINT column";
    fill("s", 1);
    // SQLite keeps text that does not look like a number as text, even in a BIGINT column.
    exec("UPDATE \"{}_events\" SET version = 'zero' WHERE stream_id = 's'");
    auto rows = store_->pool()->query(fmt::format("SELECT * FROM \"{}_events\"", store_name_), {});
    ASSERT_TRUE(rows);
    // This step only fetches column values by type; UUID, JSON and time parsing come later. A
    // wrong column type is therefore a Decode error of the database layer and not a
    // RowDecodeError.
    auto raw = read_event_row(rows->front());
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().kind, sqldb::ErrorKind::Decode);
}

// Connecting creates no tables, so connect succeeds and the reads fail. An unknown stream in an
// existing table, by contrast, reads as empty.
TEST_P(Read, MissingTableIsAnErrorNotAnEmptyList) {
    auto bare = SqlEventStore::connect(address_, "never_created_" + testing::unique_suffix());
    ASSERT_TRUE(bare);
    EXPECT_FALSE((*bare)->read_stream<TestEvent>("s", VersionRange::all()));
    EXPECT_FALSE((*bare)->read_streams({StreamsReadFilter::All{}}));
}

TEST_P(Read, ListingFilters) {
    // The clock moves on 1 ms per reading, which gives every stream head a known and distinct
    // time.
    test_support::SettableClock clock(datetime::Instant::from_civil(2024, 5, 1, 10, 0, 0),
                                      std::chrono::milliseconds(1));
    // Replaces the fixture's store before anything is appended, so all the times below come from
    // this clock.
    store_ = open(&clock);
    // Each append reads the clock once for the head and once per event.
    fill("matter-1", 1);  // head at +0 ms, version 0
    fill("matter-2", 3);  // head at +2 ms, version 2
    fill("chat-1", 2);    // head at +6 ms, version 1
    fill("50%_off", 1);   // head at +9 ms
    // The append before took the readings at +9 and +10 ms, so this head is at +11 ms and the next
    // one at +13 ms.
    fill("50xyoff", 1);
    fill("Matter-3", 1);
    using S = std::set<std::string>;
    using F = StreamsReadFilter;
    const auto at = [](int ms) {
        return datetime::Instant::from_civil(2024, 5, 1, 10, 0, 0, static_cast<std::uint32_t>(ms) * 1'000'000);
    };

    EXPECT_EQ(listed({F::All{}}).size(), 6u);
    // An empty prefix leaves just the added % as the pattern, which matches every id.
    EXPECT_EQ(listed({F::IdPrefix{""}}).size(), 6u);
    auto matters = listed({F::IdPrefix{"matter-"}});
    EXPECT_TRUE(matters.contains("matter-1") && matters.contains("matter-2"));
    EXPECT_FALSE(matters.contains("chat-1"));
    // SQLite's LIKE ignores ASCII case; PostgreSQL's does not.
    EXPECT_EQ(matters.contains("Matter-3"), !postgres());
    // Wildcards in a prefix match only themselves.
    EXPECT_EQ(listed({F::IdPrefix{"50%_"}}), (S{"50%_off"}));
    // As a wildcard the underscore would match both "50%_off" and "50xyoff"; taken literally it
    // matches neither.
    EXPECT_EQ(listed({F::IdPrefix{"50_"}}), S{});
    EXPECT_EQ(listed({F::VersionBelow{0}}), S{});
    // Only matter-2 has a head at 2. The strict VersionAbove{0} below also takes chat-1 at 1 and
    // drops the four streams still at 0.
    EXPECT_EQ(listed({F::VersionBetween{2, 2}}), (S{"matter-2"}));
    EXPECT_EQ(listed({F::VersionAbove{0}}), (S{"matter-2", "chat-1"}));
    // The bound is strict: matter-2 sits exactly at +2 ms and is left out here, but the inclusive
    // range on the next line takes it in along with chat-1 at +6 ms.
    EXPECT_EQ(listed({F::UpdatedBefore{at(2)}}), (S{"matter-1"}));
    EXPECT_EQ(listed({F::UpdatedBetween{at(2), at(6)}}), (S{"matter-2", "chat-1"}));
    // Leaves out "50%_off" at exactly +9 ms and keeps the heads at +11 and +13 ms.
    EXPECT_EQ(listed({F::UpdatedAfter{at(9)}}).size(), 2u);

    auto streams = store_->read_streams({F::IdPrefix{"chat-"}});
    ASSERT_TRUE(streams);
    ASSERT_EQ(streams->size(), 1u);
    // Two events were appended, so the last version is 1, and the update time is the clock reading
    // taken for the head, not those of the events.
    EXPECT_EQ((*streams)[0], (StreamInfo{"chat-1", 1, at(6)}));
}

TEST_P(Read, SchemaIsIdempotentAndHasTheIndexes) {
    fill("s", 2);
    // Opens a second store on tables that already hold data; the two events must still be there
    // afterwards.
    auto again = open();
    ASSERT_TRUE(again);
    EXPECT_EQ(versions("s", VersionRange::all()).size(), 2u);
    std::string sql;
    if (postgres()) {
        sql = fmt::format("SELECT indexname AS name FROM pg_indexes WHERE tablename IN ('{0}_streams', '{0}_events')",
                          store_name_);
    } else {
        // SQLite makes its own sqlite_autoindex entries for the PRIMARY KEY and UNIQUE
        // constraints; these are filtered out to leave the indexes created by name.
        sql = "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex%'";
    }
    auto rows = store_->pool()->query(sql, {});
    ASSERT_TRUE(rows) << message(rows.error());
    std::set<std::string> names;
    for (const auto& r : *rows) names.insert(*r.text("name"));
    EXPECT_TRUE(names.contains(store_name_ + "_events_correlation_id"));
    EXPECT_TRUE(names.contains(store_name_ + "_events_causation_id"));
    // The prefix index belongs to the PostgreSQL script alone, so it must be present there and
    // absent on SQLite.
    EXPECT_EQ(names.contains(store_name_ + "_streams_id_prefix"), postgres());
}

TEST_P(Read, SqliteMasterHoldsTheExactSchemaText) {
    if (postgres()) GTEST_SKIP() << "SQLite keeps statement text";
    auto rows =
        store_->pool()->query(fmt::format("SELECT sql FROM sqlite_master WHERE name = '{}_streams'", store_name_), {});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    // SQLite keeps the statement's text, line breaks included, but without IF NOT EXISTS, so the
    // expected text differs from the script in that phrase only.
    EXPECT_EQ(*rows->front().text("sql"), fmt::format("CREATE TABLE \"{}_streams\" (\n"
                                                      "    id TEXT PRIMARY KEY,\n"
                                                      "    last_version BIGINT NOT NULL,\n"
                                                      "    last_updated_utc TEXT NOT NULL\n"
                                                      ")",
                                                      store_name_));
    rows = store_->pool()->query(
        fmt::format("SELECT sql FROM sqlite_master WHERE name = '{}_events_causation_id'", store_name_), {});
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows->front().text("sql"), fmt::format("CREATE INDEX \"{0}_events_causation_id\"\n"
                                                      "    ON \"{0}_events\" (causation_id)",
                                                      store_name_));
}

TEST_P(Read, FailingSchemaStatementLeavesNothingBehind) {
    // The unique suffix keeps the view from clashing with other runs on the same database. Both
    // stores use the same address, so the second one meets the view made through the first.
    const auto name = "broken_" + testing::unique_suffix();
    // A view in place of the events table lets its CREATE ... IF NOT EXISTS pass and makes the
    // index on it fail, after the streams table was created in the same call.
    auto r = store_->pool()->execute(
        fmt::format("CREATE VIEW \"{}_events\" AS SELECT 1 AS correlation_id, 2 AS causation_id", name), {});
    ASSERT_TRUE(r) << message(r.error());
    auto store = SqlEventStore::connect(address_, name);
    ASSERT_TRUE(store);
    auto schema = (*store)->ensure_event_schema();
    ASSERT_FALSE(schema);
    // The read serves as a probe: it would succeed with an empty list if the streams table had
    // outlived the failed call.
    auto tables = (*store)->read_streams({StreamsReadFilter::All{}});
    EXPECT_FALSE(tables) << "the streams table of the failed call should not exist";
    (void)store_->pool()->execute(fmt::format("DROP VIEW \"{}_events\"", name), {});
}

TEST_P(Read, AddressSelectsTheDialect) {
    EXPECT_EQ(store_->is_postgres(), postgres());
    EXPECT_EQ(store_->name(), store_name_);
    // The name becomes part of table and index names, so connect checks it. "9lives" fails on its
    // first character, and the message quotes just that one.
    auto bad = SqlEventStore::connect(address_, "9lives");
    ASSERT_FALSE(bad);
    EXPECT_EQ(message(bad.error()), "Store name must start with a letter or underscore, got: '9'");
}

// Each TEST_P above runs once per listed database, and db_name turns the value into the suffix of
// the test's name.
INSTANTIATE_TEST_SUITE_P(Dialects, Read, ::testing::Values(Db::Sqlite, Db::Postgres), testing::db_name);

TEST(OpenEventStore, CreatesTheFileAndTheQuillmereTables) {
    const test_support::ScratchDir dir("open");
    const auto path = dir / "quillmere-events.sqlite3";
    auto missing = open_event_store("sqlite://" + path.string());
    EXPECT_FALSE(missing) << "without mode=rwc a missing file is not created";
    auto store = open_event_store("sqlite://" + path.string() + "?mode=rwc");
    ASSERT_TRUE(store) << message(store.error());
    // The caller gives only an address; the store name is fixed by open_event_store.
    EXPECT_EQ((*store)->name(), "quillmere");
    EXPECT_FALSE((*store)->is_postgres());
    EXPECT_TRUE(std::filesystem::exists(path));
    // Success on an empty store shows the tables are already there, since a missing table makes
    // this call fail.
    EXPECT_TRUE((*store)->read_streams({StreamsReadFilter::All{}}));
    // The reset acts on the pointer inside the result, so the store is let go while the scratch
    // directory still exists.
    store->reset();
}

}  // namespace
}  // namespace zoret::sql

#include "zoret-sql/aggregate.h"

namespace zoret::sql {
namespace {

// Counts events; a "deleted" event removes the state.
struct Counter {
    using Event = testing::TestEvent;
    using State = int;
    // An absent state counts as 0, so the first event gives 1 and three events give 3. After a
    // deletion the count starts again at 1 with the next event, although the stream's versions run
    // on.
    static std::optional<int> apply(std::optional<int> state, const Event& e) {
        if (e.kind == "deleted") return std::nullopt;
        return state.value_or(0) + 1;
    }
};

// Adds nothing to the fixture, but gives these tests a suite name of their own to be instantiated
// under.
class ExecuteAggregate : public testing::StoreTest {};

TEST_P(ExecuteAggregate, FoldsTheStreamAndNamesTheNextVersion) {
    auto empty = execute_aggregate<Counter>(*store_, "counter-1");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->state);
    // The result can be passed straight to an append: for a stream without events it demands that
    // the stream does not exist yet.
    EXPECT_EQ(empty->expected, ExpectedVersion::no_stream());

    ASSERT_TRUE(store_->append_to_stream("counter-1", ExpectedVersion::no_stream(), events(3)));
    auto three = execute_aggregate<Counter>(*store_, "counter-1");
    ASSERT_TRUE(three);
    EXPECT_EQ(three->state, 3);
    // exact() names the version the next event will get, not the last one stored: events 0, 1 and
    // 2 give 3.
    EXPECT_EQ(three->expected, ExpectedVersion::exact(3));

    // A deletion leaves no state, but the next append still goes after it.
    ASSERT_TRUE(store_->append_to_stream("counter-1", ExpectedVersion::exact(3), events(1, "deleted")));
    auto deleted = execute_aggregate<Counter>(*store_, "counter-1");
    ASSERT_TRUE(deleted);
    // State and version are tracked separately. The deletion was stored as version 3, so the state
    // is gone while the expected version moves on to 4.
    EXPECT_FALSE(deleted->state);
    EXPECT_EQ(deleted->expected, ExpectedVersion::exact(4));
}

TEST_P(ExecuteAggregate, LastPossibleVersionIsAnOverflow) {
    // Writes a head row directly, one below the largest uint32, which saves appending billions of
    // events. The append below then takes 4294967295, and the version after it, 4294967296, no
    // longer fits.
    exec("INSERT INTO \"{}_streams\" VALUES ('full', 4294967294, '2024-05-01T10:00:00+00:00')");
    ASSERT_TRUE(store_->append_to_stream("full", ExpectedVersion::exact(4294967295U), events(1)));
    auto loaded = execute_aggregate<Counter>(*store_, "full");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(message(loaded.error()), "Stream version overflow for stream full");
}

TEST_P(ExecuteAggregate, ReadFailureIsReturnedUnchanged) {
    ASSERT_TRUE(store_->append_to_stream("bad", ExpectedVersion::any(), events(1)));
    exec("UPDATE \"{}_events\" SET id = 'abc' WHERE stream_id = 'bad'");
    auto loaded = execute_aggregate<Counter>(*store_, "bad");
    ASSERT_FALSE(loaded);
    // The message begins with the decoder's own words, so the aggregate loader puts no text of its
    // own in front.
    EXPECT_TRUE(message(loaded.error()).starts_with("failed to parse UUID for field 'id'"));
}

// A parameterised suite needs its own instantiation; the one for Read does not cover these tests.
INSTANTIATE_TEST_SUITE_P(Dialects, ExecuteAggregate, ::testing::Values(testing::Db::Sqlite, testing::Db::Postgres),
                         testing::db_name);

}  // namespace
}  // namespace zoret::sql
