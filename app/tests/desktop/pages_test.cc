// The document view's pages in the real window on a display of twice the density: a colour
// scan paged through from first page to last, two hundred pages asked for at once, and the
// commands answering while a PDF of slow vector pages is being drawn. The backend's resident
// size and the command's answer time are written to the test's output.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pdf_fixtures.h"
#include "pdf_scans.h"
#include "support/document_fixtures.h"
#include "window_fixture.h"

namespace {

using namespace qlmr::testing::window;

constexpr long resident_bound_kib = 300 * 1024;

class ScaledWindow : public Window {
protected:
    static void SetUpTestSuite() { start_suite({"GDK_SCALE=2"}); }

    static std::string attached(WebDriverSession& s, const std::string& title, const std::string& name,
                                const std::string& bytes) {
        const fs::path folder = home_->path() / title;
        fs::create_directories(folder);
        qlmr::testing::write_bytes(folder / name, bytes);
        const std::string matter = ok_text(invoke(
            s, "create_matter",
            {{"new",
              {{"title", title}, {"client", "Norrow plc"}, {"governingLaw", "IE"}, {"jurisdictions", {"IE"}}}}}));
        invoke(s, "trust_matter_directory", {{"matterId", matter}, {"path", folder.string()}});
        const std::string document =
            ok_text(invoke(s, "attach_document", {{"matterId", matter}, {"sourcePath", name}}));
        EXPECT_TRUE(invoke(s, "extract_document", {{"documentId", document}}).contains("ok"));
        return "#/matters/" + matter + "/documents/" + document;
    }
};

// Fetches every address at once; each one's status, in the order asked.
json statuses(WebDriverSession& s, const std::vector<std::string>& addresses) {
    return s.script(
        "const done = arguments[arguments.length - 1];"
        "Promise.all(arguments[0].map(a => fetch(a).then(async r => { await r.arrayBuffer(); return r.status; },"
        "  e => String(e)))).then(done);",
        json::array({addresses}), true);
}

TEST_F(ScaledWindow, PagingAColourScanThroughDrawsEveryPageAtTheDisplaysDensityAndKeepsTheBackendSmall) {
    auto& s = *session_;
    ASSERT_EQ(s.script("return window.devicePixelRatio;"), 2);
    std::vector<std::string> jpegs;
    for (unsigned n = 1; n <= 60; ++n) jpegs.push_back(extraction::testing::colour_jpeg(1240, 1754, n));
    const std::string view = attached(s, "Colour scan", "survey.pdf", extraction::testing::jpeg_pages_pdf(jpegs));
    const std::string document = view.substr(view.rfind('/') + 1);
    go(s, view);
    ASSERT_FALSE(s.find("[data-testid=\"pdf-page\"][data-page=\"1\"][data-drawn=\"true\"]").empty());
    // The picture is as wide as the page's box at the display's density.
    const json shown = s.script(
        "const slot = document.querySelector('[data-testid=\"pdf-page\"][data-page=\"1\"]');"
        "return [slot.clientWidth, slot.querySelector('canvas').width];");
    EXPECT_GE(shown[1].get<int>(), shown[0].get<int>() * 2) << shown.dump();
    EXPECT_LT(shown[1].get<int>(), shown[0].get<int>() * 2 + 64) << shown.dump();

    for (int n = 2; n <= 60; ++n) {
        const std::string page = fmt::format("[data-testid=\"pdf-page\"][data-page=\"{}\"]", n);
        s.script("document.querySelector(arguments[0]).scrollIntoView();", json::array({page}));
        ASSERT_FALSE(s.find(page + "[data-drawn=\"true\"]").empty()) << "page " << n << " was not drawn";
    }
    const long paged = program_resident_kib();
    RecordProperty("resident_kib_after_paging_60_colour_pages", std::to_string(paged));
    std::printf("backend resident after paging a 60-page colour scan at 2x: %ld KiB\n", paged);
    if (plain_build) {
        EXPECT_LT(paged, resident_bound_kib);
    }

    // Asked for wider than any pane on any display, a page is drawn no wider than the backend allows.
    const json wide = s.script(
        "const done = arguments[arguments.length - 1];"
        "fetch(arguments[0]).then(r => r.blob()).then(b => createImageBitmap(b)).then(i => done(i.width), e => "
        "done(String(e)));",
        json::array({"/document-pages/" + document + "/3/6400"}), true);
    EXPECT_EQ(wide, 2400) << wide.dump();
}

TEST_F(ScaledWindow, TwoHundredPagesAskedForAtOnceAreAllAnsweredTheNewestDrawn) {
    auto& s = *session_;
    std::vector<std::vector<std::string>> pages;
    for (int n = 1; n <= 200; ++n) {
        pages.push_back(
            {fmt::format("{}. Clause {}", n, n), "The tenant pays the rent on the first day of the month."});
    }
    const std::string view = attached(s, "Long book", "book.pdf", qlmr::testing::make_text_pdf(pages));
    const std::string document = view.substr(view.rfind('/') + 1);
    std::vector<std::string> addresses;
    for (int n = 1; n <= 200; ++n) addresses.push_back(fmt::format("/document-pages/{}/{}/1600", document, n));
    const json answered = statuses(s, addresses);
    ASSERT_EQ(answered.size(), 200u) << answered.dump();
    int drawn = 0;
    for (const auto& status : answered) {
        // Drawn, or dropped unanswered because newer pages of the same document were asked for.
        EXPECT_TRUE(status == 200 || status == 503) << answered.dump();
        drawn += status == 200 ? 1 : 0;
    }
    EXPECT_EQ(answered.back(), 200) << answered.dump();
    EXPECT_GT(drawn, 0);
    const long resident = program_resident_kib();
    RecordProperty("resident_kib_after_200_pages_at_once", std::to_string(resident));
    std::printf("backend resident after 200 pages asked for at once (%d drawn): %ld KiB\n", drawn, resident);
    if (plain_build) {
        EXPECT_LT(resident, resident_bound_kib);
    }
}

TEST_F(ScaledWindow, CommandsAnswerWhileAPdfOfSlowPagesIsBeingDrawn) {
    auto& s = *session_;
    const std::string view = attached(s, "Site plans", "plans.pdf", extraction::testing::vector_plan_pdf(30, 5000));
    const std::string document = view.substr(view.rfind('/') + 1);
    std::vector<std::string> addresses;
    for (int width = 640; width < 640 + 10 * 64; width += 64) {
        for (int n = 1; n <= 30; ++n) addresses.push_back(fmt::format("/document-pages/{}/{}/{}", document, n, width));
    }
    // The script answers once the command has; the pages' answers are read later, since
    // drawing them may take longer than a script may run.
    const json timed = s.script(
        "const done = arguments[arguments.length - 1];"
        "window.pageAnswers = [];"
        "arguments[0].forEach(a => fetch(a).then(async r => { await r.arrayBuffer(); "
        "window.pageAnswers.push(r.status); },"
        "  e => window.pageAnswers.push(String(e))));"
        "const start = performance.now();"
        "window.__QLMR__.invoke('list_matters', {}).then("
        "  matters => done({took: performance.now() - start, settledThen: window.pageAnswers.length,"
        "                  matters: matters.length}),"
        "  e => done({error: String(e)}));",
        json::array({addresses}), true);
    ASSERT_TRUE(timed.contains("took")) << timed.dump();
    EXPECT_GE(timed["matters"].get<int>(), 1) << timed.dump();
    json answers;
    EXPECT_TRUE(eventually(
        [&] {
            answers = s.script("return window.pageAnswers;");
            return answers.size() == addresses.size();
        },
        std::chrono::minutes(10)))
        << answers.size();
    for (const auto& status : answers) EXPECT_TRUE(status == 200 || status == 503) << status.dump();
    RecordProperty("list_matters_ms_beside_300_slow_pages", std::to_string(timed["took"].get<double>()));
    std::printf("list_matters answered in %.1f ms with %d of 300 page requests settled\n", timed["took"].get<double>(),
                timed["settledThen"].get<int>());
}

}  // namespace
