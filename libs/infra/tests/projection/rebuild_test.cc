/*
 * Writes events to a temporary event log, replays them into the SQLite read model through the
 * rebuild, and checks the returned count or message and the rows left behind. Each test makes its
 * own TempReadModel and then a Log over it. A Log made with true also projects the events as they
 * are written, which gives a live state to compare with; one made with false leaves the tables to
 * the rebuild. The replay goes kind by kind, matters before the others and drafts after chats,
 * documents, workflows and tables. The failure cases rest on that order: rows replayed before the
 * stop stay, and later kinds stay empty.
 */
#include "infra/projection/rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../support/read_model.h"
#include "infra/db/schema.h"
#include "infra/projection/projections.h"
#include "sample_log.h"

namespace infra::projection {
namespace {

using namespace sample;  // NOLINT(google-build-using-namespace)

// With no events the rebuild still succeeds: the count is 0, not an error, and the tables can be
// queried although the test never calls ensure_read_model_schema itself.
TEST(Rebuild, AnEmptyLogGivesElevenEmptyTables) {
    testing::TempReadModel db;
    auto count = rebuild_read_model(db.store(), db.pool());
    ASSERT_TRUE(count) << message(count.error());
    EXPECT_EQ(*count, 0U);
    for (const char* t : testing::all_tables) EXPECT_EQ(db.count(t), 0U) << t;
}

// Takes a snapshot of what the live projections wrote, spoils the read model in two ways, and
// expects the rebuild to bring back exactly that snapshot.
TEST(Rebuild, GivesTheSameTablesAsTheLiveProjections) {
    testing::TempReadModel db;
    // The Log below projects while it writes, so the tables have to exist before the first event
    // is appended.
    ASSERT_TRUE(db::ensure_read_model_schema(db.pool()));
    Log log(db, true);
    write_sample_log(log);
    const auto live = snapshot(db);
    // Guards the comparison below: if the sample left these two tables empty, equal snapshots
    // would prove nothing about replaying cells and section text.
    ASSERT_FALSE(live.at("tabular_cells").empty());
    ASSERT_FALSE(live.at("draft_section_content").empty());

    // A stale row, and a table left in an older layout, both of which the rebuild must undo.
    db.exec("INSERT INTO documents VALUES ('stale', 'm', 't', '\"pdf\"', 'p', 1, 't', NULL, NULL, NULL)");
    // Clearing rows, or a CREATE TABLE IF NOT EXISTS, would leave this two-column table standing.
    // The rebuild has to notice the layout and make the table anew.
    db.exec("DROP TABLE tabular_rows");
    db.exec("CREATE TABLE tabular_rows ( table_id TEXT NOT NULL, row_document_id TEXT NOT NULL )");

    auto count = rebuild_read_model(db.store(), db.pool());
    ASSERT_TRUE(count) << message(count.error());
    // The count covers every event applied, including those that leave no row, such as the late
    // replies checked below. It is a number of events, not of rows.
    EXPECT_EQ(*count, log.appended());
    EXPECT_EQ(snapshot(db), live);

    // Replies that came after their table or draft was deleted stay out.
    EXPECT_EQ(db.rows(fmt::format("SELECT COUNT(*) FROM tabular_cells WHERE table_id = '{}'", table_gone.to_string())),
              Rows{"0"});
    EXPECT_EQ(db.rows(fmt::format("SELECT COUNT(*) FROM tabular_rows WHERE table_id = '{}'", table_gone.to_string())),
              Rows{"0"});
    EXPECT_EQ(db.rows(fmt::format("SELECT COUNT(*) FROM draft_section_content WHERE draft_id = '{}'",
                                  draft_gone.to_string())),
              Rows{"0"});
    // The lawyer's own text is marked again through the redraft that failed over it, and the text
    // drafted over an edit is not; the cell whose rerun failed keeps its answer.
    EXPECT_EQ(db.rows(fmt::format("SELECT state, value, error FROM tabular_cells WHERE table_id = '{}' AND "
                                  "column_id = '{}'",
                                  table_1.to_string(), column_1.to_string())),
              Rows{"\"error\"|five years|rate limited"});
    // Sorting by text fixes the order whatever the section ids are: "1. Terms" comes first with
    // edited 1, then "2. Price" with 0.
    EXPECT_EQ(db.rows(fmt::format("SELECT section_id, text, edited FROM draft_section_content WHERE draft_id = '{}' "
                                  "ORDER BY text",
                                  draft_1.to_string())),
              (Rows{section_1.to_string() + "|1. Terms|1", section_2.to_string() + "|2. Price|0"}));
    // A second launch finds the same.
    auto again = rebuild_read_model(db.store(), db.pool());
    ASSERT_TRUE(again);
    EXPECT_EQ(snapshot(db), live);
}

// Two rebuilds over one growing log. The first applies two matter events and two document events,
// so 4. After three chat turns the second returns 7, not 3, because a rebuild replays the whole
// log and not just what is new.
TEST(Rebuild, CountsEventsAndNumbersChatTurnsByVersion) {
    testing::TempReadModel db;
    Log log(db, false);
    log.matter(matter_1,
               {m::MatterCreated{
                    matter_1, "M-1", "Lease", "Acme", domain::Jurisdiction::In, {domain::Jurisdiction::In}, at(9)},
                m::Closed{at(10)}});
    domain::Extraction extraction;
    extraction.outcome.value = domain::ExtractionOutcome::Failed{"unreadable"};
    log.document(doc_1, {d::Attached{doc_1, matter_1, "Lease", domain::DocumentKind::Pdf, "Lease.pdf", 1, at(9)},
                         d::Extracted{doc_1, extraction, at(10)}});
    auto count = rebuild_read_model(db.store(), db.pool());
    ASSERT_TRUE(count) << message(count.error());
    EXPECT_EQ(*count, 4U);
    EXPECT_EQ(db.rows("SELECT status FROM matters"), Rows{"\"closed\""});
    EXPECT_EQ(db.rows("SELECT extraction_json FROM documents"), Rows{jsonio::write_json(extraction)});

    std::vector<c::ChatEvent> turns;
    for (unsigned n : {81U, 82U, 83U}) {
        turns.push_back(c::TurnAppended{uuid(n), domain::ChatRole::User, "t", domain::ChatStatus::Completed,
                                        std::nullopt, std::nullopt, std::nullopt, at(9)});
    }
    log.chat(matter_1, std::move(turns));
    // This form reports failure as plain text, so its error is printed directly, where the error
    // of rebuild_read_model goes through message().
    auto more = rebuild_and_reply(db.store(), db.pool());
    ASSERT_TRUE(more) << more.error();
    EXPECT_EQ(*more, 7U);
    // A turn's seq is its event's version in the chat stream, counted from 0, so the three turns
    // get 0, 1 and 2.
    EXPECT_EQ(db.rows("SELECT id, seq FROM chat_messages ORDER BY seq"),
              (Rows{uuid(81).to_string() + "|0", uuid(82).to_string() + "|1", uuid(83).to_string() + "|2"}));
}

// A scan read page by page, in the earlier form (every page's record the whole transcript so
// far), in the page-by-page form, and read first the one way and then the other: the rebuild
// gives each the same transcript.
TEST(Rebuild, AScanReadPageByPageGivesTheSameTranscriptInEitherForm) {
    using domain::Extraction;
    using Ocr = domain::ExtractionOutcome::Ocr;
    // The index runs through the whole document and does not restart on each page: page 2's line
    // has index 1 after the single line of page 1, and page 3 goes on with 2 and 3.
    const auto line = [](std::uint32_t page, std::uint32_t index, std::string text) {
        return domain::Paragraph{page, index, std::nullopt, std::move(text)};
    };
    // The earlier form: an Extracted event holding all paragraphs so far and the pages still
    // missing. The hour is used both inside the extraction and on the event, so the last record
    // decides the time of the result.
    const auto whole = [](std::vector<domain::Paragraph> paragraphs, std::vector<std::uint32_t> missing,
                          unsigned hour) {
        return d::Extracted{
            doc_1,
            Extraction{3, {Ocr{std::move(paragraphs), "openai/reader", std::nullopt, std::move(missing)}}, at(hour)},
            at(hour)};
    };
    // The newer form carries just the texts of one page, without indexes. The rebuild must merge
    // them into the transcript it already holds and number the paragraphs itself.
    const auto page = [](std::uint32_t number, std::vector<std::string> texts, unsigned hour) {
        return d::PageTranscribed{doc_1, number, std::move(texts), "openai/reader", at(11), at(hour)};
    };
    const d::Attached attached{doc_1, matter_1, "Scan", domain::DocumentKind::Pdf, "Scan.pdf", 10, at(9)};
    const d::Extracted scan{doc_1, Extraction{3, {domain::ExtractionOutcome::NoTextLayer{}}, at(10)}, at(10)};
    const d::Extracted marked{doc_1, Extraction{3, {domain::ExtractionOutcome::NoTextLayer{at(11), false}}, at(10)},
                              at(11)};
    struct Case {
        std::string_view form;
        std::vector<d::DocumentEvent> events;
    };
    // Page 2 is read before page 1 in each case. Its line starts at index 0 and must move to 1
    // once "LEASE" arrives, so a rebuild that appended pages in order of arrival would fail here.
    // The third case also needs a page event to build on a transcript left by the earlier form.
    const std::vector<Case> cases = {
        {"earlier",
         {attached, scan, marked, whole({line(2, 0, "Rent is due.")}, {1, 3}, 12),
          whole({line(1, 0, "LEASE"), line(2, 1, "Rent is due.")}, {3}, 13),
          whole({line(1, 0, "LEASE"), line(2, 1, "Rent is due."), line(3, 2, "Signed"), line(3, 3, "Witness")}, {},
                14)}},
        {"page by page",
         {attached, scan, marked, page(2, {"Rent is due."}, 12), page(1, {"LEASE"}, 13),
          page(3, {"Signed", "Witness"}, 14)}},
        {"earlier, then page by page",
         {attached, scan, marked, whole({line(2, 0, "Rent is due.")}, {1, 3}, 12),
          whole({line(1, 0, "LEASE"), line(2, 1, "Rent is due.")}, {3}, 13), page(3, {"Signed", "Witness"}, 14)}},
    };
    // The one result expected of all three cases: paragraphs in page order, no page missing, and
    // the time of the last page, at(14), not of the first.
    const Extraction read{
        3,
        {Ocr{{line(1, 0, "LEASE"), line(2, 1, "Rent is due."), line(3, 2, "Signed"), line(3, 3, "Witness")},
             "openai/reader",
             std::nullopt}},
        at(14)};
    for (const auto& [form, events] : cases) {
        SCOPED_TRACE(form);
        // A new database for each case, since all of them write to the stream of doc_1.
        testing::TempReadModel db;
        Log log(db, false);
        log.document(doc_1, events);
        auto count = rebuild_read_model(db.store(), db.pool());
        ASSERT_TRUE(count) << message(count.error());
        EXPECT_EQ(*count, events.size());
        EXPECT_EQ(db.rows("SELECT extraction_json FROM documents"), Rows{jsonio::write_json(read)});
    }
}

// A page event is kept only by a scan, and once: a log edited to give a Word file (or a PDF with
// text) a page once had the page replace its text, and a page read twice was held twice.
TEST(Rebuild, APageOfWhatIsNoScanIsLeftOutWithALineAndAPageReadTwiceIsHeldOnce) {
    using domain::Extraction;
    using domain::ExtractionOutcome;
    const auto line = [](std::uint32_t page, std::uint32_t index, std::string text) {
        return domain::Paragraph{page, index, std::nullopt, std::move(text)};
    };
    const auto page = [](const ids::Uuid& id, std::uint32_t number, std::string text, unsigned hour) {
        return d::PageTranscribed{id, number, {std::move(text)}, "openai/reader", at(11), at(hour)};
    };
    const Extraction word_text{
        1,
        {ExtractionOutcome::Text{{line(1, 0, "The Tenant pays."), line(1, 1, "Signed")}, std::nullopt, std::nullopt}},
        at(10)};
    const Extraction pdf_text{1, {ExtractionOutcome::Text{{line(1, 0, "LEASE")}, std::nullopt, std::nullopt}}, at(10)};
    testing::TempReadModel db;
    Log log(db, false);
    log.document(doc_1, {d::Attached{doc_1, matter_1, "Lease", domain::DocumentKind::Docx, "Lease.docx", 9, at(9)},
                         d::Extracted{doc_1, word_text, at(10)}, page(doc_1, 1, "not the lease", 12)});
    log.document(doc_2, {d::Attached{doc_2, matter_1, "Deed", domain::DocumentKind::Pdf, "Deed.pdf", 9, at(9)},
                         d::Extracted{doc_2, pdf_text, at(10)}, page(doc_2, 1, "not the deed", 12)});
    const ids::Uuid doc_3 = ids::Uuid::new_v4();
    // Page 1 comes twice, at 12 and again at 14. The repeat must not add a second "LEASE", yet it
    // is still applied: it counts, and the expected extraction below carries its time, at(14).
    log.document(doc_3, {d::Attached{doc_3, matter_1, "Scan", domain::DocumentKind::Pdf, "Scan.pdf", 9, at(9)},
                         d::Extracted{doc_3, Extraction{2, {ExtractionOutcome::NoTextLayer{}}, at(10)}, at(10)},
                         page(doc_3, 1, "LEASE", 12), page(doc_3, 2, "Signed", 13), page(doc_3, 1, "LEASE", 14)});

    // The lock and the sorting below keep the test independent of which thread reports a skipped
    // event and in what order.
    std::mutex mutex;
    std::vector<std::string> lines;
    auto count = rebuild_read_model(db.store(), db.pool(), [&](const SkippedEvent& skipped) {
        std::lock_guard lock(mutex);
        lines.push_back(fmt::format("{} {} {}", skipped.stream_id, skipped.version, skipped.reason));
    });
    ASSERT_TRUE(count) << message(count.error());
    // Three events each for the first two documents and five for the scan make 11, less the two
    // skipped pages.
    EXPECT_EQ(*count, 9U);  // the two pages left out are not applied
    const auto row = [&](const ids::Uuid& id) {
        return db.rows(fmt::format("SELECT extraction_json FROM documents WHERE id = '{}'", id.to_string()));
    };
    EXPECT_EQ(row(doc_1), Rows{jsonio::write_json(word_text)});
    EXPECT_EQ(row(doc_2), Rows{jsonio::write_json(pdf_text)});
    EXPECT_EQ(row(doc_3),
              Rows{jsonio::write_json(Extraction{
                  2,
                  {ExtractionOutcome::Ocr{{line(1, 0, "LEASE"), line(2, 1, "Signed")}, "openai/reader", std::nullopt}},
                  at(14)})});
    std::sort(lines.begin(), lines.end());
    // Version 2 is the page event: Attached is 0 and Extracted is 1.
    std::vector<std::string> expected = {fmt::format("{} 2 {}", d::document_stream_id(doc_1), not_a_scan_page_reason),
                                         fmt::format("{} 2 {}", d::document_stream_id(doc_2), not_a_scan_page_reason)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

// The writes are committed a few thousand events at a time: a log longer than one commit is
// applied whole, and a failure after several commits keeps every event before it.
TEST(Rebuild, ALogOfManyCommitsIsAppliedWholeAndKeptUpToAFailure) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "a bad stream after the chat" : "no failure");
        testing::TempReadModel db;
        Log log(db, false);
        std::vector<c::ChatEvent> turns;
        for (unsigned i = 0; i < 9000; ++i) {
            turns.push_back(c::TurnAppended{uuid(100000 + i), domain::ChatRole::User, "t",
                                            domain::ChatStatus::Completed, std::nullopt, std::nullopt, std::nullopt,
                                            at(9)});
        }
        log.chat(matter_1, std::move(turns));
        log.document(doc_1, {d::Attached{doc_1, matter_1, "L", domain::DocumentKind::Pdf, "L.pdf", 1, at(9)}});
        // Appended under a raw stream id, because log.draft takes a real id. Drafts are replayed
        // after chats and documents, so by the time this stream stops the rebuild all 9001 good
        // events have been applied and must already be kept.
        if (fails) log.append<dr::DraftEvent>("draft-not-a-uuid", "draft", {dr::Created{matter_1, "D"}});
        auto count = rebuild_read_model(db.store(), db.pool());
        EXPECT_EQ(count.has_value(), !fails);
        if (count) {
            EXPECT_EQ(*count, 9001U);
        }
        EXPECT_EQ(db.count("chat_messages"), 9000U);
        EXPECT_EQ(db.count("documents"), 1U);
        // Versions start at 0, so 9000 turns end at 8999. Together with the row count this shows
        // that numbering runs on across commits.
        EXPECT_EQ(db.rows("SELECT MAX(seq) FROM chat_messages"), Rows{"8999"});
    }
}

// The rebuild holds back SQLite's checkpoints until its end; the connection it borrowed must
// then checkpoint as before, or the log of pages beside the read model would grow for good.
TEST(Rebuild, LeavesTheConnectionsCheckpointThresholdAsItWas) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "a bad stream" : "no failure");
        testing::TempReadModel db;
        // 500 differs from SQLite's default of 1000, so a rebuild that put back the default
        // instead of the value it found would be caught.
        db.exec("PRAGMA wal_autocheckpoint = 500");
        Log log(db, false);
        std::vector<c::ChatEvent> turns;
        for (unsigned i = 0; i < 5000; ++i) {
            turns.push_back(c::TurnAppended{uuid(100000 + i), domain::ChatRole::User, "t",
                                            domain::ChatStatus::Completed, std::nullopt, std::nullopt, std::nullopt,
                                            at(9)});
        }
        log.chat(matter_1, std::move(turns));
        if (fails) log.append<dr::DraftEvent>("draft-not-a-uuid", "draft", {dr::Created{matter_1, "D"}});
        EXPECT_EQ(rebuild_read_model(db.store(), db.pool()).has_value(), !fails);
        // The threshold belongs to a connection, not to the database file. With a second
        // connection in the pool, the query below might read one the rebuild never touched.
        ASSERT_EQ(db.pool().open_connections(), 1U) << "the threshold is read back on the connection that was used";
        EXPECT_EQ(db.rows("PRAGMA wal_autocheckpoint"), Rows{"500"});
        EXPECT_EQ(db.count("chat_messages"), 5000U);
    }
}

// Puts one row in each of four kinds, then adds a stream whose id cannot be used. The expected
// message is the bare cause, and the filled tables show how far the replay came.
TEST(Rebuild, ABadStreamIdStopsItWithItsMessage) {
    const std::string matter = matter_1.to_string();
    // Takes the expected text from the parser itself, so the cases hold whatever its wording is.
    auto parse_error = [](std::string_view rest) { return message(ids::Uuid::parse(rest).error()); };
    struct Case {
        std::string stream_id;  // holds one matter event, or one draft event for draft ids
        std::string message;
        std::vector<const char*> filled;  // tables of the kinds replayed before the stop
    };
    const Case cases[] = {
        {"matter-not-a-uuid", parse_error("not-a-uuid"), {}},
        // The store's prefix match ignores case; the rebuild does not.
        {"MATTER-" + matter, "not a matter stream id: MATTER-" + matter, {}},
        {"Draft-" + matter,
         "not a draft stream id: Draft-" + matter,
         {"chat_messages", "documents", "workflows", "tabular_tables"}},
        {"draft-" + matter + "x",
         parse_error(matter + "x"),
         {"chat_messages", "documents", "workflows", "tabular_tables"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.stream_id);
        testing::TempReadModel db;
        Log log(db, false);
        log.chat(matter_2, {c::TurnAppended{uuid(71), domain::ChatRole::User, "t", domain::ChatStatus::Completed,
                                            std::nullopt, std::nullopt, std::nullopt, at(9)}});
        log.document(doc_1, {d::Attached{doc_1, matter_2, "L", domain::DocumentKind::Pdf, "L.pdf", 1, at(9)}});
        log.workflow(workflow_1, {w::Created{"W", "B"}});
        log.table(table_1, {tb::Created{matter_2, "T"}});
        // The bad stream is appended last, yet a bad matter id leaves every table empty: the
        // replay follows the order of kinds, not the order of writing.
        if (k.stream_id.starts_with("matter-") || k.stream_id.starts_with("MATTER-")) {
            log.append<m::MatterEvent>(k.stream_id, "matter", {m::Closed{at(9)}});
        } else {
            log.append<dr::DraftEvent>(k.stream_id, "draft", {dr::Created{matter_2, "D"}});
        }
        auto count = rebuild_read_model(db.store(), db.pool());
        ASSERT_FALSE(count);
        EXPECT_EQ(message(count.error()), k.message);
        for (const char* t : testing::all_tables) {
            // The string_view makes this compare the names; two const char pointers would be
            // compared by address.
            const bool filled = std::find_if(k.filled.begin(), k.filled.end(),
                                             [&](const char* f) { return std::string_view(f) == t; }) != k.filled.end();
            EXPECT_EQ(db.count(t), filled ? 1U : 0U) << t;
        }
        // Run again over the partly filled read model, the rebuild must stop at the same stream,
        // and the reply must be that same message with nothing added.
        auto reply = rebuild_and_reply(db.store(), db.pool());
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), k.message);
    }
}

// Covers both ways an event can stop the replay: it cannot be decoded, or it decodes but its value
// does not fit. The prefix of the message tells them apart.
TEST(Rebuild, ABadEventStopsItNamingTheStreamAndVersion) {
    struct Case {
        const char* name;
        bool undecodable;  // else a writer refuses it
    };
    for (const Case& k : {Case{"an unknown event type", true}, Case{"a size the read model cannot hold", false}}) {
        SCOPED_TRACE(k.name);
        testing::TempReadModel db;
        Log log(db, false);
        std::string stream_id;
        if (k.undecodable) {
            stream_id = m::matter_stream_id(matter_1);
            log.matter(matter_1,
                       {m::MatterCreated{
                           matter_1, "M", "T", "C", domain::Jurisdiction::In, {domain::Jurisdiction::In}, at(9)}});
            // A workflow event has no matter variant of its tag.
            log.append<w::WorkflowEvent>(stream_id, "matter", {w::Renamed{"x"}});
        } else {
            stream_id = d::document_stream_id(doc_1);
            // 2^63 is one more than the largest signed 64-bit integer, which is the widest integer
            // SQLite stores. The first Attached is valid, so the bad one is event 1.
            log.document(doc_1, {d::Attached{doc_1, matter_1, "L", domain::DocumentKind::Pdf, "L.pdf", 1, at(9)},
                                 d::Attached{doc_1, matter_1, "L", domain::DocumentKind::Pdf, "L.pdf",
                                             std::uint64_t{1} << 63, at(10)}});
        }
        // A valid draft, placed in a kind replayed after the failing one, so that its absence
        // shows the rebuild stopped and did not skip the bad event.
        log.draft(draft_1, {dr::Created{matter_1, "D"}});
        auto count = rebuild_read_model(db.store(), db.pool());
        ASSERT_FALSE(count);
        const std::string prefix = k.undecodable ? "cannot read event 1 of stream " + stream_id + ": "
                                                 : "cannot project event 1 of stream " + stream_id + ": ";
        EXPECT_TRUE(message(count.error()).starts_with(prefix)) << message(count.error());
        // Requires some cause after the prefix without fixing the decoder's wording; the size case
        // has a known message and is checked exactly.
        EXPECT_GT(message(count.error()).size(), prefix.size());
        if (!k.undecodable) {
            EXPECT_TRUE(message(count.error()).ends_with(size_out_of_range_message));
        }
        // The failing stream is applied up to its bad event; later kinds stay empty.
        EXPECT_EQ(db.count(k.undecodable ? "matters" : "documents"), 1U);
        EXPECT_EQ(db.count("drafts"), 0U);
    }
}

}  // namespace
}  // namespace infra::projection
