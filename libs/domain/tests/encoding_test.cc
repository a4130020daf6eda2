/*
 * Pins the JSON form of a tagged event enumeration, first as text and then through an SQL event
 * store. Four small structs supply a tag and, where they carry data, a list of fields; EventEnum
 * joins them into SampleEvent, which the tests convert with write_json and read_json. Values are
 * compared with exact text on the way out and by their defaulted equality on the way back, so a
 * change to a key, a tag or the field order shows up here. The last tests put the same events
 * through the store's codec, the envelope builder and a SQLite file.
 */
#include "domain/common/event_encoding.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/common/records.h"
#include "domain/common/value_sets.h"
#include "test_support/scratch_dir.h"
#include "zoret-sql/event_store.h"

namespace domain {
namespace {

using namespace std::string_view_literals;

// A small enumeration in the shape the aggregates use.
struct Created {
    // The value written under "type" and matched on reading. The match is case-sensitive: "Closed"
    // is refused where "closed" is accepted.
    static constexpr std::string_view tag = "created";
    ids::Uuid id;
    std::string title;
    // An empty client is written as null, not left out; on reading, null and a missing key both
    // give an empty optional.
    std::optional<std::string> client;
    std::vector<Jurisdiction> jurisdictions;
    // The order here is the order of the keys in the output, after "type". Input may list them in
    // any order. The quoted name is the JSON key, and the member pointer says where its value
    // lives.
    static constexpr auto fields() {
        return std::tuple{event_field("id", &Created::id), event_field("title", &Created::title),
                          event_field("client", &Created::client),
                          event_field("jurisdictions", &Created::jurisdictions)};
    }
    friend bool operator==(const Created&, const Created&) = default;
};

struct ColumnAdded {
    static constexpr std::string_view tag = "columnAdded";
    TabularColumn column;
    // Must fit an unsigned 32-bit integer: 4294967295 round-trips, while -1 and 1.0 are refused
    // with different messages.
    std::uint32_t position = 0;
    static constexpr auto fields() {
        return std::tuple{event_field("column", &ColumnAdded::column), event_field("position", &ColumnAdded::position)};
    }
    friend bool operator==(const ColumnAdded&, const ColumnAdded&) = default;
};

struct Closed {
    static constexpr std::string_view tag = "closed";
    datetime::Instant closed_at;
    static constexpr auto fields() { return std::tuple{event_field("closed_at", &Closed::closed_at)}; }
    friend bool operator==(const Closed&, const Closed&) = default;
};

// Has no fields() at all, so it covers a variant whose whole JSON is its tag.
struct Deleted {
    static constexpr std::string_view tag = "deleted";
    friend bool operator==(const Deleted&, const Deleted&) = default;
};

using SampleEvent = EventEnum<"SampleEvent", Created, ColumnAdded, Closed, Deleted>;

// The expected JSON and the stream name below repeat this UUID as literal text, so a new value
// must be changed there too.
const ids::Uuid id = *ids::Uuid::parse_hyphenated("0f8fad5b-d9cb-469f-a165-70867728950e");
const datetime::Instant midnight = datetime::Instant::from_civil(2025, 1, 1, 0, 0, 0);

TEST(EventEncoding, WritesTypeFirstThenEveryFieldInDeclaredOrder) {
    struct Case {
        SampleEvent event;
        std::string_view json;
    };
    // The edges covered are an empty optional and empty list (null and []), the largest 32-bit
    // position, and a last from_civil argument of 5, which comes out as the fraction .000000005,
    // that is, 5 nanoseconds.
    for (const auto& c : std::initializer_list<Case>{
             {Created{id, "Acme v Beta", std::nullopt, {}},
              R"({"type":"created","id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"Acme v Beta",)"
              R"("client":null,"jurisdictions":[]})"},
             {Created{id, "T", "Acme", {Jurisdiction::GbEw, Jurisdiction::UsDe}},
              R"({"type":"created","id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"T","client":"Acme",)"
              R"("jurisdictions":["GB-EW","US-DE"]})"},
             {ColumnAdded{{id, "Term", "p", ColumnFormat::Date}, 4294967295U},
              R"({"type":"columnAdded","column":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Term",)"
              R"("prompt":"p","format":"date"},"position":4294967295})"},
             {Closed{datetime::Instant::from_civil(2025, 3, 4, 9, 15, 2, 5)},
              R"({"type":"closed","closed_at":"2025-03-04T09:15:02.000000005Z"})"},
             {Deleted{}, R"({"type":"deleted"})"},
         }) {
        EXPECT_EQ(jsonio::write_json(c.event), c.json);
        auto back = jsonio::read_json<SampleEvent>(c.json);
        // Stops the test before the dereference below, which needs a successful read.
        ASSERT_TRUE(back) << c.json << ": " << message(back.error());
        EXPECT_EQ(*back, c.event) << c.json;
        EXPECT_EQ(back->tag(), c.event.tag());
    }
}

TEST(EventEncoding, ReadsWhatTheFormAllowsAndWritesItBackCanonically) {
    struct Case {
        std::string_view json;
        std::string_view canonical;
    };
    // Each input differs from its canonical text in a permitted way. 01:00 at +01:00 is the same
    // instant as 00:00Z, and upper-case UUID digits come back in lower case. "Closed_At" differs
    // in case from the real key, so it counts as unknown and its number is skipped without a type
    // check; "closed_at" is likewise unknown to the deleted variant.
    for (const auto& c : std::initializer_list<Case>{
             {R"({"closed_at":"2025-01-01T01:00:00+01:00","type":"closed"})",
              R"({"type":"closed","closed_at":"2025-01-01T00:00:00Z"})"},
             {R"({"type":"closed","Closed_At":5,"closed_at":"2025-01-01T00:00:00Z","extra":[{}]})",
              R"({"type":"closed","closed_at":"2025-01-01T00:00:00Z"})"},
             {R"({"title":"T","jurisdictions":[],"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","type":"created"})",
              R"({"type":"created","id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"T","client":null,)"
              R"("jurisdictions":[]})"},
             {R"({"type":"deleted","closed_at":5,"type_":1})", R"({"type":"deleted"})"},
             {" \n{\"type\":\"deleted\"}\t ", R"({"type":"deleted"})"},
         }) {
        auto event = jsonio::read_json<SampleEvent>(c.json);
        ASSERT_TRUE(event) << c.json << ": " << message(event.error());
        EXPECT_EQ(jsonio::write_json(*event), c.canonical);
    }
    auto absent = jsonio::read_json<SampleEvent>(
        R"({"type":"created","id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"T","jurisdictions":[]})");
    auto null = jsonio::read_json<SampleEvent>(
        R"({"type":"created","id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"T","client":null,)"
        R"("jurisdictions":[]})");
    ASSERT_TRUE(absent && null);
    EXPECT_EQ(*absent, *null);
    // std::get throws if another variant is held, so this also confirms that the tag chose
    // Created.
    EXPECT_FALSE(std::get<Created>(absent->as_variant()).client);
}

TEST(EventEncoding, Refusals) {
    struct Case {
        std::string_view json;
        std::string_view message;
    };
    // Errors follow the order of the input, not of fields(). The two columnAdded cases with an
    // empty column and position 1.0 show it: whichever bad value comes first is the one reported.
    // The last case needs its sv suffix, because a view built from a plain pointer would end at
    // the embedded null and leave a valid document. That null follows 18 characters, hence column
    // 19; with a space between the objects, the second brace is at column 20.
    for (
        const auto& c : std::initializer_list<Case>{
            {R"({"closed_at":"2025-01-01T00:00:00Z"})", "missing field `type`"},
            {R"({"type":"deleted","type":"deleted"})", "duplicate field `type`"},
            {R"({"type":"Closed","closed_at":"2025-01-01T00:00:00Z"})",
             "unknown variant `Closed`, expected one of `created`, `columnAdded`, `closed`, `deleted`"},
            {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
            {R"("closed")", R"(invalid type: string "closed", expected internally tagged enum SampleEvent)"},
            {"42", "invalid type: integer `42`, expected internally tagged enum SampleEvent"},
            {"true", "invalid type: boolean `true`, expected internally tagged enum SampleEvent"},
            {"null", "invalid type: null, expected internally tagged enum SampleEvent"},
            {R"({"type":"closed"})", "missing field `closed_at`"},
            {R"({"type":"closed","closed_at":"2025-01-01T00:00:00Z","closed_at":"2025-01-01T00:00:00Z"})",
             "duplicate field `closed_at`"},
            {R"({"type":"closed","closed_at":1735689600})",
             "invalid type: integer `1735689600`, expected an RFC 3339 formatted date and time string"},
            {R"({"type":"created","id":"x","title":"T","jurisdictions":[]})",
             R"(invalid value: string "x", expected a formatted UUID string)"},
            {R"({"type":"created","id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"T","jurisdictions":["gb-ew"]})",
             "unknown variant `gb-ew`, expected one of `IN`, `GB-EW`, `GB-SCT`, `GB-NIR`, `IE`, `US-DE`, `US-NY`, "
             "`SG`, `HK`, `AE-DIFC`, `AE-ADGM`, `MU`, `KY`, `VG`, `BM`, `JE`, `GG`, `AU`, `NZ`, `CA-ON`, `MY`, `ZA`"},
            {R"({"type":"columnAdded","column":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"n","prompt":"p","format":"text"},"position":-1})",
             "invalid value: integer `-1`, expected u32"},
            {R"({"type":"columnAdded","column":{},"position":1.0})", "missing field `id`"},
            {R"({"type":"columnAdded","position":1.0,"column":{}})",
             "invalid type: floating point `1.0`, expected u32"},
            {R"({"type":"deleted"} {"type":"deleted"})",
             "parse error at line 1, column 20: syntax error while parsing value - unexpected '{'; expected end "
             "of input"},
            {"{\"type\":\"deleted\"}\0{\"type\":\"deleted\"}"sv,
             "parse error at line 1, column 19: syntax error while parsing value - unexpected null character; "
             "expected end of input"},
        }) {
        auto event = jsonio::read_json<SampleEvent>(c.json);
        ASSERT_FALSE(event) << c.json;
        EXPECT_EQ(message(event.error()), c.message) << c.json;
    }
}

TEST(EventEncoding, StoreCodecCarriesTheSameFormAndMessages) {
    const SampleEvent event = Closed{midnight};
    EXPECT_EQ(zoret::JsonCodec<SampleEvent>::write(event), R"({"type":"closed","closed_at":"2025-01-01T00:00:00Z"})");
    EXPECT_EQ(zoret::JsonCodec<SampleEvent>::read(R"({"closed_at":"2025-01-01T00:00:00Z","type":"closed"})"), event);
    // The codec's error compares directly with text, so message() is not needed here.
    EXPECT_EQ(zoret::JsonCodec<SampleEvent>::read(R"({"type":"closed"})").error(), "missing field `closed_at`");
    // Checked while compiling: if SampleEvent stops meeting the store's requirements, this file no
    // longer builds.
    static_assert(zoret::JsonStorable<SampleEvent>);
}

TEST(EventEncoding, WrapBuildsTheEnvelopeWithoutMetadata) {
    // Two separately generated ids, so a mix-up of event id and correlation id inside wrap_event
    // would fail the checks below.
    const auto event_id = ids::Uuid::new_v4();
    const auto correlation = ids::Uuid::new_v4();
    const auto wrapped = wrap_event("matter", event_id, correlation, std::nullopt, SampleEvent(Deleted{}));
    EXPECT_EQ(wrapped.id, event_id);
    EXPECT_EQ(wrapped.name, "matter");
    EXPECT_EQ(wrapped.data, SampleEvent(Deleted{}));
    EXPECT_EQ(wrapped.correlation_id, correlation);
    EXPECT_FALSE(wrapped.causation_id);
    EXPECT_FALSE(wrapped.metadata);
    EXPECT_EQ(stream_id("matter", id), "matter-0f8fad5b-d9cb-469f-a165-70867728950e");
}

TEST(EventEncoding, RoundTripsThroughTheEventStore) {
    // Declared outside the inner block so that it outlives the store, whose database file is
    // located through it.
    const test_support::ScratchDir dir("domain-encoding");
    {
        auto store = zoret::sql::SqlEventStore::connect(dir.sqlite_address("events.sqlite3"), "quillmere");
        ASSERT_TRUE(store) << message(store.error());
        // The schema has to be in place before the first append.
        ASSERT_TRUE((*store)->ensure_event_schema());
        const std::string stream = stream_id("matter", id);
        const std::vector<SampleEvent> decided = {Created{id, "T", "Acme", {Jurisdiction::Sg}}, Closed{midnight},
                                                  Deleted{}};
        std::vector<zoret::NewEvent<SampleEvent>> batch;
        for (const auto& e : decided) {
            // Every event gets its own id, while the name and the empty correlation and causation
            // are the same for the batch.
            batch.push_back(wrap_event("matter", ids::Uuid::new_v4(), std::nullopt, std::nullopt, e));
        }
        // The append expects that the stream does not exist yet, which holds because nothing has
        // been written to it before.
        auto appended = (*store)->append_to_stream(stream, zoret::ExpectedVersion::no_stream(), batch);
        ASSERT_TRUE(appended) << message(appended.error());

        auto read = (*store)->read_stream<SampleEvent>(stream, zoret::sql::VersionRange::all());
        ASSERT_TRUE(read) << message(read.error());
        // A size mismatch must end the test here, since the loop indexes both vectors by the same
        // i.
        ASSERT_EQ(read->size(), decided.size());
        for (std::size_t i = 0; i < decided.size(); ++i) {
            EXPECT_EQ((*read)[i].data, decided[i]);
            EXPECT_EQ((*read)[i].name, "matter") << "every variant shares the aggregate's name";
            // Versions count from 0 within the stream: Created is 0, Closed 1 and Deleted 2.
            EXPECT_EQ((*read)[i].version, i);
        }
    }
}

}  // namespace
}  // namespace domain
