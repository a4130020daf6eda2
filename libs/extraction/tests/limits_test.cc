#include "extraction/limits.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <optional>

#include <fmt/format.h>

#include "support/docx_builder.h"
#include "support/pdf_fixtures.h"
#include "support/pdf_hostile.h"
#include "extraction/extract.h"
#include "extraction/pdf.h"
#include "test_support/cpu_time.h"

namespace extraction {
namespace {

using domain::DocumentKind;
using domain::ExtractionOutcome;
using Seconds = std::chrono::duration<double>;

constexpr std::size_t mebibyte = std::size_t{1024} * 1024;

[[nodiscard]] std::string reason_of(const ExtractedText& extracted) {
    const auto* failed = std::get_if<ExtractionOutcome::Failed>(&extracted.outcome.value);
    return failed != nullptr ? failed->reason : std::string("<not failed>");
}

[[nodiscard]] std::size_t status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) return std::stoul(line.substr(field.size()));
    }
    return 0;
}

struct ChildRun {
    std::string reason;       // the extraction's failure reason, or "<not failed>"
    std::size_t peak_growth;  // bytes the peak resident size grew by while it ran
    double seconds;
};

// Runs the extraction in a child process, so that its peak resident size is its own and a
// runaway one cannot take the test binary with it.
[[nodiscard]] ChildRun run_in_child(const std::function<ExtractedText()>& extract) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return {"<no pipe>", 0, 0};
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak starts from here
        const std::size_t before = status_kib("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        const ExtractedText extracted = extract();
        const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
        const std::size_t peak = status_kib("VmHWM:");
        const std::string report =
            fmt::format("{}\n{}\n{}", (peak > before ? peak - before : 0) * 1024, seconds, reason_of(extracted));
        (void)!write(pipe_ends[1], report.data(), report.size());
        _exit(0);
    }
    close(pipe_ends[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(got));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"<the child died>", 0, 0};
    const std::size_t first = report.find('\n');
    const std::size_t second = report.find('\n', first + 1);
    if (first == std::string::npos || second == std::string::npos) return {"<no report>", 0, 0};
    return {report.substr(second + 1), std::stoul(report.substr(0, first)),
            std::stod(report.substr(first + 1, second - first - 1))};
}

// An amplified list: one level text of two million placeholders, used by 2,000 paragraphs.
[[nodiscard]] std::string amplified_label_docx() {
    std::string placeholders;
    for (int i = 0; i < 2'000'000; ++i) placeholders += "%1";
    const std::string numbering = R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/>)"
                                  R"(<w:lvlText w:val=")" +
                                  placeholders +
                                  R"("/></w:lvl></w:abstractNum>)"
                                  R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)";
    std::string body;
    for (int i = 0; i < 2'000; ++i) {
        body += R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr>)"
                R"(<w:r><w:t>The Tenant shall pay.</w:t></w:r></w:p>)";
    }
    return test_support::build_zip({{.name = "word/document.xml", .data = test_support::document_xml(body)},
                                    {.name = "word/numbering.xml", .data = test_support::numbering_xml(numbering)}});
}

TEST(ExtractionLimits, EachBudgetHasItsOwnReason) {
    const ExtractionLimits limits;
    struct Case {
        Stop stop;
        std::string_view reason;
    };
    for (auto [stop, reason] : std::initializer_list<Case>{
             {Stop::Memory, "reading this file needs more than 512 MB of memory; it was stopped"},
             {Stop::Time, "reading this file took longer than 120 seconds; it was stopped"},
             {Stop::PageText, "a page of this file holds more than 1 MB of text; it was not read"},
             {Stop::DocumentText, "this file holds more than 32 MB of text; it was not read"},
             {Stop::Cancelled, "the file could not be read"},
         }) {
        EXPECT_EQ(stop_reason(stop, limits), reason);
    }
}

// Tiny files that once took the process past 6 GB: each now stops at its budget and the
// peak resident size stays far from what they asked for. The inflating stream and the list
// meet the default limits; the nested forms take long enough under the sanitizers to meet
// a smaller memory budget and a shorter time instead. The bounds leave room for the
// sanitizers' own overhead on top of the budget. Which budget stopped a read is told by its
// reason, never by the clock: the one meant to meet the memory budget is given all the time
// a busy machine may need to reach it (the suite's own time-out still ends a runaway).
TEST(ExtractionLimits, TinyFilesThatAskForGigabytesStopAtTheirBudget) {
    const ExtractionLimits defaults;
    ExtractionLimits small_memory;
    small_memory.memory_bytes = 64 * mebibyte;
    small_memory.time = std::chrono::hours(1);
    ExtractionLimits short_time;
    short_time.time = std::chrono::seconds(3);
    struct Case {
        std::string name;
        std::string bytes;
        DocumentKind kind;
        ExtractionLimits limits;
        std::string reason;
        std::size_t peak_bound;
    };
    for (const auto& [name, bytes, kind, limits, reason, peak_bound] : std::vector<Case>{
             {"a content stream inflating to 100 MB", testing::inflating_text_pdf(100 * mebibyte), DocumentKind::Pdf,
              defaults, stop_reason(Stop::Memory, defaults), 1536 * mebibyte},
             {"a level text of two million placeholders", amplified_label_docx(), DocumentKind::Docx, defaults,
              "a list number in this document is longer than 256 characters; it was not read", 256 * mebibyte},
             {"seven nested forms drawing ten spread copies each", testing::nested_forms_pdf(7, 10, true),
              DocumentKind::Pdf, small_memory, stop_reason(Stop::Memory, small_memory), 384 * mebibyte},
             {"seven nested forms drawing ten copies each on one spot", testing::nested_forms_pdf(7, 10),
              DocumentKind::Pdf, short_time, stop_reason(Stop::Time, short_time), 384 * mebibyte},
         }) {
        EXPECT_LT(bytes.size(), 512 * 1024) << name;
        const ChildRun run = run_in_child([&] { return extract_document_text(bytes, kind, limits); });
        EXPECT_EQ(run.reason, reason) << name;
        EXPECT_LT(run.peak_growth, peak_bound) << name;
        std::printf("%s: %zu bytes, peak growth %zu MB in %.1f s\n", name.c_str(), bytes.size(),
                    run.peak_growth / mebibyte, run.seconds);
    }
}

// Looking each page up from the top of a flat page tree made 300,000 pages quadratic (the
// 10,000-page file took 6 s, this one never finished); read in order, they take seconds. The
// bound is on processor time, which other work on the machine does not stretch.
TEST(ExtractionLimits, ThreeHundredThousandBlankPagesAreReadInLinearTime) {
    const std::string bytes = testing::empty_pages_pdf(300'000);
    const auto start = test_support::cpu_time();
    const ExtractedText extracted = extract_document_text(bytes, DocumentKind::Pdf);
    const double seconds = Seconds(test_support::cpu_time() - start).count();
    EXPECT_EQ(extracted.outcome, (ExtractionOutcome{ExtractionOutcome::Text{}})) << reason_of(extracted);
    EXPECT_EQ(extracted.page_count, 300'000U);
    EXPECT_LT(seconds, 150.0);
    std::printf("300,000 blank pages in %.1f s of processor time\n", seconds);
}

// The reasons tell the budget and the stop from a read that ran to its end; the bounds are
// guards against a read that never ends.
TEST(ExtractionLimits, TimeAndStopEndAReadSoon) {
    const std::string bytes = testing::empty_pages_pdf(300'000);
    ExtractionLimits quick;
    quick.time = std::chrono::milliseconds(300);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(reason_of(extract_document_text(bytes, DocumentKind::Pdf, quick)), stop_reason(Stop::Time, quick));
    EXPECT_LT(Seconds(std::chrono::steady_clock::now() - start).count(), 60.0);
    EXPECT_EQ(stop_reason(Stop::Time, quick), "reading this file took longer than 0.3 seconds; it was stopped");

    // A stop requested while the forms are being drawn.
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        reason_of(extract_document_text(testing::nested_forms_pdf(7, 10), DocumentKind::Pdf, {}, stop.get_token())),
        "the file could not be read");
    EXPECT_LT(Seconds(std::chrono::steady_clock::now() - start).count(), 60.0);
}

TEST(ExtractionLimits, TextBudgetsPerPageAndPerDocument) {
    const std::string pdf = testing::cairo_pdf({{.lines = {{.y = 100, .text = "The Tenant shall pay the rent."}}},
                                                {.lines = {{.y = 100, .text = "The Landlord shall repair."}}}});
    const std::string docx = test_support::build_zip(
        {{.name = "word/document.xml",
          .data = test_support::document_xml("<w:p><w:r><w:t>The Tenant shall pay the rent.</w:t></w:r></w:p>"
                                             "<w:p><w:r><w:t>The Landlord shall repair.</w:t></w:r></w:p>")}});
    struct Case {
        std::string_view name;
        const std::string& bytes;
        DocumentKind kind;
        std::size_t page_text;
        std::size_t document_text;
        std::optional<Stop> stop;
    };
    for (const auto& [name, bytes, kind, page_text, document_text, stop] : std::initializer_list<Case>{
             {"pdf within both", pdf, DocumentKind::Pdf, 30, 56, std::nullopt},
             {"pdf page over", pdf, DocumentKind::Pdf, 29, 1000, Stop::PageText},
             {"pdf document over", pdf, DocumentKind::Pdf, 1000, 55, Stop::DocumentText},
             {"docx within", docx, DocumentKind::Docx, 1, 56, std::nullopt},
             {"docx document over", docx, DocumentKind::Docx, 1, 55, Stop::DocumentText},
         }) {
        ExtractionLimits limits;
        limits.page_text_bytes = page_text;
        limits.document_text_bytes = document_text;
        const ExtractedText extracted = extract_document_text(bytes, kind, limits);
        if (stop) {
            EXPECT_EQ(reason_of(extracted), stop_reason(*stop, limits)) << name;
        } else {
            EXPECT_TRUE(std::holds_alternative<ExtractionOutcome::Text>(extracted.outcome.value))
                << name << ": " << reason_of(extracted);
        }
    }
}

// Every byte MuPDF takes is counted: a budget below what a plain three-page contract needs
// stops its reading, and the reading that fits is untouched.
TEST(ExtractionLimits, MemoryBudgetCountsEveryAllocation) {
    ExtractionLimits tiny;
    tiny.memory_bytes = 400 * 1024;  // the reader itself takes about half of it
    auto read = read_pdf(testing::contract_pdf(), tiny);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->stopped, Stop::Memory);
    EXPECT_TRUE(read->pages.empty());

    auto plain = read_pdf(testing::contract_pdf());
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_FALSE(plain->stopped.has_value());
    EXPECT_EQ(plain->pages.size(), 3U);
}

}  // namespace
}  // namespace extraction
