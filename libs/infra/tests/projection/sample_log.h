// A hand-written event log holding every event variant of every replayed kind, written through
// the store and, when asked, projected event by event as the command actor does; shared by the
// rebuild's tests and the fault tests of the projections and the rebuild.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../support/read_model.h"
#include "infra/projection/projections.h"

namespace infra::projection::sample {

using datetime::Instant;
using Rows = std::vector<std::string>;

namespace m = domain::matters;
namespace c = domain::chat;
namespace d = domain::documents;
namespace w = domain::workflows;
namespace tb = domain::tabular;
namespace dr = domain::drafting;

// Each time in the sample falls on 1 May 2024 and only the hour differs, so at(9) is nine o'clock
// sharp. Fixed times keep the event data the same from one run to the next.
inline Instant at(unsigned hour) { return Instant::from_civil(2024, 5, 1, hour, 0, 0); }

// Pads the decimal n with zeros to the last twelve digits, so uuid(11) ends in 000000000011. An
// unsigned of 32 bits has at most ten digits and decimal digits are valid hex, so the text keeps
// its shape and the parse result is dereferenced unchecked.
inline ids::Uuid uuid(unsigned n) { return *ids::Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)); }

// Writes streams by hand and, when asked, projects each appended event at once as the
// command actor does, so a rebuild can be compared with the live projections.
class Log {
public:
    // With live false the events are only appended and the read model is left alone, ready for a
    // rebuild to fill. The database is held by reference and must outlive the log.
    Log(const testing::TempReadModel& db, bool live) : db_(db), live_(live) {}
    // Hands each appended event's projection to `project` instead of running it at once.
    using Apply = std::function<ProjectionResult(Target)>;
    // Here projection is always on, and the callback decides when, how often and against which
    // target the closure runs. The closures hold copies of the event and the id, so a test may
    // keep one and run it after the append call has returned.
    Log(const testing::TempReadModel& db, std::function<void(const Apply&)> project)
        : db_(db), live_(true), project_(std::move(project)) {}

    // Returns the events as the store kept them, with the version and creation time the
    // projections need. If the append fails, the test is marked failed and the list is empty, so
    // the callers' loops project nothing.
    template <class E>
    std::vector<zoret::StoredEvent<E>> append(const std::string& stream_id, std::string_view name,
                                              std::vector<E> events) {
        std::vector<zoret::NewEvent<E>> batch;
        for (auto& e : events) {
            // The event id is random, so two logs written from the same sample differ in their
            // event ids though the domain ids are fixed.
            batch.push_back(zoret::NewEvent<E>{ids::Uuid::new_v4(), std::string(name), std::move(e), std::nullopt,
                                               std::nullopt, std::nullopt});
        }
        // The whole batch goes to the store in one call, before the first of its events is
        // projected. No particular stream version is demanded, so a test can append to the same
        // stream again later.
        auto stored = db_.store().append_to_stream(stream_id, zoret::ExpectedVersion::any(), std::move(batch));
        EXPECT_TRUE(stored) << message(stored.error());
        if (!stored) return {};
        // Counts events rather than batches, and only after a successful append.
        appended_ += stored->size();
        return std::move(*stored);
    }

    // Each kind below follows this pattern: append to the stream named after the id, then hand
    // over one closure per stored event, in stream order.
    void matter(const ids::Uuid& id, std::vector<m::MatterEvent> events) {
        for (const auto& e : append(m::matter_stream_id(id), "matter", std::move(events))) {
            if (live_) project([=](Target t) { return apply_matter_event(t, e.data, id); });
        }
    }
    // A chat is filed under its matter's id. The projection also takes the event's version, which
    // is known only once the store has answered, hence the loop over the stored events and not
    // over the argument.
    void chat(const ids::Uuid& matter_id, std::vector<c::ChatEvent> events) {
        for (const auto& e : append(c::chat_stream_id(matter_id), "chat", std::move(events))) {
            if (live_) project([=](Target t) { return apply_chat_event(t, e.data, matter_id, e.version); });
        }
    }
    // The id only names the stream: document events carry their document's id themselves, and the
    // projection reads it from there. A caller must therefore pass the same id here as in the
    // events.
    void document(const ids::Uuid& id, std::vector<d::DocumentEvent> events) {
        for (const auto& e : append(d::document_stream_id(id), "document", std::move(events))) {
            if (live_) project([=](Target t) { return apply_document_event(t, e.data); });
        }
    }
    // Workflow events such as Renamed hold neither an id nor a time, so the projection is given
    // both, the time being the one stored with the event. A rebuild agrees with the live rows only
    // if it uses that stored time too.
    void workflow(const ids::Uuid& id, std::vector<w::WorkflowEvent> events) {
        for (const auto& e : append(w::workflow_stream_id(id), "workflow", std::move(events))) {
            if (live_) project([=](Target t) { return apply_workflow_event(t, e.data, id, e.created_utc); });
        }
    }
    // Column and cell events do not name their table, so the stream's id goes to the projection
    // beside the event, with the stored creation time.
    void table(const ids::Uuid& id, std::vector<tb::TableEvent> events) {
        for (const auto& e : append(tb::table_stream_id(id), "table", std::move(events))) {
            if (live_) project([=](Target t) { return apply_table_event(t, e.data, id, e.created_utc); });
        }
    }
    // As for tables: a SectionDrafted names its section but not its draft, and has no time of its
    // own.
    void draft(const ids::Uuid& id, std::vector<dr::DraftEvent> events) {
        for (const auto& e : append(dr::draft_stream_id(id), "draft", std::move(events))) {
            if (live_) project([=](Target t) { return apply_draft_event(t, e.data, id, e.created_utc); });
        }
    }

    std::uint64_t appended() const { return appended_; }

private:
    // With a callback set, the outcome is the callback's business and nothing is checked here.
    // Otherwise the projection runs on the pool, and a failure is recorded without stopping the
    // test, so the remaining events are still projected.
    void project(const Apply& apply) const {
        if (project_) return project_(apply);
        auto r = apply(db_.pool());
        EXPECT_TRUE(r) << message(r.error());
    }

    const testing::TempReadModel& db_;
    bool live_;
    // Empty after the first constructor; project() tests for that to choose between the callback
    // and the pool.
    std::function<void(const Apply&)> project_;
    std::uint64_t appended_ = 0;
};

// Reads each table listed in all_tables under its name. Two snapshots are equal only if the same
// tables hold equal rows in the same order, which makes one comparison enough for a live and a
// rebuilt read model.
inline std::map<std::string, Rows> snapshot(const testing::TempReadModel& db) {
    std::map<std::string, Rows> tables;
    for (const char* t : testing::all_tables) tables[t] = db.table(t);
    return tables;
}

// The numbers the read model holds (matter numbers, chat turns' places, column and section
// positions) that two rows share; none should be.
inline Rows shared_numbers(const testing::TempReadModel& db) {
    Rows shared;
    // Each query groups by the number within its owner and keeps groups of more than one row. Two
    // turns of one matter at seq 3 give a single line, "turn", the matter id and 3, while seq 3 in
    // two different matters gives none. Matter numbers have no owner and are compared across the
    // whole table.
    for (const char* sql :
         {"SELECT 'matter ' || matter_number FROM matters GROUP BY matter_number HAVING COUNT(*) > 1",
          "SELECT 'turn ' || matter_id || ' ' || seq FROM chat_messages GROUP BY matter_id, seq HAVING COUNT(*) > 1",
          "SELECT 'column ' || table_id || ' ' || position FROM tabular_columns GROUP BY table_id, position "
          "HAVING COUNT(*) > 1",
          "SELECT 'section ' || draft_id || ' ' || position FROM draft_sections GROUP BY draft_id, position "
          "HAVING COUNT(*) > 1"}) {
        for (auto& row : db.rows(sql)) shared.push_back(std::move(row));
    }
    return shared;
}

// Each kind has its own range of ten, so an id in a failure message tells its kind: documents from
// 11, workflows from 21, tables from 31, drafts from 41, columns from 51, sections from 61. Chat
// turns use 71 to 73 inline.
inline const ids::Uuid matter_1 = uuid(1);
inline const ids::Uuid matter_2 = uuid(2);
inline const ids::Uuid doc_1 = uuid(11);
inline const ids::Uuid doc_2 = uuid(12);
inline const ids::Uuid workflow_1 = uuid(21);
inline const ids::Uuid workflow_2 = uuid(22);
inline const ids::Uuid table_1 = uuid(31);
inline const ids::Uuid table_gone = uuid(32);
inline const ids::Uuid draft_1 = uuid(41);
inline const ids::Uuid draft_gone = uuid(42);
inline const ids::Uuid column_1 = uuid(51);
inline const ids::Uuid column_2 = uuid(52);
inline const ids::Uuid column_3 = uuid(53);
inline const ids::Uuid section_1 = uuid(61);
inline const ids::Uuid section_2 = uuid(62);

// The question is built from the name: column(column_1, "term") asks "What is the term?".
inline domain::TabularColumn column(const ids::Uuid& id, const char* name) {
    return {id, name, fmt::format("What is the {}?", name), domain::ColumnFormat::Text};
}

// Every event variant of every replayed kind at least once.
inline void write_sample_log(Log& log) {
    using domain::Jurisdiction;
    // The details are edited while the matter is closed, and it is reopened afterwards. Replayed
    // in order it ends open, with the title "Lease renewal" and Ireland as its only listed
    // jurisdiction; another order would leave other values.
    log.matter(
        matter_1,
        {m::MatterCreated{
             matter_1, "M-1", "Lease", "Acme", Jurisdiction::GbEw, {Jurisdiction::GbEw, Jurisdiction::Ie}, at(9)},
         m::DirectoryTrusted{"/cases/acme", at(9)}, m::Closed{at(10)},
         m::DetailsEdited{"Lease renewal", "Acme plc", Jurisdiction::Ie, {Jurisdiction::Ie}, at(11)},
         m::Reopened{at(12)}});
    // This matter is already deleted when table_gone and draft_gone, further down, are created
    // under it.
    log.matter(matter_2,
               {m::MatterCreated{matter_2, "M-2", "Sale", "Beta", Jurisdiction::Sg, {Jurisdiction::Sg}, at(9)},
                m::Deleted{at(13)}});
    // The three turns cover a completed, a failed and a cancelled status; only the failed one
    // carries a provider, a model and an error. The deletion sits between the second and the third
    // turn of one stream, so the last turn's version follows on from those of the deleted ones.
    log.chat(matter_1, {c::TurnAppended{uuid(71), domain::ChatRole::User, "Term?", domain::ChatStatus::Completed,
                                        std::nullopt, std::nullopt, std::nullopt, at(9)},
                        c::TurnAppended{uuid(72), domain::ChatRole::Assistant, "Five", domain::ChatStatus::Failed,
                                        "openai", "m", "cut off", at(9)},
                        c::ThreadDeleted{at(10)},
                        c::TurnAppended{uuid(73), domain::ChatRole::User, "Again?", domain::ChatStatus::Cancelled,
                                        std::nullopt, std::nullopt, std::nullopt, at(11)}});
    // An extraction that found no text layer, in a document of two pages; the transcribed pages
    // below supply the text for both.
    domain::Extraction extraction;
    extraction.page_count = 2;
    extraction.outcome.value = domain::ExtractionOutcome::NoTextLayer{};
    extraction.extracted_at = at(10);
    // A scan read page by page, the second page first.
    log.document(doc_1, {d::Attached{doc_1, matter_1, "Lease", domain::DocumentKind::Pdf, "Lease.pdf", 2048, at(9)},
                         d::Extracted{doc_1, extraction, at(10)},
                         d::PageTranscribed{doc_1, 2, {"Rent is due.", "Signed"}, "openai/reader", at(11), at(11)},
                         d::PageTranscribed{doc_1, 1, {"LEASE"}, "openai/reader", at(11), at(12)}});
    // The other document kind, attached and then detached, so that its removal is replayed as
    // well.
    log.document(doc_2, {d::Attached{doc_2, matter_1, "Old", domain::DocumentKind::Docx, "Old.docx", 1, at(9)},
                         d::Detached{doc_2, at(10)}});
    // Name and body are both replaced after creation: "Leases" becomes "Lease review" and "Review"
    // becomes "Review all". The origin is recorded before these edits.
    log.workflow(workflow_1,
                 {w::Created{"Leases", "Review"},
                  w::OriginRecorded{domain::PlaybookOrigin{domain::PlaybookOrigin::Shipped{"1", "h"}}},
                  w::Renamed{"Lease review"}, w::BodyEdited{"Review all"}, w::ColumnsSet{{column(column_1, "term")}}});
    log.workflow(workflow_2, {w::Created{"Gone", "Body"}, w::Deleted{}});
    // The middle one of three columns is removed, which leaves "term" and "break". The cell of
    // column_3 fails without ever having been started, while that of column_1 is started,
    // answered, started again and failed.
    log.table(table_1, {tb::Created{matter_1, "Leases"}, tb::ColumnAdded{column(column_1, "term")},
                        tb::ColumnAdded{column(column_2, "rent")}, tb::ColumnAdded{column(column_3, "break")},
                        tb::ColumnRemoved{column_2}, tb::CellStarted{doc_1, column_1},
                        tb::CellExtracted{doc_1, column_1, "five years",
                                          domain::CitationRef{1, "Lease, cl. 2", doc_1, "five years"}},
                        tb::CellFailed{doc_1, column_3, "no answer"},
                        // A rerun that failed keeps the answer.
                        tb::CellStarted{doc_1, column_1}, tb::CellFailed{doc_1, column_1, "rate limited"}});
    // A run that finished after its table was deleted.
    log.table(table_gone, {tb::Created{matter_2, "Gone"}, tb::ColumnAdded{column(column_1, "term")},
                           tb::CellStarted{doc_1, column_1}, tb::Deleted{at(13)},
                           tb::CellExtracted{doc_1, column_1, "late", std::nullopt}});
    // At the end section_1 holds the edited "1. Terms" and section_2 the drafted "2. Price", while
    // the spare section is gone again. The brief is stored with its outer spaces, so a live
    // projection and a rebuild have to treat them alike.
    log.draft(draft_1,
              {dr::Created{matter_1, "SPA"}, dr::BriefSet{"  buyer side  "},
               dr::SectionAdded{dr::DraftSection{section_1, "Definitions", "Define"}},
               dr::SectionAdded{dr::DraftSection{section_2, "Price", "Price it"}}, dr::SectionStarted{section_1},
               dr::SectionDrafted{section_1, "1. Definitions"}, dr::SectionTextEdited{section_1, "1. Terms", at(12)},
               // A redraft that failed keeps the lawyer's text and its mark.
               dr::SectionStarted{section_1}, dr::SectionFailed{section_1, "the provider answered 500"},
               dr::SectionStarted{section_2}, dr::SectionFailed{section_2, "no answer"},
               dr::SectionEdited{section_2, "Price", "Again"},
               dr::SectionAdded{dr::DraftSection{uuid(63), "Spare", "Spare"}}, dr::SectionRemoved{uuid(63)},
               // The lawyer's text of the price drafted over again: no longer the lawyer's.
               dr::SectionTextEdited{section_2, "Ten pounds.", at(12)}, dr::SectionStarted{section_2},
               dr::SectionDrafted{section_2, "2. Price"},
               // The documents chosen, then chosen again: the newest choice holds.
               dr::DocumentsChosen{{doc_1, uuid(64)}}, dr::DocumentsChosen{{doc_1}}});
    // The drafted text and the second choice of documents come after the deletion, so the
    // projection meets them with the draft gone. The section reuses section_1, which also belongs
    // to draft_1, so a projection that ignored the draft's id would mix up the two.
    log.draft(draft_gone, {dr::Created{matter_2, "Gone"}, dr::SectionAdded{dr::DraftSection{section_1, "S", "B"}},
                           dr::SectionStarted{section_1}, dr::DocumentsChosen{{doc_1}}, dr::Deleted{at(13)},
                           dr::SectionDrafted{section_1, "late text"}, dr::DocumentsChosen{{doc_1}}});
}

// A stream of each replayed kind with a few events, for tests that replay the log many times.
inline void write_small_log(Log& log) {
    using domain::Jurisdiction;
    // The small log has six streams and twelve events in all: two each for the matter and the
    // chat, one each for the document and the workflow, three each for the table and the draft.
    log.matter(matter_1,
               {m::MatterCreated{matter_1, "M-1", "Lease", "Acme", Jurisdiction::GbEw, {Jurisdiction::GbEw}, at(9)},
                m::Closed{at(10)}});
    log.chat(matter_1, {c::TurnAppended{uuid(71), domain::ChatRole::User, "Term?", domain::ChatStatus::Completed,
                                        std::nullopt, std::nullopt, std::nullopt, at(9)},
                        c::TurnAppended{uuid(72), domain::ChatRole::Assistant, "Five", domain::ChatStatus::Completed,
                                        "openai", "m", std::nullopt, at(9)}});
    log.document(doc_1, {d::Attached{doc_1, matter_1, "Lease", domain::DocumentKind::Pdf, "Lease.pdf", 2048, at(9)}});
    log.workflow(workflow_1, {w::Created{"Leases", "Review"}});
    // The cell gets its answer, and the draft's section below its text, without a start event
    // before it.
    log.table(table_1, {tb::Created{matter_1, "Leases"}, tb::ColumnAdded{column(column_1, "term")},
                        tb::CellExtracted{doc_1, column_1, "five years", std::nullopt}});
    log.draft(draft_1, {dr::Created{matter_1, "SPA"}, dr::SectionAdded{dr::DraftSection{section_1, "Terms", "Define"}},
                        dr::SectionDrafted{section_1, "1. Terms"}});
}

}  // namespace infra::projection::sample
