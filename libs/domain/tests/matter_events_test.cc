/*
 * Pins the JSON text of matter events and of the details form by comparing exact strings. Events
 * are written and read back, read from loosely laid out text and written again in canonical form,
 * or refused with a given message. The rows sit in a table inside the test that uses them, and the
 * failing JSON is printed to identify a row. The later tests cover the stream name, the envelope
 * around an event, and the details reader, which expects the key governingLaw where events use
 * governing_law.
 */
#include "domain/matters/matter_events.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "domain/matters/matter_details.h"

namespace domain::matters {
namespace {

// The parse result is dereferenced unchecked during static initialisation, so the literal has to
// stay a valid hyphenated UUID. The expected JSON repeats its text and must change with it.
const ids::Uuid matter_id = *ids::Uuid::parse_hyphenated("0f8fad5b-d9cb-469f-a165-70867728950e");
// The last argument is in nanoseconds: 120'000'000 is 0.12 s, which the expected texts show as
// 09:15:02.120Z.
const datetime::Instant opened = datetime::Instant::from_civil(2025, 3, 4, 9, 15, 2, 120'000'000);
// A whole second, so the written form carries no fraction at all: 2025-03-05T00:00:00Z.
const datetime::Instant later = datetime::Instant::from_civil(2025, 3, 5, 0, 0, 0);

// The tail of the unknown-variant message for a jurisdiction, in the order the message lists the
// codes. The details test spells out the same list again, so a new code has to go into both
// places.
constexpr std::string_view all_codes =
    "`IN`, `GB-EW`, `GB-SCT`, `GB-NIR`, `IE`, `US-DE`, `US-NY`, `SG`, `HK`, `AE-DIFC`, `AE-ADGM`, `MU`, `KY`, "
    "`VG`, `BM`, `JE`, `GG`, `AU`, `NZ`, `CA-ON`, `MY`, `ZA`";

// Gives one comparable text for either outcome. A row that is accepted by mistake yields "<read>",
// which matches no expected message, so the test fails with a readable difference.
std::string refusal(std::string_view json) {
    auto r = jsonio::read_json<MatterEvent>(json);
    return r ? std::string("<read>") : message(r.error());
}

// Checks both directions against the same literal, so key order, spacing and escapes are part of
// the contract. Repeated jurisdictions survive: GB-EW, GB-EW, AE-DIFC comes back as three entries,
// not two.
TEST(MatterEvents, WritesEveryVariantAndReadsItBack) {
    struct Case {
        MatterEvent event;
        std::string_view json;
    };
    // In the raw strings \t is two characters, the JSON escape, while in the C++ path it is one
    // tab character. That row therefore proves the tab is escaped on writing, whereas é is written
    // as it is.
    for (
        const auto& c : std::initializer_list<Case>{
            {MatterCreated{matter_id,
                           "MAT-2025-007",
                           "Acme v \"Beta\"",
                           "Acme Ltd",
                           Jurisdiction::GbEw,
                           {Jurisdiction::GbEw, Jurisdiction::GbEw, Jurisdiction::AeDifc},
                           opened},
             R"({"type":"matterCreated","id":"0f8fad5b-d9cb-469f-a165-70867728950e","matter_number":"MAT-2025-007",)"
             R"("title":"Acme v \"Beta\"","client":"Acme Ltd","governing_law":"GB-EW",)"
             R"("jurisdictions":["GB-EW","GB-EW","AE-DIFC"],"opened_on":"2025-03-04T09:15:02.120Z"})"},
            // Nothing is checked on the way in or out: empty texts travel as they are.
            {MatterCreated{matter_id, "", "", "", Jurisdiction::Za, {}, later},
             R"({"type":"matterCreated","id":"0f8fad5b-d9cb-469f-a165-70867728950e","matter_number":"",)"
             R"("title":"","client":"","governing_law":"ZA","jurisdictions":[],"opened_on":"2025-03-05T00:00:00Z"})"},
            {DirectoryTrusted{"/home/ana/Matters/Acme\tv Beta/é", later},
             R"({"type":"directoryTrusted","path":"/home/ana/Matters/Acme\tv Beta/é","trusted_at":"2025-03-05T00:00:00Z"})"},
            {Closed{later}, R"({"type":"closed","closed_at":"2025-03-05T00:00:00Z"})"},
            {DetailsEdited{"T", "C", Jurisdiction::UsNy, {Jurisdiction::UsDe, Jurisdiction::UsNy}, opened},
             R"({"type":"detailsEdited","title":"T","client":"C","governing_law":"US-NY",)"
             R"("jurisdictions":["US-DE","US-NY"],"edited_at":"2025-03-04T09:15:02.120Z"})"},
            {Reopened{later}, R"({"type":"reopened","reopened_at":"2025-03-05T00:00:00Z"})"},
            {Deleted{later}, R"({"type":"deleted","deleted_at":"2025-03-05T00:00:00Z"})"},
        }) {
        EXPECT_EQ(jsonio::write_json(c.event), c.json);
        auto back = jsonio::read_json<MatterEvent>(c.json);
        // Stops the test here because the next line dereferences the result, which is not allowed
        // when it holds an error.
        ASSERT_TRUE(back) << c.json << ": " << message(back.error());
        EXPECT_EQ(*back, c.event) << c.json;
    }
}

// Reading accepts more layouts than writing produces, so the event is written again and compared
// with the one canonical text.
TEST(MatterEvents, ReadsAnyKeyOrderOffsetAndExtraKeys) {
    struct Case {
        std::string_view json;
        // What writing yields: type first, then the variant's own fields in fixed order, times in
        // UTC and the id in lower case.
        std::string_view canonical;
    };
    // Offsets are converted, not dropped: 05:30 at +05:30 becomes 00:00Z. Key names are
    // case-sensitive, so Reopened_At is skipped as unknown and its integer value does no harm. The
    // type may also come last, so the fields ahead of it must still be usable once the variant is
    // known.
    for (const auto& c : std::initializer_list<Case>{
             {R"({"closed_at":"2025-01-01T01:00:00+01:00","type":"closed"})",
              R"({"type":"closed","closed_at":"2025-01-01T00:00:00Z"})"},
             {R"({"type":"reopened","Reopened_At":1,"reopened_at":"2025-01-01T00:00:00Z","note":{"a":[]}})",
              R"({"type":"reopened","reopened_at":"2025-01-01T00:00:00Z"})"},
             // An unknown key given twice is skipped both times, and so is another variant's field.
             {R"({"type":"closed","note":1,"note":"x","trusted_at":"2025","trusted_at":null,)"
              R"("closed_at":"2025-01-01T00:00:00Z"})",
              R"({"type":"closed","closed_at":"2025-01-01T00:00:00Z"})"},
             {R"({"jurisdictions":["IE"],"edited_at":"2025-01-01T00:00:00.500Z","governing_law":"IE","client":"c",)"
              R"("title":"t","type":"detailsEdited"})",
              R"({"type":"detailsEdited","title":"t","client":"c","governing_law":"IE","jurisdictions":["IE"],)"
              R"("edited_at":"2025-01-01T00:00:00.500Z"})"},
             {R"({"type":"matterCreated","id":"0F8FAD5B-D9CB-469F-A165-70867728950E","matter_number":"M","title":"t",)"
              R"("client":"c","governing_law":"IN","jurisdictions":["IN"],"opened_on":"2025-01-01T05:30:00+05:30"})",
              R"({"type":"matterCreated","id":"0f8fad5b-d9cb-469f-a165-70867728950e","matter_number":"M","title":"t",)"
              R"("client":"c","governing_law":"IN","jurisdictions":["IN"],"opened_on":"2025-01-01T00:00:00Z"})"},
         }) {
        auto event = jsonio::read_json<MatterEvent>(c.json);
        ASSERT_TRUE(event) << c.json << ": " << message(event.error());
        EXPECT_EQ(jsonio::write_json(*event), c.canonical);
    }
}

// The messages are compared whole, so a change of wording, of quoting or of the variant order
// breaks these rows.
TEST(MatterEvents, Refusals) {
    struct Case {
        std::string_view json;
        // An owning string, unlike the views in the other tables, because two rows build their
        // text by concatenation and a view would outlive that temporary.
        std::string message;
    };
    // Tags and jurisdiction codes match by exact case, so `Closed` and `gb-ew` are unknown. A
    // repeated key is refused when it is the type or a field of the chosen variant; closed_at
    // given twice fails here, while trusted_at given twice in a closed event is skipped in the
    // test above.
    for (
        const auto& c : std::initializer_list<Case>{
            {R"({"type":"Closed","closed_at":"2025-01-01T00:00:00Z"})",
             "unknown variant `Closed`, expected one of `matterCreated`, `directoryTrusted`, `closed`, "
             "`detailsEdited`, `reopened`, `deleted`"},
            {R"({"type":"created"})",
             "unknown variant `created`, expected one of `matterCreated`, `directoryTrusted`, `closed`, "
             "`detailsEdited`, `reopened`, `deleted`"},
            {R"({"closed_at":"2025-01-01T00:00:00Z"})", "missing field `type`"},
            {R"({"type":"closed","type":"closed","closed_at":"2025-01-01T00:00:00Z"})", "duplicate field `type`"},
            {R"(["closed"])", "invalid type: sequence, expected internally tagged enum MatterEvent"},
            {"null", "invalid type: null, expected internally tagged enum MatterEvent"},
            // No field is optional, so neither an absent key nor null stands for a value.
            {R"({"type":"deleted"})", "missing field `deleted_at`"},
            {R"({"type":"reopened","reopened_at":null})",
             "invalid type: null, expected an RFC 3339 formatted date and time string"},
            {R"({"type":"directoryTrusted","trusted_at":"2025-01-01T00:00:00Z"})", "missing field `path`"},
            {R"({"type":"directoryTrusted","path":null,"trusted_at":"2025-01-01T00:00:00Z"})",
             "invalid type: null, expected a string"},
            {R"({"type":"detailsEdited","title":"t","client":"c","governing_law":"IE","edited_at":"2025-01-01T00:00:00Z"})",
             "missing field `jurisdictions`"},
            {R"({"type":"matterCreated","id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"t","client":"c",)"
             R"("governing_law":"IE","jurisdictions":["IE"],"opened_on":"2025-01-01T00:00:00Z"})",
             "missing field `matter_number`"},
            {R"({"type":"matterCreated","id":"0f8fad5b-d9cb-469f-a165-70867728950e","matter_number":"M","title":"t",)"
             R"("client":"c","governing_law":"IE","jurisdictions":["IE"]})",
             "missing field `opened_on`"},
            {R"({"type":"matterCreated","id":"not-a-uuid","matter_number":"M","title":"t","client":"c",)"
             R"("governing_law":"IE","jurisdictions":["IE"],"opened_on":"2025-01-01T00:00:00Z"})",
             R"(invalid value: string "not-a-uuid", expected a formatted UUID string)"},
            {R"({"type":"detailsEdited","title":"t","client":"c","governing_law":"gb-ew","jurisdictions":["IE"],)"
             R"("edited_at":"2025-01-01T00:00:00Z"})",
             "unknown variant `gb-ew`, expected one of " + std::string(all_codes)},
            {R"({"type":"detailsEdited","title":"t","client":"c","governing_law":"IE","jurisdictions":["IE","GB"],)"
             R"("edited_at":"2025-01-01T00:00:00Z"})",
             "unknown variant `GB`, expected one of " + std::string(all_codes)},
            {R"({"type":"detailsEdited","title":"t","client":"c","governing_law":"IE","jurisdictions":"IE",)"
             R"("edited_at":"2025-01-01T00:00:00Z"})",
             R"(invalid type: string "IE", expected a sequence)"},
            {R"({"type":"closed","closed_at":"2025-01-01"})",
             R"(invalid value: string "2025-01-01", expected an RFC 3339 formatted date and time string)"},
            {R"({"type":"closed","closed_at":"2025-01-01T00:00:00Z","closed_at":"2025-01-01T00:00:00Z"})",
             "duplicate field `closed_at`"},
        }) {
        EXPECT_EQ(refusal(c.json), c.message) << c.json;
    }
}

TEST(MatterEvents, StreamIdAndEnvelope) {
    // Parsed from upper case to show that the stream name does not depend on how the id was
    // spelled; otherwise one matter could end up on two streams.
    const auto upper = *ids::Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(matter_stream_id(upper), "matter-0f8fad5b-d9cb-469f-a165-70867728950e");

    const auto event_id = ids::Uuid::new_v4();
    const auto causation = ids::Uuid::new_v4();
    // Correlation is left empty while causation is set, so swapping these two arguments would be
    // caught by the checks below.
    const auto wrapped = wrap_matter_event(event_id, std::nullopt, causation, Closed{later});
    EXPECT_EQ(wrapped.id, event_id);
    // The name is that of the whole event family, not of the variant; the variant is told by the
    // type inside the data.
    EXPECT_EQ(wrapped.name, "matter");
    EXPECT_EQ(wrapped.data, MatterEvent(Closed{later}));
    EXPECT_FALSE(wrapped.correlation_id);
    EXPECT_EQ(wrapped.causation_id, causation);
    EXPECT_FALSE(wrapped.metadata);
}

TEST(MatterDetailsForm, ReadsTheFourDetails) {
    struct Case {
        std::string_view json;
        // Decides which outcome the row expects: a value means the read must succeed and equal it,
        // nullopt means it must fail with the message.
        std::optional<MatterDetails> details;
        std::string_view message;
    };
    // In the second row both spellings of the governing law are present: governing_law with IE is
    // skipped and governingLaw with US-NY is taken.
    for (const auto& c : std::initializer_list<Case>{
             {R"({"title":"Acme","client":"Acme Ltd","governingLaw":"SG","jurisdictions":["HK","SG"]})",
              MatterDetails{"Acme", "Acme Ltd", Jurisdiction::Sg, {Jurisdiction::Hk, Jurisdiction::Sg}}, ""},
             // Any key order; unknown keys (a snake_case spelling included) are skipped. The
             // reader does not validate: that is the decision's job.
             {R"({"jurisdictions":[],"governing_law":"IE","extra":1,"governingLaw":"US-NY","client":"","title":" "})",
              MatterDetails{" ", "", Jurisdiction::UsNy, {}}, ""},
             {R"({"client":"c","governingLaw":"IE","jurisdictions":["IE"]})", std::nullopt, "missing field `title`"},
             {R"({"title":"t","client":"c","jurisdictions":["IE"]})", std::nullopt, "missing field `governingLaw`"},
             // Required keys are named in their order, not in the order of the text.
             {R"({"client":"c","title":"t"})", std::nullopt, "missing field `governingLaw`"},
             {R"({"title":"t","client":"c","governingLaw":"IE"})", std::nullopt, "missing field `jurisdictions`"},
             {R"({"title":"t","title":"t","client":"c","governingLaw":"IE","jurisdictions":["IE"]})", std::nullopt,
              "duplicate field `title`"},
             {R"({"title":"t","client":"c","governingLaw":"ie","jurisdictions":["IE"]})", std::nullopt,
              "unknown variant `ie`, expected one of `IN`, `GB-EW`, `GB-SCT`, `GB-NIR`, `IE`, `US-DE`, `US-NY`, `SG`, "
              "`HK`, `AE-DIFC`, `AE-ADGM`, `MU`, `KY`, `VG`, `BM`, `JE`, `GG`, `AU`, `NZ`, `CA-ON`, `MY`, `ZA`"},
             {R"({"title":1,"client":"c","governingLaw":"IE","jurisdictions":["IE"]})", std::nullopt,
              "invalid type: integer `1`, expected a string"},
         }) {
        auto read = jsonio::read_json<MatterDetails>(c.json);
        if (c.details) {
            ASSERT_TRUE(read) << c.json << ": " << message(read.error());
            EXPECT_EQ(*read, *c.details) << c.json;
        } else {
            ASSERT_FALSE(read) << c.json;
            EXPECT_EQ(message(read.error()), c.message) << c.json;
        }
    }
    // A whole NewMatter is read from an array. Just the start of the message is searched for, so
    // the wording of what was expected instead is left open.
    auto not_object = jsonio::read_json<NewMatter>("[]");
    ASSERT_FALSE(not_object);
    EXPECT_NE(message(not_object.error()).find("invalid type: sequence"), std::string::npos)
        << message(not_object.error());
}

}  // namespace
}  // namespace domain::matters
