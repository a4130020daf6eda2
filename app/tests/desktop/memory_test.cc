// The window over a long stretch of work: large documents (colour scans, long books, long Word
// files) opened in turn, paged through and left for the matter's page; and a whole day of it,
// with chat, drafts and a table run beside them. The web process must give back what a screen
// held once it is left, and the program beside it stay small. The resident sizes are written to
// the test's output; the bounds hold on a build without sanitizers, whose memory checker keeps
// what is freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pdf_scans.h"
#include "support/document_fixtures.h"
#include "window_fixture.h"

namespace {

using namespace qlmr::testing::window;
using tavix::llm::testing::FakeProvider;

constexpr long program_bound_kib = 300 * 1024;

class DayWindow : public FakeProviderWindow {
protected:
    static void SetUpTestSuite() {
        start_with_provider(false, [](const std::string& base_url) {
            return std::vector<std::string>{"TAVIX_GEMINI_BASE_URL=" + base_url + "/v1beta",
                                            "GEMINI_API_KEY=gm-day-key"};
        });
    }
    // The web processes' resident size together, in KiB.
    static long web_kib() {
        long sum = 0;
        for (const pid_t pid : web_processes(display_)) sum += std::max(0L, resident_kib(pid));
        return sum;
    }
    // A size (KiB) once it is under `goal`, or after a minute. What was let go is returned as
    // the web engine collects it and as the program finds itself idle; the wait only guards
    // against a hang. Where no bound is held (under a memory checker, which keeps what is
    // freed) the size is read at once.
    static long settled(long (*measure)(), long goal) {
        long kib = measure();
        if (!plain_build) return kib;
        (void)eventually(
            [&] {
                kib = measure();
                return kib < goal;
            },
            60s);
        return kib;
    }
};

struct LargeDocument {
    std::string name;
    std::string bytes;
};

// 24-page colour scans, 300-page books and Word files of 4,000 paragraphs, each with a text of
// its own.
std::vector<LargeDocument> large_documents(unsigned scans, int books, int word_files) {
    std::vector<LargeDocument> out;
    for (unsigned scan = 1; scan <= scans; ++scan) {
        std::vector<std::string> jpegs;
        for (unsigned n = 1; n <= 24; ++n)
            jpegs.push_back(extraction::testing::colour_jpeg(1240, 1754, scan * 100 + n));
        out.push_back({fmt::format("scan-{}.pdf", scan), extraction::testing::jpeg_pages_pdf(jpegs)});
    }
    for (int book = 1; book <= books; ++book) {
        std::vector<std::vector<std::string>> pages;
        for (int n = 1; n <= 300; ++n) {
            pages.push_back({fmt::format("{}. Clause {} of book {}", n, n, book),
                             "The tenant pays the rent on the first day of every month, without any deduction.",
                             "The landlord keeps the structure, the roof and the common parts in good repair."});
        }
        out.push_back({fmt::format("book-{}.pdf", book), qlmr::testing::make_text_pdf(pages)});
    }
    for (int word = 1; word <= word_files; ++word) {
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

// A matter whose folder holds the documents, each attached and read; the matter's id and the
// documents' ids in their order.
std::pair<std::string, std::vector<std::string>> matter_with(WebDriverSession& s, const fs::path& folder,
                                                             const std::vector<LargeDocument>& documents) {
    fs::create_directories(folder);
    for (const auto& d : documents) qlmr::testing::write_bytes(folder / d.name, d.bytes);
    const std::string matter = ok_text(invoke(s, "create_matter",
                                              {{"new",
                                                {{"title", folder.filename().string()},
                                                 {"client", "Norrow plc"},
                                                 {"governingLaw", "IE"},
                                                 {"jurisdictions", {"IE"}}}}}));
    EXPECT_TRUE(invoke(s, "trust_matter_directory", {{"matterId", matter}, {"path", folder.string()}}).contains("ok"));
    std::vector<std::string> ids;
    for (const auto& d : documents) {
        ids.push_back(ok_text(invoke(s, "attach_document", {{"matterId", matter}, {"sourcePath", d.name}})));
        EXPECT_TRUE(invoke(s, "extract_document", {{"documentId", ids.back()}}).contains("ok")) << d.name;
    }
    return {matter, ids};
}

void open_matter(WebDriverSession& s, const std::string& matter) {
    go(s, "#/matters/" + matter);
    ASSERT_FALSE(s.find("[data-testid=\"matter-page-actions\"]").empty());
}

// Opens the document, pages through it as a reader skims (every `scan_step`th page of a scan,
// every tenth of a book, a Word file to its end) and goes back to the matter's page. `peak`
// keeps the largest size the web processes reached on the way.
void read_through(WebDriverSession& s, const std::string& matter, const std::string& id, const std::string& name,
                  int scan_step, const std::function<long()>& measure, long& peak) {
    go(s, "#/matters/" + matter + "/documents/" + id);
    if (name.ends_with(".pdf")) {
        ASSERT_FALSE(s.find("[data-testid=\"pdf-page\"][data-page=\"1\"][data-drawn=\"true\"]").empty()) << name;
        const int pages = s.script("return document.querySelectorAll('[data-testid=\"pdf-page\"]').length;").get<int>();
        const int step = pages > 30 ? 10 : scan_step;
        for (int n = 1 + step; n <= pages; n += step) {
            const std::string page = fmt::format("[data-testid=\"pdf-page\"][data-page=\"{}\"]", n);
            s.script("document.querySelector(arguments[0]).scrollIntoView();", json::array({page}));
            ASSERT_FALSE(s.find(page + "[data-drawn=\"true\"]").empty()) << name << " page " << n;
        }
    } else {
        ASSERT_FALSE(s.find("[data-testid=\"docx-pages\"] p").empty())
            << name << ": " << s.script("return document.querySelector('main').innerText;").dump();
        s.script(
            "const pane = document.querySelector('[data-testid=\"file-pane\"]');"
            "pane.scrollTop = pane.scrollHeight;");
    }
    peak = std::max(peak, measure());
    open_matter(s, matter);
}

// Each of the documents read through in turn.
void read_in_turn(WebDriverSession& s, const std::string& matter, const std::vector<std::string>& ids,
                  const std::vector<LargeDocument>& documents, int scan_step, const std::function<long()>& measure,
                  long& peak) {
    for (std::size_t i = 0; i < documents.size(); ++i) {
        ASSERT_NO_FATAL_FAILURE(read_through(s, matter, ids[i], documents[i].name, scan_step, measure, peak));
    }
}

TEST_F(DayWindow, TenLargeDocumentsOpenedAndLeftInTurnAreGivenBackByTheWebProcess) {
    constexpr long web_bound_kib = 400 * 1024;
    auto& s = *session_;
    const std::vector<LargeDocument> documents = large_documents(4, 3, 3);
    const auto [matter, ids] = matter_with(s, home_->path() / "Data room", documents);
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(open_matter(s, matter));
    const long fresh = web_kib();

    long peak = fresh;
    ASSERT_NO_FATAL_FAILURE(read_in_turn(s, matter, ids, documents, 1, web_kib, peak));
    const long left = web_kib();
    const long web = settled(web_kib, std::min(web_bound_kib, fresh + 150 * 1024));
    const long program = settled(program_resident_kib, program_bound_kib);
    RecordProperty("web_kib_fresh", std::to_string(fresh));
    RecordProperty("web_kib_peak", std::to_string(peak));
    RecordProperty("web_kib_after_ten_documents", std::to_string(left));
    RecordProperty("web_kib_settled", std::to_string(web));
    RecordProperty("program_kib_after_ten_documents", std::to_string(program));
    std::printf(
        "web process: %ld KiB fresh, %ld KiB at the peak, %ld KiB after ten large documents, %ld KiB settled; "
        "the program %ld KiB\n",
        fresh, peak, left, web, program);
    if (plain_build) {
        EXPECT_LT(web, web_bound_kib);
        EXPECT_LT(program, program_bound_kib);
    }
}

// Sixteen documents read in turn (every third page of a scan), twenty long answers with their
// citations over four scopes, two drafts drafted section by section and their texts opened for
// editing, and a table run over every document with a text, each screen left for the next as a
// lawyer would.
TEST_F(DayWindow, ALongDayOfChatDraftsTablesAndSixteenDocumentsIsGivenBackByTheWebProcess) {
    constexpr long web_bound_kib = 600 * 1024;
    auto& s = *session_;
    provider_->keep_last_body_only();
    const std::vector<LargeDocument> documents = large_documents(6, 5, 5);
    const auto [matter, ids] = matter_with(s, home_->path() / "Long day", documents);
    ASSERT_FALSE(HasFailure());
    for (const auto& [role, model] :
         {std::pair{"conversation", "gemini-day-chat"}, std::pair{"drafting", "gemini-day-draft"},
          std::pair{"extraction", "gemini-day-table"}}) {
        ASSERT_TRUE(
            invoke(s, "set_role_selection", {{"role", role}, {"selection", {{"provider", "gemini"}, {"model", model}}}})
                .contains("ok"));
    }
    // Gemini's list states each model's window, so the day's large scopes go without asking.
    provider_->script(
        "GET", "/v1beta/models",
        {FakeProvider::json(
            200,
            R"({"models":[)"
            R"({"name":"models/gemini-day-chat","inputTokenLimit":1048576,"supportedGenerationMethods":["streamGenerateContent"]},)"
            R"({"name":"models/gemini-day-draft","inputTokenLimit":1048576,"supportedGenerationMethods":["streamGenerateContent"]},)"
            R"({"name":"models/gemini-day-table","inputTokenLimit":1048576,"supportedGenerationMethods":["streamGenerateContent"]}]})")});
    // Books are ids 6 to 10, Word files 11 to 15; scans have no text to chat about.
    const auto book = [&](std::size_t n) { return ids[5 + n]; };
    const auto word_file = [&](std::size_t n) { return ids[10 + n]; };
    ASSERT_NO_FATAL_FAILURE(open_matter(s, matter));
    const long fresh = web_kib();
    long peak = fresh;
    ASSERT_NO_FATAL_FAILURE(read_in_turn(s, matter, ids, documents, 3, web_kib, peak));
    const long after_documents = web_kib();

    // Each answer runs to some forty pieces and cites a clause of the book that leads its scope
    // (a book's repeated lines are its running header, so its clauses' headings are its text).
    struct Scope {
        std::size_t book;
        std::vector<std::string> beside;
    };
    const std::vector<Scope> scopes = {
        {1, {word_file(1)}}, {2, {}}, {3, {word_file(2), word_file(3)}}, {4, {book(5), word_file(4)}}};
    int turns = 0;
    for (const auto& scope : scopes) {
        std::vector<std::string> in_scope = {book(scope.book)};
        in_scope.insert(in_scope.end(), scope.beside.begin(), scope.beside.end());
        ASSERT_TRUE(invoke(s, "set_chat_scope", {{"matterId", matter}, {"documentIds", in_scope}}).contains("ok"));
        std::vector<tavix::llm::testing::ScriptedResponse> answers;
        for (int n = 0; n < 5; ++n) {
            std::vector<std::string> pieces;
            for (int p = 0; p < 40; ++p) {
                pieces.push_back(
                    fmt::format("Point {} of answer {}: the clause holds as written and the lease "
                                "reads as the parties meant it, with nothing left to chance. ",
                                p, turns + n));
            }
            pieces.push_back(
                fmt::format("So it stands [1].\n\n<<<CITATIONS>>>\n1\t{}\tClause {} of book {}\n<<<END CITATIONS>>>",
                            book(scope.book), turns + n + 1, scope.book));
            answers.push_back(gemini_stream(pieces, 5ms));
        }
        provider_->script("POST", "/v1beta/models/gemini-day-chat:streamGenerateContent", answers);
        go(s, "#/matters/" + matter + "/chat");
        ASSERT_FALSE(s.find("[data-testid=\"chat-input\"]").empty()) << page_text(s);
        std::this_thread::sleep_for(1s);  // the driver's first input right after the page changed can be lost
        for (int n = 0; n < 5; ++n) {
            ++turns;
            ASSERT_TRUE(
                s.type(s.find("[data-testid=\"chat-input\"]"), fmt::format("Question {} on the lease?", turns)));
            ASSERT_TRUE(s.click(s.find("[data-testid=\"chat-send\"]")));
            const std::string done =
                "[data-testid=\"chat-message\"][data-role=\"assistant\"][data-status=\"completed\"]";
            ASSERT_TRUE(eventually([&] {
                return s.script("return document.querySelectorAll(arguments[0]).length;",
                                json::array({done + " [data-testid=\"citation\"][data-verification=\"verified\"]"})) ==
                       turns;
            })) << page_text(s);
            peak = std::max(peak, web_kib());
        }
        ASSERT_NO_FATAL_FAILURE(open_matter(s, matter));
    }
    const long after_chat = web_kib();

    // Two drafts of four sections, each section's drafted text a few thousand characters long.
    std::vector<std::string> section_text;
    for (int p = 0; p < 30; ++p) {
        section_text.push_back(
            "The Tenant shall keep the Unit in good and substantial repair and condition, "
            "and shall yield it up so kept at the end of the Term. ");
    }
    provider_->script("POST", "/v1beta/models/gemini-day-draft:streamGenerateContent",
                      {gemini_stream(section_text, 0ms)});
    for (const char* title : {"Lease of Unit 7", "Licence for alterations"}) {
        const json created = invoke(s, "create_draft", {{"matterId", matter}, {"title", title}});
        ASSERT_TRUE(created.contains("ok")) << created.dump();
        const std::string draft = created["ok"]["id"].get<std::string>();
        std::string section;
        for (const char* heading : {"Parties", "Rent", "Repair", "Alienation"}) {
            const json added =
                invoke(s, "add_section", {{"draftId", draft}, {"title", heading}, {"brief", "As usual in Ireland"}});
            ASSERT_TRUE(added.contains("ok")) << added.dump();
            section = added["ok"]["id"].get<std::string>();
        }
        go(s, "#/matters/" + matter + "/drafts/" + draft);
        ASSERT_FALSE(s.find("[data-testid=\"draft-run\"]").empty()) << page_text(s);
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(s.click(s.find("[data-testid=\"draft-run\"]")));
        ASSERT_TRUE(eventually([&] {
            return s.find_all("[data-testid=\"draft-section\"][data-state=\"done\"]").size() == 4;
        })) << page_text(s);
        // The last section's text opened in its editor, then put away unchanged.
        const std::string in_section = "[data-testid=\"draft-section\"][data-section-id=\"" + section + "\"] ";
        ASSERT_TRUE(s.click(s.find(in_section + "[data-testid=\"section-edit-text\"]")));
        ASSERT_FALSE(s.find(in_section + "[data-testid=\"section-text-input\"]").empty()) << page_text(s);
        ASSERT_TRUE(s.click(s.find(in_section + "[data-testid=\"section-text-cancel\"]")));
        peak = std::max(peak, web_kib());
        ASSERT_NO_FATAL_FAILURE(open_matter(s, matter));
    }
    const long after_drafts = web_kib();

    // A table of three questions over the ten documents with a text.
    const json table = invoke(s, "create_table", {{"matterId", matter}, {"name", "Day terms"}});
    ASSERT_TRUE(table.contains("ok")) << table.dump();
    const std::string table_id = table["ok"]["id"].get<std::string>();
    std::string reply;
    for (const char* question : {"How long is the term?", "Who repairs?", "May the tenant assign?"}) {
        const json column = invoke(
            s, "add_column", {{"tableId", table_id}, {"name", question}, {"prompt", question}, {"format", "text"}});
        ASSERT_TRUE(column.contains("ok")) << column.dump();
        reply += column["ok"]["id"].get<std::string>() + "\tAs the lease says, for its whole term.\n";
    }
    provider_->script("POST", "/v1beta/models/gemini-day-table:streamGenerateContent", {gemini_stream({reply}, 0ms)});
    go(s, "#/matters/" + matter + "/tables/" + table_id);
    ASSERT_FALSE(s.find("[data-testid=\"table-run\"]").empty()) << page_text(s);
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(s.click(s.find("[data-testid=\"table-run\"]")));
    ASSERT_TRUE(eventually([&] { return s.find_all("[data-testid=\"grid-cell\"][data-state=\"done\"]").size() == 30; }))
        << page_text(s);
    peak = std::max(peak, web_kib());
    ASSERT_NO_FATAL_FAILURE(open_matter(s, matter));
    const long after_table = web_kib();

    const long web = settled(web_kib, std::min(web_bound_kib, fresh + 200 * 1024));
    const long program = settled(program_resident_kib, program_bound_kib);
    for (const auto& [name, kib] :
         {std::pair{"web_kib_fresh", fresh}, std::pair{"web_kib_peak", peak},
          std::pair{"web_kib_after_documents", after_documents}, std::pair{"web_kib_after_chat", after_chat},
          std::pair{"web_kib_after_drafts", after_drafts}, std::pair{"web_kib_after_table", after_table},
          std::pair{"web_kib_settled", web}, std::pair{"program_kib_after_day", program}}) {
        RecordProperty(name, std::to_string(kib));
    }
    std::printf(
        "web process: %ld KiB fresh, %ld KiB at the peak, %ld KiB after sixteen documents, %ld KiB after twenty "
        "answers, %ld KiB after two drafts, %ld KiB after the table, %ld KiB settled; the program %ld KiB\n",
        fresh, peak, after_documents, after_chat, after_drafts, after_table, web, program);
    if (plain_build) {
        EXPECT_LT(web, web_bound_kib);
        EXPECT_LT(program, program_bound_kib);
    }
}

// A data room of two hundred read documents, every one read through the matter page's "Read
// all", then the matter, chat, draft and table pages, each showing the room's rows. The rows come
// without the room's text, so neither the web process nor the program holds it for a screen.
TEST_F(DayWindow, ARoomOfTwoHundredDocumentsReadAndListedOnEveryScreenStaysSmall) {
    // The web process starts near 300 MB here.
    constexpr long web_bound_kib = 450 * 1024;
    auto& s = *session_;
    const fs::path folder = home_->path() / "Room";
    fs::create_directories(folder);
    constexpr int documents = 200;
    for (int d = 0; d < documents; ++d) {
        std::vector<std::string> paragraphs;
        for (int n = 1; n <= 120; ++n) {
            paragraphs.push_back(
                fmt::format("{}.{} The Tenant shall pay the rent of {} pounds on the usual quarter "
                            "days without any deduction, and keep the premises in good repair.",
                            d, n, 1000 + d * 7 + n));
        }
        qlmr::testing::write_bytes(folder / fmt::format("Deed {:03}.docx", d),
                                   qlmr::testing::make_word_file(paragraphs));
    }
    const std::string matter = ok_text(invoke(
        s, "create_matter",
        {{"new", {{"title", "Room"}, {"client", "Norrow plc"}, {"governingLaw", "IE"}, {"jurisdictions", {"IE"}}}}}));
    ASSERT_TRUE(invoke(s, "trust_matter_directory", {{"matterId", matter}, {"path", folder.string()}}).contains("ok"));
    ASSERT_TRUE(invoke(s, "attach_all_documents", {{"matterId", matter}}).contains("ok"));
    const json table = invoke(s, "create_table", {{"matterId", matter}, {"name", "Room terms"}});
    ASSERT_TRUE(table.contains("ok")) << table.dump();
    const json draft = invoke(s, "create_draft", {{"matterId", matter}, {"title", "Room summary"}});
    ASSERT_TRUE(draft.contains("ok")) << draft.dump();

    ASSERT_NO_FATAL_FAILURE(open_matter(s, matter));
    ASSERT_FALSE(s.find("[data-testid=\"read-all\"]").empty()) << page_text(s);
    std::this_thread::sleep_for(1s);  // the driver's first input right after the page changed can be lost
    const long fresh = web_kib();
    long web_peak = fresh;
    long program_peak = program_resident_kib();
    // Timed for the output alone; the waits below only guard against a hang.
    auto since = std::chrono::steady_clock::now();
    const auto seconds = [&] {
        const auto now = std::chrono::steady_clock::now();
        return std::chrono::duration<double>(now - std::exchange(since, now)).count();
    };
    ASSERT_TRUE(s.click(s.find("[data-testid=\"read-all\"]")));
    ASSERT_TRUE(eventually(
        [&] {
            web_peak = std::max(web_peak, web_kib());
            program_peak = std::max(program_peak, program_resident_kib());
            return s.find_all("[data-testid=\"read-all\"]").empty();
        },
        600s))
        << page_text(s);
    ASSERT_TRUE(eventually([&] {
        return s.find_all("[data-testid=\"extraction-state\"][data-state=\"text\"]").size() == documents;
    })) << page_text(s);
    const double read_all = seconds();
    std::printf("room of 200: \"Read all\" %.2f s\n", read_all);

    // The chat's scope and the draft's documents name every document; the table page shows its
    // run, its rows only once run.
    const std::string rows_shown = "return document.body.innerText.includes('Deed 199.docx');";
    const std::string run_shown = "return !!document.querySelector('[data-testid=\"table-run\"]');";
    for (const auto& [page, shown] :
         {std::pair{"#/matters/" + matter + "/chat", rows_shown},
          std::pair{"#/matters/" + matter + "/drafts/" + draft["ok"]["id"].get<std::string>(), rows_shown},
          std::pair{"#/matters/" + matter + "/tables/" + table["ok"]["id"].get<std::string>(), run_shown}}) {
        (void)seconds();
        go(s, page);
        ASSERT_TRUE(eventually([&] { return s.script(shown).get<bool>(); })) << page << ": " << page_text(s);
        std::printf("room of 200: %s shown in %.2f s\n", page.substr(page.find(matter) + matter.size()).c_str(),
                    seconds());
        web_peak = std::max(web_peak, web_kib());
        program_peak = std::max(program_peak, program_resident_kib());
        ASSERT_NO_FATAL_FAILURE(open_matter(s, matter));
    }
    const long web = settled(web_kib, web_bound_kib);
    const long program = settled(program_resident_kib, program_bound_kib);
    for (const auto& [name, kib] :
         {std::pair{"web_kib_fresh", fresh}, std::pair{"web_kib_peak", web_peak}, std::pair{"web_kib_settled", web},
          std::pair{"program_kib_peak", program_peak}, std::pair{"program_kib_settled", program}}) {
        RecordProperty(name, std::to_string(kib));
    }
    std::printf(
        "room of 200: web process %ld KiB fresh, %ld KiB at the peak, %ld KiB settled; the program %ld KiB at the "
        "peak, %ld KiB settled\n",
        fresh, web_peak, web, program_peak, program);
    if (plain_build) {
        EXPECT_LT(web_peak, web_bound_kib);
        EXPECT_LT(program_peak, program_bound_kib);
    }

    // The program's own time for the same room: another matter's documents all asked at once from
    // the page, the floor "Read all" is measured against (for the output alone).
    const std::string floor = ok_text(invoke(
        s, "create_matter",
        {{"new", {{"title", "Floor"}, {"client", "Norrow plc"}, {"governingLaw", "IE"}, {"jurisdictions", {"IE"}}}}}));
    ASSERT_TRUE(invoke(s, "trust_matter_directory", {{"matterId", floor}, {"path", folder.string()}}).contains("ok"));
    ASSERT_TRUE(invoke(s, "attach_all_documents", {{"matterId", floor}}).contains("ok"));
    const json listed = invoke(s, "list_documents", {{"matterId", floor}, {"withParagraphs", false}});
    ASSERT_TRUE(listed.contains("ok")) << listed.dump();
    json ids = json::array();
    for (const auto& row : listed["ok"]) ids.push_back(row["id"]);
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(documents));
    s.script(
        "window.__floor = null; const t0 = performance.now();"
        "Promise.all(arguments[0].map(id => window.__QLMR__.invoke('extract_document', {documentId: id})))"
        ".then(() => { window.__floor = (performance.now() - t0) / 1000; }, e => { window.__floor = String(e); });",
        json::array({ids}));
    ASSERT_TRUE(eventually([&] { return !s.script("return window.__floor;").is_null(); }, 600s));
    const json at_once = s.script("return window.__floor;");
    ASSERT_TRUE(at_once.is_number()) << at_once.dump();
    std::printf("room of 200: \"Read all\" %.2f s, every document asked at once %.2f s: %.2fx\n", read_all,
                at_once.get<double>(), read_all / at_once.get<double>());
}

}  // namespace
