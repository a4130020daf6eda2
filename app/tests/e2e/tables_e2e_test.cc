// Comparison tables and workflows end to end through the headless driver: a table with its
// columns and grid, a workflow with its columns in both element forms, a table started from
// it, the table saved back as a second workflow, and the read model rebuilt at the next launch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "driver_support.h"
#include "headless_process.h"
#include "jsonio/value.h"
#include "test_support/scratch_dir.h"

namespace {

using namespace qlmr::testing;
using test_support::ScratchDir;

// The names come back in the order the array holds them, so comparing the result with a list
// checks the count and the order as well. It reads whatever object has a `columns` array: a
// workflow, a listed table, or the `table` inside a grid.
std::vector<std::string> column_names(const jsonio::Value& object) {
    std::vector<std::string> names;
    for (const auto& c : at(object, "columns").items()) names.push_back(at(c, "name").text());
    return names;
}

// Fixed ids, so the test can tell whether a workflow keeps the column ids it is sent. At the end
// column_a also stands in for a well-formed id that belongs to no table.
constexpr std::string_view column_a = "5b1e6c2e-8f7d-4a53-9d61-3f2a8c9e0b14";
constexpr std::string_view column_b = "c0a4d6f1-2b3e-4c5d-8e9f-0a1b2c3d4e5f";

TEST(HeadlessTables, TablesAndWorkflowsRoundTripAndSurviveARestart) {
    ScratchDir data;
    // These ids are declared outside the block because the second launch looks up what the first
    // one made.
    std::string matter;
    std::string table;
    std::string started;
    std::string saved;
    {
        // The block ends this process before another one is started on the same data folder.
        HeadlessProcess app(data.path());
        matter = create_matter(app, "Lease of Unit 4", "Harbour Foods Ltd");
        // The pattern is read by fmt, so each doubled brace becomes one brace of the JSON and the
        // single pair takes the id.
        const std::string matter_arg = fmt::format(R"({{"matterId":"{}"}})", matter);

        table =
            at(parse_ok(app.call("create_table", fmt::format(R"({{"matterId":"{}","name":"Leases"}})", matter))), "id")
                .text();
        const jsonio::Value term = parse_ok(
            app.call("add_column",
                     fmt::format(R"({{"tableId":"{}","name":"Term","prompt":"How long is the term?","format":"text"}})",
                                 table)));
        const Reply rent = app.call(
            "add_column",
            fmt::format(R"({{"tableId":"{}","name":"Rent","prompt":"What is the rent?","format":"currency"}})", table));
        ASSERT_TRUE(rent.ok) << rent.error;
        // A format is matched by its exact word: "YesNo" is refused, and the error must name the
        // field at fault. The grid read next shows that the refused column was not added.
        const Reply capital = app.call(
            "add_column", fmt::format(R"({{"tableId":"{}","name":"Break","prompt":"Any?","format":"YesNo"}})", table));
        EXPECT_FALSE(capital.ok);
        EXPECT_NE(capital.error.find("`format`"), std::string::npos) << capital.error;

        // The matter has no documents, so the grid has columns but neither rows nor cells.
        const jsonio::Value grid = parse_ok(app.call("get_grid", fmt::format(R"({{"tableId":"{}"}})", table)));
        EXPECT_EQ(column_names(at(grid, "table")), (std::vector<std::string>{"Term", "Rent"}));
        EXPECT_TRUE(at(grid, "rowDocumentIds").items().empty());
        EXPECT_TRUE(at(grid, "cells").items().empty());
        // A command with nothing to return answers with the JSON text null. From here the table
        // has only Rent, which both the workflow saved from it and the grid after the restart must
        // show.
        EXPECT_EQ(app.call("remove_column",
                           fmt::format(R"({{"tableId":"{}","columnId":"{}"}})", table, at(term, "id").text()))
                      .json,
                  "null");

        // Workflow columns may come as objects or as four-element arrays; their ids are kept.
        const std::string workflow =
            at(parse_ok(app.call("create_workflow", R"({"name":"Lease review","body":"Review every lease."})")), "id")
                .text();
        // Parties goes in as an object with an extra `note` key, which must not make the call
        // fail. Expiry goes in as an array, whose places mean id, name, prompt and format in that
        // order.
        const Reply set = app.call(
            "set_workflow_columns",
            fmt::format(R"({{"id":"{}","columns":[{{"id":"{}","name":"Parties","prompt":"Who?","format":"text",)"
                        R"("note":"ignored"}},["{}","Expiry","When does it end?","date"]]}})",
                        workflow, column_a, column_b));
        ASSERT_TRUE(set.ok) << set.error;
        const jsonio::Value stored = parse_ok(app.call("get_workflow", fmt::format(R"({{"id":"{}"}})", workflow)));
        EXPECT_EQ(column_names(stored), (std::vector<std::string>{"Parties", "Expiry"}));
        // Index 1 is the column sent as an array, so its id was taken from the first place of that
        // array.
        EXPECT_EQ(at(at(stored, "columns").items().at(1), "id").text(), column_b);

        // The reply is the new table's id as a bare string, where create_table replies with an
        // object holding `id`.
        started = parse_ok(app.call("start_table_from_workflow",
                                    fmt::format(R"({{"matterId":"{}","workflowId":"{}"}})", matter, workflow)))
                      .text();
        const jsonio::Value tables = parse_ok(app.call("list_tables", matter_arg));
        // The size is asserted because the next lines index the list, and a shorter one must end
        // the test here.
        ASSERT_EQ(tables.items().size(), 2U);
        // The table made last is listed first. No name was sent for it, so it bears the
        // workflow's.
        EXPECT_EQ(at(tables.items()[0], "id").text(), started);
        EXPECT_EQ(at(tables.items()[0], "name").text(), "Lease review");
        EXPECT_EQ(column_names(tables.items()[0]), (std::vector<std::string>{"Parties", "Expiry"}));

        // Saved after Term was removed, so this workflow must hold Rent alone; that is checked
        // after the restart.
        saved =
            at(parse_ok(app.call("save_table_as_workflow",
                                 fmt::format(R"({{"tableId":"{}","name":"Rent check","body":"Rents only."}})", table))),
               "id")
                .text();
        EXPECT_EQ(app.call("rename_workflow", fmt::format(R"({{"id":"{}","name":"Old review"}})", workflow)).json,
                  "null");
        // The workflow goes, but the table started from it stays, as the count of two tables after
        // the restart shows.
        EXPECT_EQ(app.call("delete_workflow", fmt::format(R"({{"id":"{}"}})", workflow)).json, "null");
        EXPECT_EQ(app.call("get_workflow", fmt::format(R"({{"id":"{}"}})", workflow)).error, "workflow not found");
        EXPECT_EQ(app.call("start_table_from_workflow",
                           fmt::format(R"({{"matterId":"{}","workflowId":"{}"}})", matter, workflow))
                      .error,
                  "workflow not found");
        // The first process has to end cleanly before the second opens the same folder.
        EXPECT_EQ(app.wait_exit(), 0);
    }

    // The next launch rebuilds the read model from the log: everything reads back the same.
    HeadlessProcess again(data.path());
    const jsonio::Value workflows = parse_ok(again.call("list_workflows"));
    // Two workflows were made and one deleted; a rebuild that missed the deletion would show two
    // here.
    ASSERT_EQ(workflows.items().size(), 1U);
    EXPECT_EQ(at(workflows.items()[0], "id").text(), saved);
    EXPECT_EQ(column_names(workflows.items()[0]), (std::vector<std::string>{"Rent"}));
    const jsonio::Value tables = parse_ok(again.call("list_tables", fmt::format(R"({{"matterId":"{}"}})", matter)));
    ASSERT_EQ(tables.items().size(), 2U);
    const jsonio::Value grid = parse_ok(again.call("get_grid", fmt::format(R"({{"tableId":"{}"}})", table)));
    // Term was added and then removed, so both steps must have been kept for Rent to stand alone.
    EXPECT_EQ(column_names(at(grid, "table")), (std::vector<std::string>{"Rent"}));
    // The id is well formed, so it is the lookup that fails and not the reading of the argument.
    EXPECT_EQ(again.call("get_grid", fmt::format(R"({{"tableId":"{}"}})", column_a)).error, "table not found");
    EXPECT_EQ(again.wait_exit(), 0);
}

}  // namespace
