// A table run of 300 documents by 10 columns watched from the matter's page: the review panel
// follows its 6,000 cell events and ends with the count of answers the grid holds, and the web
// process stays under its bound while it does. The sizes are written to the test's output; the
// bound holds on a build without sanitizers, whose memory checker keeps what is freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/document_fixtures.h"
#include "tavix_llm_testing/fake_provider.h"
#include "window_fixture.h"

namespace {

using namespace qlmr::testing::window;
using tavix::llm::testing::FakeProvider;

constexpr long web_bound_kib = 400 * 1024;
constexpr int documents = 300;
constexpr int columns = 10;

class LargeRunWindow : public FakeProviderWindow {
protected:
    static void SetUpTestSuite() {
        start_with_provider(false, [](const std::string& base_url) {
            return std::vector<std::string>{"TAVIX_GEMINI_BASE_URL=" + base_url + "/v1beta",
                                            "GEMINI_API_KEY=gm-large-run-key"};
        });
    }
    // The web processes' resident size together, in KiB.
    static long web_kib() {
        long sum = 0;
        for (const pid_t pid : web_processes(display_)) sum += std::max(0L, resident_kib(pid));
        return sum;
    }
};

TEST_F(LargeRunWindow, TheReviewPanelEndsARunOf300By10WithTheGridsCountAndTheWebProcessStaysSmall) {
    auto& s = *session_;
    const fs::path folder = home_->path() / "Large room";
    fs::create_directories(folder);
    const std::string matter = ok_text(invoke(
        s, "create_matter",
        {{"new",
          {{"title", "Large room"}, {"client", "Norrow plc"}, {"governingLaw", "IE"}, {"jurisdictions", {"IE"}}}}}));
    ASSERT_TRUE(invoke(s, "trust_matter_directory", {{"matterId", matter}, {"path", folder.string()}}).contains("ok"));
    for (int n = 1; n <= documents; ++n) {
        const std::string name = fmt::format("lease-{:03}.pdf", n);
        qlmr::testing::write_bytes(
            folder / name, qlmr::testing::make_text_pdf({{"1. Term", "", fmt::format("Lease {} runs ten years.", n)}}));
        const std::string id = ok_text(invoke(s, "attach_document", {{"matterId", matter}, {"sourcePath", name}}));
        ASSERT_TRUE(invoke(s, "extract_document", {{"documentId", id}}).contains("ok")) << name;
    }
    ASSERT_TRUE(invoke(s, "set_role_selection",
                       {{"role", "extraction"}, {"selection", {{"provider", "gemini"}, {"model", "gemini-large"}}}})
                    .contains("ok"));
    const json table = invoke(s, "create_table", {{"matterId", matter}, {"name", "Lease terms"}});
    ASSERT_TRUE(table.contains("ok")) << table.dump();
    const std::string table_id = table["ok"]["id"];
    std::string reply;
    for (int n = 1; n <= columns; ++n) {
        const json column = invoke(
            s, "add_column",
            {{"tableId", table_id}, {"name", fmt::format("Question {}", n)}, {"prompt", "?"}, {"format", "text"}});
        ASSERT_TRUE(column.contains("ok")) << column.dump();
        reply += fmt::format("{}\tAnswer {}\n", column["ok"]["id"].get<std::string>(), n);
    }
    // Every row's call answers every column; the last repeats for all of them.
    const std::string part =
        json{{"candidates",
              {{{"content", {{"role", "model"}, {"parts", {{{"text", reply}}}}}}, {"finishReason", "STOP"}}}}}
            .dump();
    provider_->script("POST", "/v1beta/models/gemini-large:streamGenerateContent", {FakeProvider::sse({part})});

    go(s, "#/matters/" + matter);
    ASSERT_FALSE(s.find("[data-testid=\"review-group-summary\"]").empty()) << page_text(s);
    const long before = web_kib();
    // The longest the page went without running a timer, for the output (no bound is held on it).
    s.script(
        "window.__freeze = 0; let last = performance.now();"
        "setInterval(() => { const now = performance.now(); window.__freeze = Math.max(window.__freeze, now - last);"
        " last = now; }, 20);");
    // The run goes on while the page watches it; the script does not wait for it.
    s.script("window.__QLMR__.invoke('run_table', {tableId: arguments[0]}).then(() => { window.__ranTable = true; });",
             json::array({table_id}));
    const std::string ended = fmt::format("Lease terms: {} answers,", documents * columns);
    long peak = before;
    const bool done = eventually(
        [&] {
            peak = std::max(peak, web_kib());
            const json ran = s.script("return window.__ranTable === true;");
            return ran.is_boolean() && ran.get<bool>() &&
                   s.text(s.find("[data-testid=\"review-group-summary\"]")).starts_with(ended);
        },
        600s);
    const json grid = invoke(s, "get_grid", {{"tableId", table_id}});
    ASSERT_TRUE(grid.contains("ok")) << grid.dump();
    const auto answered =
        std::ranges::count_if(grid["ok"]["cells"], [](const json& c) { return c["state"] == "done"; });
    EXPECT_EQ(answered, documents * columns);
    EXPECT_TRUE(done) << s.text(s.find("[data-testid=\"review-group-summary\"]"));
    fmt::print(
        "web process: {} MiB before the run, {} MiB at its peak (bound {} MiB on a plain build); "
        "longest freeze {} ms\n",
        before / 1024, peak / 1024, web_bound_kib / 1024, s.script("return Math.round(window.__freeze);").dump());
    if (plain_build) {
        EXPECT_LT(peak, web_bound_kib);
    }
    keep_screenshot(s, "large-run-review.png");
}

}  // namespace
