// The window over a long stretch of work: ten large documents (colour scans, long books, long
// Word files) opened in turn, paged through and left for the matter's page. The web process
// must give back what a document held once it is left, and the program beside it stay small.
// The resident sizes are written to the test's output; the bounds hold on a build without
// sanitizers, whose memory checker keeps what is freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pdf_scans.h"
#include "support/document_fixtures.h"
#include "window_fixture.h"

namespace {

using namespace qlmr::testing::window;

constexpr long web_bound_kib = 400 * 1024;
constexpr long program_bound_kib = 300 * 1024;

class DayWindow : public Window {
protected:
    // The web processes' resident size together, in KiB.
    static long web_kib() {
        long sum = 0;
        for (const pid_t pid : web_processes(display_)) sum += std::max(0L, resident_kib(pid));
        return sum;
    }
};

struct LargeDocument {
    std::string name;
    std::string bytes;
};

std::vector<LargeDocument> ten_large_documents() {
    std::vector<LargeDocument> out;
    for (unsigned scan = 1; scan <= 4; ++scan) {
        std::vector<std::string> jpegs;
        for (unsigned n = 1; n <= 24; ++n)
            jpegs.push_back(extraction::testing::colour_jpeg(1240, 1754, scan * 100 + n));
        out.push_back({fmt::format("scan-{}.pdf", scan), extraction::testing::jpeg_pages_pdf(jpegs)});
    }
    for (int book = 1; book <= 3; ++book) {
        std::vector<std::vector<std::string>> pages;
        for (int n = 1; n <= 300; ++n) {
            pages.push_back({fmt::format("{}. Clause {} of book {}", n, n, book),
                             "The tenant pays the rent on the first day of every month, without any deduction.",
                             "The landlord keeps the structure, the roof and the common parts in good repair."});
        }
        out.push_back({fmt::format("book-{}.pdf", book), qlmr::testing::make_text_pdf(pages)});
    }
    for (int word = 1; word <= 3; ++word) {
        std::vector<std::string> paragraphs;
        for (int n = 1; n <= 4000; ++n) {
            paragraphs.push_back(
                fmt::format("{}.{} The parties agree that this clause of file {} binds their "
                            "successors and assigns, and survives the end of the agreement.",
                            word, n, word));
        }
        out.push_back({fmt::format("terms-{}.docx", word), qlmr::testing::make_word_file(paragraphs)});
    }
    return out;
}

TEST_F(DayWindow, TenLargeDocumentsOpenedAndLeftInTurnAreGivenBackByTheWebProcess) {
    auto& s = *session_;
    const fs::path folder = home_->path() / "Data room";
    fs::create_directories(folder);
    const std::vector<LargeDocument> documents = ten_large_documents();
    for (const auto& d : documents) qlmr::testing::write_bytes(folder / d.name, d.bytes);
    const std::string matter = ok_text(invoke(
        s, "create_matter",
        {{"new",
          {{"title", "Data room"}, {"client", "Norrow plc"}, {"governingLaw", "IE"}, {"jurisdictions", {"IE"}}}}}));
    ASSERT_TRUE(invoke(s, "trust_matter_directory", {{"matterId", matter}, {"path", folder.string()}}).contains("ok"));
    std::vector<std::string> ids;
    for (const auto& d : documents) {
        ids.push_back(ok_text(invoke(s, "attach_document", {{"matterId", matter}, {"sourcePath", d.name}})));
        ASSERT_TRUE(invoke(s, "extract_document", {{"documentId", ids.back()}}).contains("ok")) << d.name;
    }
    go(s, "#/matters/" + matter);
    ASSERT_FALSE(s.find("[data-testid=\"matter-page-actions\"]").empty());
    const long fresh = web_kib();

    long peak = fresh;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        go(s, "#/matters/" + matter + "/documents/" + ids[i]);
        if (documents[i].name.ends_with(".pdf")) {
            ASSERT_FALSE(s.find("[data-testid=\"pdf-page\"][data-page=\"1\"][data-drawn=\"true\"]").empty())
                << documents[i].name;
            const int pages =
                s.script("return document.querySelectorAll('[data-testid=\"pdf-page\"]').length;").get<int>();
            // Paged through as a reader skims: every page of a scan, every tenth of a book.
            const int step = pages > 30 ? 10 : 1;
            for (int n = 1 + step; n <= pages; n += step) {
                const std::string page = fmt::format("[data-testid=\"pdf-page\"][data-page=\"{}\"]", n);
                s.script("document.querySelector(arguments[0]).scrollIntoView();", json::array({page}));
                ASSERT_FALSE(s.find(page + "[data-drawn=\"true\"]").empty()) << documents[i].name << " page " << n;
            }
        } else {
            ASSERT_FALSE(s.find("[data-testid=\"docx-pages\"] p").empty())
                << documents[i].name << ": " << s.script("return document.querySelector('main').innerText;").dump();
            s.script(
                "const pane = document.querySelector('[data-testid=\"file-pane\"]');"
                "pane.scrollTop = pane.scrollHeight;");
        }
        peak = std::max(peak, web_kib());
        go(s, "#/matters/" + matter);
        ASSERT_FALSE(s.find("[data-testid=\"matter-page-actions\"]").empty());
    }
    const long left = web_kib();
    // What was let go is returned as the engine collects it; the wait only guards against a hang.
    long settled = left;
    (void)eventually(
        [&] {
            settled = web_kib();
            return settled < std::min(web_bound_kib, fresh + 150 * 1024);
        },
        60s);
    const long program = program_resident_kib();
    RecordProperty("web_kib_fresh", std::to_string(fresh));
    RecordProperty("web_kib_peak", std::to_string(peak));
    RecordProperty("web_kib_after_ten_documents", std::to_string(left));
    RecordProperty("web_kib_settled", std::to_string(settled));
    RecordProperty("program_kib_after_ten_documents", std::to_string(program));
    std::printf(
        "web process: %ld KiB fresh, %ld KiB at the peak, %ld KiB after ten large documents, %ld KiB settled; "
        "the program %ld KiB\n",
        fresh, peak, left, settled, program);
    if (plain_build) {
        EXPECT_LT(settled, web_bound_kib);
        EXPECT_LT(program, program_bound_kib);
    }
}

}  // namespace
