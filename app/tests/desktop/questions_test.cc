// Long questions in the real window: the table export's question over 42 failed cells and the
// Word export's over 15 open markers, each at the window's size and at its smallest. The list
// scrolls within the question; its title and both buttons stay in the window, where a click
// reaches them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/document_fixtures.h"
#include "window_fixture.h"

namespace {

using namespace qlmr::testing::window;

class QuestionsWindow : public FakeProviderWindow {
protected:
    static void SetUpTestSuite() {
        start_with_provider(false, [](const std::string& base_url) {
            return std::vector<std::string>{"TAVIX_GEMINI_BASE_URL=" + base_url + "/v1beta",
                                            "GEMINI_API_KEY=gm-questions-key"};
        });
    }
};

// Whether the element is wholly inside the window and is what a click at its middle reaches.
bool in_reach(WebDriverSession& s, const std::string& css) {
    const json reached = s.script(
        "const e = document.querySelector(arguments[0]); if (!e) return false;"
        "const r = e.getBoundingClientRect();"
        "if (r.width === 0 || r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth) return false;"
        "const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
        "return hit === e || e.contains(hit);",
        json::array({css}));
    return reached.is_boolean() && reached.get<bool>();
}

// The question open now, at each window size: its title and buttons in reach, its list
// scrolled within it rather than past the window.
void fits_the_window(WebDriverSession& s, const std::string& list) {
    for (const auto& [width, height] : {std::pair{1280, 800}, std::pair{768, 600}}) {
        resize(s, width, height);
        for (const std::string part :
             {".dialog-title", "[data-testid=\"confirm-ok\"]", "[data-testid=\"confirm-cancel\"]"}) {
            EXPECT_TRUE(eventually([&] { return in_reach(s, "[data-testid=\"confirm-dialog\"] " + part); }))
                << part << " at " << width << "x" << height << ": " << page_text(s);
        }
        const json body = s.script(
            "const b = document.querySelector('[data-testid=\"confirm-dialog\"] .dialog-body');"
            "return [b.scrollHeight > b.clientHeight, b.contains(document.querySelector(arguments[0]))];",
            json::array({list}));
        EXPECT_EQ(body, json::array({true, true})) << width << "x" << height;
        keep_screenshot(s, fmt::format("question-{}x{}.png", width, height));
    }
    ASSERT_TRUE(s.click(s.find("[data-testid=\"confirm-cancel\"]")));
    ASSERT_TRUE(eventually([&] { return s.find_all("[data-testid=\"confirm-dialog\"]").empty(); })) << page_text(s);
    resize(s, 1280, 800);
}

TEST_F(QuestionsWindow, TheExportQuestionsOverManyCellsAndMarkersFitTheWindowAtEitherSize) {
    auto& s = *session_;
    const fs::path folder = home_->path() / "Questions";
    fs::create_directories(folder);
    const std::string matter = ok_text(invoke(
        s, "create_matter",
        {{"new",
          {{"title", "Questions"}, {"client", "Norrow plc"}, {"governingLaw", "IE"}, {"jurisdictions", {"IE"}}}}}));
    ASSERT_TRUE(invoke(s, "trust_matter_directory", {{"matterId", matter}, {"path", folder.string()}}).contains("ok"));
    for (int n = 1; n <= 7; ++n) {
        const std::string name = fmt::format("lease-{}.pdf", n);
        qlmr::testing::write_bytes(folder / name, qlmr::testing::make_text_pdf({{"1. Term", "", "Ten years."}}));
        const std::string id = ok_text(invoke(s, "attach_document", {{"matterId", matter}, {"sourcePath", name}}));
        ASSERT_TRUE(invoke(s, "extract_document", {{"documentId", id}}).contains("ok"));
    }

    // Seven rows by six columns, every call refused (the model is not scripted): 42 failed cells.
    ASSERT_TRUE(invoke(s, "set_role_selection",
                       {{"role", "extraction"}, {"selection", {{"provider", "gemini"}, {"model", "gemini-questions"}}}})
                    .contains("ok"));
    const json table = invoke(s, "create_table", {{"matterId", matter}, {"name", "Lease terms"}});
    ASSERT_TRUE(table.contains("ok")) << table.dump();
    const std::string table_id = table["ok"]["id"];
    for (int n = 1; n <= 6; ++n) {
        ASSERT_TRUE(
            invoke(
                s, "add_column",
                {{"tableId", table_id}, {"name", fmt::format("Question {}", n)}, {"prompt", "?"}, {"format", "text"}})
                .contains("ok"));
    }
    ASSERT_TRUE(invoke(s, "run_table", {{"tableId", table_id}}).contains("ok"));
    go(s, "#/matters/" + matter + "/tables/" + table_id);
    ASSERT_TRUE(eventually([&] {
        return s.find_all("[data-testid=\"grid-cell\"][data-state=\"error\"]").size() == 42;
    })) << page_text(s);
    std::this_thread::sleep_for(1s);  // the driver's first input right after the page changed can be lost
    ASSERT_TRUE(s.click(s.find("[data-testid=\"export-csv\"]")));
    ASSERT_FALSE(s.find("[data-testid=\"export-unanswered-more\"]").empty()) << page_text(s);
    ASSERT_NO_FATAL_FAILURE(fits_the_window(s, "[data-testid=\"export-unanswered-cells\"]"));

    // Five sections written by the lawyer, three markers in each: 15 open markers.
    const json draft = invoke(s, "create_draft", {{"matterId", matter}, {"title", "Lease of Unit 9"}});
    ASSERT_TRUE(draft.contains("ok")) << draft.dump();
    const std::string draft_id = draft["ok"]["id"];
    for (int n = 1; n <= 5; ++n) {
        const json added =
            invoke(s, "add_section", {{"draftId", draft_id}, {"title", fmt::format("Section {}", n)}, {"brief", "b"}});
        ASSERT_TRUE(added.contains("ok")) << added.dump();
        const std::string text = fmt::format(
            "The rent of section {} is [amount] a year [citation needed], paid on {{{{date}}}} each quarter.", n);
        ASSERT_TRUE(
            invoke(s, "edit_section_text", {{"draftId", draft_id}, {"sectionId", added["ok"]["id"]}, {"text", text}})
                .contains("ok"));
    }
    go(s, "#/matters/" + matter + "/drafts/" + draft_id);
    ASSERT_FALSE(s.find("[data-testid=\"draft-export\"]").empty()) << page_text(s);
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(s.click(s.find("[data-testid=\"draft-export\"]")));
    ASSERT_TRUE(eventually([&] { return s.find_all("[data-testid=\"export-open-markers\"] li").size() == 15; }))
        << page_text(s);
    ASSERT_NO_FATAL_FAILURE(fits_the_window(s, "[data-testid=\"export-open-markers\"]"));
}

}  // namespace
