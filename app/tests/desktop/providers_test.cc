// The real window with a secret store and model providers of the test's own (a private D-Bus
// session with an unlocked keyring, and a loopback fake of the providers' APIs): in the
// settings, a key refused by the provider, then one verified, saved, used and deleted, never
// shown again, and a job's model changed through its editor and read back from the backend; in
// a document without a text layer, the scan read by the reading model.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "pdf_scans.h"
#include "support/document_fixtures.h"
#include "tavix_llm_testing/fake_provider.h"
#include "window_fixture.h"

namespace {

using namespace qlmr::testing::window;

using tavix::llm::testing::FakeProvider;

class ProviderWindow : public FakeProviderWindow {
protected:
    static void SetUpTestSuite() {
        start_with_provider(true, [](const std::string& base_url) {
            return std::vector<std::string>{"TAVIX_ANTHROPIC_BASE_URL=" + base_url + "/v1",
                                            "TAVIX_GEMINI_BASE_URL=" + base_url + "/v1beta",
                                            "GEMINI_API_KEY=gm-window-key"};
        });
    }
};

// The element's attribute, through the page.
json attribute(WebDriverSession& s, const std::string& css, const std::string& name) {
    return s.script("const e = document.querySelector(arguments[0]); return e ? e.getAttribute(arguments[1]) : null;",
                    json::array({css, name}));
}

json drafting_assignment(WebDriverSession& s) {
    const json roles = invoke(s, "list_model_roles");
    EXPECT_TRUE(roles.contains("ok")) << roles.dump();
    for (const auto& role : roles.value("ok", json::array())) {
        if (role["role"] == "drafting") return role;
    }
    return nullptr;
}

json key_state(WebDriverSession& s, const std::string& provider) {
    const json states = invoke(s, "list_provider_key_states");
    for (const auto& state : states.value("ok", json::array())) {
        if (state["provider"] == provider) return state["status"];
    }
    return states;
}

TEST_F(ProviderWindow, AKeyIsVerifiedWithTheProviderSavedUsedAndDeletedAndNeverShownAgain) {
    auto& s = *session_;
    const std::string refused = "sk-ant-refused-0d41c9";
    const std::string accepted = "sk-ant-accepted-7be2f3";
    provider_->script("GET", "/v1/models",
                      {FakeProvider::json(401, R"({"type":"error","error":{"type":"authentication_error",)"
                                               R"("message":"invalid x-api-key"}})"),
                       FakeProvider::json(200, R"({"data":[{"type":"model","id":"claude-window-a",)"
                                               R"("display_name":"Claude Window A"}],"has_more":false})")});
    go(s, "#/settings");
    const std::string card = "[data-testid=\"provider-card\"][data-provider=\"anthropic\"]";
    const std::string state = card + " [data-testid=\"key-state\"]";
    ASSERT_FALSE(s.find(state + "[data-status=\"notSet\"]").empty()) << key_state(s, "anthropic");
    const std::string input = card + " [data-testid=\"key-input\"]";
    EXPECT_EQ(attribute(s, input, "type"), "password");
    const auto page_holds = [&](const std::string& text) {
        return s
            .script(
                "return document.documentElement.outerHTML.includes(arguments[0]) ||"
                " [...document.querySelectorAll('input')].some(i => i.value.includes(arguments[0]));",
                json::array({text}))
            .get<bool>();
    };

    // The page may list the other providers' models too; only Anthropic's requests count here.
    const auto anthropic_requests = [&] {
        std::vector<tavix::llm::testing::RecordedRequest> found;
        for (auto& request : provider_->requests()) {
            if (request.path == "/v1/models") found.push_back(std::move(request));
        }
        return found;
    };

    // Refused: said in plain words, the field emptied, nothing stored.
    ASSERT_TRUE(s.type(s.find(input), refused + enter_key));
    const std::string alert = s.find(card + " [role=\"alert\"]");
    ASSERT_FALSE(alert.empty());
    EXPECT_NE(s.text(alert).find("Anthropic did not accept this key"), std::string::npos) << s.text(alert);
    EXPECT_FALSE(page_holds(refused));
    EXPECT_EQ(key_state(s, "anthropic"), json({{"status", "notSet"}}));
    ASSERT_FALSE(anthropic_requests().empty());
    EXPECT_EQ(anthropic_requests().front().header("x-api-key"), refused);

    // Accepted: saved in the keyring, named as kept there, and the key is gone from the page.
    ASSERT_TRUE(s.type(s.find(input), accepted + enter_key));
    ASSERT_FALSE(s.find(card + " [data-testid=\"key-done\"]").empty());
    ASSERT_FALSE(s.find(state + "[data-status=\"set\"][data-source=\"keychain\"]").empty())
        << key_state(s, "anthropic");
    EXPECT_EQ(key_state(s, "anthropic"), json({{"status", "set"}, {"source", "keychain"}}));
    EXPECT_FALSE(page_holds(accepted));
    EXPECT_TRUE(s.find_all(card + " [role=\"alert\"]").empty());

    // The stored key lists the provider's models.
    ASSERT_TRUE(s.click(s.find(card + " [data-testid=\"models-toggle\"]")));
    ASSERT_FALSE(s.find(card + " [data-testid=\"model\"][data-model=\"claude-window-a\"]").empty())
        << s.script("return document.querySelector(arguments[0]).innerText;", json::array({card}))
        << invoke(s, "list_provider_models", {{"provider", "anthropic"}});
    EXPECT_EQ(anthropic_requests().back().header("x-api-key"), accepted);
    keep_screenshot(s, "settings-key-saved.png");
    EXPECT_FALSE(kept_anywhere(home_->path() / "data", refused));
    EXPECT_FALSE(kept_anywhere(home_->path() / "data", accepted));

    // Deleted after asking: the keyring no longer holds it.
    ASSERT_TRUE(s.click(s.find(card + " [data-testid=\"key-delete\"]")));
    ASSERT_TRUE(s.click(s.find("[data-testid=\"confirm-dialog\"] [data-testid=\"confirm-ok\"]")));
    ASSERT_FALSE(s.find(state + "[data-status=\"notSet\"]").empty()) << key_state(s, "anthropic");
    EXPECT_EQ(key_state(s, "anthropic"), json({{"status", "notSet"}}));
    EXPECT_TRUE(s.find_all(card + " [data-testid=\"key-delete\"]").empty());
}

TEST_F(ProviderWindow, AJobsModelChangedInItsEditorIsWhatTheBackendRoutesTo) {
    auto& s = *session_;
    go(s, "#/settings");
    const std::string drafting = "[data-testid=\"role-row\"][data-role=\"drafting\"]";
    ASSERT_FALSE(s.find(drafting + " [data-testid=\"role-change\"]").empty());
    // The driver's first click right after the page changed can miss the button's click.
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(s.click(s.find(drafting + " [data-testid=\"role-change\"]")));
    const std::string editor = "[data-testid=\"role-editor\"]";
    ASSERT_TRUE(s.click(s.find(editor + " [data-testid=\"role-provider-select\"] option[value=\"openai\"]")));
    EXPECT_EQ(s.script("return document.querySelector(arguments[0]).value;",
                       json::array({editor + " [data-testid=\"role-provider-select\"]"})),
              "openai");
    ASSERT_TRUE(s.type(s.find(editor + " [data-testid=\"role-model-input\"]"), "gpt-window-1"));
    // OpenAI has no key here, so reading its models fails, and the line saying so pushes the
    // buttons down: on a busy machine it came after the driver had aimed at Save, and the
    // click landed beside it.
    ASSERT_FALSE(s.find(editor + " [data-testid=\"model-list-failure\"]").empty());
    ASSERT_TRUE(s.click(s.find(editor + " [data-testid=\"role-save\"]")));

    EXPECT_TRUE(eventually([&] {
        return attribute(s, drafting + " [data-testid=\"role-model\"]", "data-model") == "gpt-window-1";
    })) << attribute(s, drafting + " [data-testid=\"role-model\"]", "data-model");
    EXPECT_EQ(attribute(s, drafting + " [data-testid=\"role-provider\"]", "data-provider"), "openai");
    EXPECT_EQ(attribute(s, drafting + " [data-testid=\"role-source\"]", "data-source"), "pinned");
    EXPECT_TRUE(s.find_all(editor).empty());
    keep_screenshot(s, "settings-job-model.png");

    const json assignment = drafting_assignment(s);
    EXPECT_EQ(assignment.value("provider", ""), "openai") << assignment.dump();
    EXPECT_EQ(assignment.value("model", ""), "gpt-window-1") << assignment.dump();
    EXPECT_EQ(assignment.value("source", ""), "pinned") << assignment.dump();

    // At the window's minimum size the editor still fits across: nothing scrolls sideways.
    resize(s, 768, 600);
    ASSERT_TRUE(s.click(s.find(drafting + " [data-testid=\"role-change\"]")));
    ASSERT_FALSE(s.find(editor).empty());
    const json widths = s.script(
        "return {page: document.scrollingElement.scrollWidth, window: window.innerWidth,"
        "        editor: document.querySelector('[data-testid=\"role-editor\"]').getBoundingClientRect().right};");
    EXPECT_LE(widths["page"].get<double>(), widths["window"].get<double>()) << widths.dump();
    EXPECT_LE(widths["editor"].get<double>(), widths["window"].get<double>()) << widths.dump();
    keep_screenshot(s, "settings-minimum-size.png");
    ASSERT_TRUE(s.click(s.find(editor + " [data-testid=\"role-cancel\"]")));
    resize(s, 1280, 800);

    // Clearing the job's own choice leaves it without a model again.
    ASSERT_TRUE(s.click(s.find(drafting + " [data-testid=\"role-change\"]")));
    ASSERT_TRUE(s.click(s.find(editor + " [data-testid=\"role-clear\"]")));
    EXPECT_TRUE(eventually(
        [&] { return attribute(s, drafting + " [data-testid=\"role-source\"]", "data-source") == "providerDefault"; }));
    EXPECT_FALSE(drafting_assignment(s).contains("model")) << drafting_assignment(s).dump();
}

TEST_F(ProviderWindow, AScanIsReadByTheReadingModelFromTheDocumentView) {
    auto& s = *session_;
    // The transcript marks each page, as the request asks, in pieces that split a page.
    auto answer = FakeProvider::sse(
        {R"({"candidates":[{"content":{"role":"model","parts":[{"text":"<<<PAGE 1>>>\nDEED OF LEASE\n"}]}}]})",
         R"({"candidates":[{"content":{"role":"model","parts":[{"text":"<<<PAGE 2>>>\n  Signed.  "}]},)"
         R"("finishReason":"STOP"}]})"});
    // Held until the page has shown that the scan is being read.
    AnswerGate gate;
    provider_->script("POST", "/v1beta/models/gemini-window:streamGenerateContent", {gate.holding(answer)});

    const fs::path folder = home_->path() / "Scans";
    fs::create_directories(folder);
    qlmr::testing::write_bytes(folder / "deed.pdf", extraction::testing::scan_pdf({{"DEED OF LEASE"}, {"Signed."}}));
    const std::string matter = ok_text(invoke(
        s, "create_matter",
        {{"new",
          {{"title", "Scanned deed"}, {"client", "Norrow plc"}, {"governingLaw", "IE"}, {"jurisdictions", {"IE"}}}}}));
    ASSERT_TRUE(invoke(s, "trust_matter_directory", {{"matterId", matter}, {"path", folder.string()}}).contains("ok"));
    const std::string document =
        ok_text(invoke(s, "attach_document", {{"matterId", matter}, {"sourcePath", "deed.pdf"}}));
    ASSERT_TRUE(invoke(s, "extract_document", {{"documentId", document}}).contains("ok"));
    ASSERT_TRUE(invoke(s, "set_role_selection",
                       {{"role", "reading"}, {"selection", {{"provider", "gemini"}, {"model", "gemini-window"}}}})
                    .contains("ok"));

    go(s, "#/matters/" + matter + "/documents/" + document);
    ASSERT_FALSE(s.find("[data-testid=\"extraction-state\"][data-state=\"noTextLayer\"]").empty());
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(s.click(s.find("[data-testid=\"document-read-scan\"]")));
    EXPECT_FALSE(s.find("[data-testid=\"scan-reading\"]").empty()) << "the running state was not shown";
    keep_screenshot(s, "scan-reading.png");
    gate.open();

    ASSERT_FALSE(s.find("[data-testid=\"paragraph\"]").empty())
        << s.script("return document.querySelector('[data-testid=\"text-pane\"]').innerText;");
    EXPECT_EQ(s.script("return [...document.querySelectorAll('[data-testid=\"paragraph\"] .paragraph-text')]"
                       ".map(p => p.textContent);"),
              json::array({"DEED OF LEASE", "Signed."}));
    EXPECT_NE(s.text(s.find("[data-testid=\"extraction-state\"]")).find("Transcribed by gemini/gemini-window"),
              std::string::npos);
    EXPECT_TRUE(s.find_all("[data-testid=\"scan-reading\"]").empty());
    keep_screenshot(s, "scan-read.png");
    // The whole file went in one request.
    const auto requests = provider_->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.back().body.find("application/pdf"), std::string::npos);
    EXPECT_EQ(requests.back().header("x-goog-api-key"), "gm-window-key");
}

}  // namespace
