// The real window with a loopback fake of the model provider: a question asked in a matter's
// chat, its answer growing on the page without its citations block, the quote it cites checked
// and opened on its passage beside the document; a draft run section by section and exported
// through the desktop's save dialog; a run over a section the lawyer wrote asks first.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exporters_testing/zip_reading.h"
#include "support/document_fixtures.h"
#include "tavix_llm_testing/fake_provider.h"
#include "window_fixture.h"

namespace {

using namespace qlmr::testing::window;

using tavix::llm::testing::FakeProvider;
using tavix::llm::testing::ScriptedResponse;

class ModelWindow : public FakeProviderWindow {
protected:
    static void SetUpTestSuite() {
        start_with_provider(false, [](const std::string& base_url) {
            return std::vector<std::string>{"TAVIX_GEMINI_BASE_URL=" + base_url + "/v1beta",
                                            "GEMINI_API_KEY=gm-window-key"};
        });
    }
};

// A matter whose folder holds one PDF of these pages as "lease.pdf", attached and read through
// the bridge; the matter's and the document's ids.
std::pair<std::string, std::string> matter_with_pdf(WebDriverSession& s, const fs::path& folder,
                                                    const std::string& title,
                                                    const std::vector<std::vector<std::string>>& pages) {
    fs::create_directories(folder);
    qlmr::testing::write_bytes(folder / "lease.pdf", qlmr::testing::make_text_pdf(pages));
    const std::string matter = ok_text(invoke(
        s, "create_matter",
        {{"new", {{"title", title}, {"client", "Norrow plc"}, {"governingLaw", "IE"}, {"jurisdictions", {"IE"}}}}}));
    EXPECT_TRUE(invoke(s, "trust_matter_directory", {{"matterId", matter}, {"path", folder.string()}}).contains("ok"));
    const std::string document =
        ok_text(invoke(s, "attach_document", {{"matterId", matter}, {"sourcePath", "lease.pdf"}}));
    EXPECT_TRUE(invoke(s, "extract_document", {{"documentId", document}}).contains("ok"));
    return {matter, document};
}

std::pair<std::string, std::string> matter_with_lease(WebDriverSession& s, const fs::path& folder,
                                                      const std::string& title) {
    return matter_with_pdf(s, folder, title,
                           {{"1. Definitions", "", "The Landlord lets the Unit."},
                            {"2. Rent", "", "Rent is payable monthly in advance."}});
}

void choose_model(WebDriverSession& s, const std::string& role, const std::string& model) {
    const json chosen =
        invoke(s, "set_role_selection", {{"role", role}, {"selection", {{"provider", "gemini"}, {"model", model}}}});
    ASSERT_TRUE(chosen.contains("ok")) << chosen.dump();
}

// The text of one entry of a zip file, or empty.
std::string zip_entry(const fs::path& file, const char* name) {
    return ::exporters::testing::zip_entry(read(file), name).value_or(std::string());
}

TEST_F(ModelWindow, AChatAnswerStreamsWithoutItsCitationsAndItsVerifiedQuoteOpensOnThePassage) {
    auto& s = *session_;
    const auto [matter, document] = matter_with_lease(s, home_->path() / "Chat lease", "Chat on the lease");
    choose_model(s, "conversation", "gemini-chat");
    // The rest held after the first piece until the page has shown the answer growing; then
    // slow pieces, to catch the citations block shown before the answer ends.
    AnswerGate gate;
    provider_->script("POST", "/v1beta/models/gemini-chat:streamGenerateContent",
                      {gate.holding(gemini_stream({"Rent is payable ", "monthly in advance [1].\n\n",
                                                   "<<<CITATIONS>>>\n1\t" + document + "\tpayable monthly in advance\n",
                                                   "<<<END CITATIONS>>>"},
                                                  900ms),
                                    1)});

    go(s, "#/matters/" + matter + "/chat");
    ASSERT_FALSE(s.find("[data-testid=\"scope-document\"][data-document-id=\"" + document + "\"]").empty());
    EXPECT_EQ(s.script("return document.querySelector('[data-testid=\"scope-document\"]').checked;"), true)
        << "a document with a text layer is in the chat's scope at first";
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(s.type(s.find("[data-testid=\"chat-input\"]"), "When is the rent due?"));
    ASSERT_TRUE(s.click(s.find("[data-testid=\"chat-send\"]")));

    const std::string answer = "[data-testid=\"chat-message\"][data-role=\"assistant\"]";
    // The first tokens show while the answer is still arriving.
    ASSERT_TRUE(eventually([&] {
        const std::string streaming = answer + "[data-status=\"streaming\"] [data-testid=\"chat-text\"]";
        return !s.find_all(streaming).empty() && s.text(s.find(streaming)).starts_with("Rent is payable");
    })) << page_text(s);
    keep_screenshot(s, "chat-streaming.png");
    gate.open();
    // Until the answer ends, the page never shows the citations block.
    bool block_shown = false;
    const bool ended = eventually([&] {
        if (page_text(s).find("<<<") != std::string::npos) block_shown = true;
        return !s.find_all(answer + "[data-status=\"completed\"] [data-testid=\"citation\"]").empty();
    });
    ASSERT_TRUE(ended) << page_text(s);
    EXPECT_FALSE(block_shown);
    EXPECT_EQ(page_text(s).find("CITATIONS"), std::string::npos) << page_text(s);
    EXPECT_EQ(s.text(s.find(answer + " [data-testid=\"chat-text\"]")), "Rent is payable monthly in advance [1].");

    const std::string citation = answer + " [data-testid=\"citation\"]";
    EXPECT_EQ(s.script("return document.querySelector(arguments[0]).dataset.verification;", json::array({citation})),
              "verified");
    EXPECT_EQ(s.text(s.find(citation + " [data-testid=\"citation-check\"]")), "Quote found");
    keep_screenshot(s, "chat-verified-citation.png");

    // The citation opens the document beside its file, the quoted words marked in its paragraph.
    ASSERT_TRUE(s.click(s.find(citation + " [data-testid=\"citation-open\"]")));
    ASSERT_FALSE(s.find("[data-testid=\"mark-passage\"]").empty()) << page_text(s);
    EXPECT_EQ(s.script("return [...document.querySelectorAll('[data-testid=\"mark-passage\"]')]"
                       ".map(m => m.textContent).join('');"),
              "payable monthly in advance");
    EXPECT_FALSE(s.find("[data-testid=\"file-pane\"]").empty());
    EXPECT_TRUE(s.find_all("[data-testid=\"passage-missing\"]").empty());
    std::this_thread::sleep_for(1s);  // let the PDF preview draw
    keep_screenshot(s, "chat-citation-passage.png");
}

TEST_F(ModelWindow, ACitationWhoseQuoteIsNotFoundIsMarkedWhereItStandsInTheAnswer) {
    auto& s = *session_;
    const auto [matter, document] = matter_with_lease(s, home_->path() / "Unverified lease", "Unverified quote");
    choose_model(s, "conversation", "gemini-unverified");
    provider_->script("POST", "/v1beta/models/gemini-unverified:streamGenerateContent",
                      {gemini_stream({"Rent is monthly [1]. The tenant may walk away at any time [2].\n\n"
                                      "<<<CITATIONS>>>\n1\t" +
                                      document + "\tpayable monthly in advance\n2\t" + document +
                                      "\twalk away at any time without notice\n<<<END CITATIONS>>>"},
                                     0ms)});
    go(s, "#/matters/" + matter + "/chat");
    ASSERT_FALSE(s.find("[data-testid=\"chat-input\"]").empty());
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(s.type(s.find("[data-testid=\"chat-input\"]"), "May the tenant leave?"));
    ASSERT_TRUE(s.click(s.find("[data-testid=\"chat-send\"]")));
    const std::string answer = "[data-testid=\"chat-message\"][data-role=\"assistant\"][data-status=\"completed\"]";
    ASSERT_TRUE(eventually([&] { return s.find_all(answer + " [data-testid=\"citation\"]").size() == 2; }))
        << page_text(s);

    // Only [2] is marked, in the text itself, with words for the eye and for a screen reader.
    const json marked = s.script(
        "return [...document.querySelectorAll(arguments[0])].map(m => ({text: m.firstChild.textContent,"
        " title: m.title, spoken: m.textContent, struck: getComputedStyle(m).textDecorationLine}));",
        json::array({answer + " [data-testid=\"chat-text\"] [data-testid=\"citation-not-found\"]"}));
    ASSERT_EQ(marked.size(), 1u) << marked.dump();
    EXPECT_EQ(marked[0]["text"], "[2]") << marked.dump();
    EXPECT_EQ(marked[0]["title"], "quote not found") << marked.dump();
    EXPECT_EQ(marked[0]["spoken"], "[2] (quote not found)") << marked.dump();
    EXPECT_EQ(marked[0]["struck"], "line-through") << marked.dump();
    EXPECT_EQ(s.script("return document.querySelector(arguments[0]).textContent;",
                       json::array({answer + " [data-testid=\"chat-text\"]"})),
              "Rent is monthly [1]. The tenant may walk away at any time [2] (quote not found).");
    keep_screenshot(s, "chat-unverified-citation.png");
}

// The document view says what the chat says: a citation the chat refused (its elision cuts into
// a figure) opens its document with nothing marked and the words that it is not there, while
// Find still finds what the lawyer types.
TEST_F(ModelWindow, ARefusedCitationOpensItsDocumentWithNothingMarked) {
    auto& s = *session_;
    const auto [matter, document] =
        matter_with_pdf(s, home_->path() / "Loan", "Refused quote",
                        {{"1. Repayment", "", "The Borrower shall pay USD 1,500,000 within 30 days of demand."}});
    choose_model(s, "conversation", "gemini-refused");
    provider_->script("POST", "/v1beta/models/gemini-refused:streamGenerateContent",
                      {gemini_stream({"The Borrower owes USD 1 [1].\n\n<<<CITATIONS>>>\n1\t" + document +
                                      "\tThe Borrower shall pay USD 1 \u2026 within 30 days\n<<<END CITATIONS>>>"},
                                     0ms)});
    go(s, "#/matters/" + matter + "/chat");
    ASSERT_FALSE(s.find("[data-testid=\"chat-input\"]").empty());
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(s.type(s.find("[data-testid=\"chat-input\"]"), "How much does the Borrower owe?"));
    ASSERT_TRUE(s.click(s.find("[data-testid=\"chat-send\"]")));
    const std::string citation =
        "[data-testid=\"chat-message\"][data-role=\"assistant\"][data-status=\"completed\"] [data-testid=\"citation\"]";
    ASSERT_TRUE(eventually([&] { return !s.find_all(citation).empty(); })) << page_text(s);
    EXPECT_EQ(s.script("return document.querySelector(arguments[0]).dataset.verification;", json::array({citation})),
              "not-found");

    ASSERT_TRUE(s.click(s.find(citation + " [data-testid=\"citation-open\"]")));
    const std::string missing = s.find("[data-testid=\"passage-missing\"]");
    ASSERT_FALSE(missing.empty()) << page_text(s);
    EXPECT_EQ(s.text(missing), "Quote not found in this document");
    EXPECT_NE(page_text(s).find("USD 1,500,000"), std::string::npos) << page_text(s);
    EXPECT_TRUE(s.find_all("[data-testid=\"mark-passage\"]").empty()) << page_text(s);
    keep_screenshot(s, "refused-citation-document.png");

    ASSERT_TRUE(s.type(s.find("[data-testid=\"find-input\"]"), "USD 1" + enter_key));
    const std::string count = s.find("[data-testid=\"find-count\"]");
    ASSERT_FALSE(count.empty());
    EXPECT_EQ(s.text(count), "1 of 1 match");
    EXPECT_TRUE(s.find_all("[data-testid=\"mark-passage\"]").empty());
}

// The scope panel sizes what is ticked and names what the chat cannot see; a scope beyond the
// model's window is refused with the document to leave out; a broken answer says so in plain
// words with "Try again", which asks the same question anew.
TEST_F(ModelWindow, TheScopeIsSizedAndCheckedAndABrokenAnswerCanBeAskedAgain) {
    auto& s = *session_;
    const fs::path folder = home_->path() / "Scope lease";
    const auto [matter, lease] = matter_with_lease(s, folder, "Scope on the lease");
    qlmr::testing::write_bytes(folder / "book.docx",
                               qlmr::testing::make_docx(std::vector<std::string>(1500, std::string(99, 'w'))));
    qlmr::testing::write_bytes(folder / "broken.pdf", "%PDF-1.4 not really");
    for (const char* name : {"book.docx", "broken.pdf"}) {
        const std::string id = ok_text(invoke(s, "attach_document", {{"matterId", matter}, {"sourcePath", name}}));
        EXPECT_TRUE(invoke(s, "extract_document", {{"documentId", id}}).contains("ok"));
    }
    // The list first: choosing the model has it read in the background.
    provider_->script("GET", "/v1beta/models",
                      {FakeProvider::json(200, R"({"models":[{"name":"models/gemini-scoped","inputTokenLimit":40000,)"
                                               R"("supportedGenerationMethods":["streamGenerateContent"]}]})")});
    choose_model(s, "conversation", "gemini-scoped");

    go(s, "#/matters/" + matter + "/chat");
    ASSERT_FALSE(s.find("[data-testid=\"scope-size\"]").empty()) << page_text(s);
    // The model's list is read in the background: once the panel names its window, so will the send.
    EXPECT_TRUE(eventually([&] {
        const std::string size = s.text(s.find("[data-testid=\"scope-size\"]"));
        return size.starts_with("The ticked documents come to about 39,") &&
               size.find("of 40,000 for this model") != std::string::npos;
    })) << s.text(s.find("[data-testid=\"scope-size\"]"));
    EXPECT_EQ(s.text(s.find("[data-testid=\"scope-left-out\"]")), "Not in the chat: broken.pdf (could not be read)");
    keep_screenshot(s, "chat-scope-size.png");

    // Asked with the whole matter in scope, the chat names what to leave out and sends nothing.
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(s.type(s.find("[data-testid=\"chat-input\"]"), "When is the rent due?"));
    ASSERT_TRUE(s.click(s.find("[data-testid=\"chat-send\"]")));
    // Refused as it is sent, or, when the model's list was still being read, as its answer.
    std::string refusal;
    ASSERT_TRUE(eventually([&] {
        if (const auto error = s.find("[data-testid=\"error-message\"]"); !error.empty()) {
            refusal = s.text(error);
        } else if (const auto failed = s.find_all("[data-testid=\"chat-failure\"] p"); !failed.empty()) {
            refusal = s.text(failed.back());
        }
        return !refusal.empty();
    })) << page_text(s);
    EXPECT_NE(refusal.find("too long for the model chosen for chat"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("the model takes 40,000) — leave out book.docx (about 39,"), std::string::npos) << refusal;
    keep_screenshot(s, "chat-scope-too-large.png");
    for (const auto& request : provider_->requests()) EXPECT_EQ(request.method, "GET") << request.path;

    // Without the book, an answer that breaks off says so, and "Try again" asks once more.
    ASSERT_TRUE(invoke(s, "set_chat_scope", {{"matterId", matter}, {"documentIds", {lease}}}).contains("ok"));
    ScriptedResponse cut = gemini_stream({"Rent is "}, 0ms);
    cut.cut = true;
    provider_->script("POST", "/v1beta/models/gemini-scoped:streamGenerateContent",
                      {cut, gemini_stream({"Rent is payable monthly."}, 0ms)});
    go(s, "#/matters/" + matter);
    go(s, "#/matters/" + matter + "/chat");
    ASSERT_FALSE(s.find("[data-testid=\"chat-input\"]").empty());
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(s.type(s.find("[data-testid=\"chat-input\"]"), "When is the rent due?"));
    ASSERT_TRUE(s.click(s.find("[data-testid=\"chat-send\"]")));
    // The newest answer is the one that broke off; a refused one may stand above it.
    const auto newest = [&](const char* selector) {
        std::string found;
        (void)eventually([&] {
            const auto all = s.find_all(selector);
            if (!all.empty() && s.text(all.back()) != refusal) found = all.back();
            return !found.empty();
        });
        return found;
    };
    const std::string broke_off = newest("[data-testid=\"chat-failure\"] p");
    ASSERT_FALSE(broke_off.empty()) << page_text(s);
    EXPECT_EQ(s.text(broke_off),
              "The connection to Google Gemini broke off before the answer was complete — try again");
    const std::string retry = newest("[data-testid=\"chat-retry\"]");
    ASSERT_FALSE(retry.empty()) << page_text(s);
    EXPECT_EQ(s.text(retry), "Try again");
    keep_screenshot(s, "chat-broken-off.png");
    ASSERT_TRUE(s.click(retry));
    ASSERT_TRUE(eventually(
        [&] {
            const auto texts =
                s.find_all("[data-testid=\"chat-message\"][data-status=\"completed\"] [data-testid=\"chat-text\"]");
            return !texts.empty() && s.text(texts.back()) == "Rent is payable monthly.";
        },
        20s))
        << page_text(s);
}

TEST_F(ModelWindow, ADraftRunsSectionBySectionAndIsExportedThroughTheSaveDialog) {
    auto& s = *session_;
    const fs::path folder = home_->path() / "Draft lease";
    const auto [matter, document] = matter_with_lease(s, folder, "Draft on the lease");
    choose_model(s, "drafting", "gemini-draft");
    // Held until the page has shown the sections being drafted.
    AnswerGate gate;
    provider_->script("POST", "/v1beta/models/gemini-draft:streamGenerateContent",
                      {gate.holding(gemini_stream(
                          {"The Tenant shall pay the rent ", "monthly in advance [citation needed]."}, 0ms))});

    const json created = invoke(s, "create_draft", {{"matterId", matter}, {"title", "Lease of Unit 4"}});
    ASSERT_TRUE(created.contains("ok")) << created.dump();
    const std::string draft = created["ok"]["id"].get<std::string>();
    for (const auto& [title, brief] : {std::pair{"Parties", "Name the landlord and the tenant"},
                                       std::pair{"Rent", "The rent and when it is paid"}}) {
        ASSERT_TRUE(invoke(s, "add_section", {{"draftId", draft}, {"title", title}, {"brief", brief}}).contains("ok"));
    }

    go(s, "#/matters/" + matter + "/drafts/" + draft);
    ASSERT_FALSE(s.find("[data-testid=\"draft-section\"][data-state=\"pending\"]").empty());
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(s.click(s.find("[data-testid=\"draft-run\"]")));
    EXPECT_TRUE(eventually([&] {
        return s.find_all("[data-testid=\"draft-section\"][data-state=\"generating\"]").size() == 2;
    })) << page_text(s);
    EXPECT_NE(s.text(s.find("[data-testid=\"draft-progress\"]")).find("Drafting 2 sections"), std::string::npos);
    keep_screenshot(s, "draft-running.png");
    gate.open();

    ASSERT_TRUE(eventually([&] {
        return s.find_all("[data-testid=\"draft-section\"][data-state=\"done\"]").size() == 2;
    })) << page_text(s);
    EXPECT_EQ(s.text(s.find("[data-testid=\"draft-progress\"]")), "2 of 2 sections finished");
    ASSERT_FALSE(s.find("[data-testid=\"outline-line\"][data-number=\"2.\"]").empty()) << page_text(s);
    EXPECT_EQ(s.script("return [...document.querySelectorAll('[data-testid=\"draft-warning\"]')]"
                       ".map(w => w.dataset.node + ' ' + w.dataset.kind);"),
              json::array({"1. citationNeeded", "2. citationNeeded"}));
    keep_screenshot(s, "draft-drafted.png");

    // The save dialog starts among the user's documents with the draft's title as the file's
    // name, not in the matter's folder, where attaching all would take the export for a source.
    const auto before = program_windows();
    ASSERT_TRUE(s.click(s.find("[data-testid=\"draft-export\"]")));
    // Both sections still ask for a citation: the window names them and asks first.
    const std::string markers = s.find("[data-testid=\"export-open-markers\"]");
    ASSERT_FALSE(markers.empty()) << page_text(s);
    EXPECT_NE(s.text(markers).find("2. Citation needed"), std::string::npos) << s.text(markers);
    ASSERT_TRUE(s.click(s.find("[data-testid=\"confirm-ok\"]")));
    const std::string dialog = new_window(before);
    ASSERT_FALSE(dialog.empty()) << "no save dialog";
    const fs::path exported = documents_path() / "Lease of Unit 4.docx";
    std::this_thread::sleep_for(1s);
    for (int i = 0; i < 3 && s.find_all("[data-testid=\"draft-exported\"]").empty(); ++i) {
        xdotool(display_, "windowfocus --sync " + dialog + " key Return");
        s.find("[data-testid=\"draft-exported\"]", 10s);
    }
    ASSERT_FALSE(s.find("[data-testid=\"draft-exported\"]").empty()) << page_text(s);
    EXPECT_NE(s.text(s.find("[data-testid=\"draft-exported\"]")).find(exported.string()), std::string::npos);
    ASSERT_TRUE(fs::exists(exported));
    EXPECT_FALSE(fs::exists(folder / "Lease of Unit 4.docx"));
    EXPECT_TRUE(eventually([&] {
        return s.script("return document.activeElement ? document.activeElement.dataset.testid : null;") ==
               "draft-export";
    })) << "the focus is not back on the export button";
    const std::string body = zip_entry(exported, "word/document.xml");
    EXPECT_NE(body.find("Lease of Unit 4"), std::string::npos) << body;
    EXPECT_NE(body.find("2. The Tenant shall pay the rent monthly in advance [citation needed]."), std::string::npos)
        << body;
    keep_screenshot(s, "draft-exported.png");
}

// A section whose text the lawyer wrote is named before a run would replace it; "Cancel" keeps
// the text and asks the model nothing, and going on drafts it anew.
TEST_F(ModelWindow, ARunOverASectionTheLawyerWroteAsksFirstNamingIt) {
    auto& s = *session_;
    const auto [matter, document] = matter_with_lease(s, home_->path() / "Redraft lease", "Redraft on the lease");
    choose_model(s, "drafting", "gemini-redraft");
    const std::string path = "/v1beta/models/gemini-redraft:streamGenerateContent";
    provider_->script("POST", path, {gemini_stream({"The Tenant pays monthly."}, 0ms)});
    const json created = invoke(s, "create_draft", {{"matterId", matter}, {"title", "Lease of Unit 5"}});
    ASSERT_TRUE(created.contains("ok")) << created.dump();
    const std::string draft = created["ok"]["id"].get<std::string>();
    std::vector<std::string> sections;
    for (const auto& [title, brief] : {std::pair{"Parties", "Name the landlord and the tenant"},
                                       std::pair{"Rent", "The rent and when it is paid"}}) {
        const json added = invoke(s, "add_section", {{"draftId", draft}, {"title", title}, {"brief", brief}});
        ASSERT_TRUE(added.contains("ok")) << added.dump();
        sections.push_back(added["ok"]["id"].get<std::string>());
    }
    const auto section = [&](const std::string& id, const std::string& inner) {
        return "[data-testid=\"draft-section\"][data-section-id=\"" + id + "\"] " + inner;
    };
    const auto model_calls = [&] {
        return std::ranges::count_if(provider_->requests(), [&](const auto& r) { return r.path == path; });
    };

    go(s, "#/matters/" + matter + "/drafts/" + draft);
    ASSERT_FALSE(s.find(section(sections[0], "[data-testid=\"section-edit-text\"]")).empty()) << page_text(s);
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(s.click(s.find(section(sections[0], "[data-testid=\"section-edit-text\"]"))));
    ASSERT_TRUE(s.type(s.find(section(sections[0], "[data-testid=\"section-text-input\"]")), "Acme Ltd and Bree LLP."));
    ASSERT_TRUE(s.click(s.find(section(sections[0], "[data-testid=\"section-text-save\"]"))));
    ASSERT_TRUE(eventually([&] {
        const auto shown = s.find_all(section(sections[0], "[data-testid=\"section-text\"]"));
        return !shown.empty() && s.text(shown.front()) == "Acme Ltd and Bree LLP.";
    })) << page_text(s);

    // Only redrafting every section takes the lawyer's text; asked, the window names the section,
    // and "Cancel" keeps its text and calls no model.
    ASSERT_TRUE(s.click(s.find("[data-testid=\"draft-run-all\"]")));
    ASSERT_FALSE(s.find("[data-testid=\"edited-sections\"]").empty()) << page_text(s);
    EXPECT_EQ(s.text(s.find("[data-testid=\"confirm-dialog\"] .dialog-title")), "Replace the text you wrote?");
    EXPECT_EQ(s.script("return [...document.querySelectorAll('[data-testid=\"edited-sections\"] li')]"
                       ".map(li => li.textContent);"),
              json::array({"Parties"}));
    keep_screenshot(s, "draft-replace-question.png");
    ASSERT_TRUE(s.click(s.find("[data-testid=\"confirm-cancel\"]")));
    ASSERT_TRUE(eventually([&] { return s.find_all("[data-testid=\"confirm-dialog\"]").empty(); })) << page_text(s);
    EXPECT_EQ(s.text(s.find(section(sections[0], "[data-testid=\"section-text\"]"))), "Acme Ltd and Bree LLP.");
    EXPECT_EQ(model_calls(), 0);
    const json kept = invoke(s, "get_draft_view", {{"draftId", draft}});
    ASSERT_TRUE(kept.contains("ok")) << kept.dump();
    EXPECT_EQ(
        kept["ok"]["sectionsContent"],
        json::array(
            {{{"sectionId", sections[0]}, {"state", "done"}, {"text", "Acme Ltd and Bree LLP."}, {"edited", true}}}));

    // Going on drafts every section, the lawyer's too.
    ASSERT_TRUE(s.click(s.find("[data-testid=\"draft-run-all\"]")));
    ASSERT_TRUE(s.click(s.find("[data-testid=\"confirm-ok\"]")));
    ASSERT_TRUE(eventually([&] {
        return s.find_all("[data-testid=\"draft-section\"][data-state=\"done\"]").size() == 2;
    })) << page_text(s);
    ASSERT_TRUE(eventually([&] {
        return s.text(s.find(section(sections[0], "[data-testid=\"section-text\"]"))) == "The Tenant pays monthly.";
    })) << page_text(s);
    EXPECT_EQ(model_calls(), 2);
    keep_screenshot(s, "draft-replaced.png");
}

}  // namespace
