/*
 * Applies domain events to a temporary read model and compares the stored rows, column by column,
 * as text joined with bars. Events go through the apply functions for matters, chats, documents,
 * workflows, tables and drafts, mostly by way of fixture helpers that also require success. Many
 * tests are a list of steps run on the same rows, so an expected row is the sum of the steps
 * before it and their order matters. Times are whole hours of one day, which lets a row show which
 * event last moved a timestamp. Later tests cover events that arrive after a deletion and
 * transactions that fail midway.
 */
#include "infra/projection/projections.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../support/read_model.h"
#include "infra/chat/document_figures.h"
#include "infra/db/schema.h"
#include "infra/repository/documents.h"
#include "jsonio/codec.h"

namespace infra::projection {
namespace {

using datetime::Instant;
using Rows = std::vector<std::string>;

namespace m = domain::matters;
namespace c = domain::chat;
namespace d = domain::documents;
namespace w = domain::workflows;
namespace tb = domain::tabular;
namespace dr = domain::drafting;

// The ids are fixed so that expected rows can be written out and sorted by hand: matter_id comes
// before other_id and doc_a before doc_b, which the queries ordered by id depend on.
const ids::Uuid matter_id = *ids::Uuid::parse("11111111-1111-4111-8111-111111111111");
const ids::Uuid other_id = *ids::Uuid::parse("22222222-2222-4222-8222-222222222222");
const ids::Uuid own_id = *ids::Uuid::parse("33333333-3333-4333-8333-333333333333");  // of a table, draft or workflow
const ids::Uuid doc_a = *ids::Uuid::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const ids::Uuid doc_b = *ids::Uuid::parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
// The draft tests use these column ids as section ids too; they are just distinct values there.
const ids::Uuid col_1 = *ids::Uuid::parse("c1c1c1c1-0000-4000-8000-000000000001");
const ids::Uuid col_2 = *ids::Uuid::parse("c2c2c2c2-0000-4000-8000-000000000002");
const ids::Uuid col_3 = *ids::Uuid::parse("c3c3c3c3-0000-4000-8000-000000000003");
const ids::Uuid col_4 = *ids::Uuid::parse("c4c4c4c4-0000-4000-8000-000000000004");

// Nanoseconds show in the stored text when they are not zero: at(9, 120'000'000) is stored as
// 09:00:00.120 and at(10, 5) as 10:00:00.000000005, while at(10) has no fraction at all.
Instant at(unsigned hour, std::uint32_t nanos = 0) { return Instant::from_civil(2024, 5, 1, hour, 0, 0, nanos); }

// The helpers apply an event through the pool and fail the test with the projection's own message.
// An ASSERT inside a helper returns from the helper alone, so the test body goes on after a
// failure and later checks may fail as a result of it.
class Projections : public testing::ReadModelTest {
protected:
    // Matter events carry their own times, so no instant is passed, unlike for tables and drafts.
    void matter(const m::MatterEvent& e, const ids::Uuid& id = matter_id) {
        auto r = apply_matter_event(db_.pool(), e, id);
        ASSERT_TRUE(r) << message(r.error());
    }
    // The time is a separate argument because events such as Created and ColumnAdded hold none. It
    // is what the row's created_at, updated_at and first_seen are checked against.
    void table(const tb::TableEvent& e, Instant t, const ids::Uuid& id = own_id) {
        auto r = apply_table_event(db_.pool(), e, id, t);
        ASSERT_TRUE(r) << message(r.error());
    }
    // The time passed here is what drives updated_at. A time inside the event may differ from it,
    // as for the text edit in the long draft test, where the event says 18 and the step runs at
    // 17.
    void draft(const dr::DraftEvent& e, Instant t, const ids::Uuid& id = own_id) {
        auto r = apply_draft_event(db_.pool(), e, id, t);
        ASSERT_TRUE(r) << message(r.error());
    }
};

// Runs one matter through its life and compares the whole row after each event, so a column that
// changes when it should not is caught as well as one that fails to change.
TEST_F(Projections, MatterRowFollowsItsEvents) {
    using domain::Jurisdiction;
    const std::string id = matter_id.to_string();
    struct Step {
        m::MatterEvent event;
        std::string
            row;  // matter_number|title|client|governing_law|jurisdictions|status|opened_on|last_activity|trusted_root
    };
    // Of the events after the first creation, trusting at 10, closing at 11 and reopening at 13
    // leave last_activity as it was, and the edit at 12 moves it to 12:00. The jurisdictions keep
    // their order and their repeated GB-EW, so the projection must neither sort nor merge them.
    const Step steps[] = {
        {m::MatterCreated{matter_id,
                          "M-1",
                          "Lease",
                          "Acme",
                          Jurisdiction::GbEw,
                          {Jurisdiction::GbEw, Jurisdiction::In, Jurisdiction::GbEw},
                          at(9, 120'000'000)},
         "M-1|Lease|Acme|\"GB-EW\"|[\"GB-EW\",\"IN\",\"GB-EW\"]|\"active\"|2024-05-01T09:00:00.120+00:00|"
         "2024-05-01T09:00:00.120+00:00|NULL"},
        {m::DirectoryTrusted{"/cases/acme", at(10)},
         "M-1|Lease|Acme|\"GB-EW\"|[\"GB-EW\",\"IN\",\"GB-EW\"]|\"active\"|2024-05-01T09:00:00.120+00:00|"
         "2024-05-01T09:00:00.120+00:00|/cases/acme"},
        // Closing keeps the last activity.
        {m::Closed{at(11)},
         "M-1|Lease|Acme|\"GB-EW\"|[\"GB-EW\",\"IN\",\"GB-EW\"]|\"closed\"|2024-05-01T09:00:00.120+00:00|"
         "2024-05-01T09:00:00.120+00:00|/cases/acme"},
        {m::DetailsEdited{"Lease renewal", "Acme plc", Jurisdiction::Sg, {Jurisdiction::Sg}, at(12)},
         "M-1|Lease renewal|Acme plc|\"SG\"|[\"SG\"]|\"closed\"|2024-05-01T09:00:00.120+00:00|"
         "2024-05-01T12:00:00+00:00|/cases/acme"},
        {m::Reopened{at(13)},
         "M-1|Lease renewal|Acme plc|\"SG\"|[\"SG\"]|\"active\"|2024-05-01T09:00:00.120+00:00|"
         "2024-05-01T12:00:00+00:00|/cases/acme"},
        // A second creation replaces the row: the trusted folder is gone until trusted again.
        {m::MatterCreated{matter_id, "M-2", "Lease", "Acme", Jurisdiction::In, {Jurisdiction::In}, at(14)},
         "M-2|Lease|Acme|\"IN\"|[\"IN\"]|\"active\"|2024-05-01T14:00:00+00:00|2024-05-01T14:00:00+00:00|NULL"},
    };
    // A second matter shows that each update touches only its own row.
    matter(m::MatterCreated{other_id, "O-1", "Other", "Beta", Jurisdiction::Ie, {Jurisdiction::Ie}, at(8)}, other_id);
    // This row is compared again after each step; an update that lost its WHERE clause would
    // change it.
    const std::string other_row =
        "O-1|Other|Beta|\"IE\"|[\"IE\"]|\"active\"|2024-05-01T08:00:00+00:00|2024-05-01T08:00:00+00:00|NULL";
    const std::string select = fmt::format(
        "SELECT matter_number, title, client, governing_law, jurisdictions, status, opened_on, last_activity, "
        "trusted_root FROM matters WHERE id = '{}'",
        id);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.event.tag());
        matter(step.event);
        EXPECT_EQ(db_.rows(select), Rows{step.row});
        EXPECT_EQ(db_.rows(fmt::format("SELECT matter_number, title, client, governing_law, jurisdictions, status, "
                                       "opened_on, last_activity, trusted_root FROM matters WHERE id = '{}'",
                                       other_id.to_string())),
                  Rows{other_row});
    }
    // The deletion must take one row of the two, so the count that remains is the other matter's.
    matter(m::Deleted{at(15)});
    EXPECT_TRUE(db_.rows(select).empty());
    EXPECT_EQ(db_.count("matters"), 1U);
}

// The sequence number comes from the caller and is stored as given. The third turn is the first of
// its matter and still gets 7, which a projection that counted rows would turn into 0.
TEST_F(Projections, ChatTurnsCarryTheirSequenceAndAThreadDeleteTakesOnlyItsMatter) {
    const ids::Uuid turn_1 = *ids::Uuid::parse("00000000-0000-4000-8000-0000000000a1");
    const ids::Uuid turn_2 = *ids::Uuid::parse("00000000-0000-4000-8000-0000000000a2");
    const ids::Uuid turn_3 = *ids::Uuid::parse("00000000-0000-4000-8000-0000000000a3");
    auto turn = [&](const c::ChatEvent& e, const ids::Uuid& matter, std::uint32_t seq) {
        auto r = apply_chat_event(db_.pool(), e, matter, seq);
        ASSERT_TRUE(r) << message(r.error());
    };
    turn(c::TurnAppended{turn_1, domain::ChatRole::User, "What is the term?", domain::ChatStatus::Completed,
                         std::nullopt, std::nullopt, std::nullopt, at(9)},
         matter_id, 0);
    turn(c::TurnAppended{turn_2, domain::ChatRole::Assistant, "Five ye", domain::ChatStatus::Failed, "anthropic",
                         "model-x", "the connection dropped", at(10, 5)},
         matter_id, 1);
    turn(c::TurnAppended{turn_3, domain::ChatRole::User, "Hello", domain::ChatStatus::Cancelled, std::nullopt,
                         std::nullopt, std::nullopt, at(11)},
         other_id, 7);
    const std::string m1 = matter_id.to_string();
    const std::string m2 = other_id.to_string();
    // The expected text follows the table's column order because of the star, so a column added or
    // moved in the schema changes these strings. The second turn failed but keeps the partial
    // text, the provider, the model and the error side by side.
    EXPECT_EQ(db_.rows("SELECT * FROM chat_messages ORDER BY id"),
              (Rows{turn_1.to_string() + "|" + m1 +
                        "|\"user\"|What is the term?|\"completed\"|NULL|NULL|NULL|[]|2024-05-01T09:00:00+00:00|0|NULL",
                    turn_2.to_string() + "|" + m1 +
                        "|\"assistant\"|Five ye|\"failed\"|anthropic|model-x|the connection dropped|[]|"
                        "2024-05-01T10:00:00.000000005+00:00|1|NULL",
                    turn_3.to_string() + "|" + m2 +
                        "|\"user\"|Hello|\"cancelled\"|NULL|NULL|NULL|[]|2024-05-01T11:00:00+00:00|7|NULL"}));

    // Two turns belong to matter_id and go; the turn of other_id stays, which shows that the
    // delete is limited by matter.
    turn(c::ThreadDeleted{at(12)}, matter_id, 2);
    EXPECT_EQ(db_.rows("SELECT id FROM chat_messages"), Rows{turn_3.to_string()});
}

// Builds an equal value on each call, so a test can apply one copy and compare with another. Its
// own time, 11, differs from the 12 passed with the event that carries it, and the stored JSON
// must keep the 11.
domain::Extraction sample_extraction() {
    domain::Extraction e;
    e.page_count = 3;
    e.outcome.value = domain::ExtractionOutcome::Failed{"the file is encrypted"};
    e.extracted_at = at(11);
    return e;
}

// Follows the three columns that an extraction fills: its JSON, the digest of that JSON and the
// shorter form for listings. They must change together, since a digest or a listing left from an
// earlier text would describe something the row no longer holds.
TEST_F(Projections, DocumentRowIsAttachedExtractedAndDetached) {
    auto apply = [&](const d::DocumentEvent& e) {
        auto r = apply_document_event(db_.pool(), e);
        ASSERT_TRUE(r) << message(r.error());
    };
    // Event sizes are unsigned, while the database's integers are signed 64-bit. This is the
    // largest size that fits, 9223372036854775807; one more is refused, as a later test checks.
    const std::uint64_t largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    apply(d::Attached{doc_a, matter_id, "Lease.pdf", domain::DocumentKind::Pdf, "Lease.pdf", largest, at(10)});
    apply(d::Attached{doc_b, matter_id, "Notes", domain::DocumentKind::Docx, "sub/Notes.docx", 12, at(10)});
    const std::string m1 = matter_id.to_string();
    // The last three columns are the extraction's, and they are NULL until an Extracted event
    // comes.
    EXPECT_EQ(db_.rows("SELECT * FROM documents ORDER BY id"),
              (Rows{doc_a.to_string() + "|" + m1 +
                        "|Lease.pdf|\"pdf\"|Lease.pdf|9223372036854775807|2024-05-01T10:00:00+00:00|NULL|NULL|NULL",
                    doc_b.to_string() + "|" + m1 +
                        "|Notes|\"docx\"|sub/Notes.docx|12|2024-05-01T10:00:00+00:00|NULL|NULL|NULL"}));

    apply(d::Extracted{doc_a, sample_extraction(), at(12)});
    const auto stored_text = [&] {
        return db_.rows(fmt::format("SELECT extraction_json FROM documents WHERE id = '{}'", doc_a.to_string()));
    };
    const auto stored_digest = [&] {
        return db_.rows(fmt::format("SELECT extraction_digest FROM documents WHERE id = '{}'", doc_a.to_string()));
    };
    const auto stored_listed = [&] {
        return db_.rows(fmt::format("SELECT extraction_listed FROM documents WHERE id = '{}'", doc_a.to_string()));
    };
    // What a listing shows of it, worked out as from the decoded text with the row's title.
    const auto listed = [&](const domain::Extraction& extraction) {
        repository::Document document;
        document.document_id = doc_a;
        document.title = "Lease.pdf";
        document.extraction = extraction;
        return chat::listed_extraction_json(chat::extraction_figures(std::move(document)));
    };
    // The text is checked in two ways: it must decode to an equal value, and it must match the
    // codec's output byte for byte. The second matters because the digest is taken over the stored
    // bytes, so another spacing or key order would give another digest.
    auto stored = stored_text();
    ASSERT_EQ(stored.size(), 1U);
    auto back = jsonio::read_json<domain::Extraction>(stored[0]);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sample_extraction());
    EXPECT_EQ(stored[0], jsonio::write_json(sample_extraction()));
    EXPECT_EQ(stored_digest(), Rows{repository::extraction_digest(stored[0])});
    EXPECT_EQ(stored_listed(), Rows{listed(sample_extraction())});
    // The listed form must leave the paragraphs out by key, whatever else it shows.
    EXPECT_EQ(stored_listed()[0].find("\"paragraphs\""), std::string::npos) << stored_listed()[0];

    // Each extraction replaces the text, its digest and its listed form together; attaching again
    // clears them.
    domain::Extraction again = sample_extraction();
    // One changed figure, 4 pages for 3, is enough to give a new text, so a column that kept its
    // old value would no longer match.
    again.page_count = 4;
    apply(d::Extracted{doc_a, again, at(13)});
    EXPECT_EQ(stored_text(), Rows{jsonio::write_json(again)});
    EXPECT_EQ(stored_digest(), Rows{repository::extraction_digest(jsonio::write_json(again))});
    EXPECT_EQ(stored_listed(), Rows{listed(again)});
    // Attaching an existing id starts the row over: the extraction of the earlier attachment must
    // not stay with a file that may have changed, here in size from the largest value to 1.
    apply(d::Attached{doc_a, matter_id, "Lease.pdf", domain::DocumentKind::Pdf, "Lease.pdf", 1, at(14)});
    EXPECT_EQ(stored_text(), Rows{"NULL"});
    EXPECT_EQ(stored_digest(), Rows{"NULL"});
    EXPECT_EQ(stored_listed(), Rows{"NULL"});

    // The detach carries an earlier time than the attach before it and still removes the row, so
    // events count in the order they are applied and not by their times.
    apply(d::Detached{doc_a, at(13)});
    EXPECT_EQ(db_.rows("SELECT id FROM documents"), Rows{doc_b.to_string()});
}

// A scan read page by page once wrote its whole transcript again for every page.
TEST_F(Projections, ATranscribedPageIsAddedToTheRowsTranscriptAsAWholeRecordingWouldHoldIt) {
    // Success is required for each event here, so a page that finds no scan or no row to go to has
    // to be skipped without an error.
    auto apply = [&](const d::DocumentEvent& e) {
        auto r = apply_document_event(db_.pool(), e);
        ASSERT_TRUE(r) << message(r.error());
    };
    // Text and digest are read together, because adding a page rewrites both and a digest left
    // behind would show only in the pair.
    const auto stored = [&](const ids::Uuid& id) {
        return db_.rows(
            fmt::format("SELECT extraction_json, extraction_digest FROM documents WHERE id = '{}'", id.to_string()));
    };
    // Works out the row that recording the whole extraction at once would leave. The page-by-page
    // result is compared with it as bytes, so the added pages must be written just as the codec
    // writes them, with the digest taken anew.
    const auto row_of = [](const domain::Extraction& extraction) {
        const std::string json = jsonio::write_json(extraction);
        return Rows{json + "|" + repository::extraction_digest(json)};
    };
    using Ocr = domain::ExtractionOutcome::Ocr;
    // The index runs through the whole transcript and does not start again on each page. Page 2's
    // two lines are 0 and 1 while they stand alone, and become 1 and 2 once page 1 puts a line
    // before them.
    const auto line = [](std::uint32_t page, std::uint32_t index, std::string text) {
        return domain::Paragraph{page, index, std::nullopt, std::move(text)};
    };
    apply(d::Attached{doc_a, matter_id, "Scan.pdf", domain::DocumentKind::Pdf, "Scan.pdf", 10, at(10)});
    // The scan has 3 pages and no text layer, which is the state that takes transcribed pages. The
    // first page to arrive turns the outcome into an Ocr one, and the pages still to be read are
    // kept in its last field.
    apply(d::Extracted{doc_a, domain::Extraction{3, {domain::ExtractionOutcome::NoTextLayer{}}, at(11)}, at(11)});
    apply(d::PageTranscribed{doc_a, 2, {"Rent is due", "monthly"}, "openai/reader", at(12), at(13)});
    // With page 2 read, pages 1 and 3 are still open. The extraction's time becomes 13, the last
    // time in the event, and not the 12 before it.
    EXPECT_EQ(stored(doc_a),
              row_of(domain::Extraction{
                  3,
                  {Ocr{{line(2, 0, "Rent is due"), line(2, 1, "monthly")}, "openai/reader", std::nullopt, {1, 3}}},
                  at(13)}));
    // Pages may come out of order. Page 1 goes in front of page 2, the later lines are numbered
    // again, and page 3 is all that remains open.
    apply(d::PageTranscribed{doc_a, 1, {"LEASE"}, "openai/reader", at(12), at(14)});
    EXPECT_EQ(stored(doc_a),
              row_of(domain::Extraction{3,
                                        {Ocr{{line(1, 0, "LEASE"), line(2, 1, "Rent is due"), line(2, 2, "monthly")},
                                             "openai/reader",
                                             std::nullopt,
                                             {3}}},
                                        at(14)}));

    // The same page again (its first write lost, say) takes the place of what the row holds of it.
    apply(d::PageTranscribed{doc_a, 1, {"LEASE"}, "openai/reader", at(12), at(15)});
    // Compared with the row before, only the time moves, from 14 to 15. Had the page been added
    // and not replaced, LEASE would be there twice and the lines of page 2 would be 2 and 3.
    EXPECT_EQ(stored(doc_a),
              row_of(domain::Extraction{3,
                                        {Ocr{{line(1, 0, "LEASE"), line(2, 1, "Rent is due"), line(2, 2, "monthly")},
                                             "openai/reader",
                                             std::nullopt,
                                             {3}}},
                                        at(15)}));

    // A page of what is no scan (a Word file with its text, a PDF never extracted) leaves its row
    // as it is; one without a row (detached meanwhile) takes nothing, and neither is a fault.
    apply(d::Attached{doc_b, matter_id, "Later.pdf", domain::DocumentKind::Pdf, "Later.pdf", 10, at(10)});
    // An attached PDF without an extraction gives no page count to work from, so the column must
    // stay NULL. The query returns 1 for that.
    apply(d::PageTranscribed{doc_b, 1, {"LATER"}, "openai/reader", at(12), at(13)});
    EXPECT_EQ(db_.rows(fmt::format("SELECT extraction_json IS NULL FROM documents WHERE id = '{}'", doc_b.to_string())),
              Rows{"1"});
    // This id is random, so its place relative to doc_a differs from run to run; the last check of
    // the test compares the two ids to know which row to expect first.
    const ids::Uuid word = ids::Uuid::new_v4();
    const domain::Extraction word_text{
        1,
        {domain::ExtractionOutcome::Text{{line(1, 0, "The Tenant shall pay the rent.")}, std::nullopt, std::nullopt}},
        at(11)};
    apply(d::Attached{word, matter_id, "Lease.docx", domain::DocumentKind::Docx, "Lease.docx", 10, at(10)});
    apply(d::Extracted{word, word_text, at(11)});
    apply(d::PageTranscribed{word, 1, {"page text"}, "openai/reader", at(12), at(13)});
    // The Word text must be left as it was, digest and time included: the page's 13 must not
    // replace the 11.
    EXPECT_EQ(stored(word), row_of(word_text));
    apply(d::Detached{doc_b, at(14)});
    // The row was removed one line above, so an insert in place of an update would bring doc_b
    // back and show in the list of ids.
    apply(d::PageTranscribed{doc_b, 2, {"late"}, "openai/reader", at(12), at(15)});
    EXPECT_EQ(db_.rows("SELECT id FROM documents ORDER BY id"),
              (doc_a.to_string() < word.to_string() ? Rows{doc_a.to_string(), word.to_string()}
                                                    : Rows{word.to_string(), doc_a.to_string()}));
}

// The size is 2 to the power 63, one past the signed maximum, and would turn negative if it were
// simply cast. The projection must refuse it with its own message before any statement, so the
// table stays empty.
TEST_F(Projections, ADocumentSizeBeyondTheSignedRangeFailsBeforeWriting) {
    const std::uint64_t too_large = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    auto r = apply_document_event(
        db_.pool(), d::Attached{doc_a, matter_id, "Big", domain::DocumentKind::Pdf, "Big.pdf", too_large, at(10)});
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), size_out_of_range_message);
    EXPECT_EQ(db_.count("documents"), 0U);
}

// The shipped origin is recorded again before each kind of change. Rename, body edit and column
// change therefore all start from a shipped playbook, and each must set the origin back to
// authored by itself.
TEST_F(Projections, WorkflowOriginIsAuthoredAgainAfterAnyChange) {
    const domain::PlaybookOrigin shipped{domain::PlaybookOrigin::Shipped{"2024.1", "abc"}};
    const std::vector<domain::TabularColumn> columns{{col_1, "Term", "What is the term?", domain::ColumnFormat::Date}};
    const std::string shipped_json = jsonio::write_json(shipped);
    const std::string columns_json = jsonio::write_json(columns);
    // If both origins were written alike, the steps below would pass without proving anything, so
    // this is checked first.
    ASSERT_NE(shipped_json, "{\"kind\":\"authored\"}");
    struct Step {
        w::WorkflowEvent event;
        unsigned hour;
        std::string row;  // name|body|columns_json|origin_json|created_at|updated_at
    };
    // The creation time stays at 09:00 throughout, while updated_at follows the hour of each step,
    // recording an origin included.
    const Step steps[] = {
        {w::Created{"Leases", "Review leases"}, 9,
         "Leases|Review leases|[]|{\"kind\":\"authored\"}|2024-05-01T09:00:00+00:00|2024-05-01T09:00:00+00:00"},
        {w::OriginRecorded{shipped}, 10,
         "Leases|Review leases|[]|" + shipped_json + "|2024-05-01T09:00:00+00:00|2024-05-01T10:00:00+00:00"},
        {w::Renamed{"Lease review"}, 11,
         "Lease review|Review leases|[]|{\"kind\":\"authored\"}|2024-05-01T09:00:00+00:00|2024-05-01T11:00:00+00:00"},
        {w::OriginRecorded{shipped}, 12,
         "Lease review|Review leases|[]|" + shipped_json + "|2024-05-01T09:00:00+00:00|2024-05-01T12:00:00+00:00"},
        {w::BodyEdited{"Check every lease"}, 13,
         "Lease review|Check every lease|[]|{\"kind\":\"authored\"}|2024-05-01T09:00:00+00:00|"
         "2024-05-01T13:00:00+00:00"},
        {w::OriginRecorded{shipped}, 14,
         "Lease review|Check every lease|[]|" + shipped_json + "|2024-05-01T09:00:00+00:00|2024-05-01T14:00:00+00:00"},
        {w::ColumnsSet{columns}, 15,
         "Lease review|Check every lease|" + columns_json +
             "|{\"kind\":\"authored\"}|2024-05-01T09:00:00+00:00|2024-05-01T15:00:00+00:00"},
    };
    const std::string select = "SELECT name, body, columns_json, origin_json, created_at, updated_at FROM workflows";
    for (const auto& step : steps) {
        SCOPED_TRACE(step.event.tag());
        auto r = apply_workflow_event(db_.pool(), step.event, own_id, at(step.hour));
        ASSERT_TRUE(r) << message(r.error());
        EXPECT_EQ(db_.rows(select), Rows{step.row});
    }
    // The rows were compared with this JSON as text; reading it back shows that the text also
    // holds the whole column list, so nothing was dropped on writing.
    auto back = jsonio::read_json<std::vector<domain::TabularColumn>>(columns_json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, columns);
    ASSERT_TRUE(apply_workflow_event(db_.pool(), w::Deleted{}, own_id, at(16)));
    EXPECT_EQ(db_.count("workflows"), 0U);
}

// Positions are 0, 1 and 2 for A, B and C. Removing B leaves 1 unused, and D gets 3; a position
// taken from the number of columns left would be 2 and clash with C.
TEST_F(Projections, TableColumnsKeepTheirPositionsAndLeaveGaps) {
    table(tb::Created{other_id, "Leases"}, at(9));
    auto add = [&](const ids::Uuid& id, const char* name, unsigned hour) {
        table(tb::ColumnAdded{domain::TabularColumn{id, name, "prompt", domain::ColumnFormat::Text}}, at(hour));
    };
    add(col_1, "A", 10);
    add(col_2, "B", 10);
    add(col_3, "C", 10);
    table(tb::ColumnRemoved{col_2}, at(11));
    add(col_4, "D", 12);
    // Projected again, an existing column keeps its place and takes the new texts.
    table(tb::ColumnAdded{domain::TabularColumn{col_1, "A2", "new prompt", domain::ColumnFormat::Currency}}, at(13));
    EXPECT_EQ(db_.rows("SELECT column_id, name, prompt, format, position FROM tabular_columns ORDER BY position"),
              (Rows{col_1.to_string() + "|A2|new prompt|\"currency\"|0", col_3.to_string() + "|C|prompt|\"text\"|2",
                    col_4.to_string() + "|D|prompt|\"text\"|3"}));
    // Adding and removing columns counts as a change of the table, so updated_at is 13:00, the
    // hour of the last of these events.
    EXPECT_EQ(db_.rows("SELECT matter_id, name, created_at, updated_at FROM tabular_tables"),
              Rows{other_id.to_string() + "|Leases|2024-05-01T09:00:00+00:00|2024-05-01T13:00:00+00:00"});
}

// A cell is one row that its events overwrite. Starting changes the state and clears the error,
// failing sets the state and the error, and an answer replaces value and citation together, so a
// citation never stays beside an answer it was not given for.
TEST_F(Projections, ACellHoldsItsLatestEventAndItsRowKeepsTheFirstTime) {
    table(tb::Created{other_id, "Leases"}, at(9));
    table(tb::ColumnAdded{domain::TabularColumn{col_1, "Term", "p", domain::ColumnFormat::Text}}, at(9));
    const domain::CitationRef citation{1, "Lease.pdf, clause 4", doc_a, "five years"};
    const std::string citation_json = jsonio::write_json(citation);
    struct Step {
        tb::TableEvent event;
        std::string cell;  // state|value|citation_json|error
    };
    const Step steps[] = {
        {tb::CellStarted{doc_a, col_1}, "\"generating\"|NULL|NULL|NULL"},
        {tb::CellExtracted{doc_a, col_1, "five years", std::nullopt}, "\"done\"|five years|NULL|NULL"},
        {tb::CellExtracted{doc_a, col_1, "5 years", citation}, "\"done\"|5 years|" + citation_json + "|NULL"},
        // Started again after done, then failed: the last answer and its citation stay.
        {tb::CellStarted{doc_a, col_1}, "\"generating\"|5 years|" + citation_json + "|NULL"},
        {tb::CellFailed{doc_a, col_1, "the model did not answer"},
         "\"error\"|5 years|" + citation_json + "|the model did not answer"},
        {tb::CellStarted{doc_a, col_1}, "\"generating\"|5 years|" + citation_json + "|NULL"},
        // Only a new answer replaces them.
        {tb::CellExtracted{doc_a, col_1, "six years", std::nullopt}, "\"done\"|six years|NULL|NULL"},
        {tb::CellFailed{doc_a, col_1, "rate limited"}, "\"error\"|six years|NULL|rate limited"},
    };
    // The eight steps run from 10 to 17. The document's row must keep 10:00, the time of its first
    // cell event, through all of them. The queries have no WHERE clause, so a second cell or row
    // would show as well.
    unsigned hour = 10;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.event.tag());
        table(step.event, at(hour++));
        EXPECT_EQ(db_.rows("SELECT state, value, citation_json, error FROM tabular_cells"), Rows{step.cell});
        EXPECT_EQ(db_.rows("SELECT row_document_id, first_seen FROM tabular_rows"),
                  Rows{doc_a.to_string() + "|2024-05-01T10:00:00+00:00"});
    }
    // Cell events leave the table's updated_at alone.
    EXPECT_EQ(db_.rows("SELECT updated_at FROM tabular_tables"), Rows{"2024-05-01T09:00:00+00:00"});

    // Gives a second document cells in two columns. Removing col_1 must then take the cells of
    // both documents in it and leave the one in col_2, so doc_a keeps its row without having a
    // cell.
    table(tb::CellStarted{doc_b, col_1}, at(20));
    table(tb::ColumnAdded{domain::TabularColumn{col_2, "Rent", "p", domain::ColumnFormat::Currency}}, at(21));
    table(tb::CellStarted{doc_b, col_2}, at(22));
    table(tb::ColumnRemoved{col_1}, at(23));
    EXPECT_EQ(db_.rows("SELECT row_document_id, column_id FROM tabular_cells"),
              Rows{doc_b.to_string() + "|" + col_2.to_string()});
    EXPECT_EQ(db_.count("tabular_rows"), 2U);  // rows are not removed with a column
}

// Both tables share their matter, column id and document, and differ in the table id alone. A
// delete keyed by column or document without the table would empty both.
TEST_F(Projections, ATableDeletionTakesOnlyThatTable) {
    for (const ids::Uuid& id : {own_id, other_id}) {
        table(tb::Created{matter_id, "T"}, at(9), id);
        table(tb::ColumnAdded{domain::TabularColumn{col_1, "A", "p", domain::ColumnFormat::Text}}, at(9), id);
        table(tb::CellExtracted{doc_a, col_1, "v", std::nullopt}, at(10), id);
    }
    table(tb::Deleted{at(11)}, at(11), own_id);
    for (const char* t : {"tabular_columns", "tabular_cells", "tabular_rows"}) {
        EXPECT_EQ(db_.rows(fmt::format("SELECT table_id FROM {}", t)), Rows{other_id.to_string()}) << t;
    }
    EXPECT_EQ(db_.rows("SELECT id FROM tabular_tables"), Rows{other_id.to_string()});
}

// Two tables are involved: a section's title, brief and position are in one, its text and run
// state in the other. Runs and text edits write to the second and leave the draft's updated_at
// alone; changes to the brief or to the sections themselves move it.
TEST_F(Projections, DraftBriefIsTrimmedAndSectionRunsLeaveUpdatedAtAlone) {
    const ids::Uuid s1 = col_1;
    const ids::Uuid s2 = col_2;
    struct Step {
        dr::DraftEvent event;
        std::string draft;                  // title|brief|created_at|updated_at (hours only)
        // A section without a content row reads as NULL in the last four fields. That differs from
        // a row whose edited mark is 0, which means that a run has touched the section.
        std::vector<std::string> sections;  // section|title|brief|position|state|text|error|edited
    };
    const std::string a = s1.to_string();
    const std::string b = s2.to_string();
    // The steps take the hours from 9 to 23 in turn. The brief is trimmed of Unicode spaces too,
    // here U+3000 and U+00A0, and one made of white space alone is stored as NULL. Steps 14 to 19
    // are runs and a text edit, so updated_at stays at 13 until the title edit at 20.
    const Step steps[] = {
        {dr::Created{other_id, "SPA"}, "SPA|NULL|09|09", {}},
        {dr::BriefSet{" \t Buyer friendly\u3000\n"}, "SPA|Buyer friendly|09|10", {}},
        {dr::BriefSet{" \n\u00a0 "}, "SPA|NULL|09|11", {}},
        {dr::SectionAdded{dr::DraftSection{s1, "Definitions", "Define terms"}},
         "SPA|NULL|09|12",
         {a + "|Definitions|Define terms|0|NULL|NULL|NULL|NULL"}},
        {dr::SectionAdded{dr::DraftSection{s2, "Price", "Set the price"}},
         "SPA|NULL|09|13",
         {a + "|Definitions|Define terms|0|NULL|NULL|NULL|NULL", b + "|Price|Set the price|1|NULL|NULL|NULL|NULL"}},
        {dr::SectionStarted{s1},
         "SPA|NULL|09|13",
         {a + "|Definitions|Define terms|0|\"generating\"|NULL|NULL|0",
          b + "|Price|Set the price|1|NULL|NULL|NULL|NULL"}},
        {dr::SectionDrafted{s1, "1. Definitions"},
         "SPA|NULL|09|13",
         {a + "|Definitions|Define terms|0|\"done\"|1. Definitions|NULL|0",
          b + "|Price|Set the price|1|NULL|NULL|NULL|NULL"}},
        {dr::SectionFailed{s2, "no answer"},
         "SPA|NULL|09|13",
         {a + "|Definitions|Define terms|0|\"done\"|1. Definitions|NULL|0",
          b + "|Price|Set the price|1|\"error\"|NULL|no answer|0"}},
        {dr::SectionTextEdited{s1, "1. Terms", at(18)},
         "SPA|NULL|09|13",
         {a + "|Definitions|Define terms|0|\"done\"|1. Terms|NULL|1",
          b + "|Price|Set the price|1|\"error\"|NULL|no answer|0"}},
        // The lawyer's text and its mark stay while a run redrafts it, until its answer comes.
        {dr::SectionStarted{s1},
         "SPA|NULL|09|13",
         {a + "|Definitions|Define terms|0|\"generating\"|1. Terms|NULL|1",
          b + "|Price|Set the price|1|\"error\"|NULL|no answer|0"}},
        {dr::SectionDrafted{s1, "1. Definitions"},
         "SPA|NULL|09|13",
         {a + "|Definitions|Define terms|0|\"done\"|1. Definitions|NULL|0",
          b + "|Price|Set the price|1|\"error\"|NULL|no answer|0"}},
        // A new title or brief keeps the text and its mark.
        {dr::SectionEdited{s1, "Interpretation", "Define and interpret", true},
         "SPA|NULL|09|20",
         {a + "|Interpretation|Define and interpret|0|\"done\"|1. Definitions|NULL|0",
          b + "|Price|Set the price|1|\"error\"|NULL|no answer|0"}},
        // Added again, a section keeps its place.
        {dr::SectionAdded{dr::DraftSection{s1, "Definitions", "Define terms"}},
         "SPA|NULL|09|21",
         {a + "|Definitions|Define terms|0|\"done\"|1. Definitions|NULL|0",
          b + "|Price|Set the price|1|\"error\"|NULL|no answer|0"}},
        // The highest position removed: the next section takes it again.
        {dr::SectionRemoved{s2}, "SPA|NULL|09|22", {a + "|Definitions|Define terms|0|\"done\"|1. Definitions|NULL|0"}},
        {dr::SectionAdded{dr::DraftSection{s2, "Price", "Set it"}},
         "SPA|NULL|09|23",
         {a + "|Definitions|Define terms|0|\"done\"|1. Definitions|NULL|0", b + "|Price|Set it|1|NULL|NULL|NULL|NULL"}},
    };
    unsigned hour = 9;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.event.tag());
        draft(step.event, at(hour++));
        // Characters 12 and 13 of a stored time are its hour: 2024-05-01T takes the first 11.
        EXPECT_EQ(db_.rows("SELECT title, COALESCE(brief, 'NULL'), substr(created_at, 12, 2), "
                           "substr(updated_at, 12, 2) FROM drafts"),
                  Rows{step.draft});
        // The left join keeps sections that have no content yet; an inner join would drop them
        // from the result.
        EXPECT_EQ(db_.rows("SELECT s.section_id, s.title, s.brief, s.position, c.state, c.text, c.error, c.edited "
                           "FROM draft_sections s LEFT JOIN draft_section_content c "
                           "ON c.draft_id = s.draft_id AND c.section_id = s.section_id ORDER BY s.position"),
                  step.sections);
    }
    EXPECT_EQ(db_.rows("SELECT matter_id FROM drafts"), Rows{other_id.to_string()});
    // Gives the second section content again, so that the deletion has rows of both sections to
    // remove from the content table.
    draft(dr::SectionDrafted{s2, "Price text"}, at(23));
    draft(dr::Deleted{at(24)}, at(24));
    for (const char* t : {"drafts", "draft_sections", "draft_section_content"}) EXPECT_EQ(db_.count(t), 0U) << t;
}

// The column tells three states apart: NULL for no choice yet, an empty list for a choice of
// nothing, and a list of ids. Code that treats the first two alike loses what was chosen.
TEST_F(Projections, ChosenDocumentsAreKeptAsTheNewestChoiceOfALiveDraft) {
    const auto chosen = [&] {
        return db_.rows("SELECT COALESCE(document_ids, 'NULL'), substr(updated_at, 12, 2) FROM drafts");
    };
    // A draft whose stream has no choice keeps the column empty.
    draft(dr::Created{other_id, "SPA"}, at(9));
    EXPECT_EQ(chosen(), Rows{"NULL|09"});
    // The ids are given with doc_b first and must be stored in that order, not sorted.
    draft(dr::DocumentsChosen{{doc_b, doc_a}}, at(10));
    EXPECT_EQ(chosen(), Rows{"[\"" + doc_b.to_string() + "\",\"" + doc_a.to_string() + "\"]|10"});
    // None chosen is a choice, not the lack of one.
    draft(dr::DocumentsChosen{{}}, at(11));
    EXPECT_EQ(chosen(), Rows{"[]|11"});
    // A choice that comes after the deletion brings no row back.
    draft(dr::Deleted{at(12)}, at(12));
    // The choice must update an existing row and not insert one. It still has to report success,
    // as the helper requires.
    draft(dr::DocumentsChosen{{doc_a}}, at(13));
    EXPECT_EQ(db_.count("drafts"), 0U);
}

// A rerun that fails, however often, leaves the text the lawyer wrote on show and marked as
// theirs; a start over a failure clears the failure only.
TEST_F(Projections, AFailedRedraftKeepsTheTextAndItsMark) {
    const ids::Uuid s1 = col_1;
    draft(dr::Created{other_id, "SPA"}, at(9));
    draft(dr::SectionAdded{dr::DraftSection{s1, "Definitions", "Define terms"}}, at(9));
    const auto content = [&] {
        return db_.rows("SELECT state, text, COALESCE(error, 'NULL'), edited FROM draft_section_content");
    };
    // A failure can be the section's first content event. It creates the row with no text, and the
    // mark is 0 because nothing was written by hand.
    draft(dr::SectionFailed{s1, "no text yet"}, at(10));
    EXPECT_EQ(content(), Rows{"\"error\"|NULL|no text yet|0"});
    draft(dr::SectionTextEdited{s1, "1. Mine", at(11)}, at(11));
    // Two rounds, started at 12 and 14 and failed at 13 and 15. The second start comes after a
    // failure, so it shows that the error is cleared while text and mark stay.
    for (unsigned hour = 12; hour < 16; hour += 2) {
        draft(dr::SectionStarted{s1}, at(hour));
        EXPECT_EQ(content(), Rows{"\"generating\"|1. Mine|NULL|1"});
        draft(dr::SectionFailed{s1, "the provider answered 500"}, at(hour + 1));
        EXPECT_EQ(content(), Rows{"\"error\"|1. Mine|the provider answered 500|1"});
    }
    // A finished draft is what replaces the lawyer's text, and the mark goes back to 0 with it.
    draft(dr::SectionDrafted{s1, "1. Drafted"}, at(16));
    EXPECT_EQ(content(), Rows{"\"done\"|1. Drafted|NULL|0"});
}

// A new title or brief leaves the lawyer's text and its mark alone; an edit recorded when an
// edit made the section pending again still reads that way, so an old draft rebuilds as shown.
TEST_F(Projections, ATitleEditKeepsTheTextUnlessRecordedWhenEditsClearedIt) {
    const ids::Uuid s1 = col_1;
    draft(dr::Created{other_id, "SPA"}, at(9));
    draft(dr::SectionAdded{dr::DraftSection{s1, "Definitions", "Define terms"}}, at(9));
    draft(dr::SectionTextEdited{s1, "1. Mine", at(10)}, at(10));
    const auto section = [&] {
        return db_.rows(
            "SELECT s.title, s.brief, c.state, c.text, c.edited FROM draft_sections s LEFT JOIN draft_section_content "
            "c "
            "ON c.draft_id = s.draft_id AND c.section_id = s.section_id");
    };
    // The last argument, true, says that the text is kept. Without it, as in the next edit, the
    // event reads as one from the time when edits cleared the content.
    draft(dr::SectionEdited{s1, "Terms", "Define the terms", true}, at(11));
    EXPECT_EQ(section(), Rows{"Terms|Define the terms|\"done\"|1. Mine|1"});
    draft(dr::SectionEdited{s1, "Interpretation", "Interpret"}, at(12));
    // The title and brief are updated in both cases, but here the content row is gone, so the join
    // gives NULL for state, text and mark.
    EXPECT_EQ(section(), Rows{"Interpretation|Interpret|NULL|NULL|NULL"});
}

// A model's reply that lands after its table or draft was deleted (or its matter, which
// deletes them) must not bring rows back.
TEST_F(Projections, ProgressWithoutItsTableOrDraftIsSkipped) {
    struct Case {
        const char* name;
        bool deleted_first;  // else never created
    };
    // Both cases share one database. The second needs no setup, since the first ends by checking
    // that the tables are empty again.
    for (const Case& k : {Case{"deleted", true}, Case{"never created", false}}) {
        SCOPED_TRACE(k.name);
        if (k.deleted_first) {
            table(tb::Created{other_id, "T"}, at(9));
            table(tb::Deleted{at(10)}, at(10));
            draft(dr::Created{other_id, "D"}, at(9));
            draft(dr::SectionAdded{dr::DraftSection{col_1, "S", "B"}}, at(9));
            draft(dr::Deleted{at(10)}, at(10));
        }
        // One event of each kind a cell's run can record, because each is a separate way to bring
        // back a cell or its document row.
        for (const tb::TableEvent& e : {tb::TableEvent(tb::CellStarted{doc_a, col_1}),
                                        tb::TableEvent(tb::CellExtracted{doc_a, col_1, "v", std::nullopt}),
                                        tb::TableEvent(tb::CellFailed{doc_b, col_1, "e"})}) {
            table(e, at(11));
        }
        // The same for sections, with the lawyer's own text edit added, as it also writes content
        // and could create a row for a draft that is gone.
        for (const dr::DraftEvent& e :
             {dr::DraftEvent(dr::SectionStarted{col_1}), dr::DraftEvent(dr::SectionDrafted{col_1, "x"}),
              dr::DraftEvent(dr::SectionFailed{col_2, "e"}),
              dr::DraftEvent(dr::SectionTextEdited{col_1, "y", at(11)})}) {
            draft(e, at(11));
        }
        for (const char* t : testing::all_tables) EXPECT_EQ(db_.count(t), 0U) << t;
    }
}

// A named transaction leaves nothing behind when a later statement of it fails.
TEST_F(Projections, AFailedTransactionLeavesNoPartOfItsEvent) {
    // The missing table makes one statement fail, and the kept table is one whose rows the same
    // event would delete.
    struct Case {
        const char* missing_table;
        tb::TableEvent event;
        const char* kept_table;
    };
    // The check proves a rollback if the projection deletes from the kept table before it reaches
    // the missing one. Were the statements put in another order, the row would survive without any
    // rollback, and the cases would need other tables.
    const Case cases[] = {
        {"tabular_cells", tb::ColumnRemoved{col_1}, "tabular_columns"},
        {"tabular_rows", tb::Deleted{at(12)}, "tabular_cells"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.missing_table);
        // Creates again the table that the round before dropped. The table and column of that
        // round are still there, and the events below write the same values over them.
        ASSERT_TRUE(db::ensure_tabular_schema(db_.pool()));
        table(tb::Created{other_id, "T"}, at(9));
        table(tb::ColumnAdded{domain::TabularColumn{col_1, "A", "p", domain::ColumnFormat::Text}}, at(9));
        table(tb::CellExtracted{doc_a, col_1, "v", std::nullopt}, at(10));
        db_.exec(fmt::format("DROP TABLE {}", k.missing_table));
        auto r = apply_table_event(db_.pool(), k.event, own_id, at(12));
        ASSERT_FALSE(r);
        EXPECT_EQ(db_.count(k.kept_table), 1U);
        // The event runs at 12 and would move updated_at or remove the row, so 09:00 shows that
        // this part was undone too.
        EXPECT_EQ(db_.rows("SELECT updated_at FROM tabular_tables"), Rows{"2024-05-01T09:00:00+00:00"});
    }
}

}  // namespace
}  // namespace infra::projection
