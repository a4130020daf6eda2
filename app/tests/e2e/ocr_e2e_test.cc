// A scan read end to end through the headless driver: a matter whose folder holds a scan,
// attached and extracted (no text layer), then "ocr_document" against a loopback provider
// whose reading model answers with a transcript, and the transcript read back.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "driver_support.h"
#include "headless_process.h"
#include "jsonio/value.h"
#include "pdf_scans.h"
#include "support/document_fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tavix_llm_testing/fake_provider.h"

namespace {

using namespace qlmr::testing;
using tavix::llm::testing::FakeProvider;

// A matter trusting `folder`, its one file attached and extracted; the document's id.
std::string extracted_scan(HeadlessProcess& app, const TempDir& folder, const std::string& name) {
    const std::string matter = matter_with_folder(app, folder.path(), "Warehouse lease", "Harbour Foods Ltd");
    const std::string document = attach_and_extract(app, matter, name);
    const jsonio::Value row = parse_ok(app.call("get_document", fmt::format(R"({{"documentId":"{}"}})", document)));
    EXPECT_EQ(at(at(at(row, "extraction"), "outcome"), "type").text(), "noTextLayer");
    return document;
}

// The texts and pages of the document's transcript, and its engine.
struct Transcript {
    std::vector<std::string> texts;
    std::vector<std::uint64_t> pages;
    std::string engine;
};

Transcript transcript_of(HeadlessProcess& app, const std::string& document) {
    const jsonio::Value row = parse_ok(app.call("get_document", fmt::format(R"({{"documentId":"{}"}})", document)));
    const jsonio::Value& outcome = at(at(row, "extraction"), "outcome");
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
    std::vector<std::string> events = {
        R"({"type":"message_start","message":{"usage":{"input_tokens":1200,"output_tokens":1}}})",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
    };
    for (const auto& piece : pieces) {
        events.push_back(fmt::format(R"({{"type":"content_block_delta","index":0,"delta":{{"type":"text_delta","text":{}}}}})",
                                     json_string(piece)));
    }
    events.push_back(R"({"type":"content_block_stop","index":0})");
    events.push_back(fmt::format(R"({{"type":"message_delta","delta":{{"stop_reason":"{}"}},"usage":{{"output_tokens":12}}}})",
                                 stop_reason));
    events.push_back(R"({"type":"message_stop"})");
    return FakeProvider::sse(events);
}

void route_reading_to_anthropic(HeadlessProcess& app) {
    ASSERT_EQ(parse_ok(app.call("set_role_selection",
                                R"({"role":"reading","selection":{"provider":"anthropic","model":"claude-reader"}})"))
                  .kind(),
              jsonio::Value::Kind::Null);
}

// A two-page bulletin read whole gave all its paragraphs page 1.
TEST(HeadlessOcr, AReadingModelThatTakesPdfsTranscribesTheWholeScanWithItsPages) {
    ScopedEnv env;
    FakeProvider fake;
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
    EXPECT_EQ(read.json, "null");

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_NE(requests[0].body.find(R"("application/pdf")"), std::string::npos);
    EXPECT_NE(requests[0].body.find("This file has 2 pages. Begin the text of each page with a line holding only "
                                    "<<<PAGE n>>>"),
              std::string::npos);
    const Transcript transcript = transcript_of(app, document);
    EXPECT_EQ(transcript.texts, (std::vector<std::string>{"BULLETIN", "1. The landlord lets the premises.",
                                                          "2. Rent is payable monthly."}));
    EXPECT_EQ(transcript.pages, (std::vector<std::uint64_t>{1, 1, 2}));
    EXPECT_EQ(transcript.engine, "anthropic/claude-reader");
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

// A long scan's transcript stopped at the model's output limit was stored as the whole text.
TEST(HeadlessOcr, AWholeTranscriptCutAtTheOutputLimitIsReadPageByPage) {
    ScopedEnv env;
    FakeProvider fake;
    fake.script("POST", "/v1/messages", {anthropic_answer({"Rent is payable monthly."}, "end_turn")});
    fake.script_for("POST", "/v1/messages", "application/pdf",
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
    EXPECT_EQ(fake.requests().size(), 3U);  // the whole file, then each page
    const Transcript transcript = transcript_of(app, document);
    EXPECT_EQ(transcript.texts, (std::vector<std::string>{"Rent is payable monthly.", "Rent is payable monthly."}));
    EXPECT_EQ(transcript.pages, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

TEST(HeadlessOcr, AReadingModelWithoutPdfsReadsEachPagePicture) {
    ScopedEnv env;
    FakeProvider fake;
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

    const auto requests = fake.requests();  // the PDF never left: one request per page
    ASSERT_EQ(requests.size(), 2U);
    for (const auto& request : requests) {
        EXPECT_NE(request.body.find("data:image/jpeg;base64,"), std::string::npos);
        EXPECT_EQ(request.body.find("application/pdf"), std::string::npos);
    }
    const Transcript transcript = transcript_of(app, document);
    EXPECT_EQ(transcript.texts, (std::vector<std::string>{"Rent is payable monthly.", "Rent is payable monthly."}));
    EXPECT_EQ(transcript.pages, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(transcript.engine, "openai/vision-reader");

    // Read once: the document now has text.
    EXPECT_EQ(app.call("ocr_document", fmt::format(R"({{"documentId":"{}"}})", document)).error,
              "only a scan can be read — this document already has text");
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

}  // namespace
