// Each aggregate's changes sent through the spawned command actor over real SQLite files, then
// read back three ways: the event log, the read-model queries the user interface calls, and
// the same queries over a read model rebuilt from the log alone.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "actors/command/actor.h"
#include "domain/chat/chat_events.h"
#include "domain/documents/document_events.h"
#include "domain/drafting/draft_events.h"
#include "domain/matters/matter_events.h"
#include "domain/settings/actor.h"
#include "domain/settings/settings.h"
#include "domain/tabular/table_events.h"
#include "domain/workflows/workflow_events.h"
#include "infra/projection/rebuild.h"
#include "infra/repository/chat.h"
#include "infra/repository/documents.h"
#include "infra/repository/draft.h"
#include "infra/repository/matters.h"
#include "infra/repository/tabular.h"
#include "infra/repository/workflows.h"
#include "jsonio/codec.h"
#include "quorvalin/actor_ref.h"
#include "support/databases.h"
#include "support/spawned_actor.h"
#include "zoret-sql/aggregate.h"

namespace actors::command {
namespace {

using datetime::Instant;
using domain::Jurisdiction;
using testing::Spawned;
using testing::TempDatabases;
namespace repo = infra::repository;

// A query's value, or a default one after recording the failure.
template <class T>
T got(std::expected<T, repo::Error> result) {
    // The failure is recorded without stopping the test, so the caller still gets a value to
    // compare and later checks still run.
    if (!result) {
        ADD_FAILURE() << repo::message(result.error());
        return T{};
    }
    // The result was taken by value, so its contents can be moved out instead of copied.
    return std::move(*result);
}

// The stream holds exactly `expected`, from version 0, each under `name`, both decoded and as
// stored JSON. Gives back when each was stored: events without an instant of their own are
// dated by the store's clock, not the actor's.
template <class E>
std::vector<Instant> expect_log(const TempDatabases& db, const std::string& stream, std::string_view name,
                                const std::vector<E>& expected) {
    // Stays empty when the stream cannot be read and short when events are missing, so callers
    // must check its size before they index it.
    std::vector<Instant> stored_at;
    auto stored = db.context.store->read_stream<E>(stream, zoret::sql::VersionRange::all());
    if (!stored) {
        ADD_FAILURE() << zoret::message(stored.error());
        return stored_at;
    }
    std::vector<std::string> json;
    for (std::size_t v = 0; v < expected.size(); ++v) {
        // Builds the expected text for each expected event, even those past the end of the stored
        // stream, so the comparison at the end shows what is missing.
        json.push_back(fmt::format("{}|{}|{}", v, name, jsonio::write_json(expected[v])));
        // Avoids reading past the stored events. With three expected and two stored, the third
        // pass adds its JSON and skips the rest, and the size check below reports the gap.
        if (v >= stored->size()) continue;
        const auto& event = (*stored)[v];
        EXPECT_EQ(event.version, v) << stream;
        EXPECT_EQ(event.name, name) << stream;
        EXPECT_EQ(event.stream_id, stream);
        // Compares decoded values, so a codec that writes the right JSON but reads it back wrongly
        // is caught here.
        EXPECT_TRUE(event.data == expected[v]) << stream << " version " << v << ": " << jsonio::write_json(event.data);
        stored_at.push_back(event.created_utc);
    }
    // Also catches surplus stored events, which the loop never visits.
    EXPECT_EQ(stored->size(), expected.size()) << stream;
    // Compares the raw stored text, so a change to the stored format fails even if encoder and
    // decoder still agree with each other.
    EXPECT_EQ(db.events(stream), json);
    return stored_at;
}

// A fresh read model, schema only, filled from `db`'s log alone; `applied` events expected.
std::shared_ptr<sqldb::Pool> rebuild_into(const TempDatabases& db, TempDatabases& fresh, std::uint64_t applied) {
    // Reads from the store of `db` and writes only to the pool of `fresh`, so rows already
    // projected in `db` cannot hide an event that the rebuild fails to apply.
    auto rebuilt = infra::projection::rebuild_read_model(*db.context.store, *fresh.context.read_pool);
    EXPECT_TRUE(rebuilt) << zoret::message(rebuilt.error());
    // The count may be read only on success; dereferencing a failed result would be undefined.
    if (rebuilt) {
        EXPECT_EQ(*rebuilt, applied);
    }
    return fresh.context.read_pool;
}

// Must equal the time at which a default TempDatabases clock starts: MatterLifecycle creates its
// matter without setting the clock and expects this instant in the event.
const Instant t0 = Instant::from_civil(2026, 5, 6, 7, 8, 9);

// Minutes run from 0 to 59. Even minute 0, at 08:00:00, falls after t0 at 07:08:09, so times set
// in a test come after the matter's creation.
Instant at_minute(unsigned minute) { return Instant::from_civil(2026, 5, 6, 8, minute, 0); }

// Apart from the title the values are fixed, and MatterLifecycle repeats them in its expected
// creation event, so the two must change together.
domain::matters::NewMatter lease(std::string title) {
    return {std::move(title), "Harbour Holdings", Jurisdiction::GbEw, {Jurisdiction::GbEw, Jurisdiction::Ie}};
}

// Appends one matter event, which the callers' rebuild counts must include. On failure it records
// the error and returns a default id, so the test goes on with an id that matches nothing.
ids::Uuid make_matter(Spawned& spawned) {
    auto matter = spawned.ask<ids::Uuid>([&](Reply<ids::Uuid> r) -> CommandMessage {
        return message::CreateMatter{lease("Lease"), std::move(r)};
    });
    EXPECT_TRUE(matter) << matter.error();
    return matter.value_or(ids::Uuid{});
}

// The kind and the number 7 are the same for each attachment and appear again in the expected
// Attached events. Like make_matter, it returns a default id after recording a failure.
ids::Uuid attach(Spawned& spawned, const ids::Uuid& matter, std::string path, std::string title) {
    auto document = spawned.ask<ids::Uuid>([&](Reply<ids::Uuid> r) -> CommandMessage {
        return message::AttachDocument{matter, std::move(path), std::move(title), domain::DocumentKind::Pdf,
                                       7,      std::move(r)};
    });
    EXPECT_TRUE(document) << document.error();
    return document.value_or(ids::Uuid{});
}

TEST(EndToEnd, MatterLifecycle) {
    TempDatabases db;
    Spawned spawned(db);
    const ids::Uuid matter = make_matter(spawned);
    // The time is kept beside the command so that each event can be told apart by its instant.
    struct Step {
        std::string what;
        Instant when;
        std::function<CommandMessage(Reply<void>)> build;
    };
    const std::vector<Step> steps{
        {"trust", at_minute(1),
         [&](Reply<void> r) -> CommandMessage {
             return message::TrustMatterDirectory{matter, "/srv", std::move(r)};
         }},
        {"edit", at_minute(2),
         [&](Reply<void> r) -> CommandMessage {
             return message::EditMatter{
                 matter, {"Lease of Unit 4", "Harbour Ltd", Jurisdiction::Ie, {Jurisdiction::Ie}}, std::move(r)};
         }},
        {"close", at_minute(3),
         [&](Reply<void> r) -> CommandMessage {
             return message::CloseMatter{matter, std::move(r)};
         }},
        {"reopen", at_minute(4),
         [&](Reply<void> r) -> CommandMessage {
             return message::ReopenMatter{matter, std::move(r)};
         }},
    };
    for (const auto& step : steps) {
        // The clock has to move before the command is sent, because the event is stamped while the
        // actor handles it.
        db.clock.set(step.when);
        auto done = spawned.ask<void>(step.build);
        EXPECT_TRUE(done) << step.what << ": " << done.error();
    }

    namespace m = domain::matters;
    // Creation is version 0 and the four steps follow in the order of the list. The lease received
    // the reference MAT-2026-001 as the first matter in empty databases, in a year taken from the
    // clock.
    expect_log<m::MatterEvent>(
        db, m::matter_stream_id(matter), "matter",
        {m::MatterCreated{matter,
                          "MAT-2026-001",
                          "Lease",
                          "Harbour Holdings",
                          Jurisdiction::GbEw,
                          {Jurisdiction::GbEw, Jurisdiction::Ie},
                          t0},
         m::DirectoryTrusted{"/srv", at_minute(1)},
         m::DetailsEdited{"Lease of Unit 4", "Harbour Ltd", Jurisdiction::Ie, {Jurisdiction::Ie}, at_minute(2)},
         m::Closed{at_minute(3)}, m::Reopened{at_minute(4)}});

    // The state after folding the five events: details from the edit, the trusted directory, and
    // Active again because the reopening followed the closing.
    const repo::Matter expected{matter,
                                "MAT-2026-001",
                                "Lease of Unit 4",
                                "Harbour Ltd",
                                Jurisdiction::Ie,
                                {Jurisdiction::Ie},
                                domain::MatterStatus::Active,
                                t0,
                                at_minute(2),  // trusting, closing and reopening leave it
                                "/srv"};
    // Takes the pool as a parameter so that the same queries run over the live and the rebuilt
    // read model and their results compare as one value.
    auto view = [&](sqldb::Pool& pool) {
        return std::pair{got(repo::find_matter(pool, matter)), got(repo::list_all_matters(pool))};
    };
    const auto live = view(*db.context.read_pool);
    EXPECT_EQ(live.first, expected);
    EXPECT_EQ(live.second, std::vector{expected});
    TempDatabases fresh;
    // Five events applied: the creation and the four steps.
    EXPECT_EQ(view(*rebuild_into(db, fresh, 5)), live);
    EXPECT_TRUE(spawned.lines().empty());
}

TEST(EndToEnd, DocumentAttachExtractDetach) {
    TempDatabases db;
    Spawned spawned(db);
    const ids::Uuid matter = make_matter(spawned);
    // Both attachments happen at minute 1, so the two documents differ by id, title and path and
    // not by time.
    db.clock.set(at_minute(1));
    const ids::Uuid kept = attach(spawned, matter, "lease.pdf", "Lease");
    const ids::Uuid dropped = attach(spawned, matter, "draft.pdf", "Old draft");
    // The extraction has an instant of its own, minute 0, earlier than the minute 2 at which it is
    // recorded. The event must keep the two apart.
    const domain::Extraction extraction{3, {domain::ExtractionOutcome::NoTextLayer{}}, at_minute(0)};
    db.clock.set(at_minute(2));
    auto extracted = spawned.ask<void>([&](Reply<void> r) -> CommandMessage {
        return message::RecordExtraction{kept, extraction, std::move(r)};
    });
    ASSERT_TRUE(extracted) << extracted.error();
    db.clock.set(at_minute(3));
    auto detached = spawned.ask<void>([&](Reply<void> r) -> CommandMessage {
        return message::DetachDocument{dropped, std::move(r)};
    });
    ASSERT_TRUE(detached) << detached.error();

    namespace d = domain::documents;
    // Each document has its own stream, so versions start at 0 again and detaching one leaves the
    // other's log untouched.
    expect_log<d::DocumentEvent>(
        db, d::document_stream_id(kept), "document",
        {d::Attached{kept, matter, "Lease", domain::DocumentKind::Pdf, "lease.pdf", 7, at_minute(1)},
         d::Extracted{kept, extraction, at_minute(2)}});
    expect_log<d::DocumentEvent>(
        db, d::document_stream_id(dropped), "document",
        {d::Attached{dropped, matter, "Old draft", domain::DocumentKind::Pdf, "draft.pdf", 7, at_minute(1)},
         d::Detached{dropped, at_minute(3)}});

    // The row keeps the attachment's minute 1 and gains the extraction as it was sent, still dated
    // minute 0.
    const repo::Document expected{kept,        matter, "Lease",      domain::DocumentKind::Pdf,
                                  "lease.pdf", 7,      at_minute(1), extraction};
    auto view = [&](sqldb::Pool& pool) {
        return std::tuple{got(repo::list_documents_for_matter(pool, matter)), got(repo::find_document(pool, kept)),
                          got(repo::find_document(pool, dropped))};
    };
    const auto live = view(*db.context.read_pool);
    EXPECT_EQ(std::get<0>(live), std::vector{expected});
    EXPECT_EQ(std::get<1>(live), expected);
    // Detaching removes the document from the read model, while its stream keeps both events. A
    // failed query would also give nullopt here, but got() would already have recorded the
    // failure.
    EXPECT_EQ(std::get<2>(live), std::nullopt);
    TempDatabases fresh;
    // Five events across three streams: one matter, two attachments, one extraction and one
    // detachment.
    EXPECT_EQ(view(*rebuild_into(db, fresh, 5)), live);
    EXPECT_TRUE(spawned.lines().empty());
}

TEST(EndToEnd, WorkflowAuthoring) {
    TempDatabases db;
    Spawned spawned(db);
    // The reply is the whole record, but only its id is used; the contents are checked later
    // through the queries.
    auto created = spawned.ask<repo::Workflow>([&](Reply<repo::Workflow> r) -> CommandMessage {
        return message::CreateWorkflow{"Lease review", "Read each lease.", std::move(r)};
    });
    ASSERT_TRUE(created) << created.error();
    const ids::Uuid workflow = created->id;
    // The ids are random, so the same vector has to serve both the command and the expected event
    // and row.
    const std::vector<domain::TabularColumn> columns{
        {ids::Uuid::new_v4(), "Term", "How long is the lease?", domain::ColumnFormat::Text},
        {ids::Uuid::new_v4(), "Rent", "What is the rent?", domain::ColumnFormat::Text}};
    struct Step {
        std::string what;
        std::function<CommandMessage(Reply<void>)> build;
    };
    const std::vector<Step> steps{
        {"rename",
         [&](Reply<void> r) -> CommandMessage {
             return message::RenameWorkflow{workflow, "Leases", std::move(r)};
         }},
        {"body",
         [&](Reply<void> r) -> CommandMessage {
             return message::EditWorkflowBody{workflow, "Read every lease.", std::move(r)};
         }},
        {"columns",
         [&](Reply<void> r) -> CommandMessage {
             return message::SetWorkflowColumns{workflow, columns, std::move(r)};
         }},
    };
    for (const auto& step : steps) {
        auto done = spawned.ask<void>(step.build);
        EXPECT_TRUE(done) << step.what << ": " << done.error();
    }

    namespace w = domain::workflows;
    // These events carry no time of their own, so the stored instants are collected here to date
    // the expected row.
    const auto stored_at =
        expect_log<w::WorkflowEvent>(db, w::workflow_stream_id(workflow), "workflow",
                                     {w::Created{"Lease review", "Read each lease."}, w::Renamed{"Leases"},
                                      w::BodyEdited{"Read every lease."}, w::ColumnsSet{columns}});
    // Stops the test before front() and back() are called on what could be an empty vector.
    ASSERT_EQ(stored_at.size(), 4U);

    // Written by the lawyer, so no origin event: the row's origin is the default.
    const repo::Workflow expected{workflow,
                                  "Leases",
                                  "Read every lease.",
                                  columns,
                                  domain::PlaybookOrigin{domain::PlaybookOrigin::Authored{}},
                                  stored_at.front(),
                                  stored_at.back()};
    auto view = [&](sqldb::Pool& pool) {
        // Loading by id and listing must agree on the single workflow.
        return std::pair{got(repo::load_workflow(pool, workflow)), got(repo::list_all_workflows(pool))};
    };
    const auto live = view(*db.context.read_pool);
    EXPECT_EQ(live.first, expected);
    EXPECT_EQ(live.second, std::vector{expected});
    TempDatabases fresh;
    // Four events, since a workflow belongs to no matter and none was created here.
    EXPECT_EQ(view(*rebuild_into(db, fresh, 4)), live);
    EXPECT_TRUE(spawned.lines().empty());
}

TEST(EndToEnd, TableColumnsAndCells) {
    TempDatabases db;
    Spawned spawned(db);
    const ids::Uuid matter = make_matter(spawned);
    const ids::Uuid row = attach(spawned, matter, "lease.pdf", "Lease");
    auto table =
        spawned.ask<domain::tabular::TabularTable>([&](Reply<domain::tabular::TabularTable> r) -> CommandMessage {
            return message::CreateTable{matter, "Leases", std::move(r)};
        });
    ASSERT_TRUE(table) << table.error();
    // Returns the column as the actor made it, with its new id, because the later commands and
    // expected events need that id.
    auto add = [&](std::string name) {
        auto column = spawned.ask<domain::TabularColumn>([&](Reply<domain::TabularColumn> r) -> CommandMessage {
            // The name is copied, not moved: braced initialisers are evaluated from left to right,
            // so a move here would empty the string before the prompt is built from it.
            return message::AddColumn{table->id, name, "What is the " + name + "?", domain::ColumnFormat::Text,
                                      std::move(r)};
        });
        EXPECT_TRUE(column) << column.error();
        return column.value_or(domain::TabularColumn{});
    };
    const domain::TabularColumn term = add("term");
    const domain::TabularColumn rent = add("rent");
    // Removing the second column before cells are run leaves a grid of one row and one column.
    auto removed = spawned.ask<void>([&](Reply<void> r) -> CommandMessage {
        return message::RemoveColumn{table->id, rent.id, std::move(r)};
    });
    ASSERT_TRUE(removed) << removed.error();
    namespace tb = domain::tabular;
    const domain::CitationRef citation{1, "Lease", row, std::string("five years")};
    // The command takes the domain event itself, so these two values are both what is sent and
    // what the log must hold. The cell is started before it is extracted.
    const std::vector<tb::TableEvent> cell_steps{tb::CellStarted{row, term.id},
                                                 tb::CellExtracted{row, term.id, "Five years", citation}};
    for (const auto& step : cell_steps) {
        auto done = spawned.ask<void>([&](Reply<void> r) -> CommandMessage {
            return message::RecordCellProgress{table->id, step, std::move(r)};
        });
        EXPECT_TRUE(done) << done.error();
    }

    // Guards against the default column that add() returns after a failure.
    EXPECT_EQ(term.name, "term");
    const auto stored_at =
        expect_log<tb::TableEvent>(db, tb::table_stream_id(table->id), "table",
                                   {tb::Created{matter, "Leases"}, tb::ColumnAdded{term}, tb::ColumnAdded{rent},
                                    tb::ColumnRemoved{rent.id}, cell_steps[0], cell_steps[1]});
    // Indexes 0 and 3 are read below, so a short log must stop the test here.
    ASSERT_EQ(stored_at.size(), 6U);

    // Cell steps leave the table's update time at its last column change.
    const tb::TabularTable expected{table->id, matter, "Leases", {term}, stored_at[0], stored_at[3]};
    // The attached document forms the only row. Its one cell is Done, with the extracted text and
    // citation and no error.
    const tb::TabularGrid grid{
        expected, {row}, {{row, term.id, domain::RunState::Done, "Five years", citation, std::nullopt}}};
    auto view = [&](sqldb::Pool& pool) {
        return std::tuple{got(repo::load_table(pool, table->id)), got(repo::list_tables_for_matter(pool, matter)),
                          got(repo::load_grid(pool, table->id))};
    };
    const auto live = view(*db.context.read_pool);
    EXPECT_EQ(std::get<0>(live), expected);
    EXPECT_EQ(std::get<1>(live), std::vector{expected});
    EXPECT_EQ(std::get<2>(live), grid);
    TempDatabases fresh;
    // Eight events: the matter, the attachment and the table's six.
    EXPECT_EQ(view(*rebuild_into(db, fresh, 8)), live);
    EXPECT_TRUE(spawned.lines().empty());
}

TEST(EndToEnd, DraftSectionsAndText) {
    TempDatabases db;
    Spawned spawned(db);
    const ids::Uuid matter = make_matter(spawned);
    auto draft = spawned.ask<repo::Draft>([&](Reply<repo::Draft> r) -> CommandMessage {
        return message::CreateDraft{matter, "Lease", std::move(r)};
    });
    ASSERT_TRUE(draft) << draft.error();
    const ids::Uuid id = draft->id;
    // Returns the section with the id it was given, which the steps and the expected events refer
    // to.
    auto add = [&](std::string title) {
        auto section =
            spawned.ask<domain::drafting::DraftSection>([&](Reply<domain::drafting::DraftSection> r) -> CommandMessage {
                return message::AddSection{id, title, "State the " + title, std::move(r)};
            });
        EXPECT_TRUE(section) << section.error();
        return section.value_or(domain::drafting::DraftSection{});
    };
    // The brief is set before any section is added, so it takes version 1, straight after the
    // creation.
    auto brief = spawned.ask<void>([&](Reply<void> r) -> CommandMessage {
        return message::SetDraftBrief{id, "A short lease", std::move(r)};
    });
    ASSERT_TRUE(brief) << brief.error();
    const auto term = add("term");
    const auto rent = add("rent");
    namespace dr = domain::drafting;
    struct Step {
        std::string what;
        std::function<CommandMessage(Reply<void>)> build;
    };
    const std::vector<Step> steps{
        {"edit",
         [&](Reply<void> r) -> CommandMessage {
             // Only the title changes: add("term") had already built the instruction "State the
             // term", and the same text is sent again.
             return message::EditSection{id, term.id, "Term", "State the term", std::move(r)};
         }},
        {"remove",
         [&](Reply<void> r) -> CommandMessage {
             return message::RemoveSection{id, rent.id, std::move(r)};
         }},
        {"started",
         [&](Reply<void> r) -> CommandMessage {
             // A run is recorded as started before it is drafted, and the text edit comes last so
             // that it replaces the drafted text.
             return message::RecordSectionProgress{id, dr::SectionStarted{term.id}, std::move(r)};
         }},
        {"drafted",
         [&](Reply<void> r) -> CommandMessage {
             return message::RecordSectionProgress{id, dr::SectionDrafted{term.id, "Five years."}, std::move(r)};
         }},
        {"text",
         [&](Reply<void> r) -> CommandMessage {
             return message::EditSectionText{id, term.id, "Five years from today.", std::move(r)};
         }},
    };
    // One time serves all the steps because only the text edit's event carries an instant; the
    // other events take theirs from the store.
    db.clock.set(at_minute(3));
    for (const auto& step : steps) {
        auto done = spawned.ask<void>(step.build);
        EXPECT_TRUE(done) << step.what << ": " << done.error();
    }

    // The section keeps its id through the edit, so its text and run state still belong to it.
    const dr::DraftSection edited{term.id, "Term", "State the term"};
    // The removed section stays in the log as an addition and a removal, although the read model
    // no longer shows it.
    const auto stored_at = expect_log<dr::DraftEvent>(
        db, dr::draft_stream_id(id), "draft",
        {dr::Created{matter, "Lease"}, dr::BriefSet{"A short lease"}, dr::SectionAdded{term}, dr::SectionAdded{rent},
         dr::SectionEdited{term.id, "Term", "State the term", true}, dr::SectionRemoved{rent.id},
         dr::SectionStarted{term.id}, dr::SectionDrafted{term.id, "Five years."},
         dr::SectionTextEdited{term.id, "Five years from today.", at_minute(3)}});

    // Index 5 is read below, so the count has to be right before the expected value is built.
    ASSERT_EQ(stored_at.size(), 9U);

    // Index 5 is the removal of "rent"; the run and the text edit are 6 to 8. The contents show
    // the edited text, not "Five years.", with the state still Done.
    const repo::DraftWithContents expected{
        // Section runs and text edits leave the update time at the last change of the outline.
        {id, matter, "Lease", "A short lease", {edited}, stored_at[0], stored_at[5]},
        {{term.id, domain::RunState::Done, "Five years from today.", std::nullopt, true}}};
    auto view = [&](sqldb::Pool& pool) {
        return std::pair{got(repo::load_draft_with_contents(pool, id)),
                         got(repo::list_draft_ids_for_matter(pool, matter))};
    };
    const auto live = view(*db.context.read_pool);
    EXPECT_EQ(live.first, expected);
    EXPECT_EQ(live.second, std::vector{id});
    TempDatabases fresh;
    // Ten events: the draft's nine and the matter.
    EXPECT_EQ(view(*rebuild_into(db, fresh, 10)), live);
    EXPECT_TRUE(spawned.lines().empty());
}

TEST(EndToEnd, ChatTurns) {
    TempDatabases db;
    Spawned spawned(db);
    const ids::Uuid matter = make_matter(spawned);
    namespace c = domain::chat;
    // The turns bring their own ids and times, so the clock is not moved. The second is a failed
    // answer: empty content, an error text, and the provider and model recorded.
    const std::vector<c::TurnAppended> turns{
        {ids::Uuid::new_v4(), domain::ChatRole::User, "What is the term?", domain::ChatStatus::Completed, std::nullopt,
         std::nullopt, std::nullopt, at_minute(1)},
        {ids::Uuid::new_v4(), domain::ChatRole::Assistant, "", domain::ChatStatus::Failed, std::string("anthropic"),
         std::string("m"), std::string("the model did not answer"), at_minute(2)},
    };
    for (const auto& turn : turns) {
        auto done = spawned.ask<void>([&](Reply<void> r) -> CommandMessage {
            return message::AppendChatTurn{matter, turn, std::move(r)};
        });
        EXPECT_TRUE(done) << done.error();
    }

    // The stream is named after the matter, so both turns share one log and take versions 0 and 1.
    expect_log<c::ChatEvent>(db, c::chat_stream_id(matter), "chat", {turns[0], turns[1]});

    std::vector<repo::ChatMessage> expected;
    // Messages must come back in the order they were appended, so the expected list is built from
    // the turns in order.
    for (const auto& t : turns) {
        expected.push_back(
            {t.message_id, matter, t.role, t.content, t.status, t.provider, t.model, t.error, {}, t.created_at});
    }
    auto view = [&](sqldb::Pool& pool) { return got(repo::list_chat_messages(pool, matter)); };
    const auto live = view(*db.context.read_pool);
    EXPECT_EQ(live, expected);
    TempDatabases fresh;
    // Three events: the matter and the two turns.
    EXPECT_EQ(view(*rebuild_into(db, fresh, 3)), live);
    EXPECT_TRUE(spawned.lines().empty());
}

// Settings have no read model: the log and the settings actor are the whole record, and a
// rebuild must pass over the stream.
TEST(EndToEnd, SettingsChanges) {
    TempDatabases db;
    Spawned spawned(db);
    namespace s = domain::settings;
    // One actor is shared by the three commands, so each proposal meets the settings left by the
    // one before. The repeated mode can be recognised as no change only because of this.
    auto settings_actor = std::make_shared<s::SettingsActor>(s::DeploymentSettings{});
    const std::vector<s::SettingsEvent> proposed{
        s::CorpusModeChanged{domain::CorpusMode::BringYourOwn},
        s::CorpusModeChanged{domain::CorpusMode::BringYourOwn},  // changes nothing, so not appended
        s::ModelTierChanged{domain::ModelTier::ServerManagedSingle},
    };
    for (const auto& event : proposed) {
        auto done = spawned.ask<void>([&](Reply<void> r) -> CommandMessage {
            return message::ApplySettings{settings_actor, event, std::move(r)};
        });
        EXPECT_TRUE(done) << done.error();
    }

    // The skipped proposal leaves no gap in the versions: the mode change is 0 and the tier change
    // is 1.
    expect_log<s::SettingsEvent>(db, std::string(s::settings_stream_id), "settings", {proposed[0], proposed[2]});
    // Computes the settings from the log alone, without using the actor's state in memory.
    auto folded = zoret::sql::execute_aggregate<s::SettingsAggregate>(*db.context.store, s::settings_stream_id);
    ASSERT_TRUE(folded) << zoret::message(folded.error());
    s::DeploymentSettings expected;
    // Starts from default settings, as the actor did, and applies the two stored events in log
    // order. The old value is moved in and replaced by the result on each pass.
    for (const auto& e : {proposed[0], proposed[2]}) expected = s::apply_settings_event(std::move(expected), e);
    EXPECT_EQ(folded->state, expected);
    // The state held in memory must match the log, so a restart that folds the stream would give
    // the same settings.
    EXPECT_EQ(settings_actor->get(), expected);

    // The log holds two settings events, yet the expected count is 0, because a rebuild counts
    // only the events it applies.
    TempDatabases fresh;
    (void)rebuild_into(db, fresh, 0);
    EXPECT_TRUE(spawned.lines().empty());
}

}  // namespace
}  // namespace actors::command
