// The settings in the real window: a job's model changed through its editor and read back from
// the backend.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "window_fixture.h"

namespace {

using namespace qlmr::testing::window;

// Drives the settings page through one job's model: it is chosen in the editor, saved, read back,
// then cleared. Both outcomes are checked on the role's row, through its data attributes, and in
// the backend, through list_model_roles, so a choice that only the page remembers would fail. The
// steps form one sequence in one test, because the clearing at the end needs the pinned model that
// the first half saved.
class SettingsWindow : public Window {
protected:
    static void SetUpTestSuite() { start_suite({}); }
};

// The element's attribute, through the page.
json attribute(WebDriverSession& s, const std::string& css, const std::string& name) {
    // A missing element gives JSON null, which equals no string, so a caller can poll this while
    // the page redraws.
    return s.script("const e = document.querySelector(arguments[0]); return e ? e.getAttribute(arguments[1]) : null;",
                    json::array({css, name}));
}

// A failed call is recorded as a test failure and then treated as an empty list, so the result is
// null both then and when no drafting role is listed.
json drafting_assignment(WebDriverSession& s) {
    const json roles = invoke(s, "list_model_roles");
    EXPECT_TRUE(roles.contains("ok")) << roles.dump();
    for (const auto& role : roles.value("ok", json::array())) {
        if (role["role"] == "drafting") return role;
    }
    return nullptr;
}

TEST_F(SettingsWindow, AJobsModelChangedInItsEditorIsWhatTheBackendRoutesTo) {
    auto& s = *session_;
    go(s, "#/settings");
    const std::string drafting = "[data-testid=\"role-row\"][data-role=\"drafting\"]";
    ASSERT_FALSE(s.find(drafting + " [data-testid=\"role-change\"]").empty());
    // The driver's first click right after the page changed can miss the button's click.
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(s.click(s.find(drafting + " [data-testid=\"role-change\"]")));
    const std::string editor = "[data-testid=\"role-editor\"]";
    // Clicking an option is how WebDriver chooses in a select; the value is read back next to
    // prove the choice took.
    ASSERT_TRUE(s.click(s.find(editor + " [data-testid=\"role-provider-select\"] option[value=\"openai\"]")));
    EXPECT_EQ(s.script("return document.querySelector(arguments[0]).value;",
                       json::array({editor + " [data-testid=\"role-provider-select\"]"})),
              "openai");
    ASSERT_TRUE(s.type(s.find(editor + " [data-testid=\"role-model-input\"]"), "gpt-window-1"));
    ASSERT_TRUE(s.click(s.find(editor + " [data-testid=\"role-save\"]")));

    EXPECT_TRUE(eventually(
        [&] { return attribute(s, drafting + " [data-testid=\"role-model\"]", "data-model") == "gpt-window-1"; }, 10s))
        << attribute(s, drafting + " [data-testid=\"role-model\"]", "data-model");
    EXPECT_EQ(attribute(s, drafting + " [data-testid=\"role-provider\"]", "data-provider"), "openai");
    EXPECT_EQ(attribute(s, drafting + " [data-testid=\"role-source\"]", "data-source"), "pinned");
    // find_all looks once without waiting, so the editor must already be closed when the row shows
    // the new model.
    EXPECT_TRUE(s.find_all(editor).empty());
    keep_screenshot(s, "settings-job-model.png");

    const json assignment = drafting_assignment(s);
    EXPECT_EQ(assignment.value("provider", ""), "openai") << assignment.dump();
    EXPECT_EQ(assignment.value("model", ""), "gpt-window-1") << assignment.dump();
    EXPECT_EQ(assignment.value("source", ""), "pinned") << assignment.dump();

    // At the window's minimum size the editor still fits across: nothing scrolls sideways.
    resize(s, 768, 600);
    ASSERT_TRUE(s.click(s.find(drafting + " [data-testid=\"role-change\"]")));
    ASSERT_FALSE(s.find(editor).empty());
    // Measured while the editor is open. In a window 768 wide, a right edge of 768 passes and 769
    // fails; the rectangle may hold fractions, hence doubles.
    const json widths = s.script(
        "return {page: document.scrollingElement.scrollWidth, window: window.innerWidth,"
        "        editor: document.querySelector('[data-testid=\"role-editor\"]').getBoundingClientRect().right};");
    EXPECT_LE(widths["page"].get<double>(), widths["window"].get<double>()) << widths.dump();
    EXPECT_LE(widths["editor"].get<double>(), widths["window"].get<double>()) << widths.dump();
    keep_screenshot(s, "settings-minimum-size.png");
    // Cancelled, not saved, so the pinned model is still there for the clearing below.
    ASSERT_TRUE(s.click(s.find(editor + " [data-testid=\"role-cancel\"]")));
    resize(s, 1280, 800);

    // Clearing the job's own choice leaves it without a model again.
    ASSERT_TRUE(s.click(s.find(drafting + " [data-testid=\"role-change\"]")));
    ASSERT_TRUE(s.click(s.find(editor + " [data-testid=\"role-clear\"]")));
    EXPECT_TRUE(eventually(
        [&] { return attribute(s, drafting + " [data-testid=\"role-source\"]", "data-source") == "providerDefault"; },
        10s));
    // The key itself must be absent; a model present but empty would fail.
    EXPECT_FALSE(drafting_assignment(s).contains("model")) << drafting_assignment(s).dump();
}

}  // namespace
