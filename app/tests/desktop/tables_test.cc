// Comparison tables and connectors in the real window, with a secret store and a model provider
// of the test's own: a table run over three documents whose cells fill while the page watches,
// one cell failing with its reason, the table exported through the desktop's save dialog; a
// connector added, switched off and on, given a token that never shows again, and removed
// after asking; a connector whose server cannot be reached, shown with its address and why; a
// workflow written in its editor starting a table, and a table saved as a workflow.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "support/document_fixtures.h"
#include "tavix_llm_testing/fake_provider.h"
#include "window_fixture.h"

namespace {

using namespace qlmr::testing::window;

using tavix::llm::testing::FakeProvider;

// Exercises tables, connectors and workflows in a window started once for the suite, with model
// answers scripted by a fake provider. Supporting state is mostly set up through direct backend
// calls, the behaviour under test is driven through the page, and results are read from the page,
// the backend or the files written. In the table run the answers are keyed by document id and held
// behind a gate, so the working state can be seen before they are released. Both connector tests
// use the name docs and remove it before they end.
const std::string model_route = "/v1beta/models/gemini-tables:streamGenerateContent";

class TablesWindow : public FakeProviderWindow {
protected:
    // The provider's address is known only once it runs, so the environment is built in a callback
    // that receives it. The /v1beta added here is the same prefix model_route starts with; if the
    // two differed, the program's requests would miss the scripted route.
    static void SetUpTestSuite() {
        start_with_provider(true, [](const std::string& base_url) {
            return std::vector<std::string>{"TAVIX_GEMINI_BASE_URL=" + base_url + "/v1beta",
                                            "GEMINI_API_KEY=gm-tables-key"};
        });
    }
};

// A model's streamed answer holding `text`.
tavix::llm::testing::ScriptedResponse gemini_answer(const std::string& text) {
    // The whole text goes out as one event that already carries the STOP finish reason. The
    // doubled braces matter: nlohmann reads a list of name and value pairs as an object, so a
    // further pair of braces is what makes candidates and parts arrays of one element.
    const std::string part =
        json{{"candidates",
              {{{"content", {{"role", "model"}, {"parts", {{{"text", text}}}}}}, {"finishReason", "STOP"}}}}}
            .dump();
    return FakeProvider::sse({part});
}

// The cells of the grid as the page shows them: row document id, column id, state, text.
json shown_cells(WebDriverSession& s) {
    // Callers rely on the positions: index 2 is the state, and sorting orders the cells by
    // document id and then column id. The text is trimmed so that layout whitespace cannot break a
    // comparison.
    return s.script(
        "return [...document.querySelectorAll('[data-testid=\"grid-cell\"]')].map(c => [c.dataset.row,"
        " c.dataset.column, c.dataset.state, c.innerText.trim()]);");
}

// A missing element gives an empty string, so this can be polled before the element exists and
// used freely in failure messages.
std::string shown_text(WebDriverSession& s, const std::string& css) {
    return s.script("const e = document.querySelector(arguments[0]); return e ? e.innerText : '';", json::array({css}))
        .get<std::string>();
}

// Goes to the route once the page is up: a route set while the window still loads is lost.
void open_page(WebDriverSession& s, const std::string& hash) {
    // The ASSERT macros need a function returning void, and a failure here leaves only this
    // helper; the calling test carries on to its own next check.
    ASSERT_FALSE(s.find("#main").empty()) << "the page did not load";
    go(s, hash);
    ASSERT_TRUE(eventually([&] { return s.script("return window.location.hash;") == hash; }));
}

TEST_F(TablesWindow, ATableRunFillsItsCellsInTheWindowAndIsExportedThroughTheSaveDialog) {
    auto& s = *session_;
    const fs::path folder = home_->path() / "Leases";
    fs::create_directories(folder);
    const std::vector<std::pair<std::string, std::string>> leases = {{"unit-1.pdf", "The term is fifteen years."},
                                                                     {"unit-2.pdf", "The term is ten years."},
                                                                     {"unit-3.pdf", "The term is five years."}};
    // Each lease becomes a PDF of its own, with a single section holding its one sentence.
    for (const auto& [name, text] : leases) {
        qlmr::testing::write_bytes(folder / name, qlmr::testing::make_text_pdf({{"1. Term", "", text}}));
    }
    const std::string matter = ok_text(invoke(
        s, "create_matter",
        {{"new",
          {{"title", "Unit leases"}, {"client", "Norrow plc"}, {"governingLaw", "IE"}, {"jurisdictions", {"IE"}}}}}));
    // The folder is trusted before anything is attached, as the attach calls below give bare file
    // names and no path.
    ASSERT_TRUE(invoke(s, "trust_matter_directory", {{"matterId", matter}, {"path", folder.string()}}).contains("ok"));
    std::vector<std::string> documents;
    for (const auto& [name, text] : leases) {
        // Ids are kept in the order of the leases, so documents[i], leases[i] and terms[i] all
        // speak of the same file in the rest of the test.
        documents.push_back(ok_text(invoke(s, "attach_document", {{"matterId", matter}, {"sourcePath", name}})));
        ASSERT_TRUE(invoke(s, "extract_document", {{"documentId", documents.back()}}).contains("ok"));
    }
    // The model named here is the one inside model_route, so the extraction requests of the run
    // arrive at the route the answers are scripted for.
    ASSERT_TRUE(invoke(s, "set_role_selection",
                       {{"role", "extraction"}, {"selection", {{"provider", "gemini"}, {"model", "gemini-tables"}}}})
                    .contains("ok"));

    // A table made and given two columns as a lawyer would.
    go(s, "#/matters/" + matter);
    ASSERT_FALSE(s.find("[data-testid=\"table-create-name\"]").empty());
    std::this_thread::sleep_for(1s);  // the driver's first input right after the page changed can be lost
    // The Enter key at the end of the text submits the form, so no button is clicked.
    ASSERT_TRUE(s.type(s.find("[data-testid=\"table-create-name\"]"), "Lease terms" + enter_key));
    ASSERT_FALSE(s.find("[data-testid=\"add-column-form\"]").empty());
    ASSERT_TRUE(eventually([&] {
        return s.script("return window.location.hash;").get<std::string>().find("/tables/") != std::string::npos;
    }));
    // The table's id is the last piece of the route: "#/matters/m/tables/t" split at the slashes
    // ends in "t".
    const std::string table = s.script("return window.location.hash.split('/').pop();").get<std::string>();
    const std::string form = "[data-testid=\"add-column-form\"] ";
    for (const auto& [name, prompt, format] : {std::tuple{"Term", "How long is the lease?", "text"},
                                               std::tuple{"Break", "May the tenant break?", "yesNo"}}) {
        ASSERT_TRUE(s.type(s.find(form + "[data-testid=\"column-name\"]"), name));
        ASSERT_TRUE(s.type(s.find(form + "[data-testid=\"column-prompt\"]"), prompt));
        ASSERT_TRUE(
            s.click(s.find(form + fmt::format("[data-testid=\"column-format\"] option[value=\"{}\"]", format))));
        ASSERT_TRUE(s.click(s.find(form + "[data-testid=\"column-add\"]")));
        // The next column is typed only after this one is in the grid: one heading after Term, two
        // after Break. The name is a plain character pointer, so it is made a string first;
        // otherwise == would compare addresses.
        ASSERT_TRUE(eventually([&] {
            return s.script("return document.querySelectorAll('[data-testid=\"grid-column\"]').length;").get<int>() ==
                   (std::string(name) == "Term" ? 1 : 2);
        })) << shown_text(s, "main");
    }
    // The column ids are made by the program, and the scripted answers must name them, so they are
    // read from the backend before any answer is written.
    const json grid = invoke(s, "get_grid", {{"tableId", table}});
    ASSERT_TRUE(grid.contains("ok")) << grid.dump();
    const auto& columns = grid["ok"]["table"]["columns"];
    ASSERT_EQ(columns.size(), 2u) << grid.dump();
    const std::string term = columns[0]["id"];
    const std::string brk = columns[1]["id"];
    EXPECT_EQ(columns[1]["format"], "yesNo");

    // Each document's answer is its own; the third leaves the break column out. The answers
    // are held until the page has shown the cells working.
    const std::vector<std::string> terms = {"15 years", "10 years", "5 years"};
    AnswerGate gate;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        // One line per column, id and value parted by a tab. The first document gets the term id
        // with "15 years" and the break id with "Yes"; the third gets only the term line, which is
        // what later produces the failed cell.
        const std::string reply =
            i == 2 ? fmt::format("{}\t{}\n", term, terms[i]) : fmt::format("{}\t{}\n{}\tYes\n", term, terms[i], brk);
        // The document id ties each answer to its own row, so the result does not depend on the
        // order in which the requests arrive. The gate must be opened later, or the run would have
        // no answers to finish with.
        provider_->script_for("POST", model_route, documents[i], {gate.holding(gemini_answer(reply))});
    }
    ASSERT_TRUE(s.click(s.find("[data-testid=\"table-run\"]")));

    // Every cell shows it is being worked on, and the progress counts them, before any answer.
    ASSERT_TRUE(eventually([&] {
        // Three documents by two columns make six cells. The count is needed as well as the
        // states, because all_of is true for an empty list and a grid not yet drawn would pass.
        const json cells = shown_cells(s);
        return cells.size() == 6 && std::ranges::all_of(cells, [](const json& c) { return c[2] == "generating"; });
    })) << shown_cells(s).dump();
    EXPECT_NE(shown_text(s, "[data-testid=\"run-progress\"]").find("0 of 6 cells done"), std::string::npos)
        << shown_text(s, "[data-testid=\"run-progress\"]");
    keep_screenshot(s, "table-running.png");
    gate.open();

    // Then the answers, and the missing one as a failed cell that says why.
    ASSERT_TRUE(eventually([&] {
        // The words "Last run" appear once the run is over, so the counts and cells below are read
        // from a settled page. Waiting for a number of done cells instead could catch the run
        // halfway.
        return shown_text(s, "[data-testid=\"run-progress\"]").find("Last run") != std::string::npos;
    })) << shown_text(s, "[data-testid=\"run-progress\"]")
        << shown_cells(s).dump();
    EXPECT_NE(shown_text(s, "[data-testid=\"run-progress\"]").find("5 of 6 cells done, 1 failed"), std::string::npos)
        << shown_text(s, "[data-testid=\"run-progress\"]");
    // The run button, held disabled through the run, has the focus back rather than the page.
    const std::string focused =
        "return document.activeElement ? document.activeElement.dataset.testid || "
        "document.activeElement.tagName : null;";
    // The script gives the focused element's test id, or its tag name if it has none, so a failure
    // shows where the focus went. It is polled because the focus may return a little after the
    // progress text changes.
    EXPECT_TRUE(eventually([&] { return s.script(focused) == "table-run"; })) << s.script(focused);
    json expected = json::array();
    for (std::size_t i = 0; i < documents.size(); ++i) {
        expected.push_back({documents[i], term, "done", terms[i]});
        expected.push_back(i == 2 ? json{documents[i], brk, "error", "Failed\nno value returned"}
                                  : json{documents[i], brk, "done", "Yes"});
    }
    json cells = shown_cells(s);
    // Ids are generated, so their order cannot be known beforehand. Both lists are sorted the same
    // way, and a document and column pair occurs once, so the comparison depends on the contents
    // and not on the order of the rows.
    std::sort(cells.begin(), cells.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(cells, expected);
    EXPECT_EQ(s.script("return [...document.querySelectorAll('[data-testid=\"grid-row\"] th')].map(h => h.innerText);")
                  .size(),
              3u);
    EXPECT_LE(provider_->max_in_flight(), 4u);
    // The row left with a failed cell is what the next run asks for first; all rows only after asking.
    EXPECT_EQ(shown_text(s, "[data-testid=\"table-run\"]"), "Run the rows not answered (1)");
    EXPECT_EQ(shown_text(s, "[data-testid=\"table-run-all\"]"), "Run every row again");
    keep_screenshot(s, "table-filled.png");

    // At the window's minimum size the grid scrolls on its own; the page never scrolls sideways.
    resize(s, 768, 600);
    // Two edges are compared with the window's width: the page's full scroll width, and the right
    // side of the grid's scrolling box. Content wider than that box is allowed, since it scrolls
    // inside it.
    const json widths = s.script(
        "return {page: document.scrollingElement.scrollWidth, window: window.innerWidth,"
        "        grid: document.querySelector('[data-testid=\"table-grid-scroll\"]').getBoundingClientRect().right};");
    EXPECT_LE(widths["page"].get<double>(), widths["window"].get<double>()) << widths.dump();
    EXPECT_LE(widths["grid"].get<double>(), widths["window"].get<double>()) << widths.dump();
    keep_screenshot(s, "table-minimum-size.png");
    resize(s, 1280, 800);

    // Exported through the save dialog into a path typed there.
    const fs::path exported = home_->path() / "exports" / "lease-terms.csv";
    // The folder is made beforehand, so only the file itself is left for the export to create.
    fs::create_directories(exported.parent_path());
    // Taken before the click, so the dialog can be recognised as the window that was not there;
    // the same list later proves that it closed again.
    const auto before = program_windows();
    ASSERT_TRUE(s.click(s.find("[data-testid=\"export-csv\"]")));
    // The failed cell is named first, with what the file holds of it.
    const std::string unanswered = s.find("[data-testid=\"export-unanswered-cells\"]");
    ASSERT_FALSE(unanswered.empty()) << shown_text(s, "main");
    // The curly quotes are written as escapes, so the check does not depend on how this source is
    // encoded.
    EXPECT_NE(s.text(unanswered).find("Break: failed (written as \u201c[extraction failed]\u201d)"), std::string::npos)
        << s.text(unanswered);
    ASSERT_TRUE(s.click(s.find("[data-testid=\"confirm-dialog\"] [data-testid=\"confirm-ok\"]")));
    const std::string dialog = new_window(before);
    ASSERT_FALSE(dialog.empty()) << "no save dialog";
    std::this_thread::sleep_for(1s);
    // The dialog belongs to the desktop and not to the page, so WebDriver cannot reach it and the
    // keys are sent through the display. Selecting everything first makes the typed path replace
    // the name already in the field instead of joining it.
    xdotool(display_, "windowfocus --sync " + dialog + " key ctrl+a");
    xdotool(display_, "windowfocus --sync " + dialog + " type --delay 20 '" + exported.string() + "'");
    // Return is pressed up to three times, with ten seconds after each for the notice to appear.
    // find_all looks without waiting, so no further key is sent once the export is done.
    for (int i = 0; i < 3 && s.find_all("[data-testid=\"export-done\"]").empty(); ++i) {
        xdotool(display_, "windowfocus --sync " + dialog + " key Return");
        s.find("[data-testid=\"export-done\"]", 10s);
    }
    ASSERT_FALSE(s.find("[data-testid=\"export-done\"]").empty()) << shown_text(s, "main");
    EXPECT_NE(shown_text(s, "[data-testid=\"export-done\"]").find(exported.string()), std::string::npos);
    EXPECT_TRUE(eventually([&] { return program_windows() == before; }));
    EXPECT_TRUE(eventually([&] { return s.script(focused) == "export-csv"; })) << s.script(focused);
    const std::string csv = read(exported);
    // The file starts with the UTF-8 byte order mark, and its lines end in CRLF. The literal is
    // split in two on purpose: a hex escape takes every hex digit that follows, so the D of
    // Document would be read as part of the last byte.
    EXPECT_TRUE(
        csv.starts_with("\xEF\xBB\xBF"
                        "Document,Term,Break\r\n"))
        << csv;
    // The stem is "unit-1" for "unit-1.pdf", so the check holds whether or not the extension is
    // written.
    for (const auto& [name, text] : leases)
        EXPECT_NE(csv.find(fs::path(name).stem().string()), std::string::npos) << csv;
    EXPECT_NE(csv.find("15 years,Yes\r\n"), std::string::npos) << csv;
    // "5 years," also occurs inside "15 years,", but that row goes on with Yes, so only the third
    // document's row can match.
    EXPECT_NE(csv.find("5 years,[extraction failed]\r\n"), std::string::npos) << csv;

    // A table's answers carry no citation: the review panel counts them in the table's group,
    // collapsed, lists none of them as to review, and names the failed cell's row once.
    const json grid_links = s.script(
        "return [...document.querySelectorAll('[data-testid=\"grid-row-open\"]')].map(a => a.getAttribute('href'));");
    // Unlike the cells, the links are compared unsorted: the rows must stand in the order in which
    // the documents were attached.
    json wanted_links = json::array();
    for (const auto& d : documents) wanted_links.push_back("#/matters/" + matter + "/documents/" + d);
    EXPECT_EQ(grid_links, wanted_links);
    go(s, "#/matters/" + matter);
    // Of the six cells five hold an answer and one failed, which gives the numbers in this line.
    ASSERT_TRUE(eventually([&] {
        return shown_text(s, "[data-testid=\"review-group-summary\"]") ==
               "Lease terms: 5 answers, 0 to review, 1 failed";
    })) << shown_text(s, "main");
    EXPECT_TRUE(s.find_all("[data-testid=\"review-row\"]").empty());
    // The group is a details element, whose open property is false while it is collapsed; the
    // click on its summary below expands it.
    EXPECT_EQ(s.script("return document.querySelector('[data-testid=\"review-group\"]').open;"), false);
    ASSERT_TRUE(s.click(s.find("[data-testid=\"review-group-summary\"]")));
    EXPECT_TRUE(eventually([&] {
        return shown_text(s, "[data-testid=\"review-failed\"]") == "unit-3.pdf (1 cell): No value returned";
    })) << shown_text(s, "[data-testid=\"review-group\"]");
    keep_screenshot(s, "review-grouped.png");
    ASSERT_TRUE(s.click(s.find("[data-testid=\"review-group-open\"]")));
    EXPECT_TRUE(eventually([&] {
        return s.script("return window.location.hash;").get<std::string>().find("/tables/") != std::string::npos;
    })) << s.script("return window.location.hash;");
    EXPECT_FALSE(s.find("[data-testid=\"table-grid-scroll\"]").empty());
}

// A table reads only documents whose text layer was read, and says which it left out and why.
TEST_F(TablesWindow, ATableNamesTheDocumentsItLeavesOutAndWhy) {
    auto& s = *session_;
    const fs::path folder = home_->path() / "Mixed";
    fs::create_directories(folder);
    qlmr::testing::write_bytes(folder / "lease.pdf", qlmr::testing::make_text_pdf({{"1. Term", "", "Ten years."}}));
    // The file has a PDF header and nothing usable after it, so it can be attached like the other
    // one but not read.
    qlmr::testing::write_bytes(folder / "broken.pdf", "%PDF-1.4 not really");
    const std::string matter = ok_text(invoke(
        s, "create_matter",
        {{"new",
          {{"title", "Mixed leases"}, {"client", "Norrow plc"}, {"governingLaw", "IE"}, {"jurisdictions", {"IE"}}}}}));
    ASSERT_TRUE(invoke(s, "trust_matter_directory", {{"matterId", matter}, {"path", folder.string()}}).contains("ok"));
    for (const char* name : {"lease.pdf", "broken.pdf"}) {
        const std::string id = ok_text(invoke(s, "attach_document", {{"matterId", matter}, {"sourcePath", name}}));
        // Both extractions must answer ok, the broken file's too: being unreadable is not an error
        // of the call, and shows up only in the table's notice.
        ASSERT_TRUE(invoke(s, "extract_document", {{"documentId", id}}).contains("ok")) << name;
    }
    const json table = invoke(s, "create_table", {{"matterId", matter}, {"name", "Terms"}});
    ASSERT_TRUE(table.contains("ok")) << table.dump();
    const std::string table_id = table["ok"]["id"].get<std::string>();
    ASSERT_TRUE(
        invoke(s, "add_column", {{"tableId", table_id}, {"name", "Term"}, {"prompt", "How long?"}, {"format", "text"}})
            .contains("ok"));

    go(s, "#/matters/" + matter + "/tables/" + table_id);
    ASSERT_FALSE(s.find("[data-testid=\"table-left-out\"]").empty()) << shown_text(s, "body");
    // The whole sentence is compared, so lease.pdf appearing among the documents left out would
    // fail as well.
    EXPECT_EQ(shown_text(s, "[data-testid=\"table-left-out\"]"), "Not in this table: broken.pdf (could not be read)");
    keep_screenshot(s, "table-left-out.png");
}

TEST_F(TablesWindow, AConnectorIsAddedGivenATokenNeverShownAgainSwitchedAndRemovedAfterAsking) {
    auto& s = *session_;
    // A distinctive value, so that finding it in the page or in a file can only mean that the
    // token was kept there.
    const std::string token = "mcp-window-token-5e21d7";
    const std::string url = "https://mcp.invalid/mcp";
    open_page(s, "#/settings");
    const std::string add = "[data-testid=\"connector-add-form\"] ";
    ASSERT_FALSE(s.find(add + "[data-testid=\"connector-add-name\"]").empty());
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(s.type(s.find(add + "[data-testid=\"connector-add-name\"]"), "docs"));
    const std::string address = s.find(add + "[data-testid=\"connector-add-url\"]");
    // Typing adds to what a field already holds, so the address field is emptied first through
    // WebDriver's own clear command.
    ASSERT_TRUE(s.command("POST", "/element/" + address + "/clear").status == 200);
    ASSERT_TRUE(s.type(address, url));
    ASSERT_TRUE(s.click(s.find(add + "[data-testid=\"connector-add\"]")));

    const std::string card = "[data-testid=\"connector-card\"][data-name=\"docs\"]";
    ASSERT_FALSE(s.find(card).empty()) << shown_text(s, "[data-testid=\"connectors\"]");
    EXPECT_EQ(shown_text(s, card + " [data-testid=\"connector-url\"]"), url);
    EXPECT_EQ(shown_text(s, card + " [data-testid=\"connector-enabled\"]"), "Enabled");
    // The state is part of the selector, and find polls, so this waits for the card to reach the
    // state. The checks after each change of the token or the switch work the same way.
    ASSERT_FALSE(s.find(card + " [data-testid=\"connector-token\"][data-token=\"notSet\"]").empty());

    // The token goes to the secret store; the page and the program's files never hold it.
    ASSERT_TRUE(s.type(s.find(card + " [data-testid=\"connector-token-input\"]"), token + enter_key));
    ASSERT_FALSE(s.find(card + " [data-testid=\"connector-token\"][data-token=\"set\"]").empty())
        << shown_text(s, card);
    // Text typed into a field lives in its value and does not show up in the markup, so the inputs
    // are searched separately from the HTML.
    EXPECT_EQ(s.script("return document.documentElement.outerHTML.includes(arguments[0]) ||"
                       " [...document.querySelectorAll('input')].some(i => i.value.includes(arguments[0]));",
                       json::array({token})),
              false);
    EXPECT_FALSE(kept_anywhere(home_->path() / "data", token));

    // Disabled and enabled again.
    ASSERT_TRUE(s.click(s.find(card + " [data-testid=\"connector-toggle\"]")));
    // The second click on the switch is sent only after the card shows it is off; two quick clicks
    // could otherwise act on the same state.
    ASSERT_FALSE(s.find("[data-testid=\"connector-card\"][data-name=\"docs\"][data-enabled=\"false\"]").empty());
    ASSERT_TRUE(s.click(s.find(card + " [data-testid=\"connector-toggle\"]")));
    ASSERT_FALSE(s.find("[data-testid=\"connector-card\"][data-name=\"docs\"][data-enabled=\"true\"]").empty());

    // Removed only once confirmed.
    ASSERT_TRUE(s.click(s.find(card + " [data-testid=\"connector-remove\"]")));
    ASSERT_TRUE(s.click(s.find("[data-testid=\"confirm-dialog\"] [data-testid=\"confirm-ok\"]")));
    EXPECT_TRUE(eventually([&] { return s.find_all(card).empty(); }));
    // The list must be exactly empty, so a connector left behind by another test in this window
    // would fail it.
    EXPECT_EQ(invoke(s, "list_connectors"), json({{"ok", json::array()}}));
}

TEST_F(TablesWindow, AWorkflowMadeInItsEditorStartsATableAndATableIsSavedAsOne) {
    auto& s = *session_;
    open_page(s, "#/workflows");
    ASSERT_FALSE(s.find("[data-testid=\"workflow-create-name\"]").empty()) << shown_text(s, "body");
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(s.type(s.find("[data-testid=\"workflow-create-name\"]"), "Lease review"));
    ASSERT_TRUE(s.type(s.find("[data-testid=\"workflow-create-body\"]"), "The key terms of a commercial lease"));
    ASSERT_TRUE(s.click(s.find("[data-testid=\"workflow-create\"]")));
    ASSERT_FALSE(s.find("[data-testid=\"workflow-column-add\"]").empty()) << shown_text(s, "main");
    // Read only after the column button has been found, when the route already ends in the new
    // workflow's id.
    const std::string workflow = s.script("return window.location.hash.split('/').pop();").get<std::string>();

    // Two columns written in the editor and saved as one list.
    for (const auto& [name, prompt, format] : {std::tuple{"Term", "How long is the lease?", "text"},
                                               std::tuple{"Rent", "What is the yearly rent?", "currency"}}) {
        ASSERT_TRUE(s.click(s.find("[data-testid=\"workflow-column-add\"]")));
        // Each click on the add button appends an empty card, and last-of-type picks the newest
        // one. The trailing space turns what follows into a search inside that card, so the first
        // column's fields are not typed into again.
        const std::string card = "[data-testid=\"workflow-column\"]:last-of-type ";
        ASSERT_TRUE(s.type(s.find(card + "[data-testid=\"workflow-column-name\"]"), name));
        ASSERT_TRUE(s.type(s.find(card + "[data-testid=\"workflow-column-prompt\"]"), prompt));
        ASSERT_TRUE(s.click(
            s.find(card + fmt::format("[data-testid=\"workflow-column-format\"] option[value=\"{}\"]", format))));
    }
    ASSERT_TRUE(s.click(s.find("[data-testid=\"workflow-columns-save\"]")));
    // The notice is awaited before the backend is asked, or get_workflow could answer with the
    // list as it was before the save.
    ASSERT_FALSE(s.find("[data-testid=\"workflow-columns-done\"]").empty()) << shown_text(s, "main");
    const json saved = invoke(s, "get_workflow", {{"id", workflow}});
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    ASSERT_EQ(saved["ok"]["columns"].size(), 2u) << saved.dump();
    EXPECT_EQ(saved["ok"]["columns"][1]["name"], "Rent");
    EXPECT_EQ(saved["ok"]["columns"][1]["format"], "currency");

    // A matter's table started from it takes its columns under ids of its own.
    const std::string matter = ok_text(invoke(s, "create_matter",
                                              {{"new",
                                                {{"title", "Warehouse lease"},
                                                 {"client", "Norrow plc"},
                                                 {"governingLaw", "IE"},
                                                 {"jurisdictions", {"IE"}}}}}));
    go(s, "#/matters/" + matter);
    // The option carries the workflow's id, so finding it means that the matter page has loaded
    // its list and offers this very workflow.
    ASSERT_FALSE(
        s.find(fmt::format("[data-testid=\"table-from-workflow-select\"] option[value=\"{}\"]", workflow)).empty());
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(
        s.click(s.find(fmt::format("[data-testid=\"table-from-workflow-select\"] option[value=\"{}\"]", workflow))));
    ASSERT_TRUE(s.click(s.find("[data-testid=\"table-from-workflow\"]")));
    ASSERT_FALSE(s.find("[data-testid=\"grid-column\"]").empty()) << shown_text(s, "main");
    // The table is named after the workflow, and its columns must keep the order in which they
    // were written.
    EXPECT_EQ(s.script("return document.querySelector('#table-heading').innerText;"), "Lease review");
    EXPECT_EQ(s.script("return [...document.querySelectorAll('.grid-column-name')].map(n => n.innerText);"),
              json::array({"Term", "Rent"}));
    const std::string table = s.script("return window.location.hash.split('/').pop();").get<std::string>();
    const json grid = invoke(s, "get_grid", {{"tableId", table}});
    ASSERT_TRUE(grid.contains("ok")) << grid.dump();
    EXPECT_NE(grid["ok"]["table"]["columns"][0]["id"], saved["ok"]["columns"][0]["id"]);

    // The table saved as a new workflow, reached from the notice.
    ASSERT_TRUE(s.type(s.find("[data-testid=\"save-workflow-body\"]"), "Warehouse terms"));
    const std::string name = s.find("[data-testid=\"save-workflow-name\"]");
    // The name field is cleared first, as typing would otherwise extend any name already filled
    // in.
    ASSERT_TRUE(s.command("POST", "/element/" + name + "/clear").status == 200);
    ASSERT_TRUE(s.type(name, "Warehouse review"));
    ASSERT_TRUE(s.click(s.find("[data-testid=\"save-workflow\"]")));
    ASSERT_FALSE(s.find("[data-testid=\"save-workflow-done\"] a").empty()) << shown_text(s, "main");
    ASSERT_TRUE(s.click(s.find("[data-testid=\"save-workflow-done\"] a")));
    ASSERT_FALSE(s.find("[data-testid=\"workflow-column\"]").empty());
    EXPECT_EQ(s.script("return document.querySelector('#workflow-heading').innerText;"), "Warehouse review");
    // The link in the notice leads to the new workflow, which must hold both of the table's
    // columns, Term and Rent.
    EXPECT_EQ(s.script("return document.querySelectorAll('[data-testid=\"workflow-column\"]').length;"), 2);
    keep_screenshot(s, "workflow-saved-from-table.png");
}

// The program reaches no server on this machine, so the window is shown one that cannot be
// reached at all.
TEST_F(TablesWindow, AConnectorWhoseServerCannotBeReachedShowsItsAddressAndTheReason) {
    auto& s = *session_;
    // The top-level name invalid is reserved and does not resolve, so no server can answer at this
    // address, whatever network the machine has.
    const std::string url = "https://mcp.invalid/mcp";
    // Added through the backend, because the form has its own test and only the failure to connect
    // matters here.
    ASSERT_TRUE(invoke(s, "add_connector", {{"name", "docs"}, {"url", url}, {"tokenHeader", nullptr}}).contains("ok"));
    open_page(s, "#/settings");
    const std::string card = "[data-testid=\"connector-card\"][data-name=\"docs\"]";
    ASSERT_FALSE(s.find(card + " [data-testid=\"connector-tools\"]").empty());
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(s.click(s.find(card + " [data-testid=\"connector-tools\"]")));
    const std::string failure = card + " [data-testid=\"connector-tools-error\"]";
    ASSERT_FALSE(s.find(failure).empty()) << shown_text(s, card);
    // Only the fixed start of the message is compared; the reason after the colon comes from the
    // failed connection and may be worded differently on another system.
    EXPECT_NE(shown_text(s, failure).find("could not connect to MCP server 'docs': "), std::string::npos)
        << shown_text(s, failure);
    EXPECT_NE(shown_text(s, failure).find(url), std::string::npos) << shown_text(s, failure);
    EXPECT_TRUE(s.find_all(card + " [data-testid=\"connector-tool-list\"]").empty());
    // The card can lie below the visible part of the page, so the message is scrolled to the
    // middle for the screenshot.
    s.script("document.querySelector(arguments[0]).scrollIntoView({block: 'center'});", json::array({failure}));
    keep_screenshot(s, "connector-unreachable.png");
    // Removed again so that the name is free and the list empty for any test that runs after this
    // one.
    ASSERT_TRUE(invoke(s, "remove_connector", {{"name", "docs"}}).contains("ok"));
}

}  // namespace
