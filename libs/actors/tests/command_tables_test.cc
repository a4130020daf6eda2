/*
 * Runs the command handlers for tables, columns and cells against temporary databases and checks
 * three things after a call: the reply, the event stream and the read model. A change goes through
 * validation, then an append at the stream's next version, then a projection into the tabular
 * tables, and the tests pin what each stage does when it fails. A refusal leaves the event count
 * as it was, while a projection failure is only logged and the change still succeeds. Most tests
 * start from a shared fixture that has already put two events on the stream, so their own events
 * begin at version 2. Expected events are built as text and compared with the rows read back,
 * which ties version, order and payload together.
 */
#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "actors/command/tables.h"
#include "domain/common/records.h"
#include "domain/tabular/table.h"
#include "domain/tabular/table_events.h"
#include "infra/repository/tabular.h"
#include "jsonio/codec.h"
#include "support/databases.h"

namespace {

using actors::testing::default_now;
using actors::testing::TempDatabases;
using namespace actors::command;
namespace tabular = domain::tabular;

// Builds the text form in which db.events returns a row: version, the fixed word table and the
// event's JSON, joined by bars. Comparing whole strings means that a wrong version fails the test
// just as a wrong payload does.
std::string stored(std::uint32_t version, const tabular::TableEvent& event) {
    return fmt::format("{}|table|{}", version, jsonio::write_json(event));
}

// A table named "Leases" with one text column "Term", both created through the handlers.
struct Table {
    // The stream is named from this id through table_stream_id, and the handlers take it to find
    // the table.
    ids::Uuid id;
    ids::Uuid matter_id;
    // The column exactly as add_column returned it, with its generated id, so tests can compare it
    // with both the stored event and the projected row.
    domain::TabularColumn column;
};

// Leaves the stream with Created at version 0 and ColumnAdded at version 1, so the next append
// takes version 2. The checks are EXPECT because gtest's ASSERT macros return without a value and
// cannot be used in a function that returns one.
Table make_table(TempDatabases& db) {
    const ids::Uuid matter_id = ids::Uuid::new_v4();
    auto table = create_table(db.context, matter_id, "Leases", db.log);
    EXPECT_TRUE(table) << table.error();
    auto column =
        add_column(db.context, table->id, "Term", "How long does the lease run?", domain::ColumnFormat::Text, db.log);
    EXPECT_TRUE(column) << column.error();
    return Table{table->id, matter_id, *column};
}

TEST(CreateTable, RepliesWithTheStoredTableAndKeepsTheNameUntrimmed) {
    TempDatabases db;
    const ids::Uuid matter_id = ids::Uuid::new_v4();
    auto table = create_table(db.context, matter_id, "  Leases  ", db.log);
    ASSERT_TRUE(table) << table.error();

    EXPECT_EQ(table->matter_id, matter_id);
    EXPECT_EQ(table->name, "  Leases  ");
    EXPECT_TRUE(table->columns.empty());
    // Nothing has changed the table since its creation, so both times must be the same.
    EXPECT_EQ(table->created_at, table->updated_at);
    const std::string stream = tabular::table_stream_id(table->id);
    // Compares the whole stream, so a second event written by the creation would fail here as well
    // as a trimmed name.
    EXPECT_EQ(db.events(stream), std::vector{stored(0, tabular::Created{matter_id, "  Leases  "})});
    // The reply must carry the time stored with the event. A separate clock reading for the reply
    // could differ from what is kept on the stream.
    const auto appended_at =
        db.event_rows(fmt::format("SELECT created_utc FROM quillmere_events WHERE stream_id = '{}'", stream));
    ASSERT_EQ(appended_at.size(), 1U);
    EXPECT_EQ(datetime::parse_rfc3339(appended_at[0]).value(), table->created_at);

    // The read follows the call directly, so the projection must already be applied when
    // create_table returns. The result has two layers: the outer one says whether the query
    // worked, the inner one whether the table exists.
    auto row = infra::repository::load_table(*db.context.read_pool, table->id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(**row, *table);
    // A failed projection would add a line to db.logged, so an empty log shows that the read model
    // was updated without trouble.
    EXPECT_TRUE(db.logged.empty());
}

// Creation is not idempotent: the same matter and the same name twice give two tables with
// different ids, and both are listed for the matter.
TEST(CreateTable, EveryCallMakesANewTable) {
    TempDatabases db;
    const ids::Uuid matter_id = ids::Uuid::new_v4();
    auto first = create_table(db.context, matter_id, "Leases", db.log);
    auto second = create_table(db.context, matter_id, "Leases", db.log);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, second->id);
    auto ids = infra::repository::list_table_ids_for_matter(*db.context.read_pool, matter_id);
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->size(), 2U);
}

TEST(CreateTable, RefusesABadNameWithoutAppending) {
    struct Case {
        std::string name;
        std::string_view error;
    };
    // A name made only of whitespace counts as empty, although a name with other characters keeps
    // its surrounding spaces. The limit is 200, so 201 characters is the shortest name that is too
    // long.
    for (const auto& [name, error] : std::initializer_list<Case>{
             {"", "a table name must not be empty"},
             {" \t\n", "a table name must not be empty"},
             {std::string(201, 'x'), "a table name must be at most 200 characters"},
         }) {
        // A new database for each case lets the checks below expect zero events and no rows at
        // all, whatever the earlier cases did.
        TempDatabases db;
        auto table = create_table(db.context, ids::Uuid::new_v4(), name, db.log);
        ASSERT_FALSE(table) << name;
        EXPECT_EQ(table.error().message, error);
        EXPECT_EQ(db.event_count(), 0U);
        EXPECT_TRUE(db.rows("SELECT id FROM tabular_tables").empty());
    }
}

TEST(AddColumn, GivesEachColumnAFreshIdAndProjectsItInOrder) {
    TempDatabases db;
    const Table t = make_table(db);
    // Reuses the name "Term" on purpose. Column names need not be unique within a table; the id is
    // what tells columns apart.
    auto again = add_column(db.context, t.id, "Term", "Is there a break clause?", domain::ColumnFormat::YesNo, db.log);
    ASSERT_TRUE(again) << again.error();

    EXPECT_NE(again->id, t.column.id);
    EXPECT_EQ(again->name, "Term");
    EXPECT_EQ(again->prompt, "Is there a break clause?");
    EXPECT_EQ(again->format, domain::ColumnFormat::YesNo);
    // The extra parentheses around the vector are needed because the preprocessor does not treat
    // braces as grouping and would split the macro's arguments at the commas between the elements.
    EXPECT_EQ(db.events(tabular::table_stream_id(t.id)),
              (std::vector{stored(0, tabular::Created{t.matter_id, "Leases"}),
                           stored(1, tabular::ColumnAdded{t.column}), stored(2, tabular::ColumnAdded{*again})}));
    auto row = infra::repository::load_table(*db.context.read_pool, t.id);
    ASSERT_TRUE(row && *row);
    // Vector equality also checks the order, so columns must come back in the order they were
    // added.
    EXPECT_EQ((*row)->columns, (std::vector{t.column, *again}));
}

// Each case makes one change that must be refused, on a table that is live, deleted or has never
// existed, and expects the exact message and an unchanged event count.
TEST(TableChanges, RefusalsAppendNothing) {
    struct Case {
        std::string_view what;
        bool deleted;      // the table is deleted before the change
        bool other_table;  // the change names a table id without a stream
        // The id to act on is passed apart from the Table, so a case can aim at an unknown table
        // and still use the real column id from the fixture.
        std::function<std::expected<void, actors::CommandError>(TempDatabases&, const Table&, const ids::Uuid&)> change;
        std::string_view error;
    };
    // Returns a closure that copies name and prompt. Capturing by reference would leave it
    // pointing at parameters that are gone by the time the loop calls it.
    const auto add = [](std::string name, std::string prompt) {
        return [=](TempDatabases& db, const Table&, const ids::Uuid& id) -> std::expected<void, actors::CommandError> {
            auto c = add_column(db.context, id, name, prompt, domain::ColumnFormat::Date, db.log);
            // add_column returns a column on success, while the cases share a result type without
            // a value, so only the error is passed on.
            if (!c) return std::unexpected(c.error());
            return {};
        };
    };
    // With existing set to false, a new random id stands for a column the table never had.
    const auto remove = [](bool existing) {
        return [=](TempDatabases& db, const Table& t, const ids::Uuid& id) {
            return remove_column(db.context, id, existing ? t.column.id : ids::Uuid::new_v4(), db.log);
        };
    };
    // The lengths sit one above their limits: 201 against 200 for the name, 20001 against 20000
    // for the prompt. The two removals on a missing or deleted table use a real column id and must
    // still be refused for the table, not the column.
    const std::vector<Case> cases{
        {"add to a missing table", false, true, add("Rent", "What rent?"), "this table does not exist"},
        {"add to a deleted table", true, false, add("Rent", "What rent?"), "this table does not exist"},
        {"blank column name", false, false, add("  ", "What rent?"), "a column name must not be empty"},
        {"long column name", false, false, add(std::string(201, 'n'), "What rent?"),
         "a column name must be at most 200 characters"},
        {"blank prompt", false, false, add("Rent", "\n"), "a column prompt must not be empty"},
        {"long prompt", false, false, add("Rent", std::string(20001, 'p')),
         "a column prompt must be at most 20000 characters"},
        {"remove from a missing table", false, true, remove(true), "this table does not exist"},
        {"remove from a deleted table", true, false, remove(true), "this table does not exist"},
        {"remove an unknown column", false, false, remove(false), "this column does not exist on the table"},
    };
    for (const auto& c : cases) {
        TempDatabases db;
        const Table t = make_table(db);
        if (c.deleted) {
            ASSERT_TRUE(
                dispatch_table_command(db.context, t.id, tabular::table_command::Delete{default_now()}, db.log));
        }
        // Taken after the setup, so it is 2 for a live table and 3 when the deletion has been
        // appended. Only the refused change lies between this count and the next one.
        const std::size_t before = db.event_count();
        auto done = c.change(db, t, c.other_table ? ids::Uuid::new_v4() : t.id);
        ASSERT_FALSE(done) << c.what;
        EXPECT_EQ(done.error().message, c.error) << c.what;
        EXPECT_EQ(db.event_count(), before) << c.what;
    }
}

TEST(RemoveColumn, AppendsTheRemovalAndDropsTheColumnAndItsCells) {
    TempDatabases db;
    const Table t = make_table(db);
    const ids::Uuid document = ids::Uuid::new_v4();
    // Starts a cell in the column so that the removal has something to drop; without it the check
    // for empty cells would pass trivially.
    ASSERT_TRUE(record_cell_progress(db.context, t.id, tabular::CellStarted{document, t.column.id}, db.log));

    ASSERT_TRUE(remove_column(db.context, t.id, t.column.id, db.log));
    // Versions 0 and 1 come from make_table and 2 from the started cell, so the removal is at
    // version 3.
    EXPECT_EQ(db.events(tabular::table_stream_id(t.id)).back(), stored(3, tabular::ColumnRemoved{t.column.id}));
    auto grid = infra::repository::load_grid(*db.context.read_pool, t.id);
    ASSERT_TRUE(grid && *grid);
    EXPECT_TRUE((*grid)->table.columns.empty());
    EXPECT_TRUE((*grid)->cells.empty());
}

TEST(RecordCellProgress, AppendsEachStepAtTheNextVersionAndProjectsTheCell) {
    TempDatabases db;
    const Table t = make_table(db);
    const ids::Uuid first = ids::Uuid::new_v4();
    const ids::Uuid second = ids::Uuid::new_v4();
    const domain::CitationRef citation{1, "Lease", first, std::string("five years")};
    // The steps of two documents are interleaved, so each result must be matched to its cell by
    // document id and not by being the latest one started.
    const std::vector<tabular::TableEvent> steps{
        tabular::CellStarted{first, t.column.id},
        tabular::CellStarted{second, t.column.id},
        tabular::CellExtracted{first, t.column.id, "Five years", citation},
        tabular::CellFailed{second, t.column.id, "the model did not answer"},
    };
    for (const auto& step : steps) {
        auto done = record_cell_progress(db.context, t.id, step, db.log);
        ASSERT_TRUE(done) << done.error();
    }

    const auto events = db.events(tabular::table_stream_id(t.id));
    ASSERT_EQ(events.size(), 6U);
    // The fixture's two events come first, so steps[0] is at index 2 with version 2 and steps[3]
    // at index 5 with version 5.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(events[i + 2], stored(static_cast<std::uint32_t>(i + 2), steps[i]));
    }
    auto grid = infra::repository::load_grid(*db.context.read_pool, t.id);
    ASSERT_TRUE(grid && *grid);
    // Four steps touch two documents in one column. A later step updates the existing row and
    // cell, which leaves two of each.
    EXPECT_EQ((*grid)->row_document_ids.size(), 2U);
    ASSERT_EQ((*grid)->cells.size(), 2U);
    // Picks the expected value by document id, so the test does not depend on the order in which
    // the grid returns its cells. The finished cell has a value and a citation but no error; the
    // failed one has only the error.
    for (const auto& cell : (*grid)->cells) {
        if (cell.row_document_id == first) {
            EXPECT_EQ(cell, (tabular::TabularCell{first, t.column.id, domain::RunState::Done, "Five years", citation,
                                                  std::nullopt}));
        } else {
            EXPECT_EQ(cell, (tabular::TabularCell{second, t.column.id, domain::RunState::Error, std::nullopt,
                                                  std::nullopt, "the model did not answer"}));
        }
    }
    EXPECT_TRUE(db.logged.empty());
}

// A run marks all its cells in one append: the same events and cells as one step at a time, and
// one refused step (here a column removed meanwhile) writes none of them.
TEST(RecordCellProgress, ABatchIsOneAppendOrNothing) {
    TempDatabases db;
    const Table t = make_table(db);
    std::vector<tabular::TableEvent> marks;
    // Gives each mark its own document in the one column, so 40 marks must become 40 rows and 40
    // cells.
    for (int i = 0; i < 40; ++i) marks.emplace_back(tabular::CellStarted{ids::Uuid::new_v4(), t.column.id});
    // The span hands over all the marks in one call, unlike the calls elsewhere that pass a single
    // event.
    auto done = record_cell_progress(db.context, t.id, std::span<const tabular::TableEvent>(marks), db.log);
    ASSERT_TRUE(done) << done.error();
    const auto events = db.events(tabular::table_stream_id(t.id));
    ASSERT_EQ(events.size(), 2U + marks.size());
    for (std::size_t i = 0; i < marks.size(); ++i) {
        EXPECT_EQ(events[i + 2], stored(static_cast<std::uint32_t>(i + 2), marks[i]));
    }
    // The state column holds JSON text, so the double quotes are part of the stored value and must
    // appear inside the SQL string.
    EXPECT_EQ(db.rows("SELECT COUNT(*) FROM tabular_cells WHERE state = '\"generating\"'"),
              std::vector<std::string>{"40"});
    EXPECT_EQ(db.rows("SELECT COUNT(*) FROM tabular_rows"), std::vector<std::string>{"40"});

    // The first step is valid on its own; the second names a column the table does not have. If
    // steps were written as they were checked, the first would leave one more event and a 41st
    // cell.
    const ids::Uuid row = ids::Uuid::new_v4();
    const std::vector<tabular::TableEvent> refused{tabular::CellStarted{row, t.column.id},
                                                   tabular::CellStarted{row, ids::Uuid::new_v4()}};
    const std::size_t before = db.event_count();
    auto partly = record_cell_progress(db.context, t.id, std::span<const tabular::TableEvent>(refused), db.log);
    ASSERT_FALSE(partly);
    EXPECT_EQ(partly.error().message, "this column does not exist on the table");
    EXPECT_EQ(db.event_count(), before);
    EXPECT_EQ(db.rows("SELECT COUNT(*) FROM tabular_cells"), std::vector<std::string>{"40"});
    EXPECT_TRUE(db.logged.empty());
}

// A run's model reply may arrive after its table, or the whole matter, was deleted; it must not
// put events on the dead stream. Nor may a run record anything but a cell step.
TEST(RecordCellProgress, RefusesAnythingButAStepOfALiveCell) {
    struct Case {
        std::string_view what;
        bool deleted;
        bool other_table;
        bool unknown_column;
        bool step;  // a cell step rather than another table event
        std::string_view error;
    };
    // The last case combines both reasons for refusal and expects the message about the event,
    // which fixes the order of the checks: the kind of event is judged before the table is looked
    // up.
    for (const auto& c : std::initializer_list<Case>{
             {"table without a stream", false, true, false, true, "this table does not exist"},
             {"late reply after the deletion", true, false, false, true, "this table does not exist"},
             {"column not on the table", false, false, true, true, "this column does not exist on the table"},
             {"not a cell step", false, false, false, false, not_cell_progress_message},
             {"not a cell step on a missing table", false, true, false, false, not_cell_progress_message},
         }) {
        TempDatabases db;
        const Table t = make_table(db);
        if (c.deleted) {
            ASSERT_TRUE(
                dispatch_table_command(db.context, t.id, tabular::table_command::Delete{default_now()}, db.log));
        }
        const ids::Uuid table_id = c.other_table ? ids::Uuid::new_v4() : t.id;
        const ids::Uuid column_id = c.unknown_column ? ids::Uuid::new_v4() : t.column.id;
        const ids::Uuid document = ids::Uuid::new_v4();
        // Either the three kinds of cell step or four other table events. On the live table the
        // removal names a real column, so its kind is the only ground for refusing it.
        const std::vector<tabular::TableEvent> events =
            c.step ? std::vector<tabular::TableEvent>{tabular::CellStarted{document, column_id},
                                                      tabular::CellExtracted{document, column_id, "Five years", {}},
                                                      tabular::CellFailed{document, column_id, "timed out"}}
                   : std::vector<tabular::TableEvent>{
                         tabular::Created{t.matter_id, "Renamed"},
                         tabular::ColumnAdded{domain::TabularColumn{ids::Uuid::new_v4(), "Rent", "What rent?", {}}},
                         tabular::ColumnRemoved{t.column.id}, tabular::Deleted{default_now()}};
        const std::size_t before = db.event_count();
        // Sends the events one by one, because in a single batch the first refusal would hide how
        // the others are treated.
        for (const auto& event : events) {
            auto done = record_cell_progress(db.context, table_id, event, db.log);
            ASSERT_FALSE(done) << c.what << ": " << event.tag();
            EXPECT_EQ(done.error().message, c.error) << c.what << ": " << event.tag();
        }
        EXPECT_EQ(db.event_count(), before) << c.what;
        // make_table starts no cell, so both tables are empty beforehand and any row found here
        // would come from a refused event.
        EXPECT_TRUE(db.rows("SELECT table_id FROM tabular_cells").empty()) << c.what;
        EXPECT_TRUE(db.rows("SELECT table_id FROM tabular_rows").empty()) << c.what;
    }
}

TEST(TableChanges, AStreamWithoutANextVersionTakesNoMoreEvents) {
    TempDatabases db;
    auto table = create_table(db.context, ids::Uuid::new_v4(), "Leases", db.log);
    ASSERT_TRUE(table);
    const std::string stream = tabular::table_stream_id(table->id);
    // From here on the stream has no next version to give, though it still holds just the creation
    // event.
    db.exhaust_versions(stream);

    // The column id is random and unknown to the table, yet the expected error is about the
    // version, so the overflow is reported before the column is checked.
    auto progress = record_cell_progress(db.context, table->id,
                                         tabular::CellStarted{ids::Uuid::new_v4(), ids::Uuid::new_v4()}, db.log);
    ASSERT_FALSE(progress);
    EXPECT_EQ(progress.error().message, fmt::format("table stream {} has overflowed u32::MAX", stream));
    auto column = add_column(db.context, table->id, "Term", "How long?", domain::ColumnFormat::Text, db.log);
    ASSERT_FALSE(column);
    // add_column reports the same condition in other words than record_cell_progress, and both
    // texts are pinned exactly.
    EXPECT_EQ(column.error().message, "Stream version overflow for stream " + stream);
    EXPECT_EQ(db.event_count(), 1U);
}

// Deleting is idempotent: a repeat or an unknown id succeeds and appends nothing. Other commands
// on a missing table are refused, as the column removal at the end shows.
TEST(DispatchTableCommand, DeletesALiveTableOnceAndLeavesAMissingOneAlone) {
    TempDatabases db;
    const Table t = make_table(db);
    ASSERT_TRUE(record_cell_progress(db.context, t.id, tabular::CellStarted{ids::Uuid::new_v4(), t.column.id}, db.log));
    const tabular::TableCommand del = tabular::table_command::Delete{default_now()};

    ASSERT_TRUE(dispatch_table_command(db.context, t.id, del, db.log));
    // The event is at version 3, after creation, column and started cell, and carries the time
    // given in the command.
    EXPECT_EQ(db.events(tabular::table_stream_id(t.id)).back(), stored(3, tabular::Deleted{default_now()}));
    auto row = infra::repository::load_table(*db.context.read_pool, t.id);
    // A deleted table is not a query error: the outer result holds, while the inner one is empty.
    ASSERT_TRUE(row);
    EXPECT_FALSE(*row);
    // The started cell gave each of these tables a row to lose. No other table exists in this
    // database, so they must be completely empty.
    for (const char* table : {"tabular_columns", "tabular_cells", "tabular_rows"}) {
        EXPECT_TRUE(db.rows(fmt::format("SELECT table_id FROM {}", table)).empty()) << table;
    }

    const std::size_t before = db.event_count();
    EXPECT_TRUE(dispatch_table_command(db.context, t.id, del, db.log));
    EXPECT_TRUE(dispatch_table_command(db.context, ids::Uuid::new_v4(), del, db.log));
    EXPECT_EQ(db.event_count(), before);

    auto refused = dispatch_table_command(db.context, ids::Uuid::new_v4(),
                                          tabular::table_command::RemoveColumn{t.column.id}, db.log);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "this table does not exist");
}

TEST(TableChanges, AReadModelFailureIsLoggedOncePerEventAndTheChangeSucceeds) {
    TempDatabases db;
    const Table t = make_table(db);
    // With these two tables gone, the three changes below can still be appended, but projecting
    // them must fail. This separates the durable event from the read model that follows it.
    db.exec("DROP TABLE tabular_cells");
    db.exec("DROP TABLE tabular_columns");

    ASSERT_TRUE(record_cell_progress(db.context, t.id, tabular::CellStarted{ids::Uuid::new_v4(), t.column.id}, db.log));
    auto column = add_column(db.context, t.id, "Rent", "What rent?", domain::ColumnFormat::Currency, db.log);
    ASSERT_TRUE(column) << column.error();
    // This column never reached the read model, since its table was dropped before the column was
    // added. The removal still finds it, so the check for its existence cannot depend on that
    // table.
    ASSERT_TRUE(remove_column(db.context, t.id, column->id, db.log));

    // Two events from the fixture and one for each of the three changes; no failed projection took
    // its event back.
    EXPECT_EQ(db.events(tabular::table_stream_id(t.id)).size(), 5U);
    ASSERT_EQ(db.logged.size(), 3U);
    // Compares only up to the opening quote of the error text, because the rest is the failure's
    // own wording and differs between the changes.
    for (const auto& line : db.logged) {
        EXPECT_TRUE(
            line.starts_with("ERROR actors::command message=\"post-append projection apply failed; event is "
                             "durable, read model will recover on next rebuild\" table_id=" +
                             t.id.to_string() + " error=\""))
            << line;
    }
}

// The actor may call without a log of its own; the failure must still be written somewhere.
TEST(TableChanges, AReadModelFailureWithoutALogGoesToStandardError) {
    TempDatabases db;
    db.exec("DROP TABLE tabular_tables");
    ::testing::internal::CaptureStderr();
    auto table = create_table(db.context, ids::Uuid::new_v4(), "Leases");
    // Ends the capture before the first assertion, so that an early return from the test cannot
    // leave standard error redirected.
    const std::string written = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(table) << table.error();
    // Searches for the message instead of comparing the whole output, which may hold other text
    // around it.
    EXPECT_NE(written.find("ERROR actors::command message=\"post-append projection apply failed; event is durable, "
                           "read model will recover on next rebuild\" table_id=" +
                           table->id.to_string()),
              std::string::npos)
        << written;
    EXPECT_EQ(db.event_count(), 1U);
}

// Changes the table between cell steps by adding a column, removing one and deleting the table,
// and expects each following step to be judged against the new state. Columns remembered from an
// earlier step would accept or refuse the wrong ones.
TEST(RecordCellProgress, AStepWeighsEveryChangeMadeToTheTableSinceTheLastStep) {
    TempDatabases db;
    const Table t = make_table(db);
    const ids::Uuid document = ids::Uuid::new_v4();
    ASSERT_TRUE(record_cell_progress(db.context, t.id, tabular::CellStarted{document, t.column.id}, db.log));

    auto added = add_column(db.context, t.id, "Rent", "What is the rent?", domain::ColumnFormat::Currency, db.log);
    ASSERT_TRUE(added) << added.error();
    // This column did not exist at the previous step, so accepting it shows that the addition was
    // noticed.
    EXPECT_TRUE(record_cell_progress(db.context, t.id, tabular::CellStarted{document, added->id}, db.log));
    ASSERT_TRUE(remove_column(db.context, t.id, t.column.id, db.log));
    // The cell was started while its column was still there. The result arrives after the removal
    // and is refused as PartNotFound: the table exists, but the part of it named here does not.
    const auto removed =
        record_cell_progress(db.context, t.id, tabular::CellExtracted{document, t.column.id, "Five years", {}}, db.log);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, "this column does not exist on the table");
    EXPECT_EQ(removed.error().kind, actors::CommandErrorKind::PartNotFound);
    // The refusal concerns only the removed column; the remaining one still takes results.
    EXPECT_TRUE(record_cell_progress(db.context, t.id, tabular::CellExtracted{document, added->id, "10", {}}, db.log));
    ASSERT_TRUE(dispatch_table_command(db.context, t.id, tabular::table_command::Delete{default_now()}, db.log));
    // After the deletion the same call fails with NotFound, so a caller can tell a lost table from
    // a lost column by kind without reading the message.
    const auto gone = record_cell_progress(db.context, t.id, tabular::CellFailed{document, added->id, "late"}, db.log);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "this table does not exist");
    EXPECT_EQ(gone.error().kind, actors::CommandErrorKind::NotFound);

    // Every step took the next version after whatever came before it.
    const auto events = db.events(tabular::table_stream_id(t.id));
    // Eight events at versions 0 to 7. The two refused steps are absent and leave no gap:
    // cellExtracted at version 6 directly follows columnRemoved at 5, although a step was refused
    // between them.
    const std::vector<std::string_view> names = {"created",     "columnAdded",   "cellStarted",   "columnAdded",
                                                 "cellStarted", "columnRemoved", "cellExtracted", "deleted"};
    ASSERT_EQ(events.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The doubled brace is how fmt writes a literal one, so index 0 gives
        // 0|table|{"type":"created". The closing quote after the name makes the match cover the
        // whole type and not just its beginning.
        EXPECT_TRUE(events[i].starts_with(fmt::format(R"({}|table|{{"type":"{}")", i, names[i]))) << events[i];
    }
}

}  // namespace
