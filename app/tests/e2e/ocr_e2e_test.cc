// A scan read end to end through the headless driver: a matter whose folder holds a scan,
// attached and extracted (no text layer), then "ocr_document" against a loopback provider
// whose reading model answers with a transcript, and the transcript read back.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "commands/base64.h"
#include "datetime/instant.h"
#include "domain/common/records.h"
#include "domain/documents/document_events.h"
#include "driver_support.h"
#include "headless_process.h"
#include "jsonio/value.h"
#include "pdf_scans.h"
#include "sqldb/address.h"
#include "sqldb/pool.h"
#include "support/document_fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tavix_llm_testing/fake_provider.h"
#include "zoret-sql/event_store.h"

namespace {

using namespace qlmr::testing;
using tavix::llm::testing::FakeProvider;

// A matter trusting `folder`, its one file attached and extracted; the document's id.
std::string extracted_scan(HeadlessProcess& app, const TempDir& folder, const std::string& name) {
    // Attaching needs the matter and its trusted folder first, so matter_with_folder runs before
    // attach_and_extract; `name` is a file already written into `folder`.
    const std::string matter = matter_with_folder(app, folder.path(), "Warehouse lease", "Harbour Foods Ltd");
    const std::string document = attach_and_extract(app, matter, name);
    const jsonio::Value row = parse_ok(app.call("get_document", fmt::format(R"({{"documentId":"{}"}})", document)));
    // The fixture has to be a scan without a text layer. Were text found in it, ocr_document would
    // refuse the document, and the tests would fail far from the cause.
    EXPECT_EQ(at(at(at(row, "extraction"), "outcome"), "type").text(), "noTextLayer");
    return document;
}

// The texts and pages of the document's transcript, and its engine.
struct Transcript {
    // Runs in step with `pages`: pages[i] is the page on which texts[i] stands. A page with two
    // paragraphs has its number twice, as in {1, 1, 2}.
    std::vector<std::string> texts;
    std::vector<std::uint64_t> pages;
    // Provider and model joined by a slash, such as "anthropic/claude-reader".
    std::string engine;
};

Transcript transcript_of(HeadlessProcess& app, const std::string& document) {
    const jsonio::Value row = parse_ok(app.call("get_document", fmt::format(R"({{"documentId":"{}"}})", document)));
    // A reference into `row`, as `at` copies nothing. The parsed answer therefore needs a name
    // that outlives it; parse_ok called inside this expression would leave the reference dangling.
    const jsonio::Value& outcome = at(at(row, "extraction"), "outcome");
    // EXPECT and not ASSERT, since gtest's fatal assertions need a function returning void. With
    // another outcome the lines below still run and add their own failures for the absent keys.
    EXPECT_EQ(at(outcome, "type").text(), "ocr");
    Transcript out;
    out.engine = at(outcome, "engine").text();
    for (const auto& paragraph : at(outcome, "paragraphs").items()) {
        out.texts.push_back(at(paragraph, "text").text());
        out.pages.push_back(at(paragraph, "page").as_unsigned());
    }
    return out;
}

// An Anthropic text stream of `pieces` that ends for `stop_reason`.
tavix::llm::testing::ScriptedResponse anthropic_answer(const std::vector<std::string>& pieces,
                                                       std::string_view stop_reason) {
    // The frames keep the order of Anthropic's stream: message start, block start, deltas, block
    // stop, the message delta with the stop reason, message stop.
    std::vector<std::string> events = {
        R"({"type":"message_start","message":{"usage":{"input_tokens":1200,"output_tokens":1}}})",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
    };
    // One delta for each piece, so a test can choose where the stream breaks, even inside a page
    // marker. json_string supplies the quotes and escapes the line feeds.
    for (const auto& piece : pieces) {
        events.push_back(
            fmt::format(R"({{"type":"content_block_delta","index":0,"delta":{{"type":"text_delta","text":{}}}}})",
                        json_string(piece)));
    }
    events.push_back(R"({"type":"content_block_stop","index":0})");
    // The stop reason tells a finished answer ("end_turn") from one cut at the output limit
    // ("max_tokens"); the text before it can look the same.
    events.push_back(fmt::format(
        R"({{"type":"message_delta","delta":{{"stop_reason":"{}"}},"usage":{{"output_tokens":12}}}})", stop_reason));
    events.push_back(R"({"type":"message_stop"})");
    return FakeProvider::sse(events);
}

// Has to run before ocr_document in a new data directory. The choice is kept there, so a later
// launch on the same directory needs no second call. An ASSERT that fails here leaves this helper
// alone, not the test that called it.
void route_reading_to_anthropic(HeadlessProcess& app) {
    ASSERT_EQ(parse_ok(app.call("set_role_selection",
                                R"({"role":"reading","selection":{"provider":"anthropic","model":"claude-reader"}})"))
                  .kind(),
              jsonio::Value::Kind::Null);
}

// The pages a reading names missing, once its transcript is recorded.
std::optional<std::vector<std::uint64_t>> missing_pages(HeadlessProcess& app, const std::string& document) {
    // Three answers are told apart: none while the outcome is not yet "ocr", an empty list when
    // the transcript is whole, and otherwise the pages still to be read.
    const jsonio::Value row = parse_ok(app.call("get_document", fmt::format(R"({{"documentId":"{}"}})", document)));
    const jsonio::Value& outcome = at(at(row, "extraction"), "outcome");
    if (at(outcome, "type").text() != "ocr") return std::nullopt;
    std::vector<std::uint64_t> pages;
    // Looked up with first_member because a whole transcript may lack the key; `at` would count
    // its absence as a test failure.
    if (const jsonio::Value* missing = jsonio::first_member(outcome, "missingPages")) {
        for (const auto& page : missing->items()) pages.push_back(page.as_unsigned());
    }
    return pages;
}

// An OCR run killed after 28 of its 40 paid pages kept none of them.
TEST(HeadlessOcr, AReadingKilledMidwayKeepsThePagesReadAndTheNextReadsOnlyTheRest) {
    ScopedEnv env;
    FakeProvider fake;
    std::vector<std::string> jpegs;
    for (int page = 1; page <= 6; ++page)
        jpegs.push_back(extraction::testing::text_jpeg({fmt::format("Clause {}", page)}));
    // The answer for requests that no keyed script below matches. Pages 4 to 6 have no script of
    // their own in the first launch, so their requests stay open until the process is killed.
    tavix::llm::testing::ScriptedResponse never_answered;
    never_answered.hang = true;
    fake.script("POST", "/v1/messages", {never_answered});
    // What Anthropic answers a scan of more pages than it takes whole.
    fake.script_for("POST", "/v1/messages", "application/pdf",
                    {FakeProvider::json(400, R"({"type":"error","error":{"type":"invalid_request_error",)"
                                             R"("message":"A maximum of 100 PDF pages may be provided."}})")});
    // A page's request is recognised by the base64 of its picture in the body, so the answers fit
    // whatever order the pages are asked in. Every picture shows another clause number, which
    // keeps these keys apart. Pages count from 1 and the vector from 0, hence page - 1.
    const auto answer_page = [&](int page) {
        fake.script_for("POST", "/v1/messages", qlmr::commands::to_base64(jpegs[static_cast<std::size_t>(page - 1)]),
                        {anthropic_answer({fmt::format("Clause {}", page)}, "end_turn")});
    };
    for (int page = 1; page <= 3; ++page) answer_page(page);
    // The data directory outlives both launches: the second finds there what the first had
    // recorded when it was killed.
    TempDir data;
    TempDir folder;
    write_bytes(folder.path() / "Scan.pdf", extraction::testing::jpeg_pages_pdf(jpegs));
    // Both launches get the same environment, so the provider's list of requests runs on across
    // them.
    const auto provider = anthropic_env(fake.base_url(), "sk-test-reading");

    std::string document;
    {
        // The block ends the first process before the second starts, as a data directory admits
        // one process at a time.
        HeadlessProcess app(data.path(), provider);
        document = extracted_scan(app, folder, "Scan.pdf");
        // The request after this is sent without waiting for its answer, which cannot come while
        // pages 4 to 6 hang; `call` would block until the time limit.
        route_reading_to_anthropic(app);
        (void)app.send("ocr_document", fmt::format(R"({{"documentId":"{}"}})", document));
        // Pages 1 to 3 are answered and recorded while 4 to 6 are still out.
        const auto until = std::chrono::steady_clock::now() + hang_guard;
        // The driver answers get_document while the reading is still running, so its progress can
        // be polled. The first polls may give none, as nothing is recorded yet; with page 1 alone
        // recorded the list would be {2, 3, 4, 5, 6}. The loop goes on until just the hanging
        // pages are left.
        while (missing_pages(app, document) != std::vector<std::uint64_t>{4, 5, 6} &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Asked again because the loop also ends when its time is up.
        ASSERT_EQ(missing_pages(app, document), (std::vector<std::uint64_t>{4, 5, 6})) << app.stderr_text();
        // SIGKILL cannot be caught, so the driver gets no chance to save anything on its way out.
        // What the next launch finds was written while the reading ran.
        app.signal(SIGKILL);
        EXPECT_EQ(app.wait_exit(), -1);
    }

    HeadlessProcess again(data.path(), provider);
    // Checked before any new reading, so the three pages can have come from the data directory
    // alone.
    EXPECT_EQ(missing_pages(again, document), (std::vector<std::uint64_t>{4, 5, 6}));
    Transcript kept = transcript_of(again, document);
    EXPECT_EQ(kept.texts, (std::vector<std::string>{"Clause 1", "Clause 2", "Clause 3"}));
    EXPECT_EQ(kept.pages, (std::vector<std::uint64_t>{1, 2, 3}));

    // Pages 4 to 6 get their answers now, after the first process has gone; scripted earlier, they
    // would have been read before the kill.
    for (int page = 4; page <= 6; ++page) answer_page(page);
    // The provider still counts the killed process's calls, the refused whole file and the hanging
    // pages among them. The check below therefore measures from this number and not from zero.
    const std::size_t sent = model_calls(fake).size();
    const Reply read = again.call("ocr_document", fmt::format(R"({{"documentId":"{}"}})", document));
    ASSERT_TRUE(read.ok) << read.error;
    const auto requests = model_calls(fake);
    ASSERT_EQ(requests.size(), sent + 3);  // the missing pages alone, no whole file
    // Starts at `sent`, since the first launch did send the whole file and its request would fail
    // this check.
    for (std::size_t i = sent; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].body.find("application/pdf"), std::string::npos);
    }
    // An empty list and not none: the transcript is recorded and lacks no page.
    EXPECT_EQ(missing_pages(again, document), std::vector<std::uint64_t>{});
    const Transcript whole = transcript_of(again, document);
    EXPECT_EQ(whole.texts,
              (std::vector<std::string>{"Clause 1", "Clause 2", "Clause 3", "Clause 4", "Clause 5", "Clause 6"}));
    EXPECT_EQ(whole.pages, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(again.wait_exit(), 0) << again.stderr_text();
}

// A whole-file reading cut short by the end of its process, asked to end or killed: the scan
// is as it was, saying its reading stopped, and the next launch reads it anew.
TEST(HeadlessOcr, AReadingCutShortByTheProcessLeavesTheScanAsItWas) {
    // The two ways to end differ: on SIGTERM the driver can still shut down in order, on SIGKILL
    // it runs no more code. The scan has to be left in the same state by both.
    for (const int signal_number : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal_number);
        ScopedEnv env;
        FakeProvider fake;
        tavix::llm::testing::ScriptedResponse never_answered;
        never_answered.hang = true;
        // The answers are used in order: the first request hangs and is cut off with its process,
        // the second, from the next launch, gets the transcript.
        fake.script("POST", "/v1/messages",
                    {never_answered, anthropic_answer({"<<<PAGE 1>>>\n1. Rent is payable monthly."}, "end_turn")});
        TempDir data;
        TempDir folder;
        write_bytes(folder.path() / "Scan.pdf", extraction::testing::scan_pdf({{"1. Rent is payable monthly."}}));
        const auto provider = anthropic_env(fake.base_url(), "sk-test-reading");
        std::string document;
        {
            HeadlessProcess app(data.path(), provider);
            document = extracted_scan(app, folder, "Scan.pdf");
            route_reading_to_anthropic(app);
            (void)app.send("ocr_document", fmt::format(R"({{"documentId":"{}"}})", document));
            // The signal has to come while the reading is out at the provider. Sent earlier, it
            // could end the driver before the reading had begun, and there would be nothing to cut
            // short.
            ASSERT_TRUE(wait_for_a_call(fake)) << app.stderr_text();
            // A second call by this process would have used up the transcript meant for the next
            // launch.
            ASSERT_EQ(model_calls(fake).size(), 1U);
            // SIGTERM should give 128 + 15 = 143, while wait_exit answers -1 for a process killed
            // by SIGKILL. The check below takes both by asking for a status other than 0.
            app.signal(signal_number);
            // Ended by the signal alone: its input stays open.
            EXPECT_NE(app.wait_exit(hang_guard, false), 0);
        }

        HeadlessProcess again(data.path(), provider);
        const jsonio::Value row =
            parse_ok(again.call("get_document", fmt::format(R"({{"documentId":"{}"}})", document)));
        const jsonio::Value& outcome = at(at(row, "extraction"), "outcome");
        EXPECT_EQ(at(outcome, "type").text(), "noTextLayer");
        // Both marks are looked up with first_member, since absence is a valid state for them:
        // "readingStopped" must be there and true, "readingSince" must be gone, or the scan would
        // still look as if it were being read.
        const jsonio::Value* stopped = jsonio::first_member(outcome, "readingStopped");
        // The null test comes first, so an absent key fails the expectation and does not crash the
        // test.
        EXPECT_TRUE(stopped != nullptr && stopped->as_bool());
        EXPECT_EQ(jsonio::first_member(outcome, "readingSince"), nullptr);
        const Reply read = again.call("ocr_document", fmt::format(R"({{"documentId":"{}"}})", document));
        ASSERT_TRUE(read.ok) << read.error;
        // The marker line "<<<PAGE 1>>>" tells the page and is no part of the text.
        EXPECT_EQ(transcript_of(again, document).texts, std::vector<std::string>{"1. Rent is payable monthly."});
        EXPECT_EQ(again.wait_exit(), 0) << again.stderr_text();
    }
}

// A two-page bulletin read whole gave all its paragraphs page 1.
TEST(HeadlessOcr, AReadingModelThatTakesPdfsTranscribesTheWholeScanWithItsPages) {
    ScopedEnv env;
    FakeProvider fake;
    // The second marker is split over two deltas, "<<<PA" and "GE 2>>>". It can be found only in
    // the joined text, so a search of each delta by itself would put all three paragraphs on page
    // 1.
    fake.script("POST", "/v1/messages",
                {anthropic_answer({"<<<PAGE 1>>>\nBULLETIN\n", "1. The landlord lets the premises.\n<<<PA",
                                   "GE 2>>>\n2. Rent is payable monthly."},
                                  "end_turn")});
    TempDir data;
    TempDir folder;
    write_bytes(folder.path() / "Scan.pdf",
                extraction::testing::scan_pdf(
                    {{"BULLETIN", "1. The landlord lets the premises."}, {"2. Rent is payable monthly."}}));
    HeadlessProcess app(data.path(), anthropic_env(fake.base_url(), "sk-test-reading"));
    const std::string document = extracted_scan(app, folder, "Scan.pdf");
    route_reading_to_anthropic(app);

    const Reply read = app.call("ocr_document", fmt::format(R"({{"documentId":"{}"}})", document));
    ASSERT_TRUE(read.ok) << read.error;
    // The command answers null; the transcript has to be fetched with get_document.
    EXPECT_EQ(read.json, "null");

    const auto requests = model_calls(fake);
    // One request for two pages shows that the file went whole.
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_NE(requests[0].body.find(R"("application/pdf")"), std::string::npos);
    // The page count in the request comes from the file, and the marker asked for is the one by
    // which the answer is divided into pages.
    EXPECT_NE(requests[0].body.find("This file has 2 pages. Begin the text of each page with a line holding only "
                                    "<<<PAGE n>>>"),
              std::string::npos);
    const Transcript transcript = transcript_of(app, document);
    EXPECT_EQ(transcript.texts, (std::vector<std::string>{"BULLETIN", "1. The landlord lets the premises.",
                                                          "2. Rent is payable monthly."}));
    // "BULLETIN" and the first clause stand before the marker of page 2, so both belong to page 1.
    EXPECT_EQ(transcript.pages, (std::vector<std::uint64_t>{1, 1, 2}));
    EXPECT_EQ(transcript.engine, "anthropic/claude-reader");
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

// A long scan's transcript stopped at the model's output limit was stored as the whole text.
TEST(HeadlessOcr, AWholeTranscriptCutAtTheOutputLimitIsReadPageByPage) {
    ScopedEnv env;
    FakeProvider fake;
    // The general script serves the page pictures, and its one answer does for both pages. The
    // keyed script after it takes the request that carries the PDF.
    fake.script("POST", "/v1/messages", {anthropic_answer({"Rent is payable monthly."}, "end_turn")});
    fake.script_for(
        "POST", "/v1/messages", "application/pdf",
        {anthropic_answer({"<<<PAGE 1>>>\nRent is payable monthly.\n<<<PAGE 2>>>\nRent is"}, "max_tokens")});
    TempDir data;
    TempDir folder;
    write_bytes(folder.path() / "Scan.pdf",
                extraction::testing::scan_pdf({{"Rent is payable monthly."}, {"Rent is payable monthly."}}));
    HeadlessProcess app(data.path(), anthropic_env(fake.base_url(), "sk-test-reading"));
    const std::string document = extracted_scan(app, folder, "Scan.pdf");
    route_reading_to_anthropic(app);

    const Reply read = app.call("ocr_document", fmt::format(R"({{"documentId":"{}"}})", document));
    ASSERT_TRUE(read.ok) << read.error;
    // 1 + 2 = 3: page 1 is asked for again although its text had arrived whole, since nothing of a
    // cut answer is kept.
    EXPECT_EQ(model_calls(fake).size(), 3U);  // the whole file, then each page
    const Transcript transcript = transcript_of(app, document);
    // The cut "Rent is" must not show up, neither as a paragraph of its own nor in front of the
    // text read from the page.
    EXPECT_EQ(transcript.texts, (std::vector<std::string>{"Rent is payable monthly.", "Rent is payable monthly."}));
    EXPECT_EQ(transcript.pages, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

// An OpenAI text stream of one piece.
tavix::llm::testing::ScriptedResponse openai_answer(std::string_view text) {
    // The text comes in one chunk, the finish reason in a chunk without content, and "[DONE]"
    // closes the stream.
    return FakeProvider::sse({
        fmt::format(R"({{"choices":[{{"index":0,"delta":{{"role":"assistant","content":{}}}}}]}})", json_string(text)),
        R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})",
        "[DONE]",
    });
}

// The "/v1" is added to the base address here, and the scripted paths begin with it too.
std::vector<std::string> openai_env(const FakeProvider& fake) {
    return {"TAVIX_OPENAI_BASE_URL=" + fake.base_url() + "/v1", "OPENAI_API_KEY=sk-test-reading"};
}

void route_reading_to_openai(HeadlessProcess& app) {
    ASSERT_TRUE(app.call("set_role_selection",
                         R"({"role":"reading","selection":{"provider":"openai","model":"vision-reader"}})")
                    .ok);
}

// The bytes of every event the log holds.
std::uint64_t event_log_bytes(const std::filesystem::path& data_dir) {
    // Opened for reading only, so that measuring leaves the log as it is. The caller lets the
    // driver exit first.
    auto pool = sqldb::Pool::connect(sqldb::Address(
        sqldb::SqliteAddress{(data_dir / "quillmere-events.sqlite3").string(), sqldb::SqliteMode::ReadOnly}));
    EXPECT_TRUE(pool) << message(pool.error());
    // The EXPECT above does not stop the function. The 0 returned would meet an upper bound, but
    // the failure is already recorded.
    if (!pool) return 0;
    // LENGTH counts characters in a text and bytes in a blob, so the cast makes the sum comparable
    // with std::string sizes. A sum without GROUP BY gives one row even for an empty table.
    auto rows = (*pool)->query("SELECT SUM(LENGTH(CAST(data AS BLOB))) AS bytes FROM quillmere_events", {});
    EXPECT_TRUE(rows && rows->size() == 1);
    if (!rows || rows->size() != 1) return 0;
    auto bytes = rows->front().int64("bytes");
    EXPECT_TRUE(bytes);
    return bytes ? static_cast<std::uint64_t>(*bytes) : 0;
}

// The kinds of the activity list's entries, each with the pages it names.
std::vector<std::string> activity_of(HeadlessProcess& app) {
    std::vector<std::string> out;
    // The entries keep the order of the answer, which the caller's expected list shows to be
    // newest first.
    const jsonio::Value listed = parse_ok(app.call("list_activity", "{}"));
    for (const auto& entry : listed.items()) {
        std::string described = at(entry, "kind").text();
        if (const jsonio::Value* pages = jsonio::first_member(entry, "pages")) {
            const auto& items = pages->items();
            // Count and range are both given so that a gap shows: "documentRead 40 pages 1-40"
            // cannot come from a list that runs from 1 to 40 but lacks a page. An entry without
            // pages stays a bare "documentRead".
            described += fmt::format(" {} pages", items.size());
            // front() and back() must not be called on an empty vector; such an entry ends at " 0
            // pages".
            if (!items.empty()) {
                described += fmt::format(" {}-{}", items.front().as_unsigned(), items.back().as_unsigned());
            }
        }
        out.push_back(std::move(described));
    }
    return out;
}

// A 40-page scan with 3 KB of text a page wrote 2.55 MB of events, each page's recording the
// whole transcript again, and listed 40 readings.
TEST(HeadlessOcr, AScanReadPageByPageWritesEachPageOnceAndReadsTheSameAfterALaunch) {
    ScopedEnv env;
    FakeProvider fake;
    constexpr int pages = 40;
    // Adds up the text of all the replies, the measure against which the log's size is held.
    std::uint64_t text_bytes = 0;
    std::vector<std::string> jpegs;
    std::vector<std::string> lines;
    for (int page = 1; page <= pages; ++page) {
        jpegs.push_back(extraction::testing::text_jpeg({fmt::format("Page {}", page)}));
        std::string reply;
        for (int line = 1; line <= 10; ++line) {
            // Page and line number open every line, such as "3.7", so no two lines are equal and
            // one that is lost, doubled or moved breaks the comparison with `lines`.
            std::string text = fmt::format("{}.{} The Tenant shall pay the rent on the days appointed", page, line);
            while (text.size() < 300) text += ", without deduction or set-off of any kind";
            // The loop above stops at 300 characters or more, so a line has at least 301 with its
            // full stop. Ten of them with their line feeds make at least 3,020 bytes a page, and
            // 40 pages at least 120,800.
            lines.push_back(text + ".");
            reply += lines.back() + "\n";
        }
        text_bytes += reply.size();
        fake.script_for("POST", "/v1/chat/completions", qlmr::commands::to_base64(jpegs.back()),
                        {openai_answer(reply)});
    }
    TempDir data;
    TempDir folder;
    write_bytes(folder.path() / "Scan.pdf", extraction::testing::jpeg_pages_pdf(jpegs));

    std::string document;
    std::vector<std::string> read;
    {
        HeadlessProcess app(data.path(), openai_env(fake));
        document = extracted_scan(app, folder, "Scan.pdf");
        route_reading_to_openai(app);
        const Reply answer = app.call("ocr_document", fmt::format(R"({{"documentId":"{}"}})", document));
        ASSERT_TRUE(answer.ok) << answer.error;
        read = transcript_of(app, document).texts;
        // `lines` is in page order, so the transcript has to be as well, in whatever order the
        // answers came in.
        EXPECT_EQ(read, lines);
        // One reading, naming its pages, beside the text extraction that found the scan.
        EXPECT_EQ(activity_of(app), (std::vector<std::string>{"documentRead 40 pages 1-40", "documentRead",
                                                              "documentAttached", "folderTrusted", "matterCreated"}));
        // The driver has to be gone before the log is measured and before the next launch on this
        // directory.
        EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
    }
    const std::uint64_t logged = event_log_bytes(data.path());
    // Twice the text leaves room for the JSON around it and for the other events. Were the
    // transcript so far written with every page, the log would hold 1 + 2 + ... + 40 = 820 pages
    // of text instead of 40, more than 20 times as much.
    EXPECT_LE(logged, 2 * text_bytes) << logged << " bytes of events for " << text_bytes << " bytes of text";

    HeadlessProcess again(data.path(), openai_env(fake));
    // Compared with what the first launch showed: reading the log back must put the single pages
    // together into the same transcript.
    EXPECT_EQ(transcript_of(again, document).texts, read);
    EXPECT_EQ(again.wait_exit(), 0) << again.stderr_text();
}

// The read model of a headless program running in `data_dir`, changed from outside it.
void change_read_model(const std::filesystem::path& data_dir, std::string_view sql) {
    // A second connection beside the running driver's own, which SQLite allows. The trigger made
    // through it lies in the database file and so acts on the driver's writes too.
    auto pool = sqldb::Pool::connect(
        sqldb::Address(sqldb::SqliteAddress{(data_dir / "quillmere.sqlite3").string(), sqldb::SqliteMode::ReadWrite}));
    ASSERT_TRUE(pool) << message(pool.error());
    auto changed = (*pool)->execute(sql, {});
    ASSERT_TRUE(changed) << changed.error().message;
}

// One page's read-model write failed: the row still named the page missing, the next reading
// paid for it again, and after a relaunch the transcript held it twice.
TEST(HeadlessOcr, APageWhoseRowWriteFailedIsNotReadAgainAndIsHeldOnceAfterALaunch) {
    ScopedEnv env;
    FakeProvider fake;
    std::vector<std::string> jpegs;
    for (int page = 1; page <= 3; ++page) {
        jpegs.push_back(extraction::testing::text_jpeg({fmt::format("Clause {}", page)}));
        const auto answer = openai_answer(fmt::format("Clause {}", page));
        // Two answers for each page: a page wrongly asked for twice would be answered, and would
        // then show in the number of calls and not as a provider error.
        fake.script_for("POST", "/v1/chat/completions", qlmr::commands::to_base64(jpegs.back()), {answer, answer});
    }
    TempDir data;
    TempDir folder;
    write_bytes(folder.path() / "Scan.pdf", extraction::testing::jpeg_pages_pdf(jpegs));

    std::string document;
    {
        HeadlessProcess app(data.path(), openai_env(fake));
        document = extracted_scan(app, folder, "Scan.pdf");
        route_reading_to_openai(app);
        // The write that would put page 2 into the row fails, as a full disk would fail it.
        change_read_model(
            data.path(),
            "CREATE TRIGGER page_two_lost BEFORE UPDATE OF extraction_json ON documents "
            "WHEN NEW.extraction_json LIKE '%Clause 2%' BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
        const Reply read = app.call("ocr_document", fmt::format(R"({{"documentId":"{}"}})", document));
        // The command succeeds although one row write failed, so the loss shows only in the row's
        // missing pages.
        ASSERT_TRUE(read.ok) << read.error;
        // Pages 1 and 3 reached the row. The write for page 3 cannot have held page 2's text, or
        // the trigger would have stopped it too.
        ASSERT_EQ(missing_pages(app, document), std::vector<std::uint64_t>{2}) << app.stderr_text();
        // With the trigger gone the row can be written again; left in place, it would also stop a
        // write that puts page 2 right.
        change_read_model(data.path(), "DROP TRIGGER page_two_lost");
        ASSERT_EQ(model_calls(fake).size(), 3U);

        // The log holds page 2: nothing is left to read, and nothing is asked.
        EXPECT_EQ(app.call("ocr_document", fmt::format(R"({{"documentId":"{}"}})", document)).error,
                  "only a scan can be read — this document already has text");
        // Still the three calls from before, so the refusal came without asking the provider.
        EXPECT_EQ(model_calls(fake).size(), 3U);
        EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
    }

    HeadlessProcess again(data.path(), openai_env(fake));
    const Transcript read = transcript_of(again, document);
    // "Clause 2" stands once and in its place, although its row write had failed in the launch
    // before.
    EXPECT_EQ(read.texts, (std::vector<std::string>{"Clause 1", "Clause 2", "Clause 3"}));
    EXPECT_EQ(read.pages, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(missing_pages(again, document), std::vector<std::uint64_t>{});
    EXPECT_EQ(again.wait_exit(), 0) << again.stderr_text();
}

// A log whose pages were recorded the earlier way, each the whole transcript so far, reads as it
// did, and a later reading adds its pages to that transcript.
TEST(HeadlessOcr, AScanRecordedInTheEarlierFormStillReadsAndTakesMorePages) {
    namespace d = domain::documents;
    ScopedEnv env;
    FakeProvider fake;
    std::vector<std::string> jpegs;
    for (int page = 1; page <= 3; ++page) jpegs.push_back(extraction::testing::text_jpeg({fmt::format("P{}", page)}));
    // Page 3 alone has an answer (index 2 counts from 0), so asking for page 1 or 2 again would
    // find no script.
    fake.script_for("POST", "/v1/chat/completions", qlmr::commands::to_base64(jpegs[2]),
                    {openai_answer("3. Signed by the parties.")});
    TempDir data;
    TempDir folder;
    write_bytes(folder.path() / "Scan.pdf", extraction::testing::jpeg_pages_pdf(jpegs));

    std::string document;
    {
        HeadlessProcess app(data.path(), openai_env(fake));
        document = extracted_scan(app, folder, "Scan.pdf");
        // Set in this launch and never again: the reading further down relies on the choice being
        // kept in the data directory.
        route_reading_to_openai(app);
        // The driver has to exit before the test opens the event log for writing itself.
        EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
    }
    {
        // Pages 1 and 2 of a reading cut short, as the earlier form recorded them.
        auto store = zoret::sql::open_event_store(sqldb::Address(
            sqldb::SqliteAddress{(data.path() / "quillmere-events.sqlite3").string(), sqldb::SqliteMode::ReadWrite}));
        ASSERT_TRUE(store) << message(store.error());
        const ids::Uuid id = *ids::Uuid::parse(document);
        // Builds one event in the earlier form: the whole transcript so far together with the
        // pages that are still missing.
        const auto recorded = [&](std::vector<domain::Paragraph> paragraphs, std::vector<std::uint32_t> missing) {
            const datetime::Instant now = datetime::system_clock().now();
            return d::wrap_document_event(
                ids::Uuid::new_v4(), std::nullopt, std::nullopt,
                d::Extracted{id,
                             domain::Extraction{3,
                                                {domain::ExtractionOutcome::Ocr{std::move(paragraphs), "openai/old",
                                                                                std::nullopt, std::move(missing)}},
                                                now},
                             now});
        };
        std::vector<zoret::NewEvent<d::DocumentEvent>> earlier;
        earlier.push_back(recorded({{1, 0, std::nullopt, "1. The landlord lets the premises."}}, {2, 3}));
        // Repeats page 1 beside page 2. An event of this form therefore replaces the transcript
        // before it; added to it, page 1 would stand there twice.
        earlier.push_back(recorded({{1, 0, std::nullopt, "1. The landlord lets the premises."},
                                    {2, 1, std::nullopt, "2. Rent is payable monthly."}},
                                   {3}));
        // The stream already holds the events of the first launch, so the append states no
        // expected version. The order matters: the event that leaves just page 3 missing has to be
        // the last.
        ASSERT_TRUE(
            (*store)->append_to_stream(d::document_stream_id(id), zoret::ExpectedVersion::any(), std::move(earlier)));
    }

    // The two events went into the log past the driver, so this launch has to bring the read model
    // up to them before it can answer.
    HeadlessProcess again(data.path(), openai_env(fake));
    EXPECT_EQ(missing_pages(again, document), std::vector<std::uint64_t>{3});
    EXPECT_EQ(transcript_of(again, document).texts,
              (std::vector<std::string>{"1. The landlord lets the premises.", "2. Rent is payable monthly."}));
    const Reply read = again.call("ocr_document", fmt::format(R"({{"documentId":"{}"}})", document));
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(model_calls(fake).size(), 1U);  // the missing page alone
    const Transcript whole = transcript_of(again, document);
    EXPECT_EQ(whole.texts, (std::vector<std::string>{"1. The landlord lets the premises.",
                                                     "2. Rent is payable monthly.", "3. Signed by the parties."}));
    EXPECT_EQ(whole.pages, (std::vector<std::uint64_t>{1, 2, 3}));
    // The later reading's engine takes the place of "openai/old" for the whole transcript, pages 1
    // and 2 included.
    EXPECT_EQ(whole.engine, "openai/vision-reader");
    EXPECT_EQ(missing_pages(again, document), std::vector<std::uint64_t>{});
    EXPECT_EQ(again.wait_exit(), 0) << again.stderr_text();

    // The log now holds both forms, two whole transcripts and then a page added to them. A fresh
    // launch has to read the mixture as the running process showed it.
    HeadlessProcess relaunched(data.path(), openai_env(fake));
    EXPECT_EQ(transcript_of(relaunched, document).texts, whole.texts);
    EXPECT_EQ(relaunched.wait_exit(), 0) << relaunched.stderr_text();
}

TEST(HeadlessOcr, AReadingModelWithoutPdfsReadsEachPagePicture) {
    ScopedEnv env;
    FakeProvider fake;
    // The sentence comes in two deltas, "Rent is " and "payable monthly.", and the finish reason
    // arrives with the last text and not in a chunk of its own. Both pages get this same answer.
    fake.script("POST", "/v1/chat/completions",
                {FakeProvider::sse({
                    R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"Rent is "}}]})",
                    R"({"choices":[{"index":0,"delta":{"content":"payable monthly."},"finish_reason":"stop"}]})",
                    "[DONE]",
                })});
    TempDir data;
    TempDir folder;
    write_bytes(folder.path() / "Scan.pdf",
                extraction::testing::scan_pdf({{"Rent is payable monthly."}, {"Rent is payable monthly."}}));
    HeadlessProcess app(data.path(),
                        {"TAVIX_OPENAI_BASE_URL=" + fake.base_url() + "/v1", "OPENAI_API_KEY=sk-test-reading"});
    const std::string document = extracted_scan(app, folder, "Scan.pdf");
    ASSERT_TRUE(app.call("set_role_selection",
                         R"({"role":"reading","selection":{"provider":"openai","model":"vision-reader"}})")
                    .ok);

    const Reply read = app.call("ocr_document", fmt::format(R"({{"documentId":"{}"}})", document));
    ASSERT_TRUE(read.ok) << read.error;

    const auto requests = model_calls(fake);  // the PDF never left: one request per page
    ASSERT_EQ(requests.size(), 2U);
    for (const auto& request : requests) {
        // Pictures go inside the request as JPEG data URLs.
        EXPECT_NE(request.body.find("data:image/jpeg;base64,"), std::string::npos);
        EXPECT_EQ(request.body.find("application/pdf"), std::string::npos);
    }
    const Transcript transcript = transcript_of(app, document);
    EXPECT_EQ(transcript.texts, (std::vector<std::string>{"Rent is payable monthly.", "Rent is payable monthly."}));
    // The answers hold no page marker, so the numbers can come only from the page whose picture
    // was sent.
    EXPECT_EQ(transcript.pages, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(transcript.engine, "openai/vision-reader");

    // Read once: the document now has text.
    EXPECT_EQ(app.call("ocr_document", fmt::format(R"({{"documentId":"{}"}})", document)).error,
              "only a scan can be read — this document already has text");
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

}  // namespace
