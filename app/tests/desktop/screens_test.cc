// The screens in the real window: the matter form's own messages and Enter on a checkbox; the
// document view at the window's minimum size, its paragraphs linked to the file's pages, its
// search, and the file streamed through the application scheme; the file and the text
// following each other, for a PDF drawn page by page and for a Word file; a long PDF laid out
// near its view only, and a citation into it marked on its page; where the keyboard
// focus goes after attaching, detaching, closing and deleting.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/document_fixtures.h"
#include "window_fixture.h"

namespace {

using namespace qlmr::testing::window;

// A matter with its folder trusted, through the bridge; its id.
std::string matter_with_folder(WebDriverSession& s, const std::string& title, const fs::path& folder) {
    const std::string id = ok_text(invoke(
        s, "create_matter",
        {{"new", {{"title", title}, {"client", "Norrow plc"}, {"governingLaw", "IE"}, {"jurisdictions", {"IE"}}}}}));
    invoke(s, "trust_matter_directory", {{"matterId", id}, {"path", folder.string()}});
    return id;
}

// The focused element: its test id, and the row it sits in (a file's name or a document's id).
// The page's error messages, for a failure to say why a step did not take.
json alerts(WebDriverSession& s) {
    return s.script("return [...document.querySelectorAll('[role=\"alert\"]')].map(e => e.textContent);");
}

json focused(WebDriverSession& s) {
    return s.script(
        "const e = document.activeElement;"
        "if (!e || e === document.body) return 'body';"
        "const row = e.closest('[data-testid=\"file-row\"], [data-testid=\"document-row\"], "
        "[data-testid=\"matter-row\"]');"
        "return {testid: e.dataset.testid || e.tagName.toLowerCase(),"
        "        row: row ? (row.dataset.name || row.dataset.documentId || row.dataset.matterId) : null};");
}

// The PDF grown to about `size` bytes by an incremental update adding one stream that no page
// uses: a large file that still opens at once.
std::string padded_pdf(std::string pdf, std::size_t size) {
    const std::size_t startxref = pdf.rfind("startxref");
    const std::size_t trailer = pdf.rfind("trailer");
    const std::string tail = pdf.substr(trailer, startxref - trailer);
    const std::size_t size_at = tail.find("/Size");
    const std::size_t root_at = tail.find("/Root");
    EXPECT_NE(size_at, std::string::npos) << tail;
    EXPECT_NE(root_at, std::string::npos) << tail;
    const auto object = static_cast<unsigned>(std::stoul(tail.substr(size_at + 5)));
    const std::size_t root_from = tail.find_first_not_of(' ', root_at + 5);
    const std::string root = tail.substr(root_from, tail.find('R', root_from) + 1 - root_from);
    const std::size_t previous = std::stoul(pdf.substr(startxref + 9));
    if (!pdf.ends_with('\n')) pdf += '\n';
    const std::size_t offset = pdf.size();
    const std::size_t body = size > offset + 512 ? size - offset - 512 : 1;
    pdf += fmt::format("{} 0 obj\n<< /Length {} >>\nstream\n", object, body);
    pdf.append(body, 'q');
    pdf += "\nendstream\nendobj\n";
    const std::size_t xref = pdf.size();
    pdf += fmt::format(
        "xref\n0 1\n0000000000 65535 f \n{} 1\n{:010} 00000 n \ntrailer\n<< /Size {} /Root {} /Prev {} >>\n"
        "startxref\n{}\n%%EOF\n",
        object, offset, object + 1, root, previous, xref);
    return pdf;
}

// The resident memory of the program the driver started for this suite, in bytes; 0 when it
// cannot be told.
std::uint64_t program_rss(const fs::path& data_home) {
    const std::string wanted = "XDG_DATA_HOME=" + data_home.string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        if (fs::read_symlink(entry.path() / "exe", error) != fs::path(QLMR_DESKTOP_BINARY)) continue;
        const std::string environment = read(entry.path() / "environ");
        if (environment.find(wanted + '\0') == std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

TEST_F(Window, TheMatterFormSaysWhatItLacksAndEnterOnACheckboxNeverSubmits) {
    auto& s = *session_;
    const auto count = [&] { return invoke(s, "list_matters")["ok"].size(); };
    const auto before = count();
    go(s, "#/matters/new");
    ASSERT_FALSE(s.find("[data-testid=\"matter-save\"]").empty());
    // The driver's first click right after the page changed can miss the button's click.
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(s.click(s.find("[data-testid=\"matter-save\"]")));
    EXPECT_EQ(s.text(s.find("[data-testid=\"field-message-title\"]")), "Give the matter a title.");
    EXPECT_EQ(s.text(s.find("[data-testid=\"field-message-jurisdictions\"]")),
              "Choose at least one in-scope jurisdiction.");
    EXPECT_EQ(s.script("return document.activeElement.dataset.testid;"), "matter-title");
    EXPECT_EQ(s.script("return document.querySelectorAll('[role=\"alert\"]').length;"), 0)
        << "the backend was asked and answered";
    keep_screenshot(s, "matter-form-messages.png");

    // A complete form: a stray Enter on a checkbox would create the matter.
    ASSERT_TRUE(s.type(s.find("[data-testid=\"matter-title\"]"), "Stray Enter"));
    const std::string box = s.find("[data-testid=\"matter-jurisdiction-IE\"]");
    ASSERT_TRUE(s.click(box));
    EXPECT_TRUE(s.find_all("[data-testid=\"field-message-title\"]").empty());
    ASSERT_TRUE(s.type(box, enter_key));
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(s.script("return window.location.hash;"), "#/matters/new");
    EXPECT_EQ(s.script("return document.querySelector('[data-testid=\"matter-jurisdiction-IE\"]').checked;"), true);
    EXPECT_EQ(count(), before);
}

TEST_F(Window, TheDocumentViewAtTheMinimumSizeLinksParagraphsToPagesAndFinds) {
    auto& s = *session_;
    const fs::path folder = home_->path() / "Book";
    fs::create_directories(folder);
    const fs::path book = folder / "book.pdf";
    qlmr::testing::write_bytes(
        book, qlmr::testing::make_text_pdf({
                  {"1. Parties", "", "The Landlord and the Tenant."},
                  {"2. Rent", "", "The rent is payable monthly."},
                  {"3. Repairs", "", "The Tenant keeps the Unit in repair.", "", "Unpaid rent carries interest."},
              }));
    const std::string matter = matter_with_folder(s, "Book of leases", folder);
    const std::string document =
        ok_text(invoke(s, "attach_document", {{"matterId", matter}, {"sourcePath", "book.pdf"}}));
    ASSERT_EQ(document.size(), 36u);
    ASSERT_TRUE(invoke(s, "extract_document", {{"documentId", document}}).contains("ok"));

    resize(s, 768, 600);
    go(s, "#/matters/" + matter + "/documents/" + document);
    ASSERT_FALSE(s.find("[data-testid=\"pdf-page\"][data-drawn=\"true\"]").empty()) << "no page was drawn";
    ASSERT_FALSE(s.find("[data-testid=\"paragraph\"]").empty());
    EXPECT_EQ(s.text(s.find("[data-testid=\"page-indicator\"]")), "Page 1 of 3");

    // File and text side by side, both within the window, the page itself not scrolling.
    const json layout = s.script(
        "const box = q => document.querySelector(q).getBoundingClientRect();"
        "const f = box('[data-testid=\"file-pane\"]'), t = box('[data-testid=\"text-pane\"]'),"
        "      p = box('[data-testid=\"paragraph\"]');"
        "return {fileRight: f.right, textLeft: t.left, fileBottom: f.bottom, textBottom: t.bottom,"
        "        fileHeight: f.height, textHeight: t.height, paragraphTop: p.top, height: window.innerHeight,"
        "        scroll: document.scrollingElement.scrollHeight};");
    EXPECT_LE(layout["fileRight"].get<double>(), layout["textLeft"].get<double>()) << layout.dump();
    EXPECT_LE(layout["fileBottom"].get<double>(), layout["height"].get<double>() + 1) << layout.dump();
    EXPECT_LE(layout["textBottom"].get<double>(), layout["height"].get<double>() + 1) << layout.dump();
    EXPECT_GT(layout["fileHeight"].get<double>(), 250) << layout.dump();
    EXPECT_GT(layout["textHeight"].get<double>(), 250) << layout.dump();
    EXPECT_LT(layout["paragraphTop"].get<double>(), layout["height"].get<double>()) << layout.dump();
    EXPECT_LE(layout["scroll"].get<double>(), layout["height"].get<double>() + 1) << layout.dump();
    keep_screenshot(s, "document-minimum-size.png");

    // A paragraph of page 3 shows page 3 in the file.
    ASSERT_TRUE(s.click(s.find("[data-testid=\"paragraph\"][data-page=\"3\"]")));
    const std::string indicator = "return document.querySelector('[data-testid=\"page-indicator\"]').dataset.page;";
    EXPECT_TRUE(eventually([&] { return s.script(indicator) == "3"; })) << s.script(indicator);
    ASSERT_TRUE(s.type(s.find("[data-testid=\"go-to-page\"]"), "1" + enter_key));
    EXPECT_TRUE(eventually([&] { return s.script(indicator) == "1"; })) << s.script(indicator);

    // Find goes through the backend; its hits are marked and the first one's page is shown.
    ASSERT_TRUE(s.type(s.find("[data-testid=\"find-input\"]"), "RENT" + enter_key));
    const std::string count = s.find("[data-testid=\"find-count\"]");
    ASSERT_FALSE(count.empty());
    EXPECT_EQ(s.text(count), "1 of 3 matches");
    EXPECT_EQ(s.script("return [...document.querySelectorAll('[data-testid=\"mark-hit\"]')].map(m => m.textContent);"),
              json::array({"Rent", "rent", "rent"}));
    EXPECT_TRUE(eventually([&] { return s.script(indicator) == "2"; })) << s.script(indicator);
    keep_screenshot(s, "document-find.png");

    // The file comes through our scheme, checked against the size recorded at attach.
    const std::string fetch =
        "const done = arguments[arguments.length - 1];"
        "fetch(arguments[0]).then(async r => done({status: r.status, size: (await r.arrayBuffer()).byteLength}),"
        "  e => done({failed: String(e)}));";
    const auto size = fs::file_size(book);
    const json served = s.script(fetch, json::array({"/document-files/" + document}), true);
    EXPECT_EQ(served["status"], 200) << served.dump();
    EXPECT_EQ(served["size"], size) << served.dump();
    const json text_of = s.script(
        "const done = arguments[arguments.length - 1];"
        "Promise.all(arguments[0].map(a => fetch(a).then(async r => [r.status, await r.text()])))"
        "  .then(done, e => done(String(e)));",
        json::array({json::array({"/document-files/not-a-document", "/document-files/" + std::string(36, '0')})}),
        true);
    EXPECT_EQ(text_of[0], json::array({404, "the address names no document"})) << text_of.dump();
    EXPECT_EQ(text_of[1][0], 404) << text_of.dump();
    // Only the whole file is served: no view reads pieces of it any more.
    const json pieces = s.script(
        "const done = arguments[arguments.length - 1];"
        "Promise.all(arguments[0].map(a => fetch(a).then(async r => [r.status, await r.text()])))"
        "  .then(done, e => done(String(e)));",
        json::array({json::array({"/document-files/" + document + "/0-5", "/document-files/" + document + "/5-2",
                                  "/document-files/" + document + "/0-" + std::to_string(size + 1)})}),
        true);
    for (const auto& piece : pieces) {
        EXPECT_EQ(piece, json::array({404, "the address names no document"})) << pieces.dump();
    }
    qlmr::testing::write_bytes(book, qlmr::testing::make_text_pdf({{"A different lease altogether."}}));
    const json changed = s.script(
        "const done = arguments[arguments.length - 1];"
        "fetch(arguments[0]).then(async r => done([r.status, await r.text()]), e => done(String(e)));",
        json::array({"/document-files/" + document}), true);
    EXPECT_EQ(changed[0], 409) << changed.dump();
    EXPECT_EQ(changed[1], "the file has changed since it was attached (" + std::to_string(size) + " bytes, now " +
                              std::to_string(fs::file_size(book)) + "); detach it and attach it again")
        << changed.dump();
    resize(s, 1280, 800);
}

// Where the two panes of the document view stand: the file's page, the page and run of the
// text's paragraph at the reading line, and how many page pictures the file pane holds.
json panes(WebDriverSession& s) {
    return s.script(
        "const text = document.querySelector('[data-testid=\"text-pane\"]');"
        "const line = text.getBoundingClientRect().top + text.clientHeight * 0.3 + 4;"
        "let at = null;"
        "for (const p of text.querySelectorAll('[data-run]')) { if (p.getBoundingClientRect().top > line) break; at = p; }"
        "const indicator = document.querySelector('[data-testid=\"page-indicator\"]');"
        "return {file: indicator ? Number(indicator.dataset.page) : null,"
        "        textPage: at && at.dataset.page ? Number(at.dataset.page) : null, textRun: at ? Number(at.dataset.run) : null,"
        "        pictures: document.querySelectorAll('[data-testid=\"file-pane\"] canvas').length};");
}

// Scrolls a pane as the lawyer's wheel would: the element's top to the pane's reading line.
void scroll_pane_to(WebDriverSession& s, const std::string& pane, const std::string& element) {
    s.script(
        "const pane = document.querySelector(arguments[0]), e = document.querySelector(arguments[1]);"
        "pane.scrollTop += e.getBoundingClientRect().top - pane.getBoundingClientRect().top - pane.clientHeight * 0.3 + 4;",
        json::array({pane, element}));
}

TEST_F(Window, TheFileAndTheTextFollowEachOtherForAPdfAndAWordFile) {
    auto& s = *session_;
    const fs::path folder = home_->path() / "Following";
    fs::create_directories(folder);
    std::vector<std::vector<std::string>> pages;
    for (int n = 1; n <= 12; ++n) {
        auto& page = pages.emplace_back(std::vector<std::string>{fmt::format("{}. Clause {}", n, n)});
        for (int k = 1; k <= 5; ++k) {
            page.insert(page.end(), {"", fmt::format("Paragraph {} of clause {}, on the clause's own page.", k, n)});
        }
    }
    qlmr::testing::write_bytes(folder / "long.pdf", qlmr::testing::make_text_pdf(pages));
    std::vector<std::string> paragraphs;
    for (int n = 1; n <= 80; ++n)
        paragraphs.push_back(fmt::format("Clause {} of the agreement says what clause {} says.", n, n));
    qlmr::testing::write_bytes(folder / "long.docx", qlmr::testing::make_word_file(paragraphs));
    const std::string matter = matter_with_folder(s, "Following panes", folder);
    std::map<std::string, std::string> ids;
    for (const char* name : {"long.pdf", "long.docx"}) {
        ids[name] = ok_text(invoke(s, "attach_document", {{"matterId", matter}, {"sourcePath", name}}));
        ASSERT_TRUE(invoke(s, "extract_document", {{"documentId", ids[name]}}).contains("ok")) << name;
    }

    // A PDF: its pages are pictures drawn by the backend, only those near the view.
    go(s, "#/matters/" + matter + "/documents/" + ids["long.pdf"]);
    ASSERT_FALSE(s.find("[data-testid=\"pdf-page\"][data-page=\"1\"][data-drawn=\"true\"]").empty()) << panes(s).dump();
    EXPECT_EQ(s.find_all("[data-testid=\"pdf-page\"]").size(), 12u);
    EXPECT_LT(panes(s)["pictures"].get<int>(), 12) << panes(s).dump();
    const json picture = s.script(
        "const done = arguments[arguments.length - 1];"
        "Promise.all(arguments[0].map(a => fetch(a).then(async r => [r.status, r.headers.get('content-type'),"
        " r.ok ? (await r.arrayBuffer()).byteLength : await r.text()])))"
        "  .then(done, e => done(String(e)));",
        json::array({json::array(
            {"/document-pages/" + ids["long.pdf"] + "/2/640", "/document-pages/" + ids["long.pdf"] + "/13/640",
             "/document-pages/" + ids["long.docx"], "/document-pages/" + ids["long.pdf"] + "/x/640"})}),
        true);
    EXPECT_EQ(picture[0][0], 200) << picture.dump();
    EXPECT_EQ(picture[0][1], "image/png") << picture.dump();
    EXPECT_EQ(picture[1], json::array({416, "text/plain; charset=utf-8", "the PDF has no such page"}))
        << picture.dump();
    EXPECT_EQ(picture[2][2], "only a PDF has pages to draw") << picture.dump();
    EXPECT_EQ(picture[3][2], "the address names no page") << picture.dump();

    // Going to a page in the file brings the text to that page's paragraphs, and scrolling
    // the text brings the file to the paragraph's page.
    ASSERT_TRUE(s.type(s.find("[data-testid=\"go-to-page\"]"), "9" + enter_key));
    EXPECT_TRUE(eventually([&] { return panes(s)["file"] == 9 && panes(s)["textPage"] == 9; })) << panes(s).dump();
    ASSERT_FALSE(s.find("[data-testid=\"pdf-page\"][data-page=\"9\"][data-drawn=\"true\"]").empty()) << panes(s).dump();
    scroll_pane_to(s, "[data-testid=\"text-pane\"]", "[data-testid=\"paragraph\"][data-page=\"4\"]");
    EXPECT_TRUE(eventually([&] { return panes(s)["file"] == 4 && panes(s)["textPage"] == 4; })) << panes(s).dump();
    scroll_pane_to(s, "[data-testid=\"file-pane\"]", "[data-testid=\"pdf-page\"][data-page=\"7\"]");
    EXPECT_TRUE(eventually([&] { return panes(s)["file"] == 7 && panes(s)["textPage"] == 7; })) << panes(s).dump();
    keep_screenshot(s, "document-pdf-following.png");

    // A Word file: a clause click brings the file to the clause, each pane's scroll the other,
    // and a citation's passage is marked in the file too.
    const std::string docx = "#/matters/" + matter + "/documents/" + ids["long.docx"];
    go(s, docx + "?quote=" + "Clause%2050%20of%20the%20agreement");
    ASSERT_FALSE(s.find("[data-testid=\"document-preview\"][data-linked=\"true\"]").empty()) << panes(s).dump();
    const std::string file_pane = "[data-testid=\"file-pane\"]";
    const auto in_file_view = [&](const std::string& text) {
        return s.script(
            "const pane = document.querySelector(arguments[0]).getBoundingClientRect();"
            "const p = [...document.querySelectorAll('[data-testid=\"docx-pages\"] p')].find(e => e.textContent === arguments[1]);"
            "if (!p) return 'missing';"
            "const r = p.getBoundingClientRect();"
            "return {visible: r.top >= pane.top && r.bottom <= pane.bottom, marked: p.classList.contains('docx-passage')};",
            json::array({file_pane, text}));
    };
    const std::string fifty = paragraphs[49];
    EXPECT_TRUE(eventually([&] {
        return in_file_view(fifty) == json{{"visible", true}, {"marked", true}};
    })) << in_file_view(fifty).dump();
    ASSERT_FALSE(s.find("[data-testid=\"mark-passage\"]").empty());
    // Clicked where it stands, without the driver scrolling the text to it first.
    s.script("document.querySelector('[data-testid=\"paragraph\"][data-run=\"69\"] .paragraph-text').click();");
    EXPECT_TRUE(eventually([&] { return in_file_view(paragraphs[69])["visible"] == true; }))
        << in_file_view(paragraphs[69]).dump();
    const std::string twelfth =
        "[data-testid=\"docx-pages\"] p:nth-of-type(12)";  // one "w:p" each, so the 12th paragraph
    ASSERT_EQ(s.script("return document.querySelector(arguments[0]).textContent;", json::array({twelfth})),
              paragraphs[11]);
    scroll_pane_to(s, file_pane, twelfth);
    EXPECT_TRUE(eventually([&] { return panes(s)["textRun"] == 11; })) << panes(s).dump();
    scroll_pane_to(s, "[data-testid=\"text-pane\"]", "[data-testid=\"paragraph\"][data-run=\"30\"]");
    EXPECT_TRUE(eventually([&] { return in_file_view(paragraphs[30])["visible"] == true; }))
        << in_file_view(paragraphs[30]).dump();
    keep_screenshot(s, "document-docx-following.png");
}

// A long PDF opens at its first page with only the paragraphs near the text's view laid out,
// the text as tall as all of them; a citation far into it shows its paragraph beside its page
// and marks the quoted words on the page's picture.
TEST_F(Window, ALongPdfOpensAtItsFirstPageAndACitationIntoItIsShownAndMarkedOnItsPage) {
    auto& s = *session_;
    const fs::path folder = home_->path() / "LongBook";
    fs::create_directories(folder);
    constexpr int page_count = 180;
    std::vector<std::vector<std::string>> pages;
    for (int n = 1; n <= page_count; ++n) {
        auto& page = pages.emplace_back();
        for (int k = 1; k <= 8; ++k) {
            if (k > 1) page.emplace_back("");
            page.push_back(fmt::format("{}.{} Paragraph {} of clause {} binds the Tenant.", n, k, k, n));
        }
    }
    qlmr::testing::write_bytes(folder / "book.pdf", qlmr::testing::make_text_pdf(pages));
    const std::string matter = matter_with_folder(s, "Long book", folder);
    const std::string document =
        ok_text(invoke(s, "attach_document", {{"matterId", matter}, {"sourcePath", "book.pdf"}}));
    ASSERT_EQ(document.size(), 36u);
    ASSERT_TRUE(invoke(s, "extract_document", {{"documentId", document}}).contains("ok"));

    // Opened: the first page drawn, a few paragraphs laid out of the 1,440, the text as tall as all.
    const json opened = s.script(
        "const done = arguments[arguments.length - 1];"
        "const start = performance.now();"
        "window.location.hash = arguments[0];"
        "const look = () => {"
        "  const heading = document.querySelector('#document-heading');"
        "  if (heading && heading.textContent === 'book.pdf' &&"
        "      document.querySelector('[data-testid=\"pdf-page\"][data-page=\"1\"][data-drawn=\"true\"]') &&"
        "      document.querySelector('[data-testid=\"paragraph\"]'))"
        "    return requestAnimationFrame(() => done({ms: performance.now() - start}));"
        "  if (performance.now() - start > 60000) return done({failed: 'not drawn within a minute'});"
        "  setTimeout(look, 20);"
        "};"
        "look();",
        json::array({"#/matters/" + matter + "/documents/" + document}), true);
    ASSERT_TRUE(opened.contains("ms")) << opened.dump();
    RecordProperty("first_page_ms", std::to_string(opened["ms"].get<double>()));
    std::printf("a %d-page PDF: first page on screen after %.0f ms\n", page_count, opened["ms"].get<double>());
    const json text = s.script(
        "const pane = document.querySelector('[data-testid=\"text-pane\"]');"
        "const shown = [...pane.querySelectorAll('[data-testid=\"paragraph\"]')];"
        "return {laidOut: shown.length, first: Number(shown[0].dataset.run), height: pane.scrollHeight};");
    EXPECT_EQ(text["first"], 0) << text.dump();
    EXPECT_LT(text["laidOut"].get<int>(), 300) << text.dump();
    EXPECT_GT(text["height"].get<double>(), page_count * 8 * 20.0) << text.dump();
    EXPECT_EQ(panes(s)["file"], 1) << panes(s).dump();

    // The end of the text: its last paragraph laid out, and the file at the page of the
    // paragraph at the text's reading line, one of the last.
    s.script("const pane = document.querySelector('[data-testid=\"text-pane\"]'); pane.scrollTop = pane.scrollHeight;");
    EXPECT_TRUE(eventually([&] {
        const json at = panes(s);
        return s.script("return !!document.querySelector('[data-testid=\"paragraph\"][data-run=\"1439\"]');") == true &&
               at["textPage"].is_number() && at["file"] == at["textPage"] && at["file"].get<int>() >= page_count - 3;
    })) << panes(s).dump();

    // A citation far into the book: its paragraph is shown and marked in the text, its page in
    // the file, with the quoted words marked where the page draws them.
    const std::string quote = "Paragraph 3 of clause 150 binds the Tenant";
    go(s, "#/matters/" + matter + "/documents/" + document +
              "?quote=Paragraph%203%20of%20clause%20150%20binds%20the%20Tenant");
    ASSERT_FALSE(s.find("[data-testid=\"mark-passage\"]").empty());
    const auto cited = [&] {
        return s.script(
            "const visible = (e, pane) => { const r = e.getBoundingClientRect(), p = pane.getBoundingClientRect();"
            "  return r.top >= p.top && r.bottom <= p.bottom; };"
            "const text = document.querySelector('[data-testid=\"text-pane\"]');"
            "const file = document.querySelector('[data-testid=\"file-pane\"]');"
            "const mark = document.querySelector('[data-testid=\"mark-passage\"]');"
            "const words = [...document.querySelectorAll('[data-testid=\"pdf-word-mark\"]')];"
            "return {mark: mark ? mark.textContent : null, markVisible: !!mark && visible(mark, text),"
            "        wordPages: [...new Set(words.map(w => Number(w.closest('[data-testid=\"pdf-page\"]').dataset.page)))],"
            "        words: words.length, wordsVisible: words.length > 0 && words.every(w => visible(w, file))};");
    };
    const json expected = {{"mark", quote},
                           {"markVisible", true},
                           {"wordPages", json::array({150})},
                           {"words", 8},
                           {"wordsVisible", true}};
    EXPECT_TRUE(eventually([&] { return cited() == expected && panes(s)["file"] == 150; }))
        << cited().dump() << " " << panes(s).dump();
    keep_screenshot(s, "document-long-citation.png");

    // The words come from the page's own text layer, each with its box on the page.
    const json words = s.script(
        "const done = arguments[arguments.length - 1];"
        "Promise.all(arguments[0].map(a => fetch(a).then(async r => [r.status, await r.text()])))"
        "  .then(done, e => done(String(e)));",
        json::array(
            {json::array({"/document-pages/" + document + "/150/words", "/document-pages/" + document + "/181/words",
                          "/document-pages/" + document + "/0/words"})}),
        true);
    ASSERT_EQ(words[0][0], 200) << words.dump();
    const json page_words = json::parse(words[0][1].get<std::string>())["words"];
    ASSERT_GE(page_words.size(), 8u * 9) << page_words.dump();
    EXPECT_EQ(page_words[0]["text"], "150.1") << page_words.dump();
    for (const auto& word : page_words) {
        const auto& box = word["box"];
        EXPECT_LT(box[0].get<int>(), box[2].get<int>()) << word.dump();
        EXPECT_LT(box[1].get<int>(), box[3].get<int>()) << word.dump();
        EXPECT_LE(box[3].get<int>(), 10000) << word.dump();
    }
    EXPECT_EQ(words[1], json::array({416, "the PDF has no such page"})) << words.dump();
    EXPECT_EQ(words[2], json::array({404, "the address names no page"})) << words.dump();
}

TEST_F(Window, FocusStaysUsefulAfterAttachDetachCloseAndDelete) {
    auto& s = *session_;
    const fs::path folder = home_->path() / "Focus";
    fs::create_directories(folder);
    for (const char* name : {"a-lease.pdf", "b-deed.pdf", "c-notes.pdf"}) {
        qlmr::testing::write_bytes(folder / name, qlmr::testing::make_text_pdf({{name}}));
    }
    const std::string matter = matter_with_folder(s, "Focus walk", folder);
    go(s, "#/matters/" + matter);
    // A route change puts the focus on the new page's heading.
    ASSERT_FALSE(s.find("[data-testid=\"file-row\"][data-name=\"a-lease.pdf\"] [data-testid=\"file-attach\"]").empty());
    EXPECT_TRUE(eventually([&] { return focused(s) == json{{"testid", "h1"}, {"row", nullptr}}; })) << focused(s);
    // The panels above the folder change height as they finish loading: the clicks wait for them.
    EXPECT_TRUE(eventually(
        [&] { return s.script("return document.querySelectorAll('main [role=\"status\"]').length;") == 0; }));

    // Attaching a file moves on to the next file that can be attached.
    ASSERT_TRUE(s.click(s.find("[data-testid=\"file-row\"][data-name=\"a-lease.pdf\"] [data-testid=\"file-attach\"]")));
    EXPECT_TRUE(eventually([&] {
        return focused(s) == json{{"testid", "file-attach"}, {"row", "b-deed.pdf"}};
    })) << focused(s)
        << alerts(s);
    ASSERT_TRUE(s.click(s.find("[data-testid=\"file-row\"][data-name=\"b-deed.pdf\"] [data-testid=\"file-attach\"]")));
    EXPECT_TRUE(eventually([&] {
        return focused(s) == json{{"testid", "file-attach"}, {"row", "c-notes.pdf"}};
    })) << focused(s)
        << alerts(s);
    ASSERT_TRUE(s.click(s.find("[data-testid=\"file-row\"][data-name=\"c-notes.pdf\"] [data-testid=\"file-attach\"]")));
    EXPECT_TRUE(eventually([&] {
        return focused(s) == json{{"testid", "file-attached"}, {"row", "c-notes.pdf"}};
    })) << focused(s)
        << alerts(s);
    ASSERT_EQ(s.find_all("[data-testid=\"document-row\"]").size(), 3u);

    // Detaching a document hands the focus to the row that took its place.
    const json rows = s.script(
        "return [...document.querySelectorAll('[data-testid=\"document-row\"]')]"
        ".map(r => r.dataset.documentId);");
    ASSERT_EQ(rows.size(), 3u);
    const std::string first = rows[0];
    ASSERT_TRUE(s.click(s.find("[data-testid=\"document-row\"][data-document-id=\"" + first +
                               "\"] [data-testid=\"document-detach\"]")));
    ASSERT_TRUE(s.click(s.find("[data-testid=\"confirm-dialog\"] [data-testid=\"confirm-ok\"]")));
    EXPECT_TRUE(eventually([&] {
        return focused(s) == json{{"testid", "document-open"}, {"row", rows[1]}};
    })) << focused(s);
    EXPECT_TRUE(eventually([&] { return s.find_all("[data-testid=\"document-row\"]").size() == 2; }));

    // Closing swaps Close for Reopen, which takes the focus; the closed matter says so.
    ASSERT_TRUE(s.click(s.find("[data-testid=\"matter-page-actions\"] [data-testid=\"matter-close\"]")));
    ASSERT_TRUE(s.click(s.find("[data-testid=\"confirm-dialog\"] [data-testid=\"confirm-ok\"]")));
    EXPECT_TRUE(eventually([&] {
        return focused(s) == json{{"testid", "matter-reopen"}, {"row", nullptr}};
    })) << focused(s);
    EXPECT_FALSE(s.find("[data-testid=\"matter-closed-notice\"]").empty());
    keep_screenshot(s, "matter-closed-page.png");

    // Deleting from the list hands the focus to the row below, or to "New matter".
    const std::string other = matter_with_folder(s, "Focus walk, second", folder);
    go(s, "#/matters");
    ASSERT_FALSE(s.find("[data-testid=\"matter-row\"][data-matter-id=\"" + other + "\"]").empty());
    const json order = s.script(
        "return [...document.querySelectorAll('[data-testid=\"matter-row\"]')]"
        ".map(r => r.dataset.matterId);");
    std::size_t at = 0;
    while (at < order.size() && order[at] != other) ++at;
    ASSERT_LT(at, order.size());
    const json expected = at + 1 < order.size() ? json{{"testid", "matter-open"}, {"row", order[at + 1]}}
                          : at > 0              ? json{{"testid", "matter-open"}, {"row", order[at - 1]}}
                                                : json{{"testid", "new-matter"}, {"row", nullptr}};
    ASSERT_TRUE(s.click(
        s.find("[data-testid=\"matter-row\"][data-matter-id=\"" + other + "\"] [data-testid=\"matter-delete\"]")));
    ASSERT_TRUE(s.click(s.find("[data-testid=\"confirm-dialog\"] [data-testid=\"confirm-ok\"]")));
    EXPECT_TRUE(eventually([&] { return focused(s) == expected; })) << focused(s) << " wanted " << expected;

    // Deleting from the matter's own page goes to the list, whose heading takes the focus.
    go(s, "#/matters/" + matter);
    ASSERT_TRUE(s.click(s.find("[data-testid=\"matter-page-actions\"] [data-testid=\"matter-delete\"]")));
    ASSERT_TRUE(s.click(s.find("[data-testid=\"confirm-dialog\"] [data-testid=\"confirm-ok\"]")));
    EXPECT_TRUE(eventually([&] { return s.script("return window.location.hash;") == "#/matters"; }));
    EXPECT_TRUE(eventually([&] { return focused(s) == json{{"testid", "h1"}, {"row", nullptr}}; })) << focused(s);
}

// A 64 MiB PDF reaches the page through the scheme in the pieces its first page needs: the
// program never holds it four times over as JSON, and the first page shows soon.
TEST_F(Window, ALargePdfShowsItsFirstPageWithoutTheProgramHoldingItSeveralTimesOver) {
    auto& s = *session_;
    const fs::path folder = home_->path() / "Large";
    fs::create_directories(folder);
    const std::size_t size = std::size_t{64} << 20;
    qlmr::testing::write_bytes(
        folder / "large.pdf",
        padded_pdf(qlmr::testing::make_text_pdf({{"1. The large lease"}, {"2. Its second page"}}), size - 4096));
    const std::string matter = matter_with_folder(s, "Large file", folder);
    const std::string document =
        ok_text(invoke(s, "attach_document", {{"matterId", matter}, {"sourcePath", "large.pdf"}}));
    ASSERT_EQ(document.size(), 36u);

    const std::uint64_t before = program_rss(home_->path() / "data");
    ASSERT_GT(before, 0u) << "the program's memory could not be read";
    std::uint64_t peak = before;
    bool sampling = true;
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max(peak, program_rss(home_->path() / "data"));
            std::this_thread::sleep_for(20ms);
        }
    });
    const json opened = s.script(
        "const done = arguments[arguments.length - 1];"
        "const start = performance.now();"
        "window.location.hash = arguments[0];"
        "const look = () => {"
        "  const heading = document.querySelector('#document-heading');"
        "  const drawn = heading && heading.textContent === 'large.pdf' &&"
        "    document.querySelector('[data-testid=\"pdf-page\"][data-page=\"1\"][data-drawn=\"true\"]');"
        "  const failed = document.querySelector('[data-testid=\"file-pane\"] [role=\"alert\"]');"
        "  if (drawn) return done({ms: performance.now() - start});"
        "  if (failed) return done({failed: failed.textContent});"
        "  if (performance.now() - start > 60000) return done({failed: 'not drawn within a minute'});"
        "  setTimeout(look, 20);"
        "};"
        "look();",
        json::array({"#/matters/" + matter + "/documents/" + document}), true);
    std::this_thread::sleep_for(500ms);
    sampling = false;
    sampler.join();
    ASSERT_TRUE(opened.contains("ms")) << opened.dump();
    const double grown = static_cast<double>(peak - before) / static_cast<double>(size);
    RecordProperty("first_page_ms", std::to_string(opened["ms"].get<double>()));
    RecordProperty("program_growth_in_file_sizes", std::to_string(grown));
    std::printf("a 64 MiB PDF: first page drawn after %.0f ms; the program grew by %.2f times the file's size\n",
                opened["ms"].get<double>(), grown);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed memory in quarantine (up to 256 MB), so the figure is only told.
    (void)grown;
#else
    EXPECT_LT(grown, 2.0);
#endif
    keep_screenshot(s, "document-large.png");
}

}  // namespace
