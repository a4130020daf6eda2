// Long runs in the real window: a table whose run was started before its screen opened shows
// that run going and offers no second one; closing the window while it goes asks first, and
// "Keep working" keeps the window; the page's web process killed from outside is replaced by the
// page it showed, loaded again, and the log says why.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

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
// this in the same session. What the reloaded page shows is read from what it asks for: a
// document's view opens the document's file again, the matters list never does.
class ReloadedWindow : public Window {};

TEST_F(ReloadedWindow, AKilledWebProcessIsReplacedByThePageItShowedAndTheWindowStays) {
    auto& s = *session_;
    const fs::path folder = home_->path() / "Reloaded";
    fs::create_directories(folder);
    const fs::path file = folder / "lease.pdf";
    qlmr::testing::write_bytes(file, qlmr::testing::make_text_pdf({{"1. Term", "", "Five years."}}));
    const std::string matter = ok_text(invoke(
        s, "create_matter",
        {{"new",
          {{"title", "Reloaded"}, {"client", "Norrow plc"}, {"governingLaw", "IE"}, {"jurisdictions", {"IE"}}}}}));
    ASSERT_TRUE(invoke(s, "trust_matter_directory", {{"matterId", matter}, {"path", folder.string()}}).contains("ok"));
    const std::string document =
        ok_text(invoke(s, "attach_document", {{"matterId", matter}, {"sourcePath", "lease.pdf"}}));
    ASSERT_TRUE(invoke(s, "extract_document", {{"documentId", document}}).contains("ok"));
    go(s, "#/matters/" + matter + "/documents/" + document);
    ASSERT_FALSE(s.find("[data-testid=\"pdf-page\"][data-page=\"1\"][data-drawn=\"true\"]").empty());

    const std::set<std::string> windows = program_windows();
    const std::set<pid_t> processes = web_processes(display_);
    ASSERT_FALSE(processes.empty()) << "no web process on " << display_;
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, file.c_str(), IN_OPEN), 0);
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
    // The document's view is back: it asks for the document's pages, which opens its file.
    EXPECT_TRUE(eventually(
        [&] {
            alignas(inotify_event) char buffer[4096];
            return ::read(watch, buffer, sizeof buffer) > 0;
        },
        60s))
        << "the reloaded page is not the document's view";
    ::close(watch);
}

}  // namespace
