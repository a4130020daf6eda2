/*
 * Pins down the JSON form of the document events and the envelope they are stored in. Expected
 * texts are written by hand from a few shared ids and instants, then compared byte for byte with
 * the writer's output and read back into equal events. Further tables feed the reader input that
 * the writer would not produce: keys in another order, unknown keys, and faulty values that must
 * be refused with an exact message. The last test covers the stream name derived from a document
 * id and the fields of a wrapped event.
 */
#include "domain/documents/document_events.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace domain::documents {
namespace {

// Dereferenced unchecked while the program starts, so the literal has to be valid. The same ids
// are repeated as plain text in the expected JSON below, and both places must change together.
const ids::Uuid document_id = *ids::Uuid::parse_hyphenated("6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b");
const ids::Uuid matter_id = *ids::Uuid::parse_hyphenated("0f8fad5b-d9cb-469f-a165-70867728950e");
// The last argument counts nanoseconds: 120,000,000 of them are 0.12 seconds, which the JSON shows
// as three digits, "02.120Z".
const datetime::Instant t0 = datetime::Instant::from_civil(2025, 3, 4, 9, 15, 2, 120'000'000);
// A whole second, for the other form of a time: it is written without any fraction, as
// "00:00:00Z".
const datetime::Instant t1 = datetime::Instant::from_civil(2025, 3, 5, 0, 0, 0);

// A fragment without braces or outer commas, to be joined into larger objects. The order of the
// two keys matters where the writer's output is compared with it.
constexpr std::string_view ids_json =
    R"("document_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b","matter_id":"0f8fad5b-d9cb-469f-a165-70867728950e")";

// Gives the reader's error as text. When the input is accepted after all, it gives a marker that
// equals none of the expected messages, so the comparison fails readably and no absent error is
// touched.
std::string refusal(std::string_view json) {
    auto r = jsonio::read_json<DocumentEvent>(json);
    return r ? std::string("<read>") : message(r.error());
}

TEST(DocumentEvents, WritesEveryVariantAndReadsItBack) {
    // The fields are page, index, clause number and text, so this is clause 1.1, the first
    // paragraph of page 1.
    const Paragraph clause{1, 0, "1.1", "Definitions."};
    struct Case {
        DocumentEvent event;
        std::string json;
    };
    // The rows lean on the edges of each field. The size runs from 0 to 18446744073709551615, the
    // largest 64-bit unsigned number, which would lose its last digits if it passed through a
    // double. Letters outside ASCII are written as they are, while quotes and backslashes are
    // escaped. An empty list of paragraphs is written as [] and not left out. The type key comes
    // first and the other keys keep a fixed order, since the texts are compared whole.
    for (
        const auto& c : std::initializer_list<Case>{
            {Attached{document_id, matter_id, "Lease 2023.pdf", DocumentKind::Pdf, "Lease 2023.pdf", 0, t0},
             R"({"type":"attached",)" + std::string(ids_json) +
                 R"(,"title":"Lease 2023.pdf","kind":"pdf","source_path":"Lease 2023.pdf","size_bytes":0,)"
                 R"("attached_at":"2025-03-04T09:15:02.120Z"})"},
            {Attached{document_id, matter_id, "Ünterlage \"B\".docx", DocumentKind::Docx, "sub\\x.docx",
                      18446744073709551615ULL, t1},
             R"({"type":"attached",)" + std::string(ids_json) +
                 R"(,"title":"Ünterlage \"B\".docx","kind":"docx","source_path":"sub\\x.docx",)"
                 R"("size_bytes":18446744073709551615,"attached_at":"2025-03-05T00:00:00Z"})"},
            {Detached{document_id, t1},
             R"({"type":"detached","document_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b","detached_at":"2025-03-05T00:00:00Z"})"},
            // The nested record keeps its camelCase keys and leaves its empty optionals out;
            // the event's own keys are all written.
            {Extracted{document_id, Extraction{2, {ExtractionOutcome::NoTextLayer{}}, t0}, t1},
             R"({"type":"extracted","document_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b",)"
             R"("extraction":{"pageCount":2,"outcome":{"type":"noTextLayer"},"extractedAt":"2025-03-04T09:15:02.120Z"},)"
             R"("extracted_at":"2025-03-05T00:00:00Z"})"},
            // A scan being read, and one whose reading the program's end cut short.
            {Extracted{document_id, Extraction{2, {ExtractionOutcome::NoTextLayer{t1, false}}, t0}, t1},
             R"({"type":"extracted","document_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b",)"
             R"("extraction":{"pageCount":2,"outcome":{"type":"noTextLayer","readingSince":"2025-03-05T00:00:00Z"},)"
             R"("extractedAt":"2025-03-04T09:15:02.120Z"},"extracted_at":"2025-03-05T00:00:00Z"})"},
            {Extracted{document_id, Extraction{2, {ExtractionOutcome::NoTextLayer{std::nullopt, true}}, t0}, t1},
             R"({"type":"extracted","document_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b",)"
             R"("extraction":{"pageCount":2,"outcome":{"type":"noTextLayer","readingStopped":true},)"
             R"("extractedAt":"2025-03-04T09:15:02.120Z"},"extracted_at":"2025-03-05T00:00:00Z"})"},
            {Extracted{document_id, Extraction{1, {ExtractionOutcome::Text{{clause}, std::nullopt, "Page"}}, t0}, t1},
             R"({"type":"extracted","document_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b",)"
             R"("extraction":{"pageCount":1,"outcome":{"type":"text","paragraphs":[{"page":1,"index":0,)"
             R"("clauseNumber":"1.1","text":"Definitions."}],"runningFooter":"Page"},)"
             R"("extractedAt":"2025-03-04T09:15:02.120Z"},"extracted_at":"2025-03-05T00:00:00Z"})"},
            {Extracted{document_id, Extraction{0, {ExtractionOutcome::Failed{"the file is damaged"}}, t0}, t0},
             R"({"type":"extracted","document_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b",)"
             R"("extraction":{"pageCount":0,"outcome":{"type":"failed","reason":"the file is damaged"},)"
             R"("extractedAt":"2025-03-04T09:15:02.120Z"},"extracted_at":"2025-03-04T09:15:02.120Z"})"},
            // One page of a scan: its texts alone, no page or index repeated for each.
            {PageTranscribed{document_id, 7, {"Rent is payable monthly.", "Signed \"A\""}, "openai/reader", t0, t1},
             R"({"type":"pageTranscribed","document_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b","page":7,)"
             R"("paragraphs":["Rent is payable monthly.","Signed \"A\""],"engine":"openai/reader",)"
             R"("reading_started_at":"2025-03-04T09:15:02.120Z","transcribed_at":"2025-03-05T00:00:00Z"})"},
            {PageTranscribed{document_id, 1, {}, "anthropic/reader", t1, t1},
             R"({"type":"pageTranscribed","document_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b","page":1,)"
             R"("paragraphs":[],"engine":"anthropic/reader","reading_started_at":"2025-03-05T00:00:00Z",)"
             R"("transcribed_at":"2025-03-05T00:00:00Z"})"},
        }) {
        // Writing is checked against the hand-made text, and reading starts from that same text
        // and not from the writer's output, so a mistake shared by both directions cannot cancel
        // itself out.
        EXPECT_EQ(jsonio::write_json(c.event), c.json);
        auto back = jsonio::read_json<DocumentEvent>(c.json);
        ASSERT_TRUE(back) << c.json << ": " << message(back.error());
        // Compares the whole event, nested extraction included, so a field that was read but
        // dropped is noticed.
        EXPECT_EQ(*back, c.event) << c.json;
    }
}

TEST(DocumentEvents, ReadsAnyKeyOrderAndSkipsUnknownKeys) {
    struct Case {
        std::string_view json;
        DocumentEvent event;
    };
    // In the first row the type comes third, after a title that a detached event does not have.
    // The id is in upper case, and one o'clock at offset +01:00 is midnight UTC, hence t1.
    // "Detached_At" differs in case from the real key, so it counts as unknown and its null does
    // no harm. In the second row "extractedAt" is a real key inside the extraction but an unknown
    // one on the event, whose own key is "extracted_at"; that is why the 5 there is skipped.
    for (const auto& c : std::initializer_list<Case>{
             {R"({"title":"x","document_id":"6F1C2A9E-3B4D-4E5F-8A7B-0C1D2E3F4A5B","type":"detached",)"
              R"("detached_at":"2025-03-05T01:00:00+01:00","Detached_At":null})",
              Detached{document_id, t1}},
             {R"({"type":"extracted","extracted_at":"2025-03-05T00:00:00Z","extraction":{"extractedAt":)"
              R"("2025-03-04T09:15:02.120Z","outcome":{"type":"noTextLayer","reason":"x"},"pageCount":2},)"
              R"("document_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b","extractedAt":5})",
              Extracted{document_id, Extraction{2, {ExtractionOutcome::NoTextLayer{}}, t0}, t1}},
         }) {
        auto event = jsonio::read_json<DocumentEvent>(c.json);
        ASSERT_TRUE(event) << c.json << ": " << message(event.error());
        // Equality with the plain event shows that the skipped keys left no trace in what was
        // read.
        EXPECT_EQ(*event, c.event) << c.json;
    }
}

TEST(DocumentEvents, Refusals) {
    // An attached event with one key's text replaced.
    const auto attached = [](std::string_view key_and_value) {
        // Fills in the ids, the title and the source path, and leaves kind, size_bytes and
        // attached_at to the caller. A row can so spoil one of these three or leave it out, and
        // the rest of the event stays valid.
        std::string json = R"({"type":"attached",)" + std::string(ids_json) + R"(,"title":"t","source_path":"t",)" +
                           std::string(key_and_value) + "}";
        return json;
    };
    // The message is the full expected text, not a part of it.
    struct Case {
        std::string json;
        std::string_view message;
    };
    // Variant names are matched by case, so "Attached" and "PDF" are unknown. Numbers fail in two
    // ways: -1 and 18446744073709551616, one above the largest value, are integers out of range,
    // while 1.5 and 1e3 are of the wrong type, even though 1e3 is a whole number. A null is a
    // wrong type and not a missing field, and a repeated key is refused even when both values
    // agree. The row with the "scan" outcome also lacks extracted_at, yet the unknown variant is
    // what gets reported.
    for (const auto& c : std::initializer_list<Case>{
             {R"({"type":"removed"})",
              "unknown variant `removed`, expected one of `attached`, `detached`, `extracted`, `pageTranscribed`"},
             {R"({"type":"Attached"})",
              "unknown variant `Attached`, expected one of `attached`, `detached`, `extracted`, `pageTranscribed`"},
             {"[]", "invalid type: sequence, expected internally tagged enum DocumentEvent"},
             {attached(R"("kind":"PDF","size_bytes":1,"attached_at":"2025-01-01T00:00:00Z")"),
              "unknown variant `PDF`, expected `pdf` or `docx`"},
             {attached(R"("kind":"xlsx","size_bytes":1,"attached_at":"2025-01-01T00:00:00Z")"),
              "unknown variant `xlsx`, expected `pdf` or `docx`"},
             {attached(R"("kind":"pdf","size_bytes":-1,"attached_at":"2025-01-01T00:00:00Z")"),
              "invalid value: integer `-1`, expected u64"},
             {attached(R"("kind":"pdf","size_bytes":1.5,"attached_at":"2025-01-01T00:00:00Z")"),
              "invalid type: floating point `1.5`, expected u64"},
             {attached(R"("kind":"pdf","size_bytes":18446744073709551616,"attached_at":"2025-01-01T00:00:00Z")"),
              "invalid value: integer `18446744073709551616`, expected u64"},
             {attached(R"("kind":"pdf","size_bytes":1e3,"attached_at":"2025-01-01T00:00:00Z")"),
              "invalid type: floating point `1e3`, expected u64"},
             {attached(R"("kind":"pdf","size_bytes":"12","attached_at":"2025-01-01T00:00:00Z")"),
              R"(invalid type: string "12", expected u64)"},
             {attached(R"("kind":"pdf","size_bytes":null,"attached_at":"2025-01-01T00:00:00Z")"),
              "invalid type: null, expected u64"},
             {attached(R"("kind":"pdf","attached_at":"2025-01-01T00:00:00Z")"), "missing field `size_bytes`"},
             {attached(R"("kind":"pdf","size_bytes":1)"), "missing field `attached_at`"},
             {attached(R"("size_bytes":1,"attached_at":"2025-01-01T00:00:00Z")"), "missing field `kind`"},
             {R"({"type":"attached","document_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b","title":"t","kind":"pdf",)"
              R"("source_path":"t","size_bytes":1,"attached_at":"2025-01-01T00:00:00Z"})",
              "missing field `matter_id`"},
             {R"({"type":"attached",)" + std::string(ids_json) +
                  R"(,"kind":"pdf","source_path":"t","size_bytes":1,"attached_at":"2025-01-01T00:00:00Z"})",
              "missing field `title`"},
             {R"({"type":"attached",)" + std::string(ids_json) +
                  R"(,"title":"t","kind":"pdf","size_bytes":1,"attached_at":"2025-01-01T00:00:00Z"})",
              "missing field `source_path`"},
             {R"({"type":"detached","detached_at":"2025-01-01T00:00:00Z"})", "missing field `document_id`"},
             {R"({"type":"detached","document_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b"})",
              "missing field `detached_at`"},
             {R"({"type":"detached","document_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b",)"
              R"("document_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b","detached_at":"2025-01-01T00:00:00Z"})",
              "duplicate field `document_id`"},
             {R"({"type":"extracted","document_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b",)"
              R"("extracted_at":"2025-01-01T00:00:00Z"})",
              "missing field `extraction`"},
             {R"({"type":"extracted","document_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b","extraction":null,)"
              R"("extracted_at":"2025-01-01T00:00:00Z"})",
              "invalid type: null, expected struct Extraction"},
             {R"({"type":"extracted","document_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b",)"
              R"("extraction":{"pageCount":1,"outcome":{"type":"scan"},"extractedAt":"2025-01-01T00:00:00Z"}})",
              "unknown variant `scan`, expected one of `text`, `ocr`, `noTextLayer`, `failed`"},
             {R"({"type":"extracted","document_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b",)"
              R"("extraction":{"pageCount":1,"outcome":{"type":"noTextLayer"}},"extracted_at":"2025-01-01T00:00:00Z"})",
              "missing field `extractedAt`"},
             {R"({"type":"extracted","document_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b",)"
              R"("extraction":{"pageCount":1,"outcome":{"type":"noTextLayer"},"extractedAt":"2025-01-01T00:00:00Z"}})",
              "missing field `extracted_at`"},
             {R"({"type":"pageTranscribed","document_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b","page":0,)"
              R"("paragraphs":[],"engine":"e","reading_started_at":"2025-01-01T00:00:00Z"})",
              "missing field `transcribed_at`"},
             {R"({"type":"pageTranscribed","document_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b","page":-1,)"
              R"("paragraphs":[],"engine":"e","reading_started_at":"2025-01-01T00:00:00Z",)"
              R"("transcribed_at":"2025-01-01T00:00:00Z"})",
              "invalid value: integer `-1`, expected u32"},
             {R"({"type":"pageTranscribed","document_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b","page":1,)"
              R"("paragraphs":[1],"engine":"e","reading_started_at":"2025-01-01T00:00:00Z",)"
              R"("transcribed_at":"2025-01-01T00:00:00Z"})",
              "invalid type: integer `1`, expected a string"},
         }) {
        // The row's JSON is printed on failure, because many rows share nearly the same message
        // and could not be told apart by it.
        EXPECT_EQ(refusal(c.json), c.message) << c.json;
    }
}

TEST(DocumentEvents, StreamIdAndEnvelope) {
    // The stream name is built from the lower-case form of the id, whatever case it was parsed
    // from. Otherwise one document could end up with two streams.
    const auto upper = *ids::Uuid::parse("6F1C2A9E-3B4D-4E5F-8A7B-0C1D2E3F4A5B");
    EXPECT_EQ(document_stream_id(upper), "document-6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b");

    // Two fresh ids that differ from each other, so that an event id and a correlation id put in
    // each other's place would be caught.
    const auto event_id = ids::Uuid::new_v4();
    const auto correlation = ids::Uuid::new_v4();
    // The arguments are the event id, the correlation id, the causation id and the event; the
    // causation is left empty here.
    const auto wrapped = wrap_document_event(event_id, correlation, std::nullopt, Detached{document_id, t1});
    EXPECT_EQ(wrapped.id, event_id);
    // The name is that of the whole family of events. Which variant it is stands only in the data,
    // under its type key.
    EXPECT_EQ(wrapped.name, "document");
    EXPECT_EQ(wrapped.data, DocumentEvent(Detached{document_id, t1}));
    EXPECT_EQ(wrapped.correlation_id, correlation);
    // An absent causation stays absent and is not filled from the correlation id, and the wrapper
    // adds no metadata of its own.
    EXPECT_FALSE(wrapped.causation_id);
    EXPECT_FALSE(wrapped.metadata);
}

}  // namespace
}  // namespace domain::documents
