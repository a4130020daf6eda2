// A lawyer's sequence that once ended the window program with a heap fault: a table run that
// waits out a busy spell of its provider, then, in the same process, a scan whose pages are
// drawn in the file pane read by the reading model, that reading stopped, another let to end,
// and the program still answering after each. WebKit runs on the system allocator here
// (Malloc=1), so that its memory goes through the sanitizer, which reports a bad free at once
// instead of WebKit's own heap finding it later.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "pdf_scans.h"
#include "support/document_fixtures.h"
#include "tavix_llm_testing/fake_provider.h"
#include "window_fixture.h"

namespace {

using namespace qlmr::testing::window;

using tavix::llm::testing::FakeProvider;
using tavix::llm::testing::ScriptedResponse;

const std::string rows_route = "/v1beta/models/gemini-busy:streamGenerateContent";

class BusyThenScanWindow : public FakeProviderWindow {
protected:
    static void SetUpTestSuite() {
        start_with_provider(false, [](const std::string& base_url) {
            return std::vector<std::string>{
                "TAVIX_GEMINI_BASE_URL=" + base_url + "/v1beta", "GEMINI_API_KEY=gm-busy-key",
                "TAVIX_ANTHROPIC_BASE_URL=" + base_url + "/v1", "ANTHROPIC_API_KEY=sk-ant-busy-key", "Malloc=1"};
        });
    }

    // The program still takes a command and answers it, a while after what may have hurt it.
    static void still_answers(WebDriverSession& s, const std::string& after) {
        std::this_thread::sleep_for(3s);
        const json matters = invoke(s, "list_matters");
        EXPECT_TRUE(matters.contains("ok")) << "after " << after << ": " << matters.dump() << "\n"
                                            << read(home_->path() / "processes.log");
        EXPECT_FALSE(program_windows().empty()) << "after " << after;
    }
};

TEST_F(BusyThenScanWindow, ABusyTableRunThenAScanReadingStoppedAndOneEndedLeaveTheProgramAnswering) {
    auto& s = *session_;
    const fs::path folder = home_->path() / "Deliveries";
    fs::create_directories(folder);
    std::vector<std::string> names;
    for (int n = 1; n <= 8; ++n) {
        names.push_back(fmt::format("order-{}.pdf", n));
        qlmr::testing::write_bytes(folder / names.back(),
                                   qlmr::testing::make_text_pdf({{"1. Delivery", "", fmt::format("Order {}.", n)}}));
    }
    const std::string scan_name = "Delivery note (scan).pdf";
    qlmr::testing::write_bytes(folder / scan_name, extraction::testing::scan_pdf(
                                                       {{"DELIVERY NOTE"}, {"Received."}, {"Signed."}, {"Returned."}}));
    const std::string matter = ok_text(invoke(
        s, "create_matter",
        {{"new",
          {{"title", "Deliveries"}, {"client", "Norrow plc"}, {"governingLaw", "IE"}, {"jurisdictions", {"IE"}}}}}));
    ASSERT_TRUE(invoke(s, "trust_matter_directory", {{"matterId", matter}, {"path", folder.string()}}).contains("ok"));
    for (const auto& name : names) {
        const std::string document =
            ok_text(invoke(s, "attach_document", {{"matterId", matter}, {"sourcePath", name}}));
        ASSERT_TRUE(invoke(s, "extract_document", {{"documentId", document}}).contains("ok"));
    }
    const std::string scan = ok_text(invoke(s, "attach_document", {{"matterId", matter}, {"sourcePath", scan_name}}));
    ASSERT_TRUE(invoke(s, "extract_document", {{"documentId", scan}}).contains("ok"));
    ASSERT_TRUE(invoke(s, "set_role_selection",
                       {{"role", "extraction"}, {"selection", {{"provider", "gemini"}, {"model", "gemini-busy"}}}})
                    .contains("ok"));
    ASSERT_TRUE(invoke(s, "set_role_selection",
                       {{"role", "reading"}, {"selection", {{"provider", "anthropic"}, {"model", "claude-reader"}}}})
                    .contains("ok"));
    const json created = invoke(s, "create_table", {{"matterId", matter}, {"name", "Deliveries"}});
    ASSERT_TRUE(created.contains("ok")) << created.dump();
    const std::string table = created["ok"]["id"];
    const json added = invoke(s, "add_column",
                              {{"tableId", table}, {"name", "Order"}, {"prompt", "Which order?"}, {"format", "text"}});
    ASSERT_TRUE(added.contains("ok")) << added.dump();
    const std::string column = added["ok"]["id"];

    // Busy for a spell, then answering every row.
    ScriptedResponse busy = FakeProvider::json(
        503, R"({"error":{"code":503,"message":"The model is overloaded.","status":"UNAVAILABLE"}})");
    busy.headers.emplace_back("Retry-After", "1");
    const std::string answer = json{
        {"candidates",
         {{{"content", {{"role", "model"}, {"parts", {{{"text", column + "\tAn order\n"}}}}}},
           {"finishReason",
            "STOP"}}}}}.dump();
    std::vector<ScriptedResponse> spell(12, busy);
    spell.push_back(FakeProvider::sse({answer}));
    provider_->script("POST", rows_route, spell);

    go(s, "#/matters/" + matter + "/tables/" + table);
    ASSERT_FALSE(s.find("[data-testid=\"table-run\"]").empty()) << page_text(s);
    std::this_thread::sleep_for(1s);  // the driver's first click right after the page changed can be lost
    ASSERT_TRUE(s.click(s.find("[data-testid=\"table-run\"]")));
    const std::string waiting = s.find("[data-testid=\"provider-waiting\"]");
    ASSERT_FALSE(waiting.empty()) << page_text(s);
    EXPECT_NE(s.text(waiting).find("Google Gemini is busy"), std::string::npos) << s.text(waiting);
    ASSERT_FALSE(s.find("[data-testid=\"run-progress\"][data-going=\"false\"]", std::chrono::minutes(5)).empty())
        << page_text(s);
    still_answers(s, "the busy run");

    // The first reading's one request is never answered; it is stopped while the view changes
    // under it, its pages asked for and given up.
    ScriptedResponse never_answered;
    never_answered.hang = true;
    ScriptedResponse transcript = FakeProvider::anthropic_text(
        "<<<PAGE 1>>>\nDELIVERY NOTE\n<<<PAGE 2>>>\nReceived.\n<<<PAGE 3>>>\nSigned.\n<<<PAGE 4>>>\nReturned.");
    transcript.head_delay = 2s;
    provider_->script("POST", "/v1/messages", {never_answered, transcript});
    go(s, "#/matters/" + matter + "/documents/" + scan);
    ASSERT_FALSE(s.find("[data-testid=\"pdf-page\"][data-page=\"1\"][data-drawn=\"true\"]").empty()) << page_text(s);
    std::this_thread::sleep_for(1s);
    const std::size_t asked_before = provider_->requests().size();
    ASSERT_TRUE(s.click(s.find("[data-testid=\"document-read-scan\"]")));
    ASSERT_FALSE(s.find("[data-testid=\"scan-stop\"]").empty()) << page_text(s);
    ASSERT_TRUE(provider_->wait_for_requests(asked_before + 1, patience));
    for (const int width : {900, 1280, 1000, 1280}) resize(s, width, 800);
    ASSERT_TRUE(s.click(s.find("[data-testid=\"scan-stop\"]")));
    ASSERT_TRUE(eventually([&] {
        return page_text(s).find("stopped — the scan stays as it was") != std::string::npos;
    })) << page_text(s);
    still_answers(s, "the stopped reading");

    // Read again and let it end.
    ASSERT_TRUE(s.click(s.find("[data-testid=\"document-read-scan\"]")));
    ASSERT_FALSE(s.find("[data-testid=\"paragraph\"]").empty()) << page_text(s);
    EXPECT_EQ(s.script("return [...document.querySelectorAll('[data-testid=\"paragraph\"] .paragraph-text')]"
                       ".map(p => p.textContent);"),
              json::array({"DELIVERY NOTE", "Received.", "Signed.", "Returned."}));
    still_answers(s, "the reading that ended");
}

}  // namespace
