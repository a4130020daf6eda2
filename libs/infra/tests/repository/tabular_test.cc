/*
 * Seeds tabular tables, columns, cells and rows through raw SQL and checks what the read queries
 * rebuild from them. The fixture's insert helpers write column formats and cell states as
 * undecoded text, so a test can store a malformed value and watch it surface as a load error.
 * load_table and load_grid return two layers: the outer one tells success from failure, the inner
 * one tells whether the table exists. The list queries have just the outer layer. Seeding must
 * come before the query under test, since the expectations describe the stored state at that
 * moment.
 */
#include "infra/repository/tabular.h"

#include <gtest/gtest.h>

#include "../support/read_model.h"

namespace infra::repository {
namespace {

constexpr std::string_view matter = "10000000-0000-4000-8000-000000000001";
constexpr std::string_view table = "7a000000-0000-4000-8000-000000000001";
constexpr std::string_view newer_table = "7a000000-0000-4000-8000-000000000002";
constexpr std::string_view c1 = "c0100000-0000-4000-8000-000000000000";
constexpr std::string_view c2 = "c0200000-0000-4000-8000-000000000000";
constexpr std::string_view c3 = "c0300000-0000-4000-8000-000000000000";
// The document ids sort d1, d2, d3, which the tie-break and the cell sort in the grid test depend
// on.
constexpr std::string_view d1 = "d1000000-0000-4000-8000-000000000000";
constexpr std::string_view d2 = "d2000000-0000-4000-8000-000000000000";
constexpr std::string_view d3 = "d3000000-0000-4000-8000-000000000000";

// Dereferences the parse result unchecked, so pass well-formed ids here; malformed ones go to the
// insert helpers as plain text.
ids::Uuid uuid(std::string_view text) { return *ids::Uuid::parse(text); }

using domain::RunState;
using domain::tabular::TabularCell;

class TableQueries : public testing::ReadModelTest {
protected:
    // created_at is fixed while updated_at varies, so a list order seen in a test can't come from
    // the creation time.
    void insert_table(std::string_view id, std::string_view updated_at, std::string_view matter_id = matter) {
        exec("INSERT INTO tabular_tables (id, matter_id, name, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
             {id, matter_id, "Leases", "2025-03-01T10:00:00+00:00", updated_at});
    }
    // The format is stored as JSON text, inner quotes included: R"("text")" puts "text" with its
    // quotes in the column. Name and prompt are constant, so columns differ by id, position and
    // format.
    void insert_column(std::string_view id, std::int64_t position, std::string_view format = R"("text")",
                       std::string_view table_id = table) {
        exec(
            "INSERT INTO tabular_columns (table_id, column_id, name, prompt, format, position) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {table_id, id, "Term", "How long is the term?", format, position});
    }
    // The state is JSON text like a column format, while value, citation and error take an Arg so
    // that a test can pass SQL NULL.
    void insert_cell(std::string_view row, std::string_view column, std::string_view state, sqldb::Arg value,
                     sqldb::Arg citation, sqldb::Arg error) {
        exec(
            "INSERT INTO tabular_cells (table_id, row_document_id, column_id, state, value, citation_json, error) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {table, row, column, state, value, citation, error});
    }
    void insert_row(std::string_view row, std::string_view first_seen) {
        exec("INSERT INTO tabular_rows (table_id, row_document_id, first_seen) VALUES (?, ?, ?)",
             {table, row, first_seen});
    }
};

TEST_F(TableQueries, UnknownTableIsAbsentWithoutReadingColumns) {
    // With the columns table gone, a query on it would fail. Getting success with an empty inner
    // value therefore shows that both loaders stop once the table record isn't found.
    exec("DROP TABLE tabular_columns", {});
    auto loaded = load_table(pool(), uuid(table));
    ASSERT_TRUE(loaded.has_value()) << message(loaded.error());
    EXPECT_FALSE(loaded->has_value());
    auto grid = load_grid(pool(), uuid(table));
    ASSERT_TRUE(grid.has_value()) << message(grid.error());
    EXPECT_FALSE(grid->has_value());
}

TEST_F(TableQueries, TableColumnsComeInPositionOrderDespiteGaps) {
    insert_table(table, "2025-03-02T10:00:00+00:00");
    // Positions 5, 0 and 2 must come back as c2, c3, c1. Insertion order and id order are both c1,
    // c2, c3, so neither can pass for position order.
    insert_column(c1, 5, R"("currency")");
    insert_column(c2, 0, R"("yesNo")");
    insert_column(c3, 2, R"("date")");
    // Reuses column id c1 under another table; a query that didn't filter by table would return a
    // fourth column.
    insert_column(c1, 0, R"("text")", newer_table);
    auto loaded = load_table(pool(), uuid(table));
    ASSERT_TRUE(loaded.has_value()) << message(loaded.error());
    ASSERT_TRUE(loaded->has_value());
    const auto& t = **loaded;
    EXPECT_EQ(t.id, uuid(table));
    EXPECT_EQ(t.matter_id, uuid(matter));
    EXPECT_EQ(t.name, "Leases");
    EXPECT_EQ(t.created_at, datetime::Instant::from_civil(2025, 3, 1, 10, 0, 0));
    EXPECT_EQ(t.updated_at, datetime::Instant::from_civil(2025, 3, 2, 10, 0, 0));
    EXPECT_EQ(t.columns, (std::vector<domain::TabularColumn>{
                             {uuid(c2), "Term", "How long is the term?", domain::ColumnFormat::YesNo},
                             {uuid(c3), "Term", "How long is the term?", domain::ColumnFormat::Date},
                             {uuid(c1), "Term", "How long is the term?", domain::ColumnFormat::Currency}}));
}

TEST_F(TableQueries, TablesOfAMatterAreMostRecentlyUpdatedFirst) {
    insert_table(table, "2025-03-02T10:00:00+00:00");
    insert_table(newer_table, "2025-03-05T10:00:00+00:00");
    // Belongs to a different matter and has the latest update time, so it would head the list if
    // the matter filter were lost.
    insert_table("7a000000-0000-4000-8000-000000000003", "2025-03-09T10:00:00+00:00",
                 "10000000-0000-4000-8000-000000000009");
    insert_column(c1, 0, R"("text")", newer_table);
    auto tables = list_tables_for_matter(pool(), uuid(matter));
    ASSERT_TRUE(tables.has_value()) << message(tables.error());
    ASSERT_EQ(tables->size(), 2U);
    EXPECT_EQ((*tables)[0].id, uuid(newer_table));
    EXPECT_EQ((*tables)[0].columns.size(), 1U);
    EXPECT_EQ((*tables)[1].id, uuid(table));
    auto ids = list_table_ids_for_matter(pool(), uuid(matter));
    ASSERT_TRUE(ids.has_value()) << message(ids.error());
    EXPECT_EQ(*ids, (std::vector{uuid(newer_table), uuid(table)}));

    // A bad column of either table fails the whole list.
    insert_column(c2, 1, R"("Text")");
    // The variant match is case-sensitive: `Text` is refused though `text` is valid. The bad
    // column sits on the older table, and the newer table's good column doesn't yield a partial
    // list.
    auto bad = list_tables_for_matter(pool(), uuid(matter));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(message(bad.error()), "unknown variant `Text`, expected one of `text`, `yesNo`, `date`, `currency`");
}

TEST_F(TableQueries, EmptyGridHasTheTableAndNoCellsOrRows) {
    insert_table(table, "2025-03-02T10:00:00+00:00");
    // A table without content still counts as present, unlike an unknown id, and gives empty
    // lists.
    auto grid = load_grid(pool(), uuid(table));
    ASSERT_TRUE(grid.has_value()) << message(grid.error());
    ASSERT_TRUE(grid->has_value());
    EXPECT_EQ((*grid)->table.id, uuid(table));
    EXPECT_TRUE((*grid)->cells.empty());
    EXPECT_TRUE((*grid)->row_document_ids.empty());
}

TEST_F(TableQueries, GridRowsComeByFirstSeenThenIdAndCellsDecodeWhole) {
    insert_table(table, "2025-03-02T10:00:00+00:00");
    insert_column(c1, 0);
    // d3 was seen first; d2 and d1 tie on time and are inserted in reverse id order. The expected
    // d3, d1, d2 thus needs both sort keys.
    insert_row(d3, "2025-03-03T10:00:00+00:00");
    insert_row(d2, "2025-03-04T10:00:00+00:00");
    insert_row(d1, "2025-03-04T10:00:00+00:00");
    insert_cell(
        d3, c1, R"("done")", "5 years",
        R"({"number":1,"label":"Lease","documentId":")" + std::string(d3) + R"(","span":"a term of five years"})",
        sqldb::Null{});
    // No cross-check: a cell may name a document that has no row.
    insert_cell("d9000000-0000-4000-8000-000000000000", c1, R"("error")", sqldb::Null{}, sqldb::Null{}, "timed out");
    auto grid = load_grid(pool(), uuid(table));
    ASSERT_TRUE(grid.has_value()) << message(grid.error());
    ASSERT_TRUE(grid->has_value());
    EXPECT_EQ((*grid)->row_document_ids, (std::vector{uuid(d3), uuid(d1), uuid(d2)}));
    // Sorts a copy by document id, so the comparison doesn't depend on the order in which the grid
    // returns its cells.
    auto cells = (*grid)->cells;
    std::sort(cells.begin(), cells.end(),
              [](const TabularCell& x, const TabularCell& y) { return x.row_document_id < y.row_document_id; });
    EXPECT_EQ(cells, (std::vector<TabularCell>{
                         {uuid(d3), uuid(c1), RunState::Done, "5 years",
                          domain::CitationRef{1, "Lease", uuid(d3), "a term of five years"}, std::nullopt},
                         {uuid("d9000000-0000-4000-8000-000000000000"), uuid(c1), RunState::Error, std::nullopt,
                          std::nullopt, "timed out"}}));
}

TEST_F(TableQueries, ABadCellOrRowFailsTheWholeGrid) {
    insert_table(table, "2025-03-02T10:00:00+00:00");
    struct Case {
        std::string_view state;
        std::string_view row;
        std::string_view message;
    };
    // Each case breaks one thing. Unquoted done isn't valid JSON, so decoding the state fails at
    // column 1; "D1" has two characters where an id needs 32 or 36.
    for (auto [state, row, expected] : std::vector<Case>{
             {"done", d1, "parse error at line 1, column 1: syntax error while parsing value - invalid literal"},
             {R"("done")", "D1", "invalid length: expected 32 or 36 characters, found 2"},
         }) {
        // Both cases share one database, so the first bad cell must go before the second case
        // runs, or its error could hide the row id error.
        exec("DELETE FROM tabular_cells", {});
        exec("DELETE FROM tabular_rows", {});
        // A valid cell beside the bad data shows that the load fails outright and doesn't return
        // the readable part.
        insert_cell(d1, c1, R"("done")", "ok", sqldb::Null{}, sqldb::Null{});
        insert_cell(d2, c1, state, "ok", sqldb::Null{}, sqldb::Null{});
        insert_row(row, "2025-03-03T10:00:00+00:00");
        auto grid = load_grid(pool(), uuid(table));
        ASSERT_FALSE(grid.has_value());
        EXPECT_EQ(message(grid.error()), expected);
    }
}

}  // namespace
}  // namespace infra::repository
