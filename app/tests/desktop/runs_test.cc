// Long runs in the real window: a table whose run was started before its screen opened shows
// that run going and offers no second one; closing the window while it goes asks first, and
// "Keep working" keeps the window; the page's web process killed from outside is replaced by the page
// loaded again, and the log says why.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "close_request.h"
#include "support/document_fixtures.h"
#include "tavix_llm_testing/fake_provider.h"
#include "window_fixture.h"

namespace {

using namespace qlmr::testing::window;

using tavix::llm::testing::ScriptedResponse;

class RunsWindow : public FakeProviderWindow {
protected:
    static void SetUpTestSuite() {
        start_with_provider(false, [](const std::string& base_url) {
            return std::vector<std::string>{"TAVIX_GEMINI_BASE_URL=" + base_url + "/v1beta",
                                            "GEMINI_API_KEY=gm-runs-key"};
        });
    }
};

std::string shown_text(WebDriverSession& s, const std::string& css) {
    return s.script("const e = document.querySelector(arguments[0]); return e ? e.innerText : '';", json::array({css}))
        .get<std::string>();
}

// The web processes drawing on `display`: children of the program, found by their name and
// their display, since other windows may run on this machine.
std::set<pid_t> web_processes(const std::string& display) {
    std::set<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string comm;
        std::getline(std::ifstream(entry.path() / "comm"), comm);
        if (!comm.starts_with("WebKitWebProces")) continue;
        std::ifstream environ_file(entry.path() / "environ");
        const std::string environ_text((std::istreambuf_iterator<char>(environ_file)), {});
        if (environ_text.find("DISPLAY=" + display + '\0') != std::string::npos) out.insert(std::stoi(name));
    }
    return out;
}

TEST_F(RunsWindow, AReopenedTableShowsItsLiveRunAndClosingTheWindowAsksFirst) {
    auto& s = *session_;
    const fs::path folder = home_->path() / "Live";
    fs::create_directories(folder);
    for (const auto* name : {"a.pdf", "b.pdf"}) {
        qlmr::testing::write_bytes(folder / name, qlmr::testing::make_text_pdf({{"1. Term", "", "Five years."}}));
    }
    const std::string matter = ok_text(invoke(
        s, "create_matter",
        {{"new",
          {{"title", "Live run"}, {"client", "Norrow plc"}, {"governingLaw", "IE"}, {"jurisdictions", {"IE"}}}}}));
    ASSERT_TRUE(invoke(s, "trust_matter_directory", {{"matterId", matter}, {"path", folder.string()}}).contains("ok"));
    for (const auto* name : {"a.pdf", "b.pdf"}) {
        const std::string id = ok_text(invoke(s, "attach_document", {{"matterId", matter}, {"sourcePath", name}}));
        ASSERT_TRUE(invoke(s, "extract_document", {{"documentId", id}}).contains("ok"));
    }
    ASSERT_TRUE(invoke(s, "set_role_selection",
                       {{"role", "extraction"}, {"selection", {{"provider", "gemini"}, {"model", "gemini-live"}}}})
                    .contains("ok"));
    const json table = invoke(s, "create_table", {{"matterId", matter}, {"name", "Terms"}});
    ASSERT_TRUE(table.contains("ok")) << table.dump();
    const std::string table_id = table["ok"]["id"];
    ASSERT_TRUE(
        invoke(s, "add_column", {{"tableId", table_id}, {"name", "Term"}, {"prompt", "How long?"}, {"format", "text"}})
            .contains("ok"));

    // The run's calls are never answered: it goes on for as long as the test looks.
    ScriptedResponse never;
    never.hang = true;
    provider_->script("POST", "/v1beta/models/gemini-live:streamGenerateContent", {never});
    s.script("window.__QLMR__.invoke('run_table', {tableId: arguments[0]}); return true;", json::array({table_id}));
    ASSERT_TRUE(eventually([&] { return provider_->requests().size() >= 2; }, 60s));

    go(s, fmt::format("#/matters/{}/tables/{}", matter, table_id));
    ASSERT_TRUE(eventually([&] {
        return shown_text(s, "[data-testid=\"run-progress\"][data-going=\"true\"]") == "Running: 0 of 2 cells done";
    })) << shown_text(s, "main");
    EXPECT_EQ(s.script("return document.querySelector('[data-testid=\"table-run\"]').disabled;"), true);

    // Closed while the run goes on: the window asks, and Keep working (the default) keeps it.
    const std::set<std::string> before = program_windows();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_TRUE(send_close_request(display_, std::stoul(*before.begin())));
    const std::string question = new_window(before);
    ASSERT_FALSE(question.empty()) << "no question before closing";
    EXPECT_EQ(xdotool(display_, "getwindowname " + question), "Quit Quillmere?\n");
    press(display_, question, "Escape");
    ASSERT_TRUE(eventually([&] { return program_windows() == before; }));
    EXPECT_TRUE(invoke(s, "list_matters").contains("ok"));
}

// The program's log lines so far, to tell what it saw.
std::string day_log_of(const fs::path& data) {
    std::string out;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(data, error)) {
        if (entry.path().parent_path().filename() != "logs") continue;
        std::ifstream in(entry.path());
        out.append(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

// Its own window: WebDriver ends its session with the page's process, so nothing runs after
// this in the same session.
class ReloadedWindow : public Window {};

TEST_F(ReloadedWindow, AKilledWebProcessIsReplacedByTheReloadedPageAndTheWindowStays) {
    auto& s = *session_;
    go(s, "#/");
    ASSERT_FALSE(s.find("#main").empty());
    const std::set<std::string> windows = program_windows();
    const std::set<pid_t> processes = web_processes(display_);
    ASSERT_FALSE(processes.empty()) << "no web process on " << display_;
    for (const pid_t pid : processes) ::kill(pid, SIGKILL);

    // The page is loaded again in a new web process, and the log says why.
    ASSERT_TRUE(eventually(
        [&] {
            const std::set<pid_t> now = web_processes(display_);
            return !now.empty() && std::ranges::none_of(now, [&](pid_t pid) { return processes.contains(pid); });
        },
        60s))
        << day_log_of(home_->path() / "data");
    EXPECT_NE(day_log_of(home_->path() / "data")
                  .find("the page's web process ended; the page is loaded again reason=the web process crashed"),
              std::string::npos);
    EXPECT_EQ(program_windows(), windows);
}

}  // namespace
