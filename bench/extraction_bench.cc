// Document text extraction beside the command-line extractors in the same run: a 200-page
// contract PDF through our extraction, `mutool draw -F txt` and `pdftotext`, and a large
// DOCX through our reader. The command-line tools are timed as whole processes, so ours is
// also timed once as a child process of this binary doing nothing but the extraction.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "domain/common/records.h"
#include "domain/common/value_sets.h"
#include "extraction/docx.h"
#include "extraction/extract.h"
#include "extraction/pdf.h"
#include "docx_builder.h"
#include "pdf_fixtures.h"
#include "bench_size.h"

// POSIX leaves it to the program to declare this. It is handed to posix_spawnp so that children
// get the parent's environment.
extern char** environ;

namespace {

// Both the generated contract and the checks on the extraction use this. The child process works
// it out again for its own check, so it has to come to the same value there.
const int pdf_pages = qlmr::bench::bench_size(200, 2);
// With 14 units between lines, the last of the 40 stands at 90 + 14 * 39 = 636, well above the
// footer at 815. A larger count has to keep that gap.
constexpr int lines_per_page = 40;
const int docx_paragraphs = qlmr::bench::bench_size(20'000, 20);
// Google Benchmark computes a median only from two or more runs. With a single repetition the
// closing rates and ratios therefore have nothing to show and are left out.
const int repetitions = qlmr::bench::bench_size(7, 1);
constexpr std::string_view child_flag = "--extract-pdf=";

// The name holds the process id, so a child would get a different directory; that is why the
// contract's path is passed to it on the command line.
std::filesystem::path bench_dir() {
    return std::filesystem::temp_directory_path() / fmt::format("qlmr-extraction-bench-{}", getpid());
}

// ---- the contract ----

constexpr std::string_view headings[] = {
    "DEFINITIONS AND INTERPRETATION", "SERVICES",        "CHARGES AND PAYMENT",  "WARRANTIES",
    "LIMITATION OF LIABILITY",        "CONFIDENTIALITY", "TERM AND TERMINATION", "GENERAL"};

constexpr std::string_view sentences[] = {
    "The Supplier shall provide the Services to the Customer in accordance with the Service Levels and "
    "with all reasonable skill, care and diligence.",
    "Each party shall comply with all applicable laws and regulations in performing its obligations "
    "under this Agreement.",
    "The Customer shall pay each invoice submitted to it by the Supplier within thirty days of receipt, "
    "to a bank account nominated in writing by the Supplier.",
    "Nothing in this clause limits any liability which cannot legally be limited, including liability "
    "for death or personal injury caused by negligence or for fraudulent misrepresentation.",
    "Either party may terminate this Agreement with immediate effect by giving written notice to the "
    "other party if the other party commits a material breach which is irremediable.",
    "Any notice given to a party under or in connection with this Agreement shall be in writing and "
    "delivered by hand or by pre-paid first-class post at its registered office.",
};

// Words wrapped to lines of at most `width` characters.
std::vector<std::string> wrap(std::string_view text, std::size_t width) {
    // Starts with one empty line so that back() is valid from the first word on.
    std::vector<std::string> lines(1);
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        const auto word = text.substr(at, end - at);
        // The 1 is the joining space: at width 78, a line of 70 takes a word of 7 but not one of
        // 8. An empty line takes any word, so one longer than the width stands alone, unbroken.
        if (!lines.back().empty() && lines.back().size() + 1 + word.size() > width) lines.emplace_back();
        if (!lines.back().empty()) lines.back() += ' ';
        lines.back() += word;
        // Steps over the space. A single space at the end of the text ends the loop here and adds
        // nothing to the last line.
        at = end + 1;
    }
    return lines;
}

struct BodyLine {
    std::string text;
    double x;
};

// Numbered clauses of numbered subclauses, wrapped, until there are `count` lines.
std::vector<BodyLine> contract_lines(std::size_t count) {
    std::vector<BodyLine> out;
    // The count is tested only between clauses, so the last clause usually runs past it and the
    // resize at the end cuts the surplus.
    for (int clause = 1; out.size() < count; ++clause) {
        out.push_back(
            {fmt::format("{}. {}", clause, headings[static_cast<std::size_t>(clause) % std::size(headings)]), 72});
        for (int sub = 1; sub <= 4; ++sub) {
            std::string text = fmt::format("{}.{} ", clause, sub);
            // Two neighbouring sentences, picked by clause and subclause: for 1.1 the indexes are
            // 4 and 5, for 1.2 they are 5 and 0. This varies the text without any randomness.
            for (int s = 0; s < 2; ++s)
                text +=
                    std::string(sentences[static_cast<std::size_t>(clause * 3 + sub + s) % std::size(sentences)]) + ' ';
            bool first = true;
            // The first line of a subclause starts at 72 with its number and the wrapped ones at
            // 96, a hanging indent like that of a real contract.
            for (auto& line : wrap(text, 78)) {
                out.push_back({std::move(line), first ? 72.0 : 96.0});
                first = false;
            }
        }
    }
    // Gives exactly the requested number of lines, which contract_pdf relies on when it indexes by
    // page and line. A subclause may be cut off in the middle.
    out.resize(count);
    return out;
}

// A4 pages: a running header, 40 body lines, "Page n of 200".
std::string contract_pdf() {
    const auto body = contract_lines(static_cast<std::size_t>(pdf_pages * lines_per_page));
    std::vector<extraction::testing::PdfPage> pages(static_cast<std::size_t>(pdf_pages));
    for (int page = 0; page < pdf_pages; ++page) {
        auto& lines = pages[static_cast<std::size_t>(page)].lines;
        // The same text at the same place on every page, which is what makes it a running header.
        // The footer below keeps its place too, but its number changes.
        lines.push_back(
            {72, 40, "Master Services Agreement - Harbour Holdings plc and Widget Systems Ltd - Confidential", 8});
        for (int i = 0; i < lines_per_page; ++i) {
            const auto& line = body[static_cast<std::size_t>(page * lines_per_page + i)];
            lines.push_back({line.x, 90 + 14.0 * i, line.text, 10.5});
        }
        lines.push_back({260, 815, fmt::format("Page {} of {}", page + 1, pdf_pages), 8});
    }
    return extraction::testing::cairo_pdf(pages);
}

// Written on first use and shared by all the PDF benchmarks, which ask for it before any timing
// starts.
const std::filesystem::path& contract_file() {
    static const auto path = [] {
        std::filesystem::create_directories(bench_dir());
        auto p = bench_dir() / "contract.pdf";
        const auto bytes = contract_pdf();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before any reader or child process opens the file.
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }();
    return path;
}

// A file that cannot be opened gives an empty string and no error of its own.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An empty string when the contract came out as text over all its pages.
std::string check_extraction(const extraction::ExtractedText& got) {
    const auto* text = std::get_if<domain::ExtractionOutcome::Text>(&got.outcome.value);
    if (text == nullptr) return "extraction did not give text";
    if (got.page_count != static_cast<std::uint32_t>(pdf_pages)) return "wrong page count";
    // Looks at the last paragraph alone, which is enough to notice an extraction that stopped
    // early, given paragraphs in page order.
    if (text->paragraphs.empty() || text->paragraphs.back().page != static_cast<std::uint32_t>(pdf_pages))
        return "pages missing";
    return {};
}

// ---- child processes ----

// Wall time from spawn to exit; a failing child throws.
double run_process(std::vector<std::string> args) {
    // The pointers lead into args, a copy owned by this call, so it must not change until the
    // child has started. The closing null marks the end of the list, as exec needs.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Discards the child's standard output. Standard error stays connected, so a tool's complaint
    // can still be seen.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // Looks a bare name such as mutool up on PATH, while a name with a slash is used as it is.
    // Failure comes back as the return value, not through errno.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error(fmt::format("cannot start {}", args[0]));
    int status = 0;
    // Death by a signal counts as failure just as a non-zero exit does, so a crashed tool never
    // yields a time.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(fmt::format("{} failed", args[0]));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void time_process(benchmark::State& state, const std::vector<std::string>& args) {
    for (auto _ : state) {
        // A tool that is not installed marks only its own benchmark as failed and the rest still
        // run. Having no median, it is then left out of the rates and ratios.
        try {
            state.SetIterationTime(run_process(args));
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
}

// ---- PDF ----

void pdf_ours(benchmark::State& state) {
    const auto& path = contract_file();
    for (auto _ : state) {
        // The file read is inside the timed span because the tools have to read the file too. The
        // check and the label come after the clock has stopped.
        const auto start = std::chrono::steady_clock::now();
        const auto bytes = read_file(path);
        auto got = extraction::extract_document_text(bytes, domain::DocumentKind::Pdf);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (const auto fault = check_extraction(got); !fault.empty()) {
            state.SkipWithError(fault.c_str());
            break;
        }
        const auto& text = std::get<domain::ExtractionOutcome::Text>(got.outcome.value);
        // A missed header or footer shows in the label but does not fail the run.
        state.SetLabel(fmt::format("{} paragraphs, running header {}, footer {}", text.paragraphs.size(),
                                   text.running_header ? "found" : "MISSED", text.running_footer ? "found" : "MISSED"));
        benchmark::DoNotOptimize(got);
    }
}

// The reader alone, without the running-line and paragraph step.
void pdf_ours_reader(benchmark::State& state) {
    const auto& path = contract_file();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto bytes = read_file(path);
        auto got = extraction::read_pdf(bytes);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!got || got->pages.size() != static_cast<std::size_t>(pdf_pages)) {
            state.SkipWithError("the reader did not give every page");
            break;
        }
        benchmark::DoNotOptimize(got);
    }
}

// On Linux /proc/self/exe names the running program, so the child is this same binary. The flag
// sends its main straight to extract_once.
void pdf_ours_process(benchmark::State& state) {
    time_process(state, {"/proc/self/exe", fmt::format("{}{}", child_flag, contract_file().string())});
}

// All three whole-process runs take the same file; here the text goes to /dev/null so that writing
// it costs next to nothing.
void pdf_mutool(benchmark::State& state) {
    time_process(state, {"mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", contract_file().string()});
}

void pdf_pdftotext(benchmark::State& state) {
    time_process(state, {"pdftotext", contract_file().string(), "/dev/null"});
}

// ---- DOCX ----

constexpr std::string_view word_ns = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

// Three list levels: "1.", "1.1", "(a)".
std::string numbering_xml() {
    // The third level uses the delimiter x because its label text contains a closing bracket
    // followed by a quote, which would end a plain raw string too early.
    return fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:numbering {}>)"
        R"(<w:abstractNum w:abstractNumId="0">)"
        R"(<w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/></w:lvl>)"
        R"(<w:lvl w:ilvl="1"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1.%2"/></w:lvl>)"
        R"x(<w:lvl w:ilvl="2"><w:start w:val="1"/><w:numFmt w:val="lowerLetter"/><w:lvlText w:val="(%3)"/></w:lvl>)x"
        R"(</w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>)",
        word_ns);
}

// Clause headings, subclauses and paragraphs under them, each paragraph in two runs.
std::string document_xml() {
    std::string body;
    for (int i = 0; i < docx_paragraphs; ++i) {
        // Each ten paragraphs make one heading at level 0, three subclauses at level 1 and six
        // paragraphs at level 2.
        const int level = i % 10 == 0 ? 0 : (i % 10 < 4 ? 1 : 2);
        const auto sentence = sentences[static_cast<std::size_t>(i) % std::size(sentences)];
        // The first space at or after the middle. The first run keeps that space at its end, hence
        // xml:space="preserve", without which the two halves could be joined into one word. The
        // sentences go in unescaped, so they must not contain an ampersand or an angle bracket.
        const auto split = sentence.find(' ', sentence.size() / 2);
        body += fmt::format(
            R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="{}"/><w:numId w:val="1"/></w:numPr></w:pPr>)"
            R"(<w:r><w:t xml:space="preserve">{}</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>{}</w:t></w:r></w:p>)",
            level, sentence.substr(0, split + 1), sentence.substr(split + 1));
    }
    return fmt::format(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document {}><w:body>{})"
                       R"(<w:sectPr/></w:body></w:document>)",
                       word_ns, body);
}

// The body and its list definitions; the reader needs no other part.
std::string docx_package() {
    return test_support::build_zip({{.name = "word/document.xml", .data = document_xml()},
                                    {.name = "word/numbering.xml", .data = numbering_xml()}});
}

void docx_ours(benchmark::State& state) {
    // Zipped once and kept across repetitions. The package is read from memory, so unlike the PDF
    // times this one includes no file access.
    static const auto package = docx_package();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto got = extraction::read_docx(package);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // A clause number on the last paragraph shows that the list definitions were found and
        // still applied at the end of the document.
        if (!got || got->size() != static_cast<std::size_t>(docx_paragraphs) || !got->back().clause_number) {
            state.SkipWithError(got ? "paragraphs or labels missing" : got.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(got);
    }
}

// ---- report ----

// The console report, then items per second from each median and ours beside the tools.
class ExtractionReporter : public benchmark::ConsoleReporter {
public:
    // Keeps only medians of runs without error. function_name is the bare registered name, without
    // the suffixes for iterations and repetitions, so Finalize can look it up. Dividing by 1e3
    // gives seconds only because all benchmarks here are registered in milliseconds.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred)
                seconds_[run.run_name.function_name] = run.GetAdjustedRealTime() / 1e3;
        }
    }
    // Runs after the last benchmark, when all medians are in. The names given here must match
    // those in register_all, because a name that is not found is passed over without a word.
    void Finalize() override {
        ConsoleReporter::Finalize();
        fmt::print("\nmedian of {} runs; whole-process wall time for the tools\n", repetitions);
        rate("pdf/ours", pdf_pages, "pages/s", "extract_document_text, in process");
        rate("pdf/ours_reader", pdf_pages, "pages/s", "read_pdf alone, in process");
        rate("pdf/ours_process", pdf_pages, "pages/s", "extract_document_text, whole process");
        rate("pdf/mutool", pdf_pages, "pages/s", "mutool draw -F txt");
        rate("pdf/pdftotext", pdf_pages, "pages/s", "pdftotext");
        rate("docx/ours", docx_paragraphs, "paragraphs/s", "read_docx, in process");
        fmt::print("\nour time as a multiple of the tool's (below 1 is faster)\n");
        ratio("pdf/ours", "pdf/mutool");
        ratio("pdf/ours", "pdf/pdftotext");
        ratio("pdf/ours_process", "pdf/mutool");
        ratio("pdf/ours_process", "pdf/pdftotext");
    }

private:
    // Items over median seconds: 200 pages in 0.5 s print as 400 pages/s.
    void rate(const std::string& name, int items, std::string_view unit, std::string_view what) const {
        const auto t = seconds_.find(name);
        if (t == seconds_.end() || t->second <= 0) return;
        fmt::print("  {:<18} {:>10.0f} {:<13} ({})\n", name, items / t->second, unit, what);
    }
    // Needs both medians and prints nothing if either is absent. Ours at 0.3 s against a tool's
    // 0.6 s prints 0.50x.
    void ratio(const std::string& ours, const std::string& tool) const {
        const auto a = seconds_.find(ours);
        const auto b = seconds_.find(tool);
        if (a == seconds_.end() || b == seconds_.end() || b->second <= 0) return;
        fmt::print("  {:<18} / {:<14} {:.2f}x\n", ours, tool, a->second / b->second);
    }
    std::map<std::string, double> seconds_;
};

// The child run timed as `pdf/ours_process`: one extraction, then exit.
int extract_once(const std::filesystem::path& path) {
    const auto bytes = read_file(path);
    const auto fault = check_extraction(extraction::extract_document_text(bytes, domain::DocumentKind::Pdf));
    if (fault.empty()) return 0;
    fmt::print(stderr, "{}\n", fault);
    return 1;
}

void register_all() {
    const std::pair<const char*, void (*)(benchmark::State&)> all[] = {
        {"pdf/ours", pdf_ours},     {"pdf/ours_reader", pdf_ours_reader}, {"pdf/ours_process", pdf_ours_process},
        {"pdf/mutool", pdf_mutool}, {"pdf/pdftotext", pdf_pdftotext},     {"docx/ours", docx_ours},
    };
    for (const auto& [name, fn] : all) {
        // Manual time makes the library use the SetIterationTime values in place of its own clock.
        // One iteration per repetition means that each run is a single extraction and the median
        // is taken over whole runs.
        benchmark::RegisterBenchmark(name, fn)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(repetitions)
            ->ReportAggregatesOnly(true);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the benchmarks are registered and the library reads the arguments: the
    // child should do nothing but extract, and the flag is not one the library knows.
    if (argc == 2 && std::string_view(argv[1]).starts_with(child_flag))
        return extract_once(std::string_view(argv[1]).substr(child_flag.size()));
    register_all();
    benchmark::Initialize(&argc, argv);
    ExtractionReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Only the parent gets here, after every child that reads the contract has been waited for.
    std::filesystem::remove_all(bench_dir());
    return 0;
}
