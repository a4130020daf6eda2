// A lawyer's sequence that once ended the window program with a heap fault: a table run whose
// command is answered long after it was asked (the provider holds one answer 45 s), then, in the
// same process, a scan's reading started and stopped within a few seconds, three rounds of it,
// then a reading let to end, and the program still answering after each. WebKit keeps its own
// allocator: its heap is what finds the fault, and neither on the system allocator (Malloc=1) nor
// with short waits did the sequence fail on the code with the fault.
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

class LateRunThenScanWindow : public FakeProviderWindow {
protected:
    static void SetUpTestSuite() {
        start_with_provider(false, [](const std::string& base_url) {
            return std::vector<std::string>{
                "TAVIX_GEMINI_BASE_URL=" + base_url + "/v1beta", "GEMINI_API_KEY=gm-busy-key",
                "TAVIX_ANTHROPIC_BASE_URL=" + base_url + "/v1", "ANTHROPIC_API_KEY=sk-ant-busy-key"};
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

// The provider holds one row's answer this long; the run's command is answered after it.
constexpr auto held_answer = std::chrono::seconds(45);
constexpr int rounds = 3;

TEST_F(LateRunThenScanWindow, LateRunAnswersThenScanReadingsStoppedAndOneEndedLeaveTheProgramAnswering) {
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

    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        const json created = invoke(s, "create_table", {{"matterId", matter}, {"name", fmt::format("Run {}", round)}});
        ASSERT_TRUE(created.contains("ok")) << created.dump();
        const std::string table = created["ok"]["id"];
        const json added = invoke(
            s, "add_column", {{"tableId", table}, {"name", "Order"}, {"prompt", "Which order?"}, {"format", "text"}});
        ASSERT_TRUE(added.contains("ok")) << added.dump();
        const std::string column = added["ok"]["id"];

        // The first row's answer is held; the others come at once, so the run's command is
        // answered once the held one has come, long after the page asked.
        const std::string answer = json{
            {"candidates",
             {{{"content", {{"role", "model"}, {"parts", {{{"text", column + "\tAn order\n"}}}}}},
               {"finishReason",
                "STOP"}}}}}.dump();
        ScriptedResponse held = FakeProvider::sse({answer});
        held.head_delay = held_answer;
        provider_->script("POST", rows_route, {held, FakeProvider::sse({answer})});

        go(s, "#/matters/" + matter + "/tables/" + table);
        ASSERT_FALSE(s.find("[data-testid=\"table-run\"]").empty()) << page_text(s);
        std::this_thread::sleep_for(1s);  // the driver's first click right after the page changed can be lost
        const std::size_t rows_before = provider_->requests().size();
        ASSERT_TRUE(s.click(s.find("[data-testid=\"table-run\"]")));
        ASSERT_TRUE(provider_->wait_for_requests(rows_before + 1, patience));
        ASSERT_FALSE(s.find("[data-testid=\"run-progress\"][data-going=\"false\"]", std::chrono::minutes(5)).empty())
            << page_text(s);
        still_answers(s, "the late run");

        // The reading's one request is never answered; it is stopped within a few seconds of
        // its start while the view changes under it, its pages asked for and given up.
        ScriptedResponse never_answered;
        never_answered.hang = true;
        provider_->script("POST", "/v1/messages", {never_answered});
        go(s, "#/matters/" + matter + "/documents/" + scan);
        ASSERT_FALSE(s.find("[data-testid=\"pdf-page\"][data-page=\"1\"][data-drawn=\"true\"]").empty())
            << page_text(s);
        std::this_thread::sleep_for(1s);
        const std::size_t asked_before = provider_->requests().size();
        ASSERT_TRUE(s.click(s.find("[data-testid=\"document-read-scan\"]")));
        ASSERT_FALSE(s.find("[data-testid=\"scan-stop\"]").empty()) << page_text(s);
        ASSERT_TRUE(provider_->wait_for_requests(asked_before + 1, patience));
        for (const int width : {900, 1280}) resize(s, width, 800);
        ASSERT_TRUE(s.click(s.find("[data-testid=\"scan-stop\"]")));
        ASSERT_TRUE(eventually([&] {
            return page_text(s).find("stopped — the scan stays as it was") != std::string::npos;
        })) << page_text(s);
        still_answers(s, "the stopped reading");
    }

    // Read again and let it end.
    ScriptedResponse transcript = FakeProvider::anthropic_text(
        "<<<PAGE 1>>>\nDELIVERY NOTE\n<<<PAGE 2>>>\nReceived.\n<<<PAGE 3>>>\nSigned.\n<<<PAGE 4>>>\nReturned.");
    transcript.head_delay = 2s;
    provider_->script("POST", "/v1/messages", {transcript});
    ASSERT_TRUE(s.click(s.find("[data-testid=\"document-read-scan\"]")));
    ASSERT_FALSE(s.find("[data-testid=\"paragraph\"]").empty()) << page_text(s);
    EXPECT_EQ(s.script("return [...document.querySelectorAll('[data-testid=\"paragraph\"] .paragraph-text')]"
                       ".map(p => p.textContent);"),
              json::array({"DELIVERY NOTE", "Received.", "Signed.", "Returned."}));
    still_answers(s, "the reading that ended");
}

}  // namespace
