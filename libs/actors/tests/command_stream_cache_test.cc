/*
 * Checks that changes decided through the per-stream caches in the command context give the same
 * result as reading the whole stream each time. A change loads its stream from the cache, which
 * reads only the events after the version it holds, decides, and appends at the next version. The
 * tests disturb this by appending directly to the store, refusing inserts, corrupting stored
 * events and overfilling the cache. They then compare the cached fold with a full load, and the
 * stored events with an expected list.
 */
#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "actors/command/aggregates.h"
#include "actors/command/drafts.h"
#include "actors/command/stream_cache.h"
#include "actors/command/tables.h"
#include "domain/drafting/draft.h"
#include "domain/drafting/draft_events.h"
#include "domain/tabular/table.h"
#include "domain/tabular/table_events.h"
#include "jsonio/codec.h"
#include "support/databases.h"
#include "support/spawned_actor.h"

namespace {

using actors::testing::default_now;
using actors::testing::Spawned;
using actors::testing::TempDatabases;
using namespace actors::command;
namespace tabular = domain::tabular;
namespace drafting = domain::drafting;
using Outcome = std::expected<void, actors::CommandError>;

// Builds a line in the form db.events returns, "version|name|json". The expected JSON comes from
// the same writer as the stored text, so these tests check which events are stored and at what
// version, not how they are spelled.
std::string stored(std::uint32_t version, const tabular::TableEvent& event) {
    return fmt::format("{}|table|{}", version, jsonio::write_json(event));
}
std::string stored(std::uint32_t version, const drafting::DraftEvent& event) {
    return fmt::format("{}|draft|{}", version, jsonio::write_json(event));
}

// What the next change would be decided on must be what a read of the whole stream gives.
// Looks through a copy, so the next change still reads its own tail.
template <class Cache, class FullLoad>
void expect_fold_of_whole_stream(TempDatabases& db, const Cache& cache, const std::string& stream, FullLoad full_load,
                                 std::string_view what) {
    Cache copy = cache;
    auto cached = copy.load(*db.store(), stream);
    // Folds the stream from its first event without any cache, so both loads must be able to read
    // it. This check cannot be used while an event is corrupted.
    auto full = full_load(*db.store(), stream);
    ASSERT_TRUE(cached && full) << what;
    EXPECT_EQ(cached->get().state, full->state) << what;
    // The version matters as much as the state: next() is where the following change will append,
    // so it must match what the full read expects.
    EXPECT_EQ(cached->get().next(), full->expected) << what;
}

// Makes the database abort every insert into the event table, with the text "refused" for a test
// to look for. It stays in force until accept_appends drops the trigger, so the two must be called
// in pairs.
void refuse_appends(const TempDatabases& db) {
    db.exec_events(
        "CREATE TRIGGER refuse_append BEFORE INSERT ON quillmere_events BEGIN SELECT RAISE(ABORT, "
        "'refused'); END");
}
void accept_appends(const TempDatabases& db) { db.exec_events("DROP TRIGGER refuse_append"); }

struct Table {
    ids::Uuid id;
    ids::Uuid matter_id;
    std::string stream;
    domain::TabularColumn column;
};

// Goes through the commands, so afterwards the stream holds Created at version 0 and ColumnAdded
// at version 1, and a test's own events start at 2. It uses EXPECT because ASSERT cannot be used
// in a function that returns a value.
Table make_table(TempDatabases& db) {
    const ids::Uuid matter_id = ids::Uuid::new_v4();
    auto table = create_table(db.context, matter_id, "Leases", db.log);
    EXPECT_TRUE(table) << table.error();
    auto column =
        add_column(db.context, table->id, "Term", "How long does the lease run?", domain::ColumnFormat::Text, db.log);
    EXPECT_TRUE(column) << column.error();
    return Table{table->id, matter_id, tabular::table_stream_id(table->id), *column};
}

TEST(TableStreamCache, EveryChangeIsDecidedOnTheWholeStreamAndStoredAtItsNextVersion) {
    TempDatabases db;
    const Table t = make_table(db);
    const ids::Uuid doc = ids::Uuid::new_v4();
    const domain::TabularColumn other{ids::Uuid::new_v4(), "Rent", "What rent?", domain::ColumnFormat::Currency};
    // The returned function keeps its own copy of the event, since it runs later in the loop, when
    // the temporary passed here is gone.
    const auto cell = [&](tabular::TableEvent event) {
        return [&db, &t, event] { return record_cell_progress(db.context, t.id, event, db.log); };
    };
    struct Step {
        std::string_view what;
        std::function<Outcome()> change;
        std::string_view error;  // empty: the change succeeds
    };
    // The steps share one stream and run in order, each building on the one before. The six that
    // succeed take versions 2 to 7, and the four that fail take none.
    const std::vector<Step> steps{
        {"started", cell(tabular::CellStarted{doc, t.column.id}), ""},
        {"unknown column", cell(tabular::CellStarted{doc, ids::Uuid::new_v4()}),
         "this column does not exist on the table"},
        {"append refused by the store",
         [&] {
             // The trigger is in place for this one change only. The refusal comes after the
             // change was decided, so it shows that an event which was never stored does not stay
             // in the cached fold.
             refuse_appends(db);
             auto done = record_cell_progress(db.context, t.id, tabular::CellFailed{doc, t.column.id, "x"}, db.log);
             accept_appends(db);
             return done;
         },
         "refused"},
        {"extracted", cell(tabular::CellExtracted{doc, t.column.id, "Five years", {}}), ""},
        // Nothing but the actor writes the log, yet a stream that grew elsewhere is read from its tail.
        {"column added behind the cache's back",
         [&] {
             // Goes to the store without passing the cache and lands at version 4. The next step
             // succeeds only if it reads that event first, and is then stored at 5.
             db.append<tabular::TableEvent>(t.stream, "table", {tabular::ColumnAdded{other}});
             return Outcome{};
         },
         ""},
        {"started on that column", cell(tabular::CellStarted{doc, other.id}), ""},
        {"column removed", [&] { return remove_column(db.context, t.id, other.id, db.log); }, ""},
        {"failed on the removed column", cell(tabular::CellFailed{doc, other.id, "timed out"}),
         "this column does not exist on the table"},
        {"deleted",
         [&] {
             return dispatch_table_command(db.context, t.id, tabular::table_command::Delete{default_now()}, db.log);
         },
         ""},
        {"late step after the deletion", cell(tabular::CellFailed{doc, t.column.id, "timed out"}),
         "this table does not exist"},
    };
    for (const auto& step : steps) {
        auto done = step.change();
        if (step.error.empty()) {
            EXPECT_TRUE(done) << step.what << ": " << done.error();
        } else {
            ASSERT_FALSE(done) << step.what;
            // Looks for the text inside the message, so an error that wraps the store's own words
            // still matches.
            EXPECT_NE(done.error().message.find(step.error), std::string::npos) << step.what << ": " << done.error();
        }
        // Runs after failed steps too, so a refused change cannot leave the cache ahead of the log
        // unnoticed.
        expect_fold_of_whole_stream(db, db.context.tables, t.stream, execute_table_aggregate, step.what);
    }

    EXPECT_EQ(db.events(t.stream),
              (std::vector{stored(0, tabular::Created{t.matter_id, "Leases"}),
                           stored(1, tabular::ColumnAdded{t.column}), stored(2, tabular::CellStarted{doc, t.column.id}),
                           stored(3, tabular::CellExtracted{doc, t.column.id, "Five years", {}}),
                           stored(4, tabular::ColumnAdded{other}), stored(5, tabular::CellStarted{doc, other.id}),
                           stored(6, tabular::ColumnRemoved{other.id}), stored(7, tabular::Deleted{default_now()})}));
    EXPECT_TRUE(db.logged.empty());
}

// Only the events after the cached version are read; one that cannot be read fails the change
// and is read again, with everything before it, once it can be.
TEST(TableStreamCache, AnUnreadableEventFailsTheChangeAndForgetsTheStream) {
    TempDatabases db;
    const Table t = make_table(db);
    // Uses a new document for each call, so every successful call appends exactly one CellStarted
    // event.
    const auto step = [&](const ids::Uuid& doc) {
        return record_cell_progress(db.context, t.id, tabular::CellStarted{doc, t.column.id}, db.log);
    };
    const auto data_of = [&](int version) {
        return db.event_rows(fmt::format("SELECT data FROM quillmere_events WHERE stream_id = '{}' AND version = {}",
                                         t.stream, version));
    };
    const auto set_data = [&](int version, const std::string& data) {
        db.exec_events(fmt::format("UPDATE quillmere_events SET data = '{}' WHERE stream_id = '{}' AND version = {}",
                                   data, t.stream, version));
    };
    ASSERT_TRUE(step(ids::Uuid::new_v4()));
    ASSERT_TRUE(db.context.tables.holds(t.stream));

    // The creation lies before the cached version: it is not read again.
    const std::string created = data_of(0).at(0);
    set_data(0, "{");
    // Succeeds because the cached fold already includes version 0. This step is stored at version
    // 3.
    ASSERT_TRUE(step(ids::Uuid::new_v4()));

    // The last step is after it: the change fails as a read of the whole stream would.
    const std::string last = data_of(3).at(0);
    // A change's own event is not in the cached fold yet; the next change reads it as part of the
    // tail. That is why corrupting version 3 makes the next step fail.
    set_data(3, "{");
    const std::size_t before = db.event_count();
    auto failed = step(ids::Uuid::new_v4());
    ASSERT_FALSE(failed);
    EXPECT_FALSE(execute_table_aggregate(*db.store(), t.stream));
    // The cached fold is dropped and not kept at its old version, so the next load has to start
    // from the first event.
    EXPECT_FALSE(db.context.tables.holds(t.stream));
    EXPECT_EQ(db.event_count(), before);

    // Forgotten, the stream is read whole: the creation must be readable again too.
    set_data(3, last);
    // Version 3 is readable again but version 0 is not. Before the stream was forgotten, this same
    // state of the log did not stop a step.
    EXPECT_FALSE(step(ids::Uuid::new_v4()));
    set_data(0, created);
    ASSERT_TRUE(step(ids::Uuid::new_v4()));
    expect_fold_of_whole_stream(db, db.context.tables, t.stream, execute_table_aggregate, "repaired");
    // Two events from make_table and three successful steps; the two failed ones stored nothing.
    EXPECT_EQ(db.events(t.stream).size(), 5U);
}

TEST(TableStreamCache, KeepsTheMostRecentlyChangedStreams) {
    TempDatabases db;
    std::vector<std::string> streams;
    // The bound is inclusive, so this creates one table more than the cache holds and pushes out
    // exactly the first.
    for (std::size_t i = 0; i <= stream_cache_capacity; ++i) {
        auto table = create_table(db.context, ids::Uuid::new_v4(), "Leases", db.log);
        ASSERT_TRUE(table) << table.error();
        streams.push_back(tabular::table_stream_id(table->id));
    }
    EXPECT_EQ(db.context.tables.size(), stream_cache_capacity);
    EXPECT_FALSE(db.context.tables.holds(streams.front()));
    EXPECT_TRUE(db.context.tables.holds(streams[1]));
    EXPECT_TRUE(db.context.tables.holds(streams.back()));

    // A capacity of two makes the order visible. After loading 0, 1 and 0 again, stream 1 is the
    // oldest, so loading 2 drops 1 and keeps 0. Loading alone refreshes a stream; no change is
    // needed.
    StreamCache<tabular::TableAggregate> cache(2);
    const auto keep = [&](const std::string& stream) { ASSERT_TRUE(cache.load(*db.store(), stream)); };
    keep(streams[0]);
    keep(streams[1]);
    keep(streams[0]);  // loaded again: now the most recent
    keep(streams[2]);
    EXPECT_TRUE(cache.holds(streams[0]));
    EXPECT_FALSE(cache.holds(streams[1]));
    EXPECT_TRUE(cache.holds(streams[2]));
}

TEST(DraftStreamCache, SectionStepsAreDecidedOnTheWholeStream) {
    TempDatabases db;
    auto draft = create_draft(db.context, ids::Uuid::new_v4(), "Lease", db.log);
    ASSERT_TRUE(draft) << draft.error();
    auto section = add_section(db.context, draft->id, "Term", "State the term", db.log);
    ASSERT_TRUE(section) << section.error();
    const std::string stream = drafting::draft_stream_id(draft->id);
    const drafting::DraftSection other{ids::Uuid::new_v4(), "Rent", "State the rent"};
    const auto progress = [&](drafting::DraftEvent event) {
        return record_section_progress(db.context, draft->id, event, db.log);
    };

    ASSERT_TRUE(progress(drafting::SectionStarted{section->id}));
    // The same SectionDrafted event is refused here and accepted further down, where it is stored
    // at version 5. The refused attempt must leave no trace in the fold or in the versions.
    refuse_appends(db);
    EXPECT_FALSE(progress(drafting::SectionDrafted{section->id, "Five years."}));
    accept_appends(db);
    EXPECT_FALSE(progress(drafting::SectionStarted{other.id}));  // not on the draft yet
    db.append<drafting::DraftEvent>(stream, "draft", {drafting::SectionAdded{other}});
    ASSERT_TRUE(progress(drafting::SectionStarted{other.id}));
    ASSERT_TRUE(progress(drafting::SectionDrafted{section->id, "Five years."}));
    expect_fold_of_whole_stream(db, db.context.drafts, stream, execute_draft_aggregate, "draft");

    const auto events = db.events(stream);
    ASSERT_EQ(events.size(), 6U);
    // Skips the first two events, which come from creating the draft and adding its section, and
    // compares what the steps stored from version 2 on.
    EXPECT_EQ(std::vector(events.begin() + 2, events.end()),
              (std::vector{stored(2, drafting::SectionStarted{section->id}), stored(3, drafting::SectionAdded{other}),
                           stored(4, drafting::SectionStarted{other.id}),
                           stored(5, drafting::SectionDrafted{section->id, "Five years."})}));
}

// Through the running actor: the cache lives between its messages.
TEST(TableStreamCache, TheActorSeesAStreamThatGrewBehindItsBack) {
    TempDatabases db;
    Spawned spawned(db);
    auto table = spawned.ask<tabular::TabularTable>([&](Reply<tabular::TabularTable> r) -> CommandMessage {
        return message::CreateTable{ids::Uuid::new_v4(), "Leases", std::move(r)};
    });
    ASSERT_TRUE(table) << table.error();
    const std::string stream = tabular::table_stream_id(table->id);
    // Each call sends a message to the running actor and waits for its reply, so the steps reach
    // it one after another.
    const auto step = [&](const ids::Uuid& column) {
        return spawned.ask<void>([&](Reply<void> r) -> CommandMessage {
            return message::RecordCellProgress{table->id, tabular::CellStarted{ids::Uuid::new_v4(), column},
                                               std::move(r)};
        });
    };
    const domain::TabularColumn first{ids::Uuid::new_v4(), "Term", "How long?", domain::ColumnFormat::Text};
    const domain::TabularColumn second{ids::Uuid::new_v4(), "Rent", "What rent?", domain::ColumnFormat::Text};

    db.append<tabular::TableEvent>(stream, "table", {tabular::ColumnAdded{first}});
    ASSERT_TRUE(step(first.id));
    // The second column is not in the log yet, so the refusal is right at this point. The same
    // request succeeds once the column is appended, which shows the actor reads the new tail
    // before deciding.
    auto refused = step(second.id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "this column does not exist on the table");
    db.append<tabular::TableEvent>(stream, "table", {tabular::ColumnAdded{second}});
    auto done = step(second.id);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(db.events(stream).size(), 5U);
    // The refusal travels back in the reply and is not logged as well.
    EXPECT_TRUE(spawned.lines().empty());
}

// Many steps on a long table stream, the first read whole and the rest from the cache, leave
// the fold a read of the whole stream gives (how much faster the cached steps are is measured
// by bench/stream_cache_bench.cc).
TEST(TableStreamCache, CellStepsOnALongStream) {
    constexpr std::size_t stream_events = 20'000;
    TempDatabases db;
    const Table t = make_table(db);
    std::vector<tabular::TableEvent> history;
    // Starts at 2 because make_table already stored versions 0 and 1, which brings the stream to
    // exactly 20,000 events.
    for (std::size_t i = 2; i < stream_events; ++i) {
        history.emplace_back(tabular::CellExtracted{ids::Uuid::new_v4(), t.column.id, "Five years", {}});
    }
    db.append(t.stream, "table", std::move(history));

    // Replaces the cache that make_table filled with an empty one, so the first step has to read
    // the long stream whole.
    db.context.tables = StreamCache<tabular::TableAggregate>();
    for (std::size_t i = 0; i < 200; ++i) {
        auto done =
            record_cell_progress(db.context, t.id, tabular::CellStarted{ids::Uuid::new_v4(), t.column.id}, db.log);
        ASSERT_TRUE(done) << done.error();
    }
    EXPECT_EQ(db.events(t.stream).size(), stream_events + 200);
    expect_fold_of_whole_stream(db, db.context.tables, t.stream, execute_table_aggregate, "after the run");
}

}  // namespace
