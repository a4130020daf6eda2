/*
 * Fixes the JSON form of draft events in both directions: the exact text written for each kind,
 * the looser texts still accepted when reading, and the exact wording when reading fails. The last
 * test covers the name of a draft's stream and the envelope an event is wrapped in. Events
 * recorded in earlier forms must stay readable, so a change that breaks the lenient table would
 * leave such events unreadable. The UUIDs and the instant below are shared by the tables, and the
 * JSON literals spell out the same values.
 */
#include "domain/drafting/draft_events.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace domain::drafting {
namespace {

// The parse result is dereferenced without a check, so the literal has to be a well-formed
// hyphenated UUID. The same digits are typed again in the JSON texts below; change both together.
const ids::Uuid matter = *ids::Uuid::parse_hyphenated("0f8fad5b-d9cb-469f-a165-70867728950e");
const ids::Uuid section = *ids::Uuid::parse_hyphenated("7c9e6679-7425-40de-944b-e07fc1f90ae7");
// The last argument is in nanoseconds: 120,000,000 of them are 0.120 seconds, which is why the
// written form ends in "02.120Z".
const datetime::Instant at = datetime::Instant::from_civil(2025, 3, 4, 9, 15, 2, 120'000'000);

// Covers each of the eleven tags that the unknown-variant message further down lists; a new kind
// of event needs a row here and a new name in that message. Texts are written as given, with the
// spaces around a title kept. Quotes, line breaks and tabs are escaped, while "/" and "é" are not.
// A whole second is written without a fraction, as in "00:00:00Z".
TEST(DraftEvents, EveryVariantWritesItsFormAndReadsBack) {
    struct Case {
        DraftEvent event;
        // Compared as text, so the order of the keys and the absence of spaces count, with "type"
        // first. Longer rows are split into adjacent literals, which the language joins into one.
        std::string_view json;
    };
    for (
        const auto& c : std::initializer_list<Case>{
            {Created{matter, " Share purchase agreement "},
             R"({"type":"created","matter_id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":" Share purchase agreement "})"},
            {BriefSet{""}, R"({"type":"briefSet","brief":""})"},
            {BriefSet{"Line \"one\"\n\ttwo / é"}, R"({"type":"briefSet","brief":"Line \"one\"\n\ttwo / é"})"},
            {SectionAdded{DraftSection{section, "Definitions", "Define the parties"}},
             R"({"type":"sectionAdded","section":{"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","title":"Definitions",)"
             R"("brief":"Define the parties"}})"},
            {SectionRemoved{section},
             R"({"type":"sectionRemoved","section_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7"})"},
            {SectionEdited{section, "T", "B", true},
             R"({"type":"sectionEdited","section_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","title":"T","brief":"B",)"
             R"("keeps_text":true})"},
            {SectionStarted{section},
             R"({"type":"sectionStarted","section_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7"})"},
            {SectionDrafted{section, "1.1 The Buyer"},
             R"({"type":"sectionDrafted","section_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","text":"1.1 The Buyer"})"},
            {SectionTextEdited{section, "x", at},
             R"({"type":"sectionTextEdited","section_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","text":"x",)"
             R"("edited_at":"2025-03-04T09:15:02.120Z"})"},
            {SectionFailed{section, "the provider timed out"},
             R"({"type":"sectionFailed","section_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","error":"the provider timed out"})"},
            {Deleted{datetime::Instant::from_civil(2025, 1, 1, 0, 0, 0)},
             R"({"type":"deleted","deleted_at":"2025-01-01T00:00:00Z"})"},
            {DocumentsChosen{{section, matter, section}},
             R"({"type":"documentsChosen","document_ids":["7c9e6679-7425-40de-944b-e07fc1f90ae7",)"
             R"("0f8fad5b-d9cb-469f-a165-70867728950e","7c9e6679-7425-40de-944b-e07fc1f90ae7"]})"},
            {DocumentsChosen{{}}, R"({"type":"documentsChosen","document_ids":[]})"},
        }) {
        EXPECT_EQ(jsonio::write_json(c.event), c.json);
        // Reads from the literal rather than from what was just written, so a mistake made alike
        // in writing and reading cannot cancel itself out.
        auto back = jsonio::read_json<DraftEvent>(c.json);
        ASSERT_TRUE(back) << c.json << ": " << message(back.error());
        EXPECT_EQ(*back, c.event) << c.json;
    }
}

// Key names are matched by case: "Section_Id" is an unknown key, so its value 1 is skipped even
// though it is no UUID. The offset is converted on reading, 01:00 at +01:00 becoming 00:00Z. A
// missing "keeps_text" stays unset and is written as null, which keeps it apart from a recorded
// true or false. A section without a brief gets the empty string, and its unknown "level" is lost
// when it is written again.
TEST(DraftEvents, ReadsLenientFormsAndWritesThemBackCanonically) {
    struct Case {
        std::string_view json;
        // What the event becomes when written again. Comparing this text shows the defaults filled
        // in and the keys put in order, which a comparison of events would leave to the reader.
        std::string_view canonical;
    };
    for (
        const auto& c : std::initializer_list<Case>{
            // The tag anywhere, upper-case UUID digits, an offset instead of Z, unknown keys.
            {R"({"edited_at":"2025-01-01T01:00:00+01:00","text":"x","Section_Id":1,)"
             R"("section_id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","type":"sectionTextEdited"})",
             R"({"type":"sectionTextEdited","section_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","text":"x",)"
             R"("edited_at":"2025-01-01T00:00:00Z"})"},
            // An edit recorded before edits kept the text.
            {R"({"type":"sectionEdited","section_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","title":"T","brief":"B"})",
             R"({"type":"sectionEdited","section_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","title":"T","brief":"B",)"
             R"("keeps_text":null})"},
            // A section written before briefs existed, with keys of its own.
            {R"({"type":"sectionAdded","section":{"title":"T","id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","level":2}})",
             R"({"type":"sectionAdded","section":{"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","title":"T","brief":""}})"},
        }) {
        auto event = jsonio::read_json<DraftEvent>(c.json);
        ASSERT_TRUE(event) << c.json << ": " << message(event.error());
        EXPECT_EQ(jsonio::write_json(*event), c.canonical);
    }
}

// Messages are compared word for word. The cases mark where leniency ends: tags are matched by
// case, a known key may not appear twice even with equal values, and null is no substitute for a
// string. A section's brief may therefore be missing but not null, while the brief of a "briefSet"
// or "sectionEdited" event must be present.
TEST(DraftEvents, Refusals) {
    struct Case {
        std::string_view json;
        std::string_view message;
    };
    for (
        const auto& c : std::initializer_list<Case>{
            {R"({"type":"SectionTextEdited","section_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","text":"x",)"
             R"("edited_at":"2025-01-01T00:00:00Z"})",
             "unknown variant `SectionTextEdited`, expected one of `created`, `briefSet`, `sectionAdded`, "
             "`sectionRemoved`, `sectionEdited`, `sectionStarted`, `sectionDrafted`, `sectionTextEdited`, "
             "`sectionFailed`, `deleted`, `documentsChosen`"},
            {R"({"type":"created","title":"T"})", "missing field `matter_id`"},
            {R"({"type":"created","matter_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})", "missing field `title`"},
            {R"({"type":"briefSet","brief":null})", "invalid type: null, expected a string"},
            {R"({"type":"briefSet"})", "missing field `brief`"},
            {R"({"type":"sectionAdded"})", "missing field `section`"},
            {R"({"type":"sectionAdded","section":{"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","brief":"B"}})",
             "missing field `title`"},
            {R"({"type":"sectionAdded","section":{"title":"T"}})", "missing field `id`"},
            {R"({"type":"sectionAdded","section":{"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","title":"T","brief":null}})",
             "invalid type: null, expected a string"},
            {R"({"type":"sectionAdded","section":{"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","title":"T","brief":"a","brief":"a"}})",
             "duplicate field `brief`"},
            {R"({"type":"sectionAdded","section":["7c9e6679-7425-40de-944b-e07fc1f90ae7","T","B"]})",
             "invalid type: sequence, expected struct DraftSection"},
            {R"({"type":"sectionRemoved","section_id":"7c9e6679"})",
             R"(invalid value: string "7c9e6679", expected a formatted UUID string)"},
            {R"({"type":"sectionEdited","section_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","title":"T"})",
             "missing field `brief`"},
            {R"({"type":"sectionStarted","section_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","section_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7"})",
             "duplicate field `section_id`"},
            {R"({"type":"sectionDrafted","section_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7"})",
             "missing field `text`"},
            {R"({"type":"sectionTextEdited","section_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","text":"x"})",
             "missing field `edited_at`"},
            {R"({"type":"sectionFailed","section_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","error":7})",
             "invalid type: integer `7`, expected a string"},
            {R"({"type":"deleted"})", "missing field `deleted_at`"},
            {R"({"type":"deleted","deleted_at":"yesterday"})",
             R"(invalid value: string "yesterday", expected an RFC 3339 formatted date and time string)"},
            {R"({"type":"deleted","type":"deleted","deleted_at":"2025-01-01T00:00:00Z"})", "duplicate field `type`"},
            {R"("deleted")", R"(invalid type: string "deleted", expected internally tagged enum DraftEvent)"},
        }) {
        auto event = jsonio::read_json<DraftEvent>(c.json);
        // Stops the test before error() is called on a result that holds an event, and names the
        // JSON that was wrongly accepted.
        ASSERT_FALSE(event) << c.json;
        EXPECT_EQ(message(event.error()), c.message) << c.json;
    }
}

// The id is parsed from upper-case digits and the stream name comes out in lower case, so one
// draft cannot end up with two streams because of how its id was typed.
TEST(DraftEvents, StreamIdAndEnvelope) {
    const auto upper = *ids::Uuid::parse_hyphenated("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
    EXPECT_EQ(draft_stream_id(upper), "draft-7c9e6679-7425-40de-944b-e07fc1f90ae7");

    const auto event_id = ids::Uuid::new_v4();
    const auto wrapped = wrap_draft_event(event_id, std::nullopt, std::nullopt, DraftEvent(SectionStarted{section}));
    EXPECT_EQ(wrapped.id, event_id);
    // The envelope's name is "draft" and not the kind of event; the kind is found in the data.
    EXPECT_EQ(wrapped.name, "draft");
    EXPECT_EQ(wrapped.data, DraftEvent(SectionStarted{section}));
    // One assertion for three fields: it fails as soon as any of them is set. The call gave
    // nothing for them, so a default slipped in by the wrapper would show here.
    EXPECT_FALSE(wrapped.correlation_id || wrapped.causation_id || wrapped.metadata);
}

}  // namespace
}  // namespace domain::drafting
