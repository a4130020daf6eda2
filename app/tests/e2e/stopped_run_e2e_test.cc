// Runs that stop with their process: a table run and a draft run killed (SIGKILL) while calls
// were still out keep every row and section answered before the kill, and the next launch
// ends the rest failed instead of leaving them generating for good.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "driver_support.h"
#include "headless_process.h"
#include "jsonio/value.h"
#include "support/document_fixtures.h"
#include "support/temp_dir.h"
#include "tavix_llm_testing/fake_provider.h"

namespace {

using namespace qlmr::testing;
using tavix::llm::testing::FakeProvider;
using tavix::llm::testing::ScriptedResponse;

constexpr std::string_view stopped = "the run stopped before this was answered — run it again";

// A call that is never answered: the run waits on it until the process goes.
ScriptedResponse never_answered() {
    ScriptedResponse r;
    r.hang = true;
    return r;
}

// "row column" -> "state value-or-error" for every cell of the grid.
std::map<std::string, std::string> grid_cells(HeadlessProcess& app, const std::string& table) {
    std::map<std::string, std::string> out;
    const jsonio::Value grid = parse_ok(app.call("get_grid", fmt::format(R"({{"tableId":"{}"}})", table)));
    for (const auto& cell : at(grid, "cells").items()) {
        const jsonio::Value* value = jsonio::first_member(cell, "value");
        const jsonio::Value* error = jsonio::first_member(cell, "error");
        out[at(cell, "rowDocumentId").text() + " " + at(cell, "columnId").text()] =
            at(cell, "state").text() + (value ? " " + value->text() : "") + (error ? " " + error->text() : "");
    }
    return out;
}

// "section" -> "state text-or-error" for every section content of the draft.
std::map<std::string, std::string> section_states(HeadlessProcess& app, const std::string& draft) {
    std::map<std::string, std::string> out;
    const jsonio::Value view = parse_ok(app.call("get_draft_view", fmt::format(R"({{"draftId":"{}"}})", draft)));
    for (const auto& content : at(view, "sectionsContent").items()) {
        const jsonio::Value* text = jsonio::first_member(content, "text");
        const jsonio::Value* error = jsonio::first_member(content, "error");
        out[at(content, "sectionId").text()] =
            at(content, "state").text() + (text ? " " + text->text() : "") + (error ? " " + error->text() : "");
    }
    return out;
}

TEST(HeadlessStoppedRun, AKilledTableRunKeepsItsAnsweredRowAndTheNextLaunchFailsTheRest) {
    FakeProvider fake;
    fake.script("POST", "/v1/messages", {never_answered()});
    TempDir data;
    TempDir folder;
    const std::vector<std::string> files = {"Alpha.docx", "Beta.docx", "Gamma.docx"};
    for (const auto& file : files) write_bytes(folder.path() / file, make_docx({"Lease " + file, "Five years."}));
    const auto env = anthropic_env(fake.base_url(), "sk-test-stopped-table");

    std::vector<std::string> rows, columns;
    std::string table;
    {
        HeadlessProcess app(data.path(), env);
        const std::string matter = matter_with_folder(app, folder.path(), "Leases", "Harbour Foods Ltd");
        for (const auto& file : files) rows.push_back(attach_and_extract(app, matter, file));
        table =
            at(parse_ok(app.call("create_table", fmt::format(R"({{"matterId":"{}","name":"Leases"}})", matter))), "id")
                .text();
        for (const auto* name : {"Term", "Break"}) {
            columns.push_back(
                at(parse_ok(app.call("add_column", fmt::format(R"({{"tableId":"{}","name":"{}",)"
                                                               R"("prompt":"What is it?","format":"text"}})",
                                                               table, name))),
                   "id")
                    .text());
        }
        ASSERT_TRUE(app.call("set_role_selection",
                             R"({"role":"extraction","selection":{"provider":"anthropic","model":"claude-extractor"}})")
                        .ok);
        // Only the second row is answered; the others wait for ever.
        fake.script_for("POST", "/v1/messages", rows[1],
                        {FakeProvider::anthropic_text(columns[0] + "\tfive years\n" + columns[1] + "\tno")});

        (void)app.send("run_table", fmt::format(R"({{"tableId":"{}"}})", table));
        ASSERT_TRUE(app.wait_for_event("table-cell-done", columns[1])) << app.stderr_text();
        // The answered row is in the read model while the others are still out.
        const auto during = grid_cells(app, table);
        EXPECT_EQ(during.at(rows[1] + " " + columns[0]), "done five years");
        EXPECT_EQ(during.at(rows[1] + " " + columns[1]), "done no");
        EXPECT_EQ(during.at(rows[0] + " " + columns[0]), "generating");
        EXPECT_EQ(during.at(rows[2] + " " + columns[1]), "generating");
        app.signal(SIGKILL);
        EXPECT_EQ(app.wait_exit(), -1);
    }

    HeadlessProcess again(data.path(), env);
    std::map<std::string, std::string> expected;
    for (const auto& row : rows) {
        for (const auto& column : columns) expected[row + " " + column] = "error " + std::string(stopped);
    }
    expected[rows[1] + " " + columns[0]] = "done five years";
    expected[rows[1] + " " + columns[1]] = "done no";
    EXPECT_EQ(grid_cells(again, table), expected);
    ASSERT_EQ(again.wait_exit(), 0) << again.stderr_text();
}

TEST(HeadlessStoppedRun, AKilledDraftRunKeepsItsDraftedSectionAndTheNextLaunchFailsTheRest) {
    FakeProvider fake;
    fake.script("POST", "/v1/messages", {never_answered()});
    fake.script_for("POST", "/v1/messages", "SECTION_TITLE\\tParties",
                    {FakeProvider::anthropic_text("Between A and B.")});
    TempDir data;
    const auto env = anthropic_env(fake.base_url(), "sk-test-stopped-draft");

    std::string draft, parties, price;
    {
        HeadlessProcess app(data.path(), env);
        const std::string matter = create_matter(app, "Share sale", "Harbour Holdings Ltd");
        draft =
            at(parse_ok(app.call("create_draft", fmt::format(R"({{"matterId":"{}","title":"SPA"}})", matter))), "id")
                .text();
        const auto add = [&](std::string_view title) {
            return at(parse_ok(
                          app.call("add_section",
                                   fmt::format(R"({{"draftId":"{}","title":"{}","brief":"Write it"}})", draft, title))),
                      "id")
                .text();
        };
        parties = add("Parties");
        price = add("Price");
        ASSERT_TRUE(app.call("set_role_selection",
                             R"({"role":"drafting","selection":{"provider":"anthropic","model":"claude-drafter"}})")
                        .ok);

        (void)app.send("run_draft", fmt::format(R"({{"draftId":"{}"}})", draft));
        ASSERT_TRUE(app.wait_for_event("draft-section-done", parties)) << app.stderr_text();
        const auto during = section_states(app, draft);
        EXPECT_EQ(during.at(parties), "done Between A and B.");
        EXPECT_EQ(during.at(price), "generating");
        app.signal(SIGKILL);
        EXPECT_EQ(app.wait_exit(), -1);
    }

    HeadlessProcess again(data.path(), env);
    EXPECT_EQ(section_states(again, draft),
              (std::map<std::string, std::string>{{parties, "done Between A and B."},
                                                  {price, "error " + std::string(stopped)}}));
    ASSERT_EQ(again.wait_exit(), 0) << again.stderr_text();
}

}  // namespace
