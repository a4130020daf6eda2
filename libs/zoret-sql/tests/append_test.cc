/*
 * Runs appends against SQLite and PostgreSQL and checks what they return, what the tables hold
 * afterwards and what subscribers receive. Several tests plant a stream head without any events,
 * which reaches a given version cheaply; the next append must then start at that head plus one.
 * Several refusals are followed by a look at the event count, the head or a subscription, because
 * a refused batch must leave no trace. Rows are read back both as stored text and as decoded
 * events, so a change in either form shows.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "test_event.h"
#include "test_support/settable_clock.h"

namespace zoret::sql {
namespace {

using testing::Db;
using testing::TestEvent;

class Append : public testing::StoreTest {
protected:
    // Plants a stream head as if the stream held events up to `last_version`.
    void plant_head(std::string_view stream, std::int64_t last_version) const {
        // Formatting here fills in the id and version and turns the doubled braces into a plain
        // {}, which is left in the text for exec to replace with the store name.
        exec(
            fmt::format("INSERT INTO \"{{}}_streams\" (id, last_version, last_updated_utc) VALUES ('{}', {}, "
                        "'2024-05-01T10:00:00+00:00')",
                        stream, last_version));
    }
    // A failed query gives -1, which no real count can equal, so a comparison made after it fails
    // as well.
    std::int64_t count_events() const {
        auto rows = store_->pool()->query(fmt::format("SELECT COUNT(*) AS n FROM \"{}_events\"", store_name_), {});
        EXPECT_TRUE(rows);
        return rows ? *rows->front().int64("n") : -1;
    }
    // Scans all streams for an exact id; nullopt means that the stream has no head row.
    std::optional<StreamInfo> head(std::string_view stream) const {
        auto streams = store_->read_streams({StreamsReadFilter::All{}});
        EXPECT_TRUE(streams);
        for (auto& s : *streams)
            if (s.id == stream) return s;
        return std::nullopt;
    }
};

TEST_P(Append, ExpectationsAgainstTheHead) {
    struct Case {
        std::int64_t head;  // -1: no stream
        ExpectedVersion expected;
        std::optional<std::uint32_t> first;  // nullopt: refused
        std::string_view message;
    };
    // The next version is the head plus one, and 0 without a stream: with head 4, only exact(5) is
    // accepted, while any() on head 7 starts at 8. Head 0 is a stream holding one event, so
    // no_stream() must refuse it.
    const Case cases[] = {
        {-1, ExpectedVersion::exact(0), 0, ""},
        {-1,
         ExpectedVersion::exact(1),
         {},
         "concurrency conflict on stream 's1': expected version 1 but next available version is 0"},
        {4,
         ExpectedVersion::exact(3),
         {},
         "concurrency conflict on stream 's1': expected version 3 but next available version is 5"},
        {4,
         ExpectedVersion::exact(6),
         {},
         "concurrency conflict on stream 's1': expected version 6 but next available version is 5"},
        {4, ExpectedVersion::exact(5), 5, ""},
        {-1, ExpectedVersion::any(), 0, ""},
        {7, ExpectedVersion::any(), 8, ""},
        {-1, ExpectedVersion::no_stream(), 0, ""},
        {0, ExpectedVersion::no_stream(), {}, "Expected no stream but stream exists"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i);
        // A fresh store name per case keeps the stream id "s1" in every message.
        store_name_ = "t_" + testing::unique_suffix();
        // The store is reopened only after store_name_ has changed, so that planting, appending
        // and counting all use the tables of this case.
        store_ = open();
        if (c.head >= 0) plant_head("s1", c.head);
        auto result = store_->append_to_stream("s1", c.expected, events(2));
        if (c.first) {
            ASSERT_TRUE(result) << message(result.error());
            EXPECT_EQ((*result)[0].version, *c.first);
            EXPECT_EQ((*result)[1].version, *c.first + 1);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(message(result.error()), c.message);
            // Only a refused exact() carries the conflict with its versions; a refused no_stream()
            // is told apart by its message alone.
            EXPECT_EQ(result.error().as_conflict().has_value(), c.expected.kind == ExpectedVersion::Kind::Exact);
            EXPECT_EQ(count_events(), 0);
        }
        // gtest calls TearDown once, after the last case, when store_name_ holds only the last
        // name; the earlier PostgreSQL cases therefore need their own call before the name
        // changes.
        if (postgres()) TearDown();
        ++i;
    }
}

TEST_P(Append, ConflictCarriesItsVersions) {
    plant_head("s", 4);
    auto result = store_->append_to_stream("s", ExpectedVersion::exact(3), events(1));
    ASSERT_FALSE(result);
    const auto& conflict = result.error().as_conflict();
    ASSERT_TRUE(conflict);
    // The actual version is the next free one, 4 + 1 = 5, and not the head itself.
    EXPECT_EQ(*conflict, (ConcurrencyConflict{"s", 3, 5}));
    EXPECT_EQ(conflict->debug(), "ConcurrencyConflict { stream_id: \"s\", expected: 3, actual: 5 }");
}

TEST_P(Append, EmptyBatchIsNotJudgedAndWritesNothing) {
    plant_head("s", 4);
    // With events in the batch, the first two expectations would be refused against head 4; an
    // empty batch succeeds under all three.
    for (auto expected : {ExpectedVersion::no_stream(), ExpectedVersion::exact(99), ExpectedVersion::any()}) {
        auto result = store_->append_to_stream("s", expected, events(0));
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->empty());
    }
    EXPECT_EQ(head("s")->last_version, 4u);
    EXPECT_EQ(count_events(), 0);
}

TEST_P(Append, FirstAppendNumbersFromZeroAndNotifies) {
    // Subscribing comes before the append, and try_receive is called right after it, so the notice
    // must already be waiting when append_to_stream returns.
    auto notices = store_->notifications().subscribe();
    auto committed = store_->committed_rows().subscribe();
    auto batch = events(3);
    auto result = store_->append_to_stream("matter-a", ExpectedVersion::no_stream(), batch);
    ASSERT_TRUE(result) << message(result.error());
    ASSERT_EQ(result->size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*result)[i].version, i);
        EXPECT_EQ((*result)[i].id, batch[i].id);
        EXPECT_EQ((*result)[i].stream_id, "matter-a");
        EXPECT_EQ((*result)[i].data, batch[i].data);
    }
    EXPECT_EQ(head("matter-a")->last_version, 2u);

    auto notice = notices.try_receive();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->store, store_name_);
    EXPECT_EQ(notice->stream_id, "matter-a");
    EXPECT_EQ(notice->first_version, 0u);
    EXPECT_EQ(notice->last_version, 2u);
    EXPECT_EQ(notice->event_ids, (std::vector<ids::Uuid>{batch[0].id, batch[1].id, batch[2].id}));
    EXPECT_EQ(notice->event_names, (std::vector<std::string>{"test", "test", "test"}));

    // The broadcast rows are the rows in the table, text for text.
    auto rows = committed.try_receive();
    ASSERT_TRUE(rows);
    auto stored = store_->fetch_stream_rows("matter-a", VersionRange::all());
    ASSERT_TRUE(stored);
    // The first star opens the received value and the second reaches the shared rows behind it.
    EXPECT_EQ(**rows, *stored);
    EXPECT_EQ((*stored)[0].data, R"({"type":"e","n":0})");
    // Metadata that was not given is stored as an absent value, unlike the text "null" that
    // EmptyMetadata produces.
    EXPECT_FALSE((*stored)[0].metadata);
}

TEST_P(Append, ExactContinuesTheStream) {
    ASSERT_TRUE(store_->append_to_stream("s", ExpectedVersion::no_stream(), events(3)));
    auto result = store_->append_to_stream("s", ExpectedVersion::exact(3), events(2));
    ASSERT_TRUE(result) << message(result.error());
    EXPECT_EQ((*result)[0].version, 3u);
    EXPECT_EQ((*result)[1].version, 4u);
    EXPECT_EQ(head("s")->last_version, 4u);
}

TEST_P(Append, VersionOverflowAtTheTop) {
    // 4294967295 is the largest 32-bit version, so this stream has no number left even for one
    // event.
    plant_head("full", 4294967295);
    auto refused = store_->append_to_stream("full", ExpectedVersion::any(), events(1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(message(refused.error()), "Stream version overflow: would exceed u32::MAX");

    plant_head("almost", 4294967294);
    // The next version is 4294967295, so a second event would need 4294967296 and the whole batch
    // is refused. The single event below still fits, which shows that the refusal moved nothing.
    auto two = store_->append_to_stream("almost", ExpectedVersion::exact(4294967295U), events(2));
    ASSERT_FALSE(two);
    EXPECT_EQ(message(two.error()), "Stream version overflow: would exceed u32::MAX");
    auto one = store_->append_to_stream("almost", ExpectedVersion::exact(4294967295U), events(1));
    ASSERT_TRUE(one) << message(one.error());
    EXPECT_EQ((*one)[0].version, 4294967295U);
    EXPECT_EQ(head("almost")->last_version, 4294967295U);
    // Planted heads bring no events with them, so the one row is the accepted append.
    EXPECT_EQ(count_events(), 1);
}

TEST_P(Append, DuplicateEventIdFailsTheWholeBatch) {
    auto first = events(1);
    ASSERT_TRUE(store_->append_to_stream("a", ExpectedVersion::any(), first));
    auto batch = events(3);
    // The clash sits on the last event, so the two valid ones before it must disappear with it.
    batch[2].id = first[0].id;  // already in the log, in another stream
    auto notices = store_->notifications().subscribe();
    auto result = store_->append_to_stream("b", ExpectedVersion::any(), batch);
    ASSERT_FALSE(result);
    // A repeated event id is a database error and not a version conflict, so a caller that retries
    // on conflicts will not mistake one for the other.
    EXPECT_FALSE(result.error().as_conflict());
    EXPECT_NE(result.error().cause<sqldb::Error>(), nullptr);
    EXPECT_FALSE(head("b"));
    EXPECT_EQ(count_events(), 1);
    EXPECT_FALSE(notices.try_receive());
    // A following append on the same stream is unaffected.
    EXPECT_TRUE(store_->append_to_stream("b", ExpectedVersion::no_stream(), events(1)));
}

TEST_P(Append, CorrelationCausationAndMetadataRoundTrip) {
    auto batch = events(2);
    // Parsed from upper case on purpose: the stored text below must be lower case, whatever the
    // input looked like.
    const auto corr = *ids::Uuid::parse("A1A2A3A4-B1B2-C1C2-D1D2-D3D4D5D6D7D8");
    batch[0].correlation_id = corr;
    batch[0].causation_id = ids::Uuid::new_v4();
    // EmptyMetadata is present but has no content. It is stored as the JSON text "null" and must
    // read back as present, while the second event's missing metadata stays missing.
    batch[0].metadata = EmptyMetadata{};
    ASSERT_TRUE(store_->append_to_stream("s", ExpectedVersion::any(), batch));
    auto rows = store_->fetch_stream_rows("s", VersionRange::all());
    ASSERT_TRUE(rows);
    EXPECT_EQ((*rows)[0].correlation_id, "a1a2a3a4-b1b2-c1c2-d1d2-d3d4d5d6d7d8");
    EXPECT_EQ((*rows)[0].metadata, "null");
    EXPECT_FALSE((*rows)[1].metadata);
    auto read = store_->read_stream<TestEvent>("s", VersionRange::all());
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)[0].correlation_id, corr);
    EXPECT_EQ((*read)[0].causation_id, batch[0].causation_id);
    EXPECT_TRUE((*read)[0].metadata);
    EXPECT_FALSE((*read)[1].metadata);
}

TEST_P(Append, EachEventGetsItsOwnClockReadingAfterTheHead) {
    // The clock moves on by 1 ms per reading. The head takes the first reading, 10:00:00.000, and
    // the three events take .001, .002 and .003.
    test_support::SettableClock clock(datetime::Instant::from_civil(2024, 5, 1, 10, 0, 0),
                                      std::chrono::milliseconds(1));
    store_ = open(&clock);
    auto result = store_->append_to_stream("s", ExpectedVersion::any(), events(3));
    ASSERT_TRUE(result);
    // The last argument counts nanoseconds, so 1'000'000 is one millisecond.
    EXPECT_EQ((*result)[0].created_utc, datetime::Instant::from_civil(2024, 5, 1, 10, 0, 0, 1'000'000));
    EXPECT_EQ((*result)[2].created_utc, datetime::Instant::from_civil(2024, 5, 1, 10, 0, 0, 3'000'000));
    EXPECT_EQ(head("s")->last_updated_utc, datetime::Instant::from_civil(2024, 5, 1, 10, 0, 0));
    auto rows = store_->fetch_stream_rows("s", VersionRange::all());
    EXPECT_EQ((*rows)[1].created_utc, "2024-05-01T10:00:00.002+00:00");
}

TEST_P(Append, SerializeFailureWritesNothing) {
    // append_rows takes events that are already serialized, which lets a test hand in a failed
    // serialization directly. The good first event shows that nothing is written ahead of the bad
    // one.
    std::vector<SqlEventStore::PendingEvent> pending;
    pending.push_back({ids::Uuid::new_v4(), {}, {}, "x", std::string("{}"), std::nullopt});
    pending.push_back({ids::Uuid::new_v4(), {}, {}, "x", std::unexpected(std::string("no")), std::nullopt});
    auto result = store_->append_rows("s", ExpectedVersion::any(), pending);
    ASSERT_FALSE(result);
    EXPECT_EQ(message(result.error()), "Failed to serialize event read data");
    // The data is repaired first, so that the metadata is the only thing left to fail.
    pending[1].data = std::string("{}");
    pending[1].metadata = std::unexpected(std::string("no"));
    result = store_->append_rows("s", ExpectedVersion::any(), pending);
    ASSERT_FALSE(result);
    EXPECT_EQ(message(result.error()), "Failed to serialize event read metadata");
    // Covers both attempts, since neither may leave a row or a head behind.
    EXPECT_EQ(count_events(), 0);
    EXPECT_FALSE(head("s"));
}

TEST_P(Append, TamperedHeadIsADecodeError) {
    // Even any() has to read the head to number the new event, so an unreadable time in that row
    // stops the append.
    exec("INSERT INTO \"{}_streams\" (id, last_version, last_updated_utc) VALUES ('s', 1, 'not a time')");
    auto result = store_->append_to_stream("s", ExpectedVersion::any(), events(1));
    ASSERT_FALSE(result);
    // Only the beginning is compared, because the parser's own explanation follows the colon.
    EXPECT_TRUE(message(result.error())
                    .starts_with("failed to parse datetime for field 'last_updated_utc' (value: \"not a time\"): "))
        << message(result.error());
    EXPECT_NE(result.error().cause<RowDecodeError>(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Dialects, Append, ::testing::Values(Db::Sqlite, Db::Postgres), testing::db_name);

}  // namespace
}  // namespace zoret::sql
