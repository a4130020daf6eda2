/*
 * Checks how a grid of extracted cells becomes rows of text for export: a header of "Document" and
 * the column names, then a row per listed document with its title and a text for each column.
 * Small helpers build the grid and its cells, so a case states only what it varies. Each test
 * passes the grid with a map of titles to build_export_grid and compares the whole result at once,
 * which fixes order and fallback texts together.
 */
#include "domain/tabular/export_grid.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace domain::tabular {
namespace {

using Grid = std::vector<std::vector<std::string>>;

// The parse result is dereferenced at once, so the text has to be a well-formed hyphenated UUID.
ids::Uuid uuid(std::string_view text) { return *ids::Uuid::parse_hyphenated(text); }

const ids::Uuid col_a = uuid("0f8fad5b-d9cb-469f-a165-70867728950e");
const ids::Uuid col_b = uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
const ids::Uuid col_c = uuid("cccccccc-bbbb-4ccc-8ddd-eeeeeeeeeeee");
const ids::Uuid col_gone = uuid("dddddddd-bbbb-4ccc-8ddd-eeeeeeeeeeee");
const ids::Uuid doc_1 = uuid("11111111-2222-4333-8444-555555555555");
const ids::Uuid doc_2 = uuid("22222222-2222-4333-8444-555555555555");
const ids::Uuid doc_3 = uuid("33333333-2222-4333-8444-555555555555");
const ids::Uuid doc_gone = uuid("44444444-2222-4333-8444-555555555555");
// Constants in one file are initialized in the order written, so this one has to stay below doc_1.
const CitationRef citation{1, "[1]", doc_1, "thirty days"};

TabularGrid grid(std::vector<TabularColumn> columns, std::vector<ids::Uuid> rows, std::vector<TabularCell> cells) {
    TabularGrid g;
    g.table.id = uuid("99999999-2222-4333-8444-555555555555");
    g.table.name = "Leases";
    g.table.columns = std::move(columns);
    g.row_document_ids = std::move(rows);
    g.cells = std::move(cells);
    return g;
}

// All cells carry the same citation, and none of the expected texts show it. Leaving out the value
// means nullopt, which exports differently from an empty string.
TabularCell cell(const ids::Uuid& row, const ids::Uuid& column, RunState state,
                 std::optional<std::string> value = std::nullopt, std::optional<std::string> error = std::nullopt) {
    return TabularCell{row, column, state, std::move(value), citation, std::move(error)};
}

// The columns are listed as b, a, c, which is neither their id order nor the order of the cells,
// so sorting by either would break the expected rows.
TEST(ExportGrid, CellTextsByStateInColumnAndRowOrder) {
    // Two columns share a name; each keeps its own cells.
    const std::vector<TabularColumn> columns = {{col_b, "Term", "p", ColumnFormat::Text},
                                                {col_a, "Term", "p", ColumnFormat::Date},
                                                {col_c, "Law, \"governing\"", "p", ColumnFormat::Text}};
    const std::vector<TabularCell> cells = {
        cell(doc_1, col_a, RunState::Done, " 30 days\n"),
        // A rerun that failed or is going has not replaced the last answer, which is exported.
        cell(doc_1, col_b, RunState::Error, "earlier value", "timed out"),
        cell(doc_1, col_c, RunState::Generating, "earlier answer"),
        cell(doc_3, col_b, RunState::Error, std::nullopt, "timed out"),
        cell(doc_3, col_a, RunState::Generating),
        cell(doc_2, col_a, RunState::Done, ""),
        cell(doc_2, col_b, RunState::Done),
        cell(doc_2, col_c, RunState::Pending),
        // Only the first cell of a pair counts.
        cell(doc_2, col_c, RunState::Done, "later duplicate"),
        // Cells outside the grid's columns or rows are left out.
        cell(doc_1, col_gone, RunState::Done, "removed column"),
        cell(doc_gone, col_a, RunState::Done, "removed row"),
    };
    // An empty title and a missing one differ: doc_2 exports as an empty text, while doc_3 has no
    // entry and gets the fallback.
    const std::map<ids::Uuid, std::string> titles = {
        {doc_1, "Lease A.pdf"}, {doc_2, ""}, {doc_gone, "Never a row.docx"}};

    // Where there is no value the state decides: Done and Error give "[extraction failed]", while
    // Generating, Pending and an absent cell (doc_3 under col_c) give "[not run]".
    const Grid expected = {
        {"Document", "Term", "Term", "Law, \"governing\""},
        {"Lease A.pdf", "earlier value", " 30 days\n", "earlier answer"},
        {"", "[extraction failed]", "", "[not run]"},
        {"(document no longer attached)", "[extraction failed]", "[not run]", "[not run]"},
    };
    EXPECT_EQ(build_export_grid(grid(columns, {doc_1, doc_2, doc_3}, cells), titles), expected);
}

// Listing doc_2 before doc_1 shows that rows follow the grid's own list. The header remains even
// when there are no rows.
TEST(ExportGrid, DegenerateShapes) {
    struct Case {
        std::string_view label;
        TabularGrid grid;
        std::map<ids::Uuid, std::string> titles;
        Grid expected;
    };
    const TabularColumn term{col_a, "Term", "p", ColumnFormat::Text};
    for (const auto& c : std::initializer_list<Case>{
             {"no columns",
              grid({}, {doc_2, doc_1}, {cell(doc_1, col_a, RunState::Done, "v")}),
              {{doc_1, "A"}, {doc_2, "B"}},
              {{"Document"}, {"B"}, {"A"}}},
             {"no rows",
              grid({term}, {}, {cell(doc_1, col_a, RunState::Done, "v")}),
              {{doc_1, "A"}},
              {{"Document", "Term"}}},
             {"empty title map",
              grid({term}, {doc_1, doc_2}, {cell(doc_1, col_a, RunState::Done, "v")}),
              {},
              {{"Document", "Term"},
               {"(document no longer attached)", "v"},
               {"(document no longer attached)", "[not run]"}}},
         }) {
        EXPECT_EQ(build_export_grid(c.grid, c.titles), c.expected) << c.label;
    }
}

}  // namespace
}  // namespace domain::tabular
