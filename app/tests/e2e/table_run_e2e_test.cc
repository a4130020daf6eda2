// A comparison table filled end to end: the headless driver sets up a matter with three
// documents and a table of two columns, then, started again beside the fake provider process
// scripted per row document, runs the table and reports every cell's events in order.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "driver_support.h"
#include "headless_process.h"
#include "jsonio/value.h"
#include "support/document_fixtures.h"
#include "test_support/scratch_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using namespace qlmr::testing;
using test_support::ScratchDir;

// An Anthropic event stream whose one text block is `text`, as the script's "sse" list.
std::string anthropic_reply(std::string_view text) {
    std::string list = "[";
    for (const auto& e : anthropic_stream({std::string(text)})) list += (list.size() > 1 ? "," : "") + json_string(e);
    return list + "]";
}

// The fake provider as a process of its own; stopped when this goes.
class FakeProviderProcess {
public:
    FakeProviderProcess(const std::filesystem::path& dir, const std::string& script) : log_(dir / "requests.jsonl") {
        const auto script_file = dir / "script.json", port_file = dir / "port";
        std::ofstream(script_file) << script;
        std::vector<std::string> args{
            TAVIX_FAKE_PROVIDER_BINARY, "--script", script_file, "--port-file", port_file, "--log", log_};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) std::abort();
        for (int i = 0; i < 6000 && port_.empty(); ++i) {  // a minute, a guard against a hang
            std::this_thread::sleep_for(10ms);
            std::ifstream(port_file) >> port_;
        }
    }
    ~FakeProviderProcess() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    FakeProviderProcess(const FakeProviderProcess&) = delete;
    FakeProviderProcess& operator=(const FakeProviderProcess&) = delete;

    [[nodiscard]] std::string base_url() const { return "http://127.0.0.1:" + port_; }

    // The logged model calls (the asking for the model list left aside), once `count` of them
    // are there (or after a minute, a hang guard).
    [[nodiscard]] std::vector<jsonio::Value> requests(std::size_t count) const {
        std::vector<jsonio::Value> out;
        for (int i = 0; i < 6000 && out.size() < count; ++i) {
            out.clear();
            std::ifstream in(log_);
            std::string line;
            while (std::getline(in, line)) {
                if (auto v = jsonio::parse(line); v && at(*v, "method").text() == "POST") out.push_back(*v);
            }
            if (out.size() < count) std::this_thread::sleep_for(10ms);
        }
        return out;
    }

private:
    std::string log_;
    pid_t pid_ = 0;
    std::string port_;
};

struct PreparedTable {
    std::string table;
    std::vector<std::string> documents;  // in attachment order
    std::vector<std::string> columns;
};

// A matter trusting `folder`, whose files are attached and read one by one, a table of two
// columns, and the extraction job routed to an Anthropic model.
PreparedTable set_up(HeadlessProcess& app, const ScratchDir& folder, const std::vector<std::string>& files) {
    PreparedTable out;
    const std::string matter = matter_with_folder(app, folder.path(), "Leases", "Harbour Foods Ltd");
    for (const auto& file : files) out.documents.push_back(attach_and_extract(app, matter, file));
    out.table =
        at(parse_ok(app.call("create_table", fmt::format(R"({{"matterId":"{}","name":"Leases"}})", matter))), "id")
            .text();
    for (const auto* name : {"Term", "Break"}) {
        out.columns.push_back(
            at(parse_ok(app.call("add_column", fmt::format(R"({{"tableId":"{}","name":"{}",)"
                                                           R"("prompt":"What is it?","format":"text"}})",
                                                           out.table, name))),
               "id")
                .text());
    }
    EXPECT_TRUE(app.call("set_role_selection",
                         R"({"role":"extraction","selection":{"provider":"anthropic","model":"claude-extractor"}})")
                    .ok);
    return out;
}

// `files` written as leases into `folder` and set up by a first run of the program, which then ends.
PreparedTable prepared(const ScratchDir& data, const ScratchDir& folder, const std::vector<std::string>& files) {
    for (const auto& file : files) {
        write_bytes(folder.path() / file, make_docx({"Lease " + file, "The term is five years."}));
    }
    HeadlessProcess app(data.path());
    PreparedTable setup = set_up(app, folder, files);
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
    return setup;
}

TEST(HeadlessTableRun, EveryCellIsAnnouncedStartedThenEachRowDoneOrFailedAsItsCallReturns) {
    ScratchDir data("qlmr-table-run");
    ScratchDir folder("qlmr-table-run-folder");
    ScratchDir fake_dir("qlmr-table-run-fake");
    const std::vector<std::string> files = {"Alpha.docx", "Beta.docx", "Gamma.docx"};
    for (const auto& file : files) {
        write_bytes(folder.path() / file, make_docx({"Lease " + file, "The term is five years."}));
    }
    PreparedTable setup;
    {
        HeadlessProcess app(data.path());
        setup = set_up(app, folder, files);
        ASSERT_EQ(app.wait_exit(), 0) << app.stderr_text();
    }
    ASSERT_EQ(setup.documents.size(), 3U);
    const std::string& term = setup.columns.at(0);
    const std::string& brk = setup.columns.at(1);

    // Each row's reply chosen by its document's id: both columns, one column with a line of
    // nobody's column, and a refusal.
    const std::string script = fmt::format(
        R"({{"replyDelayMs":50,"routes":[{{"method":"POST","path":"/v1/messages","responses":[],"byLabel":[)"
        R"({{"label":"{}","responses":[{{"status":200,"sse":{}}}]}},)"
        R"({{"label":"{}","responses":[{{"status":200,"sse":{}}}]}},)"
        R"({{"label":"{}","responses":[{{"status":400,"headers":{{"Content-Type":"application/json"}},)"
        R"("body":"{{\"error\":{{\"message\":\"prompt refused\"}}}}"}}]}}]}}]}})",
        setup.documents[0], anthropic_reply(term + "\tfive years\n" + brk + "\tno"), setup.documents[1],
        anthropic_reply("Here you are:\n" + term + "\t five years \n6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e6f\tstray"),
        setup.documents[2]);
    FakeProviderProcess fake(fake_dir.path(), script);
    HeadlessProcess app(data.path(), anthropic_env(fake.base_url(), "sk-test-table-run"));
    const Reply run = app.call("run_table", fmt::format(R"({{"tableId":"{}"}})", setup.table));
    ASSERT_TRUE(run.ok) << run.error << app.stderr_text();
    EXPECT_EQ(run.json, "null");

    // The grid holds what is announced.
    const jsonio::Value grid = parse_ok(app.call("get_grid", fmt::format(R"({{"tableId":"{}"}})", setup.table)));
    std::map<std::string, std::string> states;
    for (const auto& cell : at(grid, "cells").items()) {
        states[at(cell, "rowDocumentId").text() + " " + at(cell, "columnId").text()] = at(cell, "state").text();
    }
    EXPECT_EQ(states.size(), 6U);
    EXPECT_EQ(states[setup.documents[0] + " " + brk], "done");
    EXPECT_EQ(states[setup.documents[1] + " " + brk], "error");
    EXPECT_EQ(states[setup.documents[2] + " " + term], "error");
    // The events travel apart from the answers: all of them are in once the driver has ended.
    ASSERT_EQ(app.wait_exit(), 0) << app.stderr_text();

    std::vector<std::string> expected;
    for (const auto& row : setup.documents) {
        for (const auto& column : setup.columns) {
            expected.push_back(fmt::format(
                R"({{"event":"table-cell-started","payload":{{"tableId":"{}","rowDocumentId":"{}","columnId":"{}"}}}})",
                setup.table, row, column));
        }
    }
    const auto done = [&](std::size_t row, const std::string& column, std::string_view value) {
        return fmt::format(R"({{"event":"table-cell-done","payload":{{"tableId":"{}","cell":{{"rowDocumentId":"{}",)"
                           R"("columnId":"{}","state":"done","value":{}}}}}}})",
                           setup.table, setup.documents[row], column, json_string(value));
    };
    const auto failed = [&](std::size_t row, const std::string& column, std::string_view error) {
        return fmt::format(R"({{"event":"table-cell-failed","payload":{{"tableId":"{}","rowDocumentId":"{}",)"
                           R"("columnId":"{}","error":{}}}}})",
                           setup.table, setup.documents[row], column, json_string(error));
    };
    std::vector<std::string> events;
    for (const auto& e : app.events()) {
        if (e.find(R"("event":"table-cell-)") != std::string::npos) events.push_back(e);
    }
    ASSERT_EQ(events.size(), 12U);
    EXPECT_EQ(std::vector(events.begin(), events.begin() + 6), expected);
    // The refused row's error says what happened in plain words, the same for both of its cells;
    // the provider's own words are for the log.
    std::string error;
    for (auto e = events.begin() + 6; e != events.end(); ++e) {
        const auto parsed = jsonio::parse(*e);
        ASSERT_TRUE(parsed);
        const auto& payload = at(*parsed, "payload");
        const jsonio::Value* row = jsonio::first_member(payload, "rowDocumentId");  // a done cell has none
        if (row && row->text() == setup.documents[2]) {
            error = at(payload, "error").text();
        }
    }
    EXPECT_EQ(error, "Anthropic turned the request down (HTTP 400) — its reason is in the log");
    // Then each row's cells, in column order, as soon as that row's call returns.
    const std::set<std::vector<std::string>> rows = {{done(0, term, "five years"), done(0, brk, "no")},
                                                     {done(1, term, "five years"), failed(1, brk, "no value returned")},
                                                     {failed(2, term, error), failed(2, brk, error)}};
    std::set<std::vector<std::string>> seen_rows;
    for (auto e = events.begin() + 6; e != events.end(); e += 2) seen_rows.insert(std::vector(e, e + 2));
    EXPECT_EQ(seen_rows, rows);

    // One call per row, never more at once than the run allows, each holding its own document.
    const auto requests = fake.requests(3);
    ASSERT_EQ(requests.size(), 3U);
    std::size_t most = 0;
    for (const auto& request : requests) {
        most = std::max<std::size_t>(most, at(request, "inFlight").as_unsigned());
        const std::string body = at(request, "body").text();
        EXPECT_NE(body.find("TABULAR_EXTRACTION_REQUEST"), std::string::npos);
        EXPECT_EQ(std::ranges::count_if(setup.documents,
                                        [&](const std::string& d) { return body.find(d) != std::string::npos; }),
                  1);
    }
    EXPECT_LE(most, 4U);
}

// A provider outage in the middle of a run is waited out as one pause of the run, with the
// banner's words, and a second run of the rows not answered asks only for the row still owed.
TEST(HeadlessTableRun, ABusyProviderIsWaitedOutAndTheRowsNotAnsweredAreAllARerunPaysFor) {
    ScratchDir data("qlmr-table-busy");
    ScratchDir folder("qlmr-table-busy-folder");
    ScratchDir fake_dir("qlmr-table-busy-fake");
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) files.push_back(fmt::format("Contract{}.docx", i));
    const PreparedTable setup = prepared(data, folder, files);
    ASSERT_EQ(setup.documents.size(), 6U);
    const std::string& term = setup.columns.at(0);
    const std::string& brk = setup.columns.at(1);
    const std::string ok =
        fmt::format(R"({{"status":200,"sse":{}}})", anthropic_reply(term + "\tfive years\n" + brk + "\tno"));
    const std::string storm = R"({"status":503,"headers":{"Retry-After":"1","Content-Type":"application/json"},)"
                              R"("body":"{\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}"})";
    const std::string refused =
        R"({"status":400,"headers":{"Content-Type":"application/json"},"body":"{\"error\":{\"message\":\"refused\"}}"})";
    // Rows 0 to 2 are answered at once; rows 3 and 4 meet a storm of busy answers that outlasts
    // their call's own retries; row 5 is turned down the first time.
    std::string by_label;
    for (std::size_t i = 0; i < setup.documents.size(); ++i) {
        const std::string responses = i < 3   ? ok
                                      : i < 5 ? fmt::format("{0},{0},{0},{1}", storm, ok)
                                              : fmt::format("{},{}", refused, ok);
        by_label +=
            fmt::format(R"({}{{"label":"{}","responses":[{}]}})", i == 0 ? "" : ",", setup.documents[i], responses);
    }
    FakeProviderProcess fake(
        fake_dir.path(),
        fmt::format(R"({{"routes":[{{"method":"POST","path":"/v1/messages","responses":[{}],"byLabel":[{}]}}]}})",
                    refused, by_label));
    HeadlessProcess app(data.path(), anthropic_env(fake.base_url(), "sk-test-table-busy"));
    const Reply run = app.call("run_table", fmt::format(R"({{"tableId":"{}"}})", setup.table));
    ASSERT_TRUE(run.ok) << run.error << app.stderr_text();

    const auto states = [&] {
        std::map<std::string, std::string> out;
        const jsonio::Value grid = parse_ok(app.call("get_grid", fmt::format(R"({{"tableId":"{}"}})", setup.table)));
        for (const auto& cell : at(grid, "cells").items()) {
            out[at(cell, "rowDocumentId").text() + " " + at(cell, "columnId").text()] = at(cell, "state").text();
        }
        return out;
    };
    auto first = states();
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(first[setup.documents[i] + " " + term], "done") << i;
    EXPECT_EQ(first[setup.documents[5] + " " + term], "error");
    EXPECT_EQ(fake.requests(1 + 3 + 2 * 4).size(), 12U);

    // Only the row not answered is asked again.
    const Reply rerun = app.call("run_table", fmt::format(R"({{"tableId":"{}","onlyNotAnswered":true}})", setup.table));
    ASSERT_TRUE(rerun.ok) << rerun.error << app.stderr_text();
    for (const auto& [cell, state] : states()) EXPECT_EQ(state, "done") << cell;
    const auto requests = fake.requests(13);
    ASSERT_EQ(requests.size(), 13U);
    EXPECT_NE(at(requests.back(), "body").text().find(setup.documents[5]), std::string::npos);

    ASSERT_EQ(app.wait_exit(), 0) << app.stderr_text();
    std::size_t waits = 0;
    for (const auto& e : app.events()) {
        if (e.find(R"("event":"provider-waiting")") == std::string::npos) continue;
        ++waits;
        EXPECT_NE(e.find(fmt::format(R"("id":"{}")", setup.table)), std::string::npos) << e;
        EXPECT_NE(e.find("Anthropic is busy \u2014 waiting 1 s, then going on"), std::string::npos) << e;
    }
    EXPECT_GE(waits, 1U);
}

// The lawyer stops a run whose last rows the provider never answers: the calls out are
// cancelled, the answered row is kept and every other cell says it was stopped.
TEST(HeadlessTableRun, AStoppedRunKeepsWhatWasAnsweredAndEndsTheRestStopped) {
    ScratchDir data("qlmr-table-stop");
    ScratchDir folder("qlmr-table-stop-folder");
    ScratchDir fake_dir("qlmr-table-stop-fake");
    const PreparedTable setup = prepared(data, folder, {"Alpha.docx", "Beta.docx", "Gamma.docx"});
    ASSERT_EQ(setup.documents.size(), 3U);
    const std::string& term = setup.columns.at(0);
    const std::string& brk = setup.columns.at(1);
    FakeProviderProcess fake(
        fake_dir.path(),
        fmt::format(R"({{"routes":[{{"method":"POST","path":"/v1/messages","responses":[{{"status":200,"hang":true}}],)"
                    R"("byLabel":[{{"label":"{}","responses":[{{"status":200,"sse":{}}}]}}]}}]}})",
                    setup.documents[0], anthropic_reply(term + "\tfive years\n" + brk + "\tno")));
    HeadlessProcess app(data.path(), anthropic_env(fake.base_url(), "sk-test-table-stop"));
    const int run = app.send("run_table", fmt::format(R"({{"tableId":"{}"}})", setup.table));
    ASSERT_TRUE(app.wait_for_event("table-cell-done", setup.documents[0])) << app.stderr_text();
    // The other rows' calls are out, held by the provider.
    ASSERT_EQ(fake.requests(3).size(), 3U);
    const Reply stop = app.call("stop_run", fmt::format(R"({{"id":"{}"}})", setup.table));
    ASSERT_TRUE(stop.ok) << stop.error;
    const auto ran = app.answer(run);
    ASSERT_TRUE(ran && ran->ok) << (ran ? ran->error : app.stderr_text());

    const jsonio::Value grid = parse_ok(app.call("get_grid", fmt::format(R"({{"tableId":"{}"}})", setup.table)));
    std::map<std::string, std::string> shown;
    for (const auto& cell : at(grid, "cells").items()) {
        const jsonio::Value* error = jsonio::first_member(cell, "error");
        shown[at(cell, "rowDocumentId").text() + " " + at(cell, "columnId").text()] =
            at(cell, "state").text() + (error ? " " + error->text() : "");
    }
    EXPECT_EQ(shown[setup.documents[0] + " " + term], "done");
    for (std::size_t i = 1; i < setup.documents.size(); ++i) {
        for (const auto& column : setup.columns)
            EXPECT_EQ(shown[setup.documents[i] + " " + column], "error stopped") << i;
    }
    ASSERT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

}  // namespace
