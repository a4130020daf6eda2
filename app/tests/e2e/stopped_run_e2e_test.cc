// Runs that stop with their process: a table run and a draft run killed (SIGKILL) while calls
// were still out keep every row and section answered before the kill, and the next launch
// ends the rest failed instead of leaving them generating for good. Runs that stop because
// their data folder's disk filled part-way: no row is sent once an answer
// could not be recorded, and a launch on the full disk says so plainly.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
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

// A tmpfs of its own on a fresh folder, unmounted when it goes: a disk the test can fill. `mounted()` is false where
// mounting is not permitted.
class SmallDisk {
public:
    SmallDisk() { mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=32m,mode=0700") == 0; }
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

    // Writes to a file until the disk takes no more; again after room was made.
    void fill() const {
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(64 * 1024, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    void free() const { std::filesystem::remove(filler()); }

private:
    [[nodiscard]] std::filesystem::path filler() const { return dir_.path() / "filler"; }

    TempDir dir_;
    bool mounted_ = false;
};

// Eight documents, one column; the first row is answered at once, the second only after
// `spoil` has run (once the first answer is shown), so that the disk gives out part-way, and
// the others not at all. Every cell failed is told one of `whys`; the table's id.
std::string run_until_the_disk_gives_out(const SmallDisk& disk, const std::function<void()>& spoil,
                                         const std::vector<std::string>& whys) {
    FakeProvider fake;
    TempDir folder;
    const std::vector<std::string> files = {"Alpha.docx",   "Beta.docx", "Gamma.docx", "Delta.docx",
                                            "Epsilon.docx", "Zeta.docx", "Eta.docx",   "Theta.docx"};
    for (const auto& file : files) write_bytes(folder.path() / file, make_docx({"Lease " + file, "Five years."}));
    const auto env = anthropic_env(fake.base_url(), "sk-test-full-disk");
    const std::filesystem::path data = disk.path() / "data";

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
    const auto requests = fake.requests();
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

TEST(HeadlessStoppedRun, ADiskThatFillsMidRunStopsItAndALaunchOnTheFullDiskSaysSo) {
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const std::string table = run_until_the_disk_gives_out(
        disk, [&] { disk.fill(); }, {"could not save the answer: the disk is full; the run was stopped"});

    {
        // What the last process gave back on its way out is taken too.
        disk.fill();
        HeadlessProcess full(disk.path() / "data");
        EXPECT_EQ(full.wait_exit(), 1);
        const std::string said = full.stderr_text();
        EXPECT_NE(said.find("the disk holding your data folder is full — free some space and start again"),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("could not rebuild the local index"), std::string::npos) << said;
    }
    // With room again, the launch starts and nothing is left generating.
    disk.free();
    HeadlessProcess again(disk.path() / "data");
    for (const auto& [cell, state] : grid_cells(again, table)) EXPECT_FALSE(state.starts_with("generating")) << cell;
    again.close_input();
    EXPECT_EQ(again.wait_exit(), 0) << again.stderr_text();
}

}  // namespace
