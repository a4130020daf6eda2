// Runs that stop with their process: a table run and a draft run killed (SIGKILL) while calls
// were still out keep every row and section answered before the kill, and the next launch
// ends the rest failed instead of leaving them generating for good. A rerun that fails or is
// killed replaces nothing: every cell and section keeps its earlier value or text, and the
// lawyer's own text its mark, until a new answer comes. Runs that stop because their data
// folder's disk filled part-way: no row is sent once an answer could not be recorded, and a
// launch on the full disk says so plainly.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <thread>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "driver_support.h"
#include "headless_process.h"
#include "jsonio/value.h"
#include "support/document_fixtures.h"
#include "support/spoilt_disks.h"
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

// "section" -> "state text error", each part only when present and "(edited)" after the
// lawyer's own text, for every section content of the draft.
std::map<std::string, std::string> section_states(HeadlessProcess& app, const std::string& draft) {
    std::map<std::string, std::string> out;
    const jsonio::Value view = parse_ok(app.call("get_draft_view", fmt::format(R"({{"draftId":"{}"}})", draft)));
    for (const auto& content : at(view, "sectionsContent").items()) {
        const jsonio::Value* text = jsonio::first_member(content, "text");
        const jsonio::Value* error = jsonio::first_member(content, "error");
        const jsonio::Value* edited = jsonio::first_member(content, "edited");
        out[at(content, "sectionId").text()] = at(content, "state").text() + (text ? " " + text->text() : "") +
                                               (edited ? " (edited)" : "") + (error ? " " + error->text() : "");
    }
    return out;
}

// A new table of the matter with these text columns; the table's id and the columns' ids.
std::pair<std::string, std::vector<std::string>> table_with_columns(HeadlessProcess& app, const std::string& matter,
                                                                    std::initializer_list<std::string_view> names) {
    const std::string table =
        at(parse_ok(app.call("create_table", fmt::format(R"({{"matterId":"{}","name":"Leases"}})", matter))), "id")
            .text();
    std::vector<std::string> columns;
    for (std::string_view name : names) {
        columns.push_back(at(parse_ok(app.call("add_column", fmt::format(R"({{"tableId":"{}","name":"{}",)"
                                                                         R"("prompt":"What is it?","format":"text"}})",
                                                                         table, name))),
                             "id")
                              .text());
    }
    return {table, columns};
}

// A new draft of the matter with these sections; the draft's id and the sections' ids.
std::pair<std::string, std::vector<std::string>> draft_with_sections(HeadlessProcess& app, const std::string& matter,
                                                                     std::initializer_list<std::string_view> titles) {
    const std::string draft =
        at(parse_ok(app.call("create_draft", fmt::format(R"({{"matterId":"{}","title":"SPA"}})", matter))), "id")
            .text();
    std::vector<std::string> sections;
    for (std::string_view title : titles) {
        sections.push_back(
            at(parse_ok(app.call("add_section",
                                 fmt::format(R"({{"draftId":"{}","title":"{}","brief":"Write it"}})", draft, title))),
               "id")
                .text());
    }
    return {draft, sections};
}

void route(HeadlessProcess& app, std::string_view role, std::string_view model) {
    ASSERT_TRUE(
        app.call("set_role_selection",
                 fmt::format(R"({{"role":"{}","selection":{{"provider":"anthropic","model":"{}"}}}})", role, model))
            .ok);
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
        std::tie(table, columns) = table_with_columns(app, matter, {"Term", "Break"});
        route(app, "extraction", "claude-extractor");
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
        std::vector<std::string> sections;
        std::tie(draft, sections) = draft_with_sections(app, matter, {"Parties", "Price"});
        parties = sections[0];
        price = sections[1];
        route(app, "drafting", "claude-drafter");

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

// A table of two rows and two columns and a draft of three sections, each filled by a first
// run, and the text of one section then written by the lawyer: what a rerun must not lose.
struct Filled {
    std::string table;
    std::vector<std::string> rows, columns;
    std::string draft;
    std::vector<std::string> sections;
    std::map<std::string, std::string> cells_before;     // as grid_cells gives them
    std::map<std::string, std::string> sections_before;  // as section_states gives them
};

constexpr std::string_view lawyers_text = "Twelve pounds, as agreed.";
constexpr std::string_view being_drafted = "this section is being drafted — wait for the run or stop it";

Filled fill(HeadlessProcess& app, FakeProvider& fake, const std::filesystem::path& folder) {
    Filled f;
    const std::string leases = matter_with_folder(app, folder, "Leases", "Harbour Foods Ltd");
    for (const auto* file : {"Alpha.docx", "Beta.docx"}) f.rows.push_back(attach_and_extract(app, leases, file));
    std::tie(f.table, f.columns) = table_with_columns(app, leases, {"Term", "Break"});
    for (std::size_t r = 0; r < f.rows.size(); ++r) {
        fake.script_for(
            "POST", "/v1/messages", f.rows[r],
            {FakeProvider::anthropic_text(fmt::format("{}\t{} years\n{}\tno", f.columns[0], r + 5, f.columns[1]))});
    }
    // The draft's matter has no documents, so no row's id is in a section's request.
    const std::string sale = create_matter(app, "Share sale", "Harbour Holdings Ltd");
    std::tie(f.draft, f.sections) = draft_with_sections(app, sale, {"Parties", "Price", "Term"});
    for (const auto& [title, text] : {std::pair{"Parties", "Between A and B."}, std::pair{"Price", "Ten pounds."},
                                      std::pair{"Term", "Five years."}}) {
        fake.script_for("POST", "/v1/messages", fmt::format("SECTION_TITLE\\t{}", title),
                        {FakeProvider::anthropic_text(text)});
    }
    route(app, "extraction", "claude-extractor");
    route(app, "drafting", "claude-drafter");
    EXPECT_EQ(app.call("run_table", fmt::format(R"({{"tableId":"{}"}})", f.table)).json, "null");
    EXPECT_EQ(app.call("run_draft", fmt::format(R"({{"draftId":"{}"}})", f.draft)).json, "null");
    EXPECT_EQ(app.call("edit_section_text", fmt::format(R"({{"draftId":"{}","sectionId":"{}","text":"{}"}})", f.draft,
                                                        f.sections[1], lawyers_text))
                  .json,
              "null");
    f.cells_before = grid_cells(app, f.table);
    f.sections_before = section_states(app, f.draft);
    EXPECT_EQ(f.cells_before.at(f.rows[1] + " " + f.columns[0]), "done 6 years");
    EXPECT_EQ(f.sections_before.at(f.sections[1]), "done " + std::string(lawyers_text) + " (edited)");
    return f;
}

// Every entry of `before` ("done <kept>") is now "<state> <kept>", then " <error>" when failed.
void expect_kept(const std::map<std::string, std::string>& now, const std::map<std::string, std::string>& before,
                 std::string_view state, std::string_view error_start) {
    ASSERT_EQ(now.size(), before.size());
    for (const auto& [key, was] : before) {
        ASSERT_TRUE(was.starts_with("done ")) << was;
        const std::string expected = std::string(state) + was.substr(4) + (error_start.empty() ? "" : " ");
        EXPECT_TRUE(now.at(key).starts_with(expected + std::string(error_start))) << now.at(key);
    }
}

TEST(HeadlessRerun, ARerunAgainstAProviderAnswering500KeepsEveryValueTextAndTheLawyersMark) {
    FakeProvider fake;
    TempDir data;
    TempDir folder;
    for (const auto* file : {"Alpha.docx", "Beta.docx"}) {
        write_bytes(folder.path() / file, make_docx({std::string("Lease ") + file, "Five years."}));
    }
    HeadlessProcess app(data.path(), anthropic_env(fake.base_url(), "sk-test-rerun-500"));
    const Filled f = fill(app, fake, folder.path());

    fake.script("POST", "/v1/messages", {FakeProvider::status(500)});
    for (const auto& row : f.rows) fake.script_for("POST", "/v1/messages", row, {FakeProvider::status(500)});
    for (const auto* title : {"Parties", "Price", "Term"}) {
        fake.script_for("POST", "/v1/messages", fmt::format("SECTION_TITLE\\t{}", title), {FakeProvider::status(500)});
    }
    EXPECT_EQ(app.call("run_draft", fmt::format(R"({{"draftId":"{}"}})", f.draft)).json, "null");
    EXPECT_EQ(app.call("run_table", fmt::format(R"({{"tableId":"{}"}})", f.table)).json, "null");

    expect_kept(section_states(app, f.draft), f.sections_before, "error", "");
    expect_kept(grid_cells(app, f.table), f.cells_before, "error", "");
    ASSERT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

TEST(HeadlessRerun, ARerunKilledWhileItsCallsAreOutKeepsEveryValueAndTextAfterRelaunch) {
    FakeProvider fake;
    TempDir data;
    TempDir folder;
    for (const auto* file : {"Alpha.docx", "Beta.docx"}) {
        write_bytes(folder.path() / file, make_docx({std::string("Lease ") + file, "Five years."}));
    }
    const auto env = anthropic_env(fake.base_url(), "sk-test-rerun-killed");
    Filled f;
    {
        HeadlessProcess app(data.path(), env);
        f = fill(app, fake, folder.path());
        fake.script("POST", "/v1/messages", {never_answered()});
        for (const auto& row : f.rows) fake.script_for("POST", "/v1/messages", row, {never_answered()});
        for (const auto* title : {"Parties", "Price", "Term"}) {
            fake.script_for("POST", "/v1/messages", fmt::format("SECTION_TITLE\\t{}", title), {never_answered()});
        }
        // The rerun's own marks, not the first run's, which are still among the events.
        const std::size_t before_draft = app.events().size();
        (void)app.send("run_draft", fmt::format(R"({{"draftId":"{}"}})", f.draft));
        ASSERT_TRUE(app.wait_for_event("draft-section-started", f.sections[2], before_draft)) << app.stderr_text();
        const std::size_t before_table = app.events().size();
        (void)app.send("run_table", fmt::format(R"({{"tableId":"{}"}})", f.table));
        ASSERT_TRUE(app.wait_for_event("table-cell-started",
                                       fmt::format(R"({}","columnId":"{})", f.rows[1], f.columns[1]), before_table))
            << app.stderr_text();
        expect_kept(section_states(app, f.draft), f.sections_before, "generating", "");
        expect_kept(grid_cells(app, f.table), f.cells_before, "generating", "");

        // The lawyer's changes to a section being drafted wait for the run.
        const std::string ids = fmt::format(R"("draftId":"{}","sectionId":"{}")", f.draft, f.sections[1]);
        for (const auto& [command, args] :
             {std::pair{"edit_section_text", fmt::format(R"({{{},"text":"Mine again."}})", ids)},
              std::pair{"edit_section", fmt::format(R"({{{},"title":"Price","brief":"Again"}})", ids)},
              std::pair{"remove_section", fmt::format("{{{}}}", ids)}}) {
            const Reply refused = app.call(command, args);
            EXPECT_FALSE(refused.ok) << command;
            EXPECT_EQ(refused.error, being_drafted) << command;
        }
        app.signal(SIGKILL);
        EXPECT_EQ(app.wait_exit(), -1);
    }

    HeadlessProcess again(data.path(), env);
    expect_kept(section_states(again, f.draft), f.sections_before, "error", stopped);
    expect_kept(grid_cells(again, f.table), f.cells_before, "error", stopped);
    ASSERT_EQ(again.wait_exit(), 0) << again.stderr_text();
}

// Eight documents, one column; the first row is answered at once, the second only after
// `spoil` has run (once the first answer is shown), so that the disk gives out part-way, and
// the others not at all. Every cell failed is told one of `whys`; the table's id.
std::string run_until_the_disk_gives_out(const std::filesystem::path& disk, const std::function<void()>& spoil,
                                         const std::vector<std::string>& whys) {
    FakeProvider fake;
    TempDir folder;
    const std::vector<std::string> files = {"Alpha.docx",   "Beta.docx", "Gamma.docx", "Delta.docx",
                                            "Epsilon.docx", "Zeta.docx", "Eta.docx",   "Theta.docx"};
    for (const auto& file : files) write_bytes(folder.path() / file, make_docx({"Lease " + file, "Five years."}));
    const auto env = anthropic_env(fake.base_url(), "sk-test-full-disk");
    const std::filesystem::path data = disk / "data";

    HeadlessProcess app(data, env);
    const std::string matter = matter_with_folder(app, folder.path(), "Leases", "Harbour Foods Ltd");
    std::vector<std::string> rows;
    for (const auto& file : files) rows.push_back(attach_and_extract(app, matter, file));
    const std::string table =
        at(parse_ok(app.call("create_table", fmt::format(R"({{"matterId":"{}","name":"Leases"}})", matter))), "id")
            .text();
    const std::string term =
        at(parse_ok(app.call("add_column", fmt::format(R"({{"tableId":"{}","name":"Term","prompt":"What is it?",)"
                                                       R"("format":"text"}})",
                                                       table))),
           "id")
            .text();
    EXPECT_TRUE(app.call("set_role_selection",
                         R"({"role":"extraction","selection":{"provider":"anthropic","model":"claude-extractor"}})")
                    .ok);
    std::atomic<bool> spoilt = false;
    auto later = FakeProvider::anthropic_text(term + "\tfive years");
    later.before_piece = [&](std::size_t piece) {
        // A guard, not a goal: the test spoils the disk as soon as the first row is shown.
        for (int i = 0; piece == 0 && !spoilt && i < 3000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };
    fake.script("POST", "/v1/messages", {never_answered()});
    fake.script_for("POST", "/v1/messages", rows[0], {FakeProvider::anthropic_text(term + "\tten years")});
    fake.script_for("POST", "/v1/messages", rows[1], {later});

    const int run = app.send("run_table", fmt::format(R"({{"tableId":"{}"}})", table));
    EXPECT_TRUE(app.wait_for_event("table-cell-done", rows[0])) << app.stderr_text();
    spoil();
    spoilt = true;
    const auto answered = app.answer(run);
    EXPECT_TRUE(answered && answered->ok) << app.stderr_text();

    // The four rows out at first, the one taken as the first answer came in, and at most the
    // one taken as the second came in, before its failure to be recorded was known; never the
    // last two.
    const auto requests = model_calls(fake);
    EXPECT_LE(requests.size(), 6U);
    for (const auto& request : requests) {
        EXPECT_EQ(request.body.find(rows[6]), std::string::npos);
        EXPECT_EQ(request.body.find(rows[7]), std::string::npos);
    }
    for (std::size_t r = 1; r < rows.size(); ++r) {
        EXPECT_TRUE(app.wait_for_event("table-cell-failed", fmt::format(R"("rowDocumentId":"{}")", rows[r])))
            << rows[r];
    }
    const auto told = [&](const std::string& text) {
        return std::ranges::any_of(whys, [&](const std::string& why) { return text.find(why) != std::string::npos; });
    };
    for (const auto& event : app.events()) {
        if (event.find("table-cell-failed") != std::string::npos) {
            EXPECT_TRUE(told(event)) << event;
        }
    }
    // The grid says what the window was told: no cell of the run is left generating.
    const auto cells = grid_cells(app, table);
    EXPECT_EQ(cells.at(rows[0] + " " + term), "done ten years");
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::string& cell = cells.at(rows[r] + " " + term);
        EXPECT_TRUE(cell == "error " + std::string(stopped) || (cell.starts_with("error ") && told(cell))) << cell;
    }
    app.close_input();
    (void)app.wait_exit();
    return table;
}

TEST(HeadlessStoppedRun, ADataFolderWhoseDiskTurnsReadOnlyMidRunStopsIt) {
    LoopDisk disk;
    if (!disk.ready()) GTEST_SKIP() << "an ext4 loop device that can be turned read-only cannot be made here";
    (void)run_until_the_disk_gives_out(
        disk.path(), [&] { EXPECT_TRUE(disk.turn_read_only()); },
        {"could not save the answer: the data folder could not be written; the run was stopped",
         "could not save the answer: the data folder is read-only; the run was stopped"});
}

TEST(HeadlessStoppedRun, ADiskThatFillsMidRunStopsItAndALaunchOnTheFullDiskSaysSo) {
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const std::string table = run_until_the_disk_gives_out(
        disk.path(), [&] { disk.fill(); }, {"could not save the answer: the disk is full; the run was stopped"});

    {
        // What the last process gave back on its way out is taken too.
        disk.fill();
        HeadlessProcess full(disk.path() / "data");
        EXPECT_EQ(full.wait_exit(), 1);
        const std::string said = full.stderr_text();
        EXPECT_NE(said.find("the disk holding your data folder is full — free some space and start again"),
                  std::string::npos)
            << said;
        // The log's own line may name the step that met the full disk; what the lawyer is shown
        // blames no index.
        const auto shown = said.find("Quillmere could not start:");
        ASSERT_NE(shown, std::string::npos) << said;
        EXPECT_EQ(said.find("could not rebuild the local index", shown), std::string::npos) << said;
    }
    // With room again, the launch starts and nothing is left generating.
    disk.free();
    HeadlessProcess again(disk.path() / "data");
    for (const auto& [cell, state] : grid_cells(again, table)) EXPECT_FALSE(state.starts_with("generating")) << cell;
    again.close_input();
    EXPECT_EQ(again.wait_exit(), 0) << again.stderr_text();
}

// A chat answer that arrives whole once the disk has filled: the window is told it arrived but
// could not be saved, and the next launch, with room again, says the same of it.
TEST(HeadlessStoppedRun, AChatAnswerTheFullDiskWouldNotTakeIsSaidSoNowAndAfterARelaunch) {
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    constexpr std::string_view unsaved = "the answer arrived but could not be saved: the disk is full";
    std::atomic<bool> filled = false;
    FakeProvider fake;
    auto answer = FakeProvider::anthropic_text("Monthly.");
    answer.before_piece = [&](std::size_t piece) {
        // A guard, not a goal: the test fills the disk as soon as the question is saved.
        for (int i = 0; piece == 0 && !filled && i < 3000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };
    fake.script("POST", "/v1/messages", {answer});
    const auto env = anthropic_env(fake.base_url(), "sk-test-full-chat");
    const std::filesystem::path data = disk.path() / "data";
    std::string matter;
    {
        HeadlessProcess app(data, env);
        matter = create_matter(app, "Warehouse lease", "Harbour Foods Ltd");
        route(app, "conversation", "claude-chat");
        const std::string answered =
            parse_ok(app.call("send_chat_message",
                              fmt::format(R"({{"matterId":"{}","content":"When is rent due?"}})", matter)))
                .text();
        disk.fill();
        filled = true;
        ASSERT_TRUE(app.wait_for_event("chat-failed", answered)) << app.stderr_text();
        EXPECT_TRUE(std::ranges::any_of(app.events(), [&](const std::string& event) {
            return event.find("chat-failed") != std::string::npos && event.find(unsaved) != std::string::npos;
        })) << app.stderr_text();
        app.close_input();
        (void)app.wait_exit();
    }

    disk.free();
    HeadlessProcess again(data, env);
    const jsonio::Value thread = parse_ok(again.call("get_chat_thread", fmt::format(R"({{"matterId":"{}"}})", matter)));
    ASSERT_EQ(thread.items().size(), 2U);
    EXPECT_EQ(at(thread.items()[1], "status").text(), "failed");
    EXPECT_EQ(at(thread.items()[1], "error").text(), unsaved);
    again.close_input();
    EXPECT_EQ(again.wait_exit(), 0) << again.stderr_text();
}

// A chat answer cut short by the end of its process, whether asked to end or killed: the next
// launch marks the question's answer interrupted, and asking again sends the question once.
TEST(HeadlessStoppedRun, AChatAnswerCutShortByTheProcessIsMarkedInterruptedAndAskedAgainOnce) {
    constexpr std::string_view question = "Summarise the termination rights of the landlord";
    for (const int signal_number : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal_number);
        FakeProvider fake;
        fake.script("POST", "/v1/messages",
                    {never_answered(), FakeProvider::anthropic_text("On three months' notice.")});
        TempDir data;
        const auto env = anthropic_env(fake.base_url(), "sk-test-stopped-chat");
        std::string matter;
        {
            HeadlessProcess app(data.path(), env);
            matter = create_matter(app, "Warehouse lease", "Harbour Foods Ltd");
            route(app, "conversation", "claude-chat");
            (void)parse_ok(
                app.call("send_chat_message", fmt::format(R"({{"matterId":"{}","content":"{}"}})", matter, question)));
            ASSERT_TRUE(wait_for_a_call(fake)) << app.stderr_text();
            ASSERT_EQ(model_calls(fake).size(), 1U);
            app.signal(signal_number);
            // Ended by the signal alone: its input stays open.
            EXPECT_NE(app.wait_exit(hang_guard, false), 0);
        }

        HeadlessProcess again(data.path(), env);
        const auto thread = [&] {
            std::vector<std::string> out;
            const jsonio::Value read =
                parse_ok(again.call("get_chat_thread", fmt::format(R"({{"matterId":"{}"}})", matter)));
            for (const auto& m : read.items()) {
                const jsonio::Value* error = jsonio::first_member(m, "error");
                out.push_back(at(m, "role").text() + " " + at(m, "status").text() + " " +
                              (error ? error->text() : at(m, "content").text()));
            }
            return out;
        };
        EXPECT_EQ(thread(), (std::vector<std::string>{"user completed " + std::string(question),
                                                      "assistant failed the answer was interrupted"}));

        // Asked again, the question reaches the model once: the unanswered one is not in its memory.
        const std::string answer =
            parse_ok(
                again.call("send_chat_message", fmt::format(R"({{"matterId":"{}","content":"{}"}})", matter, question)))
                .text();
        ASSERT_TRUE(again.wait_for_event("chat-completed", answer)) << again.stderr_text();
        const auto requests = model_calls(fake);
        ASSERT_EQ(requests.size(), 2U);
        const std::string& body = requests[1].body;
        const std::size_t first = body.find(question);
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(body.find(question, first + 1), std::string::npos) << body;
        EXPECT_EQ(thread().back(), "assistant completed On three months' notice.");
        EXPECT_EQ(thread().size(), 4U);
        again.close_input();
        EXPECT_EQ(again.wait_exit(), 0) << again.stderr_text();
    }
}

}  // namespace
