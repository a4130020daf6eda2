/*
 * Calls the document changes directly and checks the events they append, the row they leave and
 * the text of their refusals. A document starts with an attachment, which yields the id that
 * extraction, page transcription and detachment then need. Each change goes into the document's
 * own stream first and is projected into the documents table after that, so a failed projection is
 * logged and the change still counts. The clock in TempDatabases stands still until a test sets
 * it, which makes the times in the events exact.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actors/command/documents.h"
#include "actors/command/matters.h"
#include "support/databases.h"

namespace actors::command {
namespace {

using testing::TempDatabases;

const ids::Uuid matter_a = *ids::Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001");
const ids::Uuid matter_b = *ids::Uuid::parse("bbbbbbbb-0000-4000-8000-000000000002");

// The size is half the largest unsigned 64-bit number, 9223372036854775807. That is also the
// largest integer an SQLite column can hold, so the tests show it survives both the event and the
// row.
AttachRequest request(const ids::Uuid& matter, std::string path) {
    return {matter, std::move(path), "Master lease", domain::DocumentKind::Docx, 18446744073709551615ULL / 2};
}

// Three pages with one paragraph on the first. Its own time, 07:00 on 6 May, differs from the
// clock's, so a test can tell the two apart.
domain::Extraction one_paragraph() {
    return {
        3,
        {domain::ExtractionOutcome::Text{{{1, 0, "1.1", "The tenant shall pay rent."}}, std::nullopt, std::nullopt}},
        datetime::Instant::from_civil(2026, 5, 6, 7, 0, 0)};
}

// One line per row, in a fixed order. The extraction is reduced to 0 or 1 for absent or present,
// so the expected text need not repeat its JSON, and a database without documents gives no lines.
std::string document_rows(const TempDatabases& db) {
    std::string out;
    for (const auto& row : db.rows("SELECT matter_id, title, kind, source_path, size_bytes, attached_at, "
                                   "extraction_json IS NOT NULL FROM documents ORDER BY source_path, matter_id")) {
        out += row + "\n";
    }
    return out;
}

TEST(AttachDocument, AppendsTheAttachmentWithAFreshIdAndProjectsTheRow) {
    TempDatabases db;
    auto id = attach_document(db.context, request(matter_a, "leases/master.docx"), db.log);
    ASSERT_TRUE(id) << id.error();
    // Version 4 means a random id, so the expected text below is built from the id that came back.
    EXPECT_EQ(id->version(), 4);
    EXPECT_EQ(
        db.events("document-" + id->to_string()),
        std::vector<std::string>{fmt::format(
            R"(0|document|{{"type":"attached","document_id":"{}","matter_id":"{}","title":"Master lease","kind":"docx","source_path":"leases/master.docx","size_bytes":9223372036854775807,"attached_at":"2026-05-06T07:08:09Z"}})",
            id->to_string(), matter_a.to_string())});
    // The row writes the same instant with +00:00 where the event writes Z. The closing 0 says
    // that there is no extraction yet.
    EXPECT_EQ(document_rows(db), fmt::format("{}|Master lease|\"docx\"|leases/master.docx|9223372036854775807|"
                                             "2026-05-06T07:08:09+00:00|0\n",
                                             matter_a.to_string()));
}

TEST(AttachDocument, APathIsAttachedOncePerMatter) {
    TempDatabases db;
    ASSERT_TRUE(attach_document(db.context, request(matter_a, "lease.pdf"), db.log));
    struct Case {
        ids::Uuid matter;
        std::string path;
        std::optional<std::string> error;
    };
    // The cases run against one database, and each success attaches another document. With the
    // first attachment that makes 1 + 3 = 4 rows at the end.
    for (const auto& [matter, path, error] : std::initializer_list<Case>{
             {matter_a, "lease.pdf", "lease.pdf is already attached to this matter"},
             {matter_a, "Lease.pdf", std::nullopt},   // the comparison is exact
             {matter_a, "lease.pdf ", std::nullopt},  // and untrimmed
             {matter_b, "lease.pdf", std::nullopt},   // another matter may attach it
         }) {
        // Taken anew for each case, because the accepted ones add events.
        const std::size_t before = db.event_count();
        auto id = attach_document(db.context, request(matter, path), db.log);
        if (error) {
            ASSERT_FALSE(id) << path;
            EXPECT_EQ(id.error().message, *error);
            EXPECT_EQ(db.event_count(), before);
        } else {
            EXPECT_TRUE(id) << path << ": " << id.error();
        }
    }
    EXPECT_EQ(db.rows("SELECT COUNT(*) FROM documents"), std::vector<std::string>{"4"});
}

// The duplicate check runs on the command actor ahead of every other change, so it must not
// depend on the attached documents' texts: a matter full of read documents attaches as fast as an
// empty one, and one unreadable text stops no attach.
TEST(AttachDocument, TheDuplicateCheckReadsNoExtractionText) {
    TempDatabases db;
    auto id = attach_document(db.context, request(matter_a, "lease.pdf"), db.log);
    ASSERT_TRUE(id);
    ASSERT_TRUE(record_extraction(db.context, *id, one_paragraph(), db.log));
    // Any attempt to parse this column now fails, so both attaches below show that the check gets
    // by without it.
    db.exec("UPDATE documents SET extraction_json = 'not json'");
    auto again = attach_document(db.context, request(matter_a, "lease.pdf"), db.log);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "lease.pdf is already attached to this matter");
    // A new path is accepted beside the broken text, so the refusal above came from the path and
    // not from a failed read.
    auto other = attach_document(db.context, request(matter_a, "other.pdf"), db.log);
    EXPECT_TRUE(other) << other.error();
}

TEST(AttachDocument, ADetachedPathMayBeAttachedAgainUnderANewId) {
    TempDatabases db;
    auto first = attach_document(db.context, request(matter_a, "lease.pdf"), db.log);
    ASSERT_TRUE(first);
    // Detaching removes the row, so the path is free again. The new attachment gets its own id and
    // with it a new stream, and the detached document's history stays closed.
    ASSERT_TRUE(detach_document_by_id(db.context, *first, db.log));
    auto second = attach_document(db.context, request(matter_a, "lease.pdf"), db.log);
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(*first, *second);
}

TEST(DocumentChanges, DetachAndExtractionAppendTheirEventsAndUpdateTheRow) {
    TempDatabases db;
    auto id = attach_document(db.context, request(matter_a, "lease.docx"), db.log);
    ASSERT_TRUE(id);
    // Moves the clock a day past the time inside the extraction. The extracted_at checked below is
    // the clock's, not the extraction's.
    db.clock.set(datetime::Instant::from_civil(2026, 5, 7, 0, 0, 0));
    ASSERT_TRUE(record_extraction(db.context, *id, one_paragraph(), db.log));
    EXPECT_TRUE(document_rows(db).ends_with("|1\n")) << document_rows(db);
    auto events = db.events("document-" + id->to_string());
    ASSERT_EQ(events.size(), 2U);
    // Only the two ends and the paragraph's text are compared, which leaves the layout of the
    // extraction in between free to change.
    EXPECT_TRUE(events[1].starts_with(
        fmt::format(R"(1|document|{{"type":"extracted","document_id":"{}","extraction":{{)", id->to_string())))
        << events[1];
    EXPECT_TRUE(events[1].ends_with(R"(},"extracted_at":"2026-05-07T00:00:00Z"})")) << events[1];
    EXPECT_NE(events[1].find(R"("The tenant shall pay rent.")"), std::string::npos);

    db.clock.set(datetime::Instant::from_civil(2026, 5, 8, 0, 0, 0));
    ASSERT_TRUE(detach_document_by_id(db.context, *id, db.log));
    EXPECT_EQ(db.events("document-" + id->to_string()).back(),
              fmt::format(R"(2|document|{{"type":"detached","document_id":"{}","detached_at":"2026-05-08T00:00:00Z"}})",
                          id->to_string()));
    // The row is gone, while the stream still holds all three events.
    EXPECT_EQ(document_rows(db), "");
}

// A scan read page by page appended its whole transcript again for every page.
TEST(DocumentChanges, ATranscribedPageAppendsThatPageAloneAndTheRowHoldsTheWholeTranscript) {
    TempDatabases db;
    AttachRequest scan = request(matter_a, "scan.pdf");
    // The helper makes a Word document, and a scan here has to be a PDF.
    scan.kind = domain::DocumentKind::Pdf;
    auto id = attach_document(db.context, std::move(scan), db.log);
    ASSERT_TRUE(id);
    const datetime::Instant started = datetime::Instant::from_civil(2026, 5, 7, 0, 0, 0);
    // The pages build on an extraction that found no text layer. It supplies the page count of 3,
    // and its time is the one both pages name as the start of the reading.
    ASSERT_TRUE(record_extraction(db.context, *id,
                                  domain::Extraction{3, {domain::ExtractionOutcome::NoTextLayer{}}, started}, db.log));
    db.clock.set(datetime::Instant::from_civil(2026, 5, 7, 0, 1, 0));
    // Page 2 arrives before page 1, so the row has to be put in page order and cannot simply be
    // added to.
    ASSERT_TRUE(record_transcribed_page(db.context, *id, TranscribedPage{2, {"Rent is due."}, "openai/reader", started},
                                        db.log));
    db.clock.set(datetime::Instant::from_civil(2026, 5, 7, 0, 2, 0));
    ASSERT_TRUE(record_transcribed_page(
        db.context, *id, TranscribedPage{1, {"LEASE", "Between the parties"}, "openai/reader", started}, db.log));

    auto events = db.events("document-" + id->to_string());
    // Attached, extracted and two transcribed pages. The last event holds the paragraphs of page 1
    // alone.
    ASSERT_EQ(events.size(), 4U);
    EXPECT_EQ(events[3],
              fmt::format(R"(3|document|{{"type":"pageTranscribed","document_id":"{}","page":1,)"
                          R"("paragraphs":["LEASE","Between the parties"],"engine":"openai/reader",)"
                          R"("reading_started_at":"2026-05-07T00:00:00Z","transcribed_at":"2026-05-07T00:02:00Z"}})",
                          id->to_string()));
    // The index runs through the whole transcript: page 1 takes 0 and 1, so the paragraph of page
    // 2 gets 2 although it was read first. Of three pages two are done, which leaves 3 missing.
    // The time is that of the latest page, not of the start.
    EXPECT_EQ(db.rows(fmt::format("SELECT extraction_json FROM documents WHERE id = '{}'", id->to_string())),
              std::vector<std::string>{
                  R"({"pageCount":3,"outcome":{"type":"ocr","paragraphs":[{"page":1,"index":0,"text":"LEASE"},)"
                  R"({"page":1,"index":1,"text":"Between the parties"},{"page":2,"index":2,"text":"Rent is due."}],)"
                  R"("engine":"openai/reader","missingPages":[3]},"extractedAt":"2026-05-07T00:02:00Z"})"});

    // Refused as an extraction is, once the document is gone.
    ASSERT_TRUE(detach_document_by_id(db.context, *id, db.log));
    auto late =
        record_transcribed_page(db.context, *id, TranscribedPage{3, {"Signed"}, "openai/reader", started}, db.log);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "document was detached; a removed document is not extracted");
    // The four events from before and the detachment make five, so the late page added none.
    EXPECT_EQ(db.events("document-" + id->to_string()).size(), 5U);
}

TEST(DocumentChanges, RefusalsKeepTheirFixedTextAndWriteNothing) {
    TempDatabases db;
    auto detached = attach_document(db.context, request(matter_a, "gone.pdf"), db.log);
    ASSERT_TRUE(detached);
    ASSERT_TRUE(detach_document_by_id(db.context, *detached, db.log));
    auto word = attach_document(db.context, request(matter_a, "lease.docx"), db.log);
    ASSERT_TRUE(word);
    // Gives the Word document its text, which is the ground on which the page is refused below.
    ASSERT_TRUE(record_extraction(db.context, *word, one_paragraph(), db.log));
    const auto page =
        TranscribedPage{1, {"Rent is due."}, "openai/reader", datetime::Instant::from_civil(2026, 5, 7, 0, 0, 0)};
    const ids::Uuid unknown = ids::Uuid::new_v4();
    struct Case {
        std::string what;
        // Holds the outcome and not a call, so the changes run while the list is being built, in
        // the order written and before the first check.
        std::expected<void, actors::CommandError> got;
        std::string error;
    };
    // Has to be read before the list below, since building the list already carries out the
    // changes.
    const std::size_t before = db.event_count();
    // An unknown document and a detached one get the same answer to a detach, but different ones
    // to an extraction, which says that the document was once there.
    for (const auto& [what, got, error] : std::initializer_list<Case>{
             {"detach unknown", detach_document_by_id(db.context, unknown, db.log), "document is not attached"},
             {"detach twice", detach_document_by_id(db.context, *detached, db.log), "document is not attached"},
             {"extract unknown", record_extraction(db.context, unknown, one_paragraph(), db.log),
              "document is not attached"},
             {"extract detached", record_extraction(db.context, *detached, one_paragraph(), db.log),
              "document was detached; a removed document is not extracted"},
             {"a page of a Word document", record_transcribed_page(db.context, *word, page, db.log),
              "only a scan can be read — this document already has text"},
         }) {
        ASSERT_FALSE(got) << what;
        EXPECT_EQ(got.error().message, error) << what;
    }
    EXPECT_EQ(db.event_count(), before);
}

TEST(DocumentChanges, AFailedProjectionIsLoggedAndTheChangeSucceeds) {
    TempDatabases db;
    // Attached before the triggers exist, so it has a row for the later update and delete to fail
    // on.
    auto id = attach_document(db.context, request(matter_a, "lease.pdf"), db.log);
    ASSERT_TRUE(id);
    for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
        // The operation appears twice in the statement, in the trigger's name and as its event,
        // hence the numbered placeholder.
        db.exec(fmt::format(
            "CREATE TRIGGER refuse_{0} BEFORE {0} ON documents BEGIN SELECT RAISE(ABORT, 'refused'); END", op));
    }
    auto attached = attach_document(db.context, request(matter_a, "other.pdf"), db.log);
    ASSERT_TRUE(attached) << attached.error();
    ASSERT_TRUE(record_extraction(db.context, *id, one_paragraph(), db.log));
    ASSERT_TRUE(detach_document_by_id(db.context, *id, db.log));
    // The attachment, the extraction and the detachment are all stored, though the last two never
    // reached the row.
    EXPECT_EQ(db.events("document-" + id->to_string()).size(), 3U);
    EXPECT_EQ(db.events("document-" + attached->to_string()).size(), 1U);
    const std::string line =
        "ERROR actors::command message=\"post-append projection apply failed; event is durable, "
        "read model will recover on next rebuild\" document_id={} error=\"refused\"";
    // One line for each failed projection, in the order of the calls: the insert for the second
    // document, then the update and the delete for the first.
    EXPECT_EQ(db.logged, (std::vector<std::string>{fmt::format(fmt::runtime(line), attached->to_string()),
                                                   fmt::format(fmt::runtime(line), id->to_string()),
                                                   fmt::format(fmt::runtime(line), id->to_string())}));
}

}  // namespace
}  // namespace actors::command
