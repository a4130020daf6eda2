/*
 * Checks the conversions around the event store with no store object built: SQL text going out,
 * and stored rows coming back as typed values. The outgoing side covers placeholder rewriting,
 * schema text, listing conditions with their bound values, and version bounds. The incoming side
 * hands raw rows to the decoders and looks at the value or at the exact error. The tests share no
 * state, so they can run in any order; the event row tests each start from a fresh good_row() and
 * change single columns.
 */
#include "zoret-sql/event_db.h"

#include <gtest/gtest.h>

#include "test_event.h"

namespace zoret::sql {
namespace {

using testing::TestEvent;

// PostgreSQL numbers its parameters, so the n-th question mark becomes $n, while the other dialect
// must get its text back unchanged. The twelve marks at the end take the count past 9, where a
// number needs two digits: the tenth mark has to become $10.
TEST(RewritePlaceholders, NumbersEveryQuestionMarkOnPostgresOnly) {
    const std::string_view sql = "WHERE stream_id = ? AND version >= ? AND version <= ?";
    EXPECT_EQ(rewrite_placeholders(true, sql), "WHERE stream_id = $1 AND version >= $2 AND version <= $3");
    EXPECT_EQ(rewrite_placeholders(false, sql), sql);
    EXPECT_EQ(rewrite_placeholders(true, "SELECT 1"), "SELECT 1");
    EXPECT_EQ(rewrite_placeholders(false, "SELECT 1"), "SELECT 1");
    std::string many;
    for (int i = 0; i < 12; ++i) many += "?,";
    EXPECT_EQ(rewrite_placeholders(true, many), "$1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,");
}

// The store name replaces the name part of each table and index, inside the double quotes. The
// comparison is on whole strings, so indentation counts, and neither a closing semicolon nor outer
// blank space may be left on a statement.
TEST(Schema, StatementsHaveTheNamePutInAndAreTrimmed) {
    const auto statements = schema_statements(schema_script(), "quillmere");
    // A fatal check, because the lines below index up to statements[3]. The order matters too:
    // both tables come before the indexes, which can only be built on a table that exists.
    ASSERT_EQ(statements.size(), 4u);
    EXPECT_EQ(statements[0],
              "CREATE TABLE IF NOT EXISTS \"quillmere_streams\" (\n"
              "    id TEXT PRIMARY KEY,\n"
              "    last_version BIGINT NOT NULL,\n"
              "    last_updated_utc TEXT NOT NULL\n"
              ")");
    EXPECT_EQ(statements[1],
              "CREATE TABLE IF NOT EXISTS \"quillmere_events\" (\n"
              "    id TEXT PRIMARY KEY,\n"
              "    correlation_id TEXT,\n"
              "    causation_id TEXT,\n"
              "    stream_id TEXT NOT NULL,\n"
              "    version BIGINT NOT NULL,\n"
              "    name TEXT NOT NULL,\n"
              "    data TEXT NOT NULL,\n"
              "    metadata TEXT,\n"
              "    created_utc TEXT NOT NULL,\n"
              "    UNIQUE(stream_id, version)\n"
              ")");
    EXPECT_EQ(statements[2],
              "CREATE INDEX IF NOT EXISTS \"quillmere_events_correlation_id\"\n"
              "    ON \"quillmere_events\" (correlation_id)");
    EXPECT_EQ(statements[3],
              "CREATE INDEX IF NOT EXISTS \"quillmere_events_causation_id\"\n"
              "    ON \"quillmere_events\" (causation_id)");

    // The PostgreSQL script is separate and adds one index. Its text_pattern_ops operator class
    // lets a B-tree serve LIKE 'prefix%' under any collation. Only the end of the statement is
    // compared, so text ahead of the CREATE does not fail the test.
    const auto pg = schema_statements(postgres_schema_script(), "quillmere");
    ASSERT_EQ(pg.size(), 1u);
    EXPECT_TRUE(
        pg[0].ends_with("CREATE INDEX IF NOT EXISTS \"quillmere_streams_id_prefix\"\n"
                        "    ON \"quillmere_streams\" (id text_pattern_ops)"))
        << pg[0];
}

TEST(StreamsFilter, ConditionsAndBinds) {
    using F = StreamsReadFilter;
    const auto t0 = datetime::Instant::from_civil(2024, 5, 1, 10, 0, 0);
    // The last argument is in nanoseconds: 120'000'000 is 120 ms and must print as .120, while t0
    // has no fraction and prints none.
    const auto t1 = datetime::Instant::from_civil(2024, 5, 2, 10, 0, 0, 120'000'000);
    struct Case {
        F filter;
        std::string condition;
        std::vector<BindValue> binds;
    };
    // Instants are bound as UTC text, so the database compares strings. In byte order a whole
    // second sorts before its own fractions, since '+' (0x2B) is below '.' (0x2E). For prefixes, a
    // percent sign, underscore or backslash in the input gets a backslash in front, and one bare %
    // is added as the real wildcard: 50%_a\b turns into 50\%\_a\\b%. Strict conditions use < and
    // >, the between forms include both ends.
    const std::vector<Case> cases = {
        {{F::All{}}, "1 = 1", {}},
        {{F::IdPrefix{"matter-"}}, "s.id LIKE ? ESCAPE '\\'", {std::string("matter-%")}},
        {{F::IdPrefix{"50%_a\\b"}}, "s.id LIKE ? ESCAPE '\\'", {std::string("50\\%\\_a\\\\b%")}},
        {{F::VersionBelow{0}}, "s.last_version < ?", {std::int64_t{0}}},
        {{F::VersionAbove{4294967295U}}, "s.last_version > ?", {std::int64_t{4294967295}}},
        {{F::VersionBetween{2, 7}}, "s.last_version >= ? AND s.last_version <= ?", {std::int64_t{2}, std::int64_t{7}}},
        {{F::UpdatedBefore{t0}}, "s.last_updated_utc < ?", {std::string("2024-05-01T10:00:00+00:00")}},
        {{F::UpdatedAfter{t1}}, "s.last_updated_utc > ?", {std::string("2024-05-02T10:00:00.120+00:00")}},
        {{F::UpdatedBetween{t0, t1}},
         "s.last_updated_utc >= ? AND s.last_updated_utc <= ?",
         {std::string("2024-05-01T10:00:00+00:00"), std::string("2024-05-02T10:00:00.120+00:00")}},
    };
    for (const auto& c : cases) {
        const auto sql = streams_filter_sql(c.filter);
        EXPECT_EQ(sql.condition, c.condition);
        // Binds are compared in order, because each one belongs to the question mark at the same
        // position in the condition.
        EXPECT_EQ(sql.binds, c.binds) << c.condition;
    }
}

TEST(VersionRange, Bounds) {
    using P = std::pair<std::uint32_t, std::uint32_t>;
    // Both bounds are inclusive and an open end is filled with 0 or the largest uint32, so
    // up_to(0) still covers version 0.
    EXPECT_EQ(VersionRange::all().bounds(), P(0, 4294967295U));
    EXPECT_EQ(VersionRange::starting_at(5).bounds(), P(5, 4294967295U));
    EXPECT_EQ(VersionRange::up_to(0).bounds(), P(0, 0));
    EXPECT_EQ(VersionRange::between(9, 3).bounds(), P(9, 3));  // not reordered: reads nothing
}

// A row that decodes without error, with its values in the column order of the events table. The
// id is in upper case so that a test can see it come back in lower case.
RawEventRow good_row() {
    return RawEventRow{"6F9619FF-8B86-D011-B42D-00C04FC964FF",
                       std::nullopt,
                       std::nullopt,
                       "matter-1",
                       3,
                       "test",
                       R"({"type":"e","n":1})",
                       std::nullopt,
                       "2024-05-01T10:00:00+00:00"};
}

TEST(DecodeEventRow, GoodRow) {
    auto row = good_row();
    row.correlation_id = "00000000-0000-0000-0000-000000000001";
    // The column is not NULL, so metadata counts as present even though its JSON is null, and the
    // blanks around it are accepted.
    row.metadata = " null ";
    // 12:00:00.5 at offset +02:00 is 10:00:00.5 in UTC, which is the 500'000'000 nanoseconds
    // expected below.
    row.created_utc = "2024-05-01T12:00:00.5+02:00";
    const auto e = decode_event_row<TestEvent>(row);
    ASSERT_TRUE(e) << message(e.error());
    EXPECT_EQ(e->id.to_string(), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    EXPECT_EQ(e->correlation_id->to_string(), "00000000-0000-0000-0000-000000000001");
    EXPECT_FALSE(e->causation_id);
    EXPECT_EQ(e->version, 3u);
    EXPECT_EQ(e->data, (TestEvent{"e", 1}));
    EXPECT_TRUE(e->metadata);
    EXPECT_EQ(e->created_utc, datetime::Instant::from_civil(2024, 5, 1, 10, 0, 0, 500'000'000));
}

// Each case spoils a good row and names the error kind, the column and the start of the message.
// Only a prefix is compared where the parser's own wording follows. Values are quoted with
// escapes, so x"y shows as "x\"y".
TEST(DecodeEventRow, TamperedRows) {
    struct Case {
        const char* what;
        void (*tamper)(RawEventRow&);
        RowDecodeError::Kind kind;
        std::string_view field;
        std::string_view message_prefix;
    };
    using K = RowDecodeError::Kind;
    const Case cases[] = {
        {"bad id", [](RawEventRow& r) { r.id = "abc"; }, K::UuidParse, "id",
         "failed to parse UUID for field 'id' (value: \"abc\"): "},
        {"empty id", [](RawEventRow& r) { r.id = ""; }, K::UuidParse, "id",
         "failed to parse UUID for field 'id' (value: \"\"): "},
        {"bad correlation", [](RawEventRow& r) { r.correlation_id = "x\"y"; }, K::UuidParse, "correlation_id",
         "failed to parse UUID for field 'correlation_id' (value: \"x\\\"y\"): "},
        {"bad causation", [](RawEventRow& r) { r.causation_id = "1"; }, K::UuidParse, "causation_id",
         "failed to parse UUID for field 'causation_id' (value: \"1\"): "},
        {"trailing text after data", [](RawEventRow& r) { r.data += " x"; }, K::JsonDeserialize, "data",
         "failed to deserialize JSON for field 'data': "},
        {"data the event refuses", [](RawEventRow& r) { r.data = "{}"; }, K::JsonDeserialize, "data",
         "failed to deserialize JSON for field 'data': "},
        {"metadata object", [](RawEventRow& r) { r.metadata = "{}"; }, K::JsonDeserialize, "metadata",
         "failed to deserialize JSON for field 'metadata': "},
        {"no offset", [](RawEventRow& r) { r.created_utc = "2024-05-01T10:00:00"; }, K::DateTimeParse, "created_utc",
         "failed to parse datetime for field 'created_utc' (value: \"2024-05-01T10:00:00\"): "},
        {"negative version", [](RawEventRow& r) { r.version = -1; }, K::VersionOutOfRange, "version",
         "stored version out of range for field 'version' (value: -1)"},
        {"version past u32", [](RawEventRow& r) { r.version = 4294967296; }, K::VersionOutOfRange, "version",
         "stored version out of range for field 'version' (value: 4294967296)"},
        // The first failing column decides the error.
        {"bad id and data",
         [](RawEventRow& r) {
             r.id = "abc";
             r.data = "nope";
         },
         K::UuidParse, "id", "failed to parse UUID"},
    };
    for (const auto& c : cases) {
        // A new row for each case keeps the damage of one case out of the next.
        auto row = good_row();
        c.tamper(row);
        const auto e = decode_event_row<TestEvent>(row);
        ASSERT_FALSE(e) << c.what;
        EXPECT_EQ(e.error().kind, c.kind) << c.what;
        EXPECT_EQ(e.error().field, c.field) << c.what;
        EXPECT_TRUE(message(e.error()).starts_with(c.message_prefix)) << c.what << ": " << message(e.error());
    }
}

// The two ends of the uint32 range must decode, next to the values just outside it, -1 and
// 4294967296, which are refused above. The time may also have a space for the T and a Z for the
// offset.
TEST(DecodeEventRow, VersionBoundsAndInstantForms) {
    auto row = good_row();
    row.version = 4294967295;
    EXPECT_EQ(decode_event_row<TestEvent>(row)->version, 4294967295U);
    row.version = 0;
    EXPECT_EQ(decode_event_row<TestEvent>(row)->version, 0U);
    row.created_utc = "2024-05-01 10:00:00Z";
    EXPECT_EQ(decode_event_row<TestEvent>(row)->created_utc, datetime::Instant::from_civil(2024, 5, 1, 10, 0, 0));
}

TEST(DecodeStreamRow, InstantAndVersion) {
    auto ok = decode_stream_row({"s", 7, "2024-05-01T12:00:00+02:00"});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->last_version, 7u);
    EXPECT_EQ(ok->last_updated_utc, datetime::Instant::from_civil(2024, 5, 1, 10, 0, 0));
    // The error carries the column name and the offending text apart from the message, so a caller
    // need not parse it.
    auto bad_time = decode_stream_row({"s", 7, "yesterday"});
    ASSERT_FALSE(bad_time);
    EXPECT_EQ(bad_time.error().field, "last_updated_utc");
    EXPECT_EQ(bad_time.error().value, "yesterday");
    auto bad_version = decode_stream_row({"s", -1, "2024-05-01T10:00:00+00:00"});
    ASSERT_FALSE(bad_version);
    EXPECT_EQ(bad_version.error().field, "last_version");
}

TEST(QuoteDebug, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(quote_debug(""), "\"\"");
    EXPECT_EQ(quote_debug("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(quote_debug("\t\n\r"), "\"\\t\\n\\r\"");
    // The length is passed explicitly because a view built from the bare literal would stop at the
    // NUL. A control character with no short escape is written as its hex code point.
    EXPECT_EQ(quote_debug(std::string_view("\0\x1b", 2)), "\"\\0\\u{1b}\"");
    EXPECT_EQ(quote_debug("café"), "\"café\"");
    // Each byte of a broken sequence shows as one U+FFFD.
    EXPECT_EQ(quote_debug("a\xE2\x82!"), "\"a\uFFFD\uFFFD!\"");
}

TEST(StreamRowBinds, TextForms) {
    // One nanosecond needs all nine fraction digits, and the largest uint32 must stay positive in
    // the wider signed column type.
    const auto binds = stream_row_binds({"s", 4294967295U, datetime::Instant::from_civil(2024, 5, 1, 10, 0, 0, 1)});
    EXPECT_EQ(binds.id, "s");
    EXPECT_EQ(binds.last_version, 4294967295);
    EXPECT_EQ(binds.last_updated_utc, "2024-05-01T10:00:00.000000001+00:00");
}

}  // namespace
}  // namespace zoret::sql
