// Closing a matter while its work goes on, through the headless driver against a loopback
// provider: every kind of run is stopped as the lawyer's Stop stops it, the close question
// names them first, and no model call starts once the close has answered, even when the run
// and the close are sent together.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "driver_support.h"
#include "headless_process.h"
#include "jsonio/value.h"
#include "pdf_scans.h"
#include "support/document_fixtures.h"
#include "support/temp_dir.h"
#include "tavix_llm_testing/fake_provider.h"

namespace {

using namespace qlmr::testing;
using tavix::llm::testing::FakeProvider;

// Drives one headless app through its command interface while a loopback provider counts the model
// calls, so a run that outlives the close shows up as a higher count. A shared setup builds a
// matter with every kind of work in it and points each role at the provider. One test holds every
// call open, closes the matter and reads back what each run left behind; the other sends a table
// run and the close together, ten times over. Both take the call count once the close has answered
// and compare it again after the run's own reply.
constexpr std::string_view closed_text = "this matter is closed \u2014 reopen it to work on it";

// An ASSERT here returns from this helper only, so after a refused role the caller carries on and
// the test shows the failure at its end.
void route_every_job_to_anthropic(HeadlessProcess& app) {
    for (const auto* role : {"extraction", "drafting", "conversation", "reading"}) {
        ASSERT_TRUE(
            app.call("set_role_selection",
                     fmt::format(R"({{"role":"{}","selection":{{"provider":"anthropic","model":"claude-x"}}}})", role))
                .ok);
    }
}

struct Work {
    std::string matter;
    std::string table;
    std::string draft;
    std::string scan;
    std::vector<std::string> rows;
};

// A matter with `leases` documents read from a text layer, a table of one column over them,
// a draft of one section, and a scan not yet read.
Work set_up(HeadlessProcess& app, const TempDir& folder, std::size_t leases) {
    Work work;
    work.matter = matter_with_folder(app, folder.path(), "Warehouse leases", "Harbour Foods Ltd");
    // Each file has to be written before it is attached, because the attach works from the name in
    // the matter's folder. The ids go into `rows` in the same order as the file names.
    for (std::size_t i = 0; i < leases; ++i) {
        const std::string name = fmt::format("Lease{}.docx", i);
        write_bytes(folder.path() / name, make_docx({"Lease " + name, "The term is five years."}));
        work.rows.push_back(attach_and_extract(app, work.matter, name));
    }
    write_bytes(folder.path() / "Scan.pdf",
                extraction::testing::jpeg_pages_pdf({extraction::testing::text_jpeg({"Clause 1"})}));
    // The scan is kept out of `rows`. It belongs to the same matter as the leases but adds no cell
    // to the table: with five leases the grid is expected to hold five cells, not six.
    work.scan = attach_and_extract(app, work.matter, "Scan.pdf");
    work.table =
        at(parse_ok(app.call("create_table", fmt::format(R"({{"matterId":"{}","name":"Leases"}})", work.matter))), "id")
            .text();
    EXPECT_TRUE(app.call("add_column", fmt::format(R"({{"tableId":"{}","name":"Term","prompt":"How long?",)"
                                                   R"("format":"text"}})",
                                                   work.table))
                    .ok);
    work.draft =
        at(parse_ok(app.call("create_draft", fmt::format(R"({{"matterId":"{}","title":"Report"}})", work.matter))),
           "id")
            .text();
    EXPECT_TRUE(
        app.call("add_section", fmt::format(R"({{"draftId":"{}","title":"Term","brief":"The term"}})", work.draft)).ok);
    route_every_job_to_anthropic(app);
    return work;
}

// Starts the four kinds of work one at a time, waiting for the call count to rise before the next:
// 4 for the table, 5 with the draft, 6 with the scan, 7 with the chat. Each rise can then be put
// down to one run, and all are known to be waiting on the model when the close arrives.
TEST(HeadlessCloseMatter, ClosingStopsEveryKindOfRunAndNoCallStartsAfter) {
    FakeProvider fake;
    tavix::llm::testing::ScriptedResponse never_answered;
    // A reply that never comes keeps each run in progress. With an answering provider the runs
    // could finish before the close and there would be nothing to stop.
    never_answered.hang = true;
    fake.script("POST", "/v1/messages", {never_answered});
    TempDir data;
    TempDir folder;
    HeadlessProcess app(data.path(), anthropic_env(fake.base_url(), "sk-test-close"));
    // Five rows: four calls out at once, the fifth waiting for a free worker.
    const Work work = set_up(app, folder, 5);

    // `send` hands back a number and leaves the command pending, and `answer` collects its reply
    // later. Using `call` here would wait for a run that cannot end until the matter is closed.
    const int table = app.send("run_table", fmt::format(R"({{"tableId":"{}"}})", work.table));
    ASSERT_TRUE(wait_for_calls(fake, 4));
    const int draft = app.send("run_draft", fmt::format(R"({{"draftId":"{}"}})", work.draft));
    ASSERT_TRUE(wait_for_calls(fake, 5));
    const int scan = app.send("ocr_document", fmt::format(R"({{"documentId":"{}"}})", work.scan));
    ASSERT_TRUE(wait_for_calls(fake, 6));
    // The chat command can be waited for, since it replies while the model's answer is still
    // outstanding; the end of the turn is told by an event instead.
    const Reply chat = app.call("send_chat_message",
                                fmt::format(R"({{"matterId":"{}","content":"How long is the term?"}})", work.matter));
    ASSERT_TRUE(chat.ok) << chat.error;
    ASSERT_TRUE(wait_for_calls(fake, 7));

    const std::string matter_args = fmt::format(R"({{"matterId":"{}"}})", work.matter);
    // Cells already sent but not answered count as left, so the four in flight and the one waiting
    // give 5 of 5.
    EXPECT_EQ(parse_ok(app.call("get_close_question", matter_args)).text(),
              "A table run (5 of 5 cells left), a draft run (1 of 1 section left), a reading of a scan (1 of 1 page "
              "left) and a chat answer are still going. Closing the matter stops them; what is answered so far is "
              "kept.");
    const Reply closed = app.call("close_matter", matter_args);
    ASSERT_TRUE(closed.ok) << closed.error;
    // Counted as soon as the close has answered: 4 + 1 + 1 + 1 = 7. An eighth call would mean that
    // a stopped call had freed a worker and the fifth row had gone out.
    const std::size_t sent = model_calls(fake).size();
    EXPECT_EQ(sent, 7U);

    const auto table_ran = app.answer(table);
    // A stopped table run still answers ok; the stop is recorded in its cells, which are read
    // further down. The draft run behaves the same way.
    ASSERT_TRUE(table_ran && table_ran->ok) << (table_ran ? table_ran->error : app.stderr_text());
    const auto draft_ran = app.answer(draft);
    ASSERT_TRUE(draft_ran && draft_ran->ok) << (draft_ran ? draft_ran->error : app.stderr_text());
    const auto scan_read = app.answer(scan);
    ASSERT_TRUE(scan_read) << app.stderr_text();
    // The reading of the scan may end either way, as a normal reply or as an error beginning with
    // "stopped", so both are accepted.
    EXPECT_TRUE(scan_read->ok || scan_read->error.starts_with("stopped")) << scan_read->error;
    // The thread is read only after this event, because until the turn has ended its last message
    // need not yet carry the failed status.
    ASSERT_TRUE(app.wait_for_event("chat-failed", work.matter)) << app.stderr_text();

    const jsonio::Value grid = parse_ok(app.call("get_grid", fmt::format(R"({{"tableId":"{}"}})", work.table)));
    ASSERT_EQ(at(grid, "cells").items().size(), 5U);
    // All five cells must say "stopped", including the one whose request never left.
    for (const auto& cell : at(grid, "cells").items()) {
        EXPECT_EQ(at(cell, "state").text(), "error");
        EXPECT_EQ(at(cell, "error").text(), "stopped");
    }
    const jsonio::Value view = parse_ok(app.call("get_draft_view", fmt::format(R"({{"draftId":"{}"}})", work.draft)));
    ASSERT_EQ(at(view, "sectionsContent").items().size(), 1U);
    for (const auto& content : at(view, "sectionsContent").items()) {
        EXPECT_EQ(at(content, "state").text(), "error");
        EXPECT_EQ(at(content, "error").text(), "stopped");
    }
    const jsonio::Value document =
        parse_ok(app.call("get_document", fmt::format(R"({{"documentId":"{}"}})", work.scan)));
    // Stopping the reading leaves the document's extraction outcome at having no text layer, with
    // no error written over it.
    EXPECT_EQ(at(at(at(document, "extraction"), "outcome"), "type").text(), "noTextLayer");
    const jsonio::Value thread = parse_ok(app.call("get_chat_thread", matter_args));
    const jsonio::Value& answer = thread.items().back();
    EXPECT_EQ(at(answer, "status").text(), "failed");
    EXPECT_EQ(at(answer, "error").text(), "stopped");

    // The fifth row was never sent, and nothing is running to ask about.
    EXPECT_EQ(model_calls(fake).size(), sent);
    EXPECT_EQ(parse_ok(app.call("get_close_question", matter_args)).kind(), jsonio::Value::Kind::Null);
    EXPECT_EQ(app.call("run_table", fmt::format(R"({{"tableId":"{}"}})", work.table)).error, closed_text);
    // Refusing the run on the closed matter must not cost a call either.
    EXPECT_EQ(model_calls(fake).size(), sent);
    ASSERT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

// A run and the close sent together: the run is refused, or stopped before it asks the
// model anything more, whichever reached the matter first; never both answered with the run
// calling on.
TEST(HeadlessCloseMatter, ARunSentWithTheCloseMakesNoCallAfterTheCloseAnswers) {
    FakeProvider fake;
    // Here the provider does answer, so a run that is not stopped can move on to its next row and
    // be caught by the count.
    fake.script("POST", "/v1/messages", {FakeProvider::anthropic_text("Term\tfive years")});
    TempDir data;
    TempDir folder;
    HeadlessProcess app(data.path(), anthropic_env(fake.base_url(), "sk-test-close-race"));
    const Work work = set_up(app, folder, 6);
    const std::string matter_args = fmt::format(R"({{"matterId":"{}"}})", work.matter);

    for (int attempt = 0; attempt < 10; ++attempt) {
        // Every pass ends with the matter closed, so each one after the first has to reopen it
        // before a run can be accepted.
        if (attempt > 0) {
            ASSERT_TRUE(app.call("reopen_matter", matter_args).ok);
        }
        const int run = app.send("run_table", fmt::format(R"({{"tableId":"{}"}})", work.table));
        const int close = app.send("close_matter", matter_args);
        const auto closed = app.answer(close);
        ASSERT_TRUE(closed && closed->ok) << (closed ? closed->error : app.stderr_text());
        // The count is taken between the two replies. If it were 4 here and 5 once the run has
        // answered, the run would have called the model after the close was done.
        const std::size_t sent = model_calls(fake).size();
        const auto ran = app.answer(run);
        ASSERT_TRUE(ran) << app.stderr_text();
        // An ok reply needs no further check, since a stopped run also answers ok. An error is
        // accepted only if it is the closed-matter refusal.
        if (!ran->ok) {
            EXPECT_EQ(ran->error, closed_text) << attempt;
        }
        EXPECT_EQ(model_calls(fake).size(), sent) << attempt;
    }
    ASSERT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

}  // namespace
