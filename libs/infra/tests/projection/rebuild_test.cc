#include "infra/projection/rebuild.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../support/read_model.h"
#include "infra/db/schema.h"
#include "infra/projection/projections.h"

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

Instant at(unsigned hour) { return Instant::from_civil(2024, 5, 1, hour, 0, 0); }

ids::Uuid uuid(unsigned n) { return *ids::Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)); }

// Writes streams by hand and, when asked, projects each appended event at once as the
// command actor does, so a rebuild can be compared with the live projections.
class Log {
public:
    Log(const testing::TempReadModel& db, bool live) : db_(db), live_(live) {}

    template <class E>
    std::vector<zoret::StoredEvent<E>> append(const std::string& stream_id, std::string_view name,
                                              std::vector<E> events) {
        std::vector<zoret::NewEvent<E>> batch;
        for (auto& e : events) {
            batch.push_back(zoret::NewEvent<E>{ids::Uuid::new_v4(), std::string(name), std::move(e), std::nullopt,
                                               std::nullopt, std::nullopt});
        }
        auto stored = db_.store().append_to_stream(stream_id, zoret::ExpectedVersion::any(), std::move(batch));
        EXPECT_TRUE(stored) << message(stored.error());
        if (!stored) return {};
        appended_ += stored->size();
        return std::move(*stored);
    }

    void matter(const ids::Uuid& id, std::vector<m::MatterEvent> events) {
        for (const auto& e : append(m::matter_stream_id(id), "matter", std::move(events))) {
            if (live_) expect_ok(apply_matter_event(db_.pool(), e.data, id));
        }
    }
    void chat(const ids::Uuid& matter_id, std::vector<c::ChatEvent> events) {
        for (const auto& e : append(c::chat_stream_id(matter_id), "chat", std::move(events))) {
            if (live_) expect_ok(apply_chat_event(db_.pool(), e.data, matter_id, e.version));
        }
    }
    void document(const ids::Uuid& id, std::vector<d::DocumentEvent> events) {
        for (const auto& e : append(d::document_stream_id(id), "document", std::move(events))) {
            if (live_) expect_ok(apply_document_event(db_.pool(), e.data));
        }
    }
    void workflow(const ids::Uuid& id, std::vector<w::WorkflowEvent> events) {
        for (const auto& e : append(w::workflow_stream_id(id), "workflow", std::move(events))) {
            if (live_) expect_ok(apply_workflow_event(db_.pool(), e.data, id, e.created_utc));
        }
    }
    void table(const ids::Uuid& id, std::vector<tb::TableEvent> events) {
        for (const auto& e : append(tb::table_stream_id(id), "table", std::move(events))) {
            if (live_) expect_ok(apply_table_event(db_.pool(), e.data, id, e.created_utc));
        }
    }
    void draft(const ids::Uuid& id, std::vector<dr::DraftEvent> events) {
        for (const auto& e : append(dr::draft_stream_id(id), "draft", std::move(events))) {
            if (live_) expect_ok(apply_draft_event(db_.pool(), e.data, id, e.created_utc));
        }
    }

    std::uint64_t appended() const { return appended_; }

private:
    static void expect_ok(const ProjectionResult& r) { EXPECT_TRUE(r) << message(r.error()); }

    const testing::TempReadModel& db_;
    bool live_;
    std::uint64_t appended_ = 0;
};

std::map<std::string, Rows> snapshot(const testing::TempReadModel& db) {
    std::map<std::string, Rows> tables;
    for (const char* t : testing::all_tables) tables[t] = db.table(t);
    return tables;
}

const ids::Uuid matter_1 = uuid(1);
const ids::Uuid matter_2 = uuid(2);
const ids::Uuid doc_1 = uuid(11);
const ids::Uuid doc_2 = uuid(12);
const ids::Uuid workflow_1 = uuid(21);
const ids::Uuid workflow_2 = uuid(22);
const ids::Uuid table_1 = uuid(31);
const ids::Uuid table_gone = uuid(32);
const ids::Uuid draft_1 = uuid(41);
const ids::Uuid draft_gone = uuid(42);
const ids::Uuid column_1 = uuid(51);
const ids::Uuid column_2 = uuid(52);
const ids::Uuid column_3 = uuid(53);
const ids::Uuid section_1 = uuid(61);
const ids::Uuid section_2 = uuid(62);

domain::TabularColumn column(const ids::Uuid& id, const char* name) {
    return {id, name, fmt::format("What is the {}?", name), domain::ColumnFormat::Text};
}

// Every event variant of every replayed kind at least once.
void write_sample_log(Log& log) {
    using domain::Jurisdiction;
    log.matter(
        matter_1,
        {m::MatterCreated{
             matter_1, "M-1", "Lease", "Acme", Jurisdiction::GbEw, {Jurisdiction::GbEw, Jurisdiction::Ie}, at(9)},
         m::DirectoryTrusted{"/cases/acme", at(9)}, m::Closed{at(10)},
         m::DetailsEdited{"Lease renewal", "Acme plc", Jurisdiction::Ie, {Jurisdiction::Ie}, at(11)},
         m::Reopened{at(12)}});
    log.matter(matter_2,
               {m::MatterCreated{matter_2, "M-2", "Sale", "Beta", Jurisdiction::Sg, {Jurisdiction::Sg}, at(9)},
                m::Deleted{at(13)}});
    log.chat(matter_1, {c::TurnAppended{uuid(71), domain::ChatRole::User, "Term?", domain::ChatStatus::Completed,
                                        std::nullopt, std::nullopt, std::nullopt, at(9)},
                        c::TurnAppended{uuid(72), domain::ChatRole::Assistant, "Five", domain::ChatStatus::Failed,
                                        "openai", "m", "cut off", at(9)},
                        c::ThreadDeleted{at(10)},
                        c::TurnAppended{uuid(73), domain::ChatRole::User, "Again?", domain::ChatStatus::Cancelled,
                                        std::nullopt, std::nullopt, std::nullopt, at(11)}});
    domain::Extraction extraction;
    extraction.page_count = 2;
    extraction.outcome.value = domain::ExtractionOutcome::NoTextLayer{};
    extraction.extracted_at = at(10);
    log.document(doc_1, {d::Attached{doc_1, matter_1, "Lease", domain::DocumentKind::Pdf, "Lease.pdf", 2048, at(9)},
                         d::Extracted{doc_1, extraction, at(10)}});
    log.document(doc_2, {d::Attached{doc_2, matter_1, "Old", domain::DocumentKind::Docx, "Old.docx", 1, at(9)},
                         d::Detached{doc_2, at(10)}});
    log.workflow(workflow_1,
                 {w::Created{"Leases", "Review"},
                  w::OriginRecorded{domain::PlaybookOrigin{domain::PlaybookOrigin::Shipped{"1", "h"}}},
                  w::Renamed{"Lease review"}, w::BodyEdited{"Review all"}, w::ColumnsSet{{column(column_1, "term")}}});
    log.workflow(workflow_2, {w::Created{"Gone", "Body"}, w::Deleted{}});
    log.table(table_1, {tb::Created{matter_1, "Leases"}, tb::ColumnAdded{column(column_1, "term")},
                        tb::ColumnAdded{column(column_2, "rent")}, tb::ColumnAdded{column(column_3, "break")},
                        tb::ColumnRemoved{column_2}, tb::CellStarted{doc_1, column_1},
                        tb::CellExtracted{doc_1, column_1, "five years",
                                          domain::CitationRef{1, "Lease, cl. 2", doc_1, "five years"}},
                        tb::CellFailed{doc_1, column_3, "no answer"}});
    // A run that finished after its table was deleted.
    log.table(table_gone, {tb::Created{matter_2, "Gone"}, tb::ColumnAdded{column(column_1, "term")},
                           tb::CellStarted{doc_1, column_1}, tb::Deleted{at(13)},
                           tb::CellExtracted{doc_1, column_1, "late", std::nullopt}});
    log.draft(draft_1, {dr::Created{matter_1, "SPA"}, dr::BriefSet{"  buyer side  "},
                        dr::SectionAdded{dr::DraftSection{section_1, "Definitions", "Define"}},
                        dr::SectionAdded{dr::DraftSection{section_2, "Price", "Price it"}},
                        dr::SectionStarted{section_1}, dr::SectionDrafted{section_1, "1. Definitions"},
                        dr::SectionTextEdited{section_1, "1. Terms", at(12)}, dr::SectionStarted{section_2},
                        dr::SectionFailed{section_2, "no answer"}, dr::SectionEdited{section_2, "Price", "Again"},
                        dr::SectionAdded{dr::DraftSection{uuid(63), "Spare", "Spare"}}, dr::SectionRemoved{uuid(63)}});
    log.draft(draft_gone,
              {dr::Created{matter_2, "Gone"}, dr::SectionAdded{dr::DraftSection{section_1, "S", "B"}},
               dr::SectionStarted{section_1}, dr::Deleted{at(13)}, dr::SectionDrafted{section_1, "late text"}});
}

TEST(Rebuild, AnEmptyLogGivesElevenEmptyTables) {
    testing::TempReadModel db;
    auto count = rebuild_read_model(db.store(), db.pool());
    ASSERT_TRUE(count) << message(count.error());
    EXPECT_EQ(*count, 0U);
    for (const char* t : testing::all_tables) EXPECT_EQ(db.count(t), 0U) << t;
}

TEST(Rebuild, GivesTheSameTablesAsTheLiveProjections) {
    testing::TempReadModel db;
    ASSERT_TRUE(db::ensure_read_model_schema(db.pool()));
    Log log(db, true);
    write_sample_log(log);
    const auto live = snapshot(db);
    ASSERT_FALSE(live.at("tabular_cells").empty());
    ASSERT_FALSE(live.at("draft_section_content").empty());

    // A stale row, and a table left in an older layout, both of which the rebuild must undo.
    db.exec("INSERT INTO documents VALUES ('stale', 'm', 't', '\"pdf\"', 'p', 1, 't', NULL)");
    db.exec("DROP TABLE tabular_rows");
    db.exec("CREATE TABLE tabular_rows ( table_id TEXT NOT NULL, row_document_id TEXT NOT NULL )");

    auto count = rebuild_read_model(db.store(), db.pool());
    ASSERT_TRUE(count) << message(count.error());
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
    // A second launch finds the same.
    auto again = rebuild_read_model(db.store(), db.pool());
    ASSERT_TRUE(again);
    EXPECT_EQ(snapshot(db), live);
}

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
    auto more = rebuild_and_reply(db.store(), db.pool());
    ASSERT_TRUE(more) << more.error();
    EXPECT_EQ(*more, 7U);
    EXPECT_EQ(db.rows("SELECT id, seq FROM chat_messages ORDER BY seq"),
              (Rows{uuid(81).to_string() + "|0", uuid(82).to_string() + "|1", uuid(83).to_string() + "|2"}));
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
        if (fails) log.append<dr::DraftEvent>("draft-not-a-uuid", "draft", {dr::Created{matter_1, "D"}});
        auto count = rebuild_read_model(db.store(), db.pool());
        EXPECT_EQ(count.has_value(), !fails);
        if (count) {
            EXPECT_EQ(*count, 9001U);
        }
        EXPECT_EQ(db.count("chat_messages"), 9000U);
        EXPECT_EQ(db.count("documents"), 1U);
        EXPECT_EQ(db.rows("SELECT MAX(seq) FROM chat_messages"), Rows{"8999"});
    }
}

// The rebuild holds back SQLite's checkpoints until its end; the connection it borrowed must
// then checkpoint as before, or the log of pages beside the read model would grow for good.
TEST(Rebuild, LeavesTheConnectionsCheckpointThresholdAsItWas) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "a bad stream" : "no failure");
        testing::TempReadModel db;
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
        ASSERT_EQ(db.pool().open_connections(), 1U) << "the threshold is read back on the connection that was used";
        EXPECT_EQ(db.rows("PRAGMA wal_autocheckpoint"), Rows{"500"});
        EXPECT_EQ(db.count("chat_messages"), 5000U);
    }
}

TEST(Rebuild, ABadStreamIdStopsItWithItsMessage) {
    const std::string matter = matter_1.to_string();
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
        if (k.stream_id.starts_with("matter-") || k.stream_id.starts_with("MATTER-")) {
            log.append<m::MatterEvent>(k.stream_id, "matter", {m::Closed{at(9)}});
        } else {
            log.append<dr::DraftEvent>(k.stream_id, "draft", {dr::Created{matter_2, "D"}});
        }
        auto count = rebuild_read_model(db.store(), db.pool());
        ASSERT_FALSE(count);
        EXPECT_EQ(message(count.error()), k.message);
        for (const char* t : testing::all_tables) {
            const bool filled = std::find_if(k.filled.begin(), k.filled.end(),
                                             [&](const char* f) { return std::string_view(f) == t; }) != k.filled.end();
            EXPECT_EQ(db.count(t), filled ? 1U : 0U) << t;
        }
        auto reply = rebuild_and_reply(db.store(), db.pool());
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), k.message);
    }
}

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
            log.document(doc_1, {d::Attached{doc_1, matter_1, "L", domain::DocumentKind::Pdf, "L.pdf", 1, at(9)},
                                 d::Attached{doc_1, matter_1, "L", domain::DocumentKind::Pdf, "L.pdf",
                                             std::uint64_t{1} << 63, at(10)}});
        }
        log.draft(draft_1, {dr::Created{matter_1, "D"}});
        auto count = rebuild_read_model(db.store(), db.pool());
        ASSERT_FALSE(count);
        const std::string prefix = k.undecodable ? "cannot read event 1 of stream " + stream_id + ": "
                                                 : "cannot project event 1 of stream " + stream_id + ": ";
        EXPECT_TRUE(message(count.error()).starts_with(prefix)) << message(count.error());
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
