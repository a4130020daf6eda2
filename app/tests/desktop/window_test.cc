// The real window, driven through WebKitWebDriver under a display of the test's own (Xvfb):
// a matter created through the form, listed and closed; the bridge refusing pages and callers
// that are not ours; link clicks and page dialogs reaching the desktop; the window's title and
// sizes; and the start-up failure path, with and without a display.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/document_fixtures.h"
#include "window_fixture.h"

namespace {

using namespace qlmr::testing::window;

TEST_F(Window, CreateAMatterThroughTheFormSeeItListedAndCloseIt) {
    auto& s = *session_;
    s.script("window.location.hash = '#/matters';");
    ASSERT_FALSE(s.find("[data-testid=\"matters-list\"], [data-testid=\"new-matter\"]").empty());
    const std::string create = s.find("[data-testid=\"new-matter\"]");
    ASSERT_FALSE(create.empty());
    ASSERT_TRUE(s.click(create));
    ASSERT_TRUE(s.type(s.find("[data-testid=\"matter-title\"]"), "Lease of Unit 4"));
    ASSERT_TRUE(s.type(s.find("[data-testid=\"matter-client\"]"), "Harbour Foods Ltd"));
    ASSERT_TRUE(s.click(s.find("[data-testid=\"matter-jurisdiction-GB-EW\"]")));
    ASSERT_TRUE(s.click(s.find("[data-testid=\"matter-jurisdiction-IE\"]")));
    ASSERT_TRUE(s.click(s.find("[data-testid=\"matter-governing-law\"] option[value=\"GB-EW\"]")));
    ASSERT_TRUE(s.click(s.find("[data-testid=\"matter-save\"]")));

    // A new matter opens on its own page, where its folder is chosen next.
    const std::string heading = s.find("h1#matter-heading");
    ASSERT_FALSE(heading.empty());
    EXPECT_EQ(s.text(heading), "Lease of Unit 4");
    ASSERT_TRUE(s.click(s.find("[data-testid=\"nav-matters\"]")));
    std::string row = s.find("[data-testid=\"matter-row\"]");
    ASSERT_FALSE(row.empty());
    EXPECT_NE(s.text(row).find("Lease of Unit 4"), std::string::npos) << s.text(row);
    EXPECT_NE(s.text(row).find("Harbour Foods Ltd"), std::string::npos);

    // Close it from its row; nothing changes until the confirmation is given.
    const std::string close = s.find("[data-testid=\"matter-row\"] [data-testid=\"matter-close\"]");
    ASSERT_FALSE(close.empty());
    ASSERT_TRUE(s.click(close));
    const std::string ok = s.find("[data-testid=\"confirm-dialog\"] [data-testid=\"confirm-ok\"]");
    ASSERT_FALSE(ok.empty()) << "closing asked for no confirmation";
    const std::string status_in_row =
        "return document.querySelector('[data-testid=\"matter-row\"] [data-testid=\"matter-status\"]')"
        ".dataset.status;";
    EXPECT_EQ(s.script(status_in_row), "active");
    ASSERT_TRUE(s.click(ok));
    EXPECT_TRUE(eventually([&] {
        return s.script(status_in_row) == "closed" &&
               s.script("return !document.querySelector('[data-testid=\"confirm-dialog\"]');") == true;
    })) << s.script(status_in_row);

    auto shot = s.command("GET", "/screenshot");
    ASSERT_EQ(shot.status, 200);
    fs::create_directories(QLMR_TEST_ARTEFACTS);
    std::ofstream(fs::path(QLMR_TEST_ARTEFACTS) / "matter-closed.png", std::ios::binary)
        << base64_decode(shot.body["value"].get<std::string>());
    EXPECT_GT(fs::file_size(fs::path(QLMR_TEST_ARTEFACTS) / "matter-closed.png"), 1000u);
}

TEST_F(Window, TitleAndSizesHold) {
    auto& s = *session_;
    EXPECT_EQ(s.command("GET", "/title").body["value"], "Quillmere");
    const std::string inner = "return [window.innerWidth, window.innerHeight];";
    EXPECT_EQ(s.script(inner), json::array({1280, 800}));
    // Asked for less than the minimum, the window stops at it; there is no upper bound.
    for (const auto& [asked, got] : {std::pair{json::array({400, 300}), json::array({768, 600})},
                                     std::pair{json::array({1500, 950}), json::array({1500, 950})}}) {
        s.command("POST", "/window/rect", json{{"width", asked[0]}, {"height", asked[1]}});
        EXPECT_TRUE(eventually([&] { return s.script(inner) == got; })) << asked << " gave " << s.script(inner);
    }
    s.command("POST", "/window/rect", json{{"width", 1280}, {"height", 800}});
}

TEST_F(Window, OnlyOurOwnPageReachesTheCommands) {
    auto& s = *session_;
    const std::string refused = "{\"error\":\"the invocation does not carry this run's key\"}";
    // A caller without the run's key is refused even on our page.
    const json forged = s.script(
        "const done = arguments[arguments.length - 1];"
        "window.webkit.messageHandlers.qlmr.postMessage(JSON.stringify({key: 'guess', command: 'list_matters', args: "
        "{}}))"
        "  .then(r => done(String(r)), e => done('rejected: ' + e));",
        json::array(), true);
    EXPECT_EQ(forged, refused);

    // A frame of our page gets no bridge, and its keyless post is refused.
    const json framed = s.script(
        "const done = arguments[arguments.length - 1];"
        "const frame = document.createElement('iframe');"
        "frame.srcdoc = '<p>frame</p>';"
        "frame.onload = () => {"
        "  const bridge = typeof frame.contentWindow.__QLMR__;"
        "  frame.contentWindow.webkit.messageHandlers.qlmr"
        "    .postMessage(JSON.stringify({command: 'list_matters', args: {}}))"
        "    .then(r => done([bridge, String(r)]), e => done([bridge, 'rejected: ' + e]))"
        "    .finally(() => frame.remove());"
        "};"
        "document.body.appendChild(frame);",
        json::array(), true);
    EXPECT_EQ(framed, json::array({"undefined", refused}));

    // A page from elsewhere, which would report what the bridge answered it; it must never load,
    // whether the page navigates to it, opens it in a window or embeds it.
    httplib::Server other;
    std::mutex mutex;
    std::vector<std::string> requests;
    other.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            requests.push_back(req.path);
        }
        res.set_content(
            "<html><body><script>"
            "const post = m => window.webkit.messageHandlers.qlmr.postMessage(JSON.stringify(m));"
            "post({command: 'list_matters', args: {}}).then(r => fetch('/answered?' + encodeURIComponent(r)));"
            "</script></body></html>",
            "text/html");
    });
    const int port = other.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { other.listen_after_bind(); });
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    const json attempts = s.script(
        "const done = arguments[arguments.length - 1];"
        "const origin = arguments[0];"
        "const out = {};"
        "document.addEventListener('securitypolicyviolation', e => {"
        "  if (e.blockedURI.startsWith(origin)) out.blockedFrame = e.violatedDirective;"
        "}, {once: true});"
        "out.opened = window.open(origin + '/window') === null ? 'no window' : 'a window';"
        "const frame = document.createElement('iframe');"
        "frame.src = origin + '/frame';"
        "document.body.appendChild(frame);"
        // Navigating as a script would; the driver's own navigation would wait for a load.
        "window.location.href = origin + '/navigation';"
        "setTimeout(() => { frame.remove(); done(out); }, 1500);",
        json::array({origin}), true);
    EXPECT_EQ(attempts, (json{{"opened", "no window"}, {"blockedFrame", "frame-src"}}));
    EXPECT_EQ(s.command("GET", "/window/handles").body["value"].size(), 1u);
    EXPECT_TRUE(s.command("GET", "/url").body["value"].get<std::string>().starts_with("qlmr://localhost/"));
    EXPECT_EQ(s.command("GET", "/title").body["value"], "Quillmere");
    EXPECT_EQ(s.script("return typeof window.__QLMR__;"), "object");
    other.stop();
    serving.join();
    EXPECT_TRUE(requests.empty()) << "the foreign server was asked for " << json(requests).dump();
}

// The click rules as a page click meets them: the desktop's handler gets a link only when the
// click is the page's to give (not already handled, the primary button, no Alt or Meta), the
// link is opened as a new window (target "_blank", or Ctrl or Shift held) and its address is on
// the web, mail or telephone; every other click stays with the page.
TEST_F(Window, LinkClicksReachTheDesktopByTheClickRules) {
    auto& s = *session_;
    fs::remove(opened_path());
    struct Case {
        std::string href;
        std::string target;
        json modifiers;
        bool page_handles;
        bool opened;
    };
    const std::vector<Case> cases = {
        {"https://example.org/blank", "_blank", json::object(), false, true},
        {"https://example.org/ctrl", "", {{"ctrlKey", true}}, false, true},
        {"http://example.org/shift", "", {{"shiftKey", true}}, false, true},
        {"mailto:clerk@example.org", "_blank", json::object(), false, true},
        {"tel:+442071234567", "_blank", json::object(), false, true},
        {"https://example.org/same-window", "", json::object(), false, false},
        {"https://example.org/alt", "_blank", {{"altKey", true}}, false, false},
        {"https://example.org/meta", "_blank", {{"metaKey", true}}, false, false},
        {"https://example.org/ctrl-alt", "", {{"ctrlKey", true}, {"altKey", true}}, false, false},
        {"https://example.org/middle", "_blank", {{"button", 1}}, false, false},
        {"https://example.org/handled", "_blank", json::object(), true, false},
        {"ftp://example.org/file", "_blank", json::object(), false, false},
        {"file:///etc/hostname", "_blank", json::object(), false, false},
        {"qlmr://localhost/index.html", "_blank", json::object(), false, false},
    };
    json table = json::array();
    for (const auto& c : cases) {
        table.push_back(
            {{"href", c.href}, {"target", c.target}, {"modifiers", c.modifiers}, {"handles", c.page_handles}});
    }
    // Each click lands on a span inside the link, as a click on a link's text does; a listener
    // added after the click script's sees whether the page's default action was cancelled.
    const json prevented = s.script(
        "return arguments[0].map(c => {"
        "  const link = document.createElement('a');"
        "  link.href = c.href;"
        "  if (c.target) link.target = c.target;"
        "  const text = link.appendChild(document.createElement('span'));"
        "  text.textContent = 'link';"
        "  if (c.handles) link.addEventListener('click', e => e.preventDefault());"
        "  document.body.appendChild(link);"
        "  let cancelled = null;"
        "  const seen = e => { cancelled = e.defaultPrevented; };"
        "  window.addEventListener('click', seen);"
        "  text.dispatchEvent(new MouseEvent('click', Object.assign("
        "    {bubbles: true, cancelable: true, composed: true, button: 0}, c.modifiers)));"
        "  window.removeEventListener('click', seen);"
        "  link.remove();"
        "  return cancelled;"
        "});",
        json::array({table}));
    ASSERT_EQ(prevented.size(), cases.size()) << prevented.dump();
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(prevented[i], cases[i].opened || cases[i].page_handles) << cases[i].href;
        if (cases[i].opened) expected.push_back("xdg-open " + cases[i].href);
    }

    // A real click, which is a user's gesture: a new-window link is opened once, by the click
    // script, and a same-window link to the web is handed over by the window instead of loaded.
    for (const std::string target : {"_blank", ""}) {
        const std::string href = "https://example.org/real" + target;
        s.script(
            "const link = document.createElement('a');"
            "link.href = arguments[0]; link.target = arguments[1]; link.textContent = 'A real link';"
            "link.dataset.testid = 'real-link';"
            "link.style.cssText = 'position: fixed; top: 0; left: 0; z-index: 10000; background: white;';"
            "document.body.appendChild(link);",
            json::array({href, target}));
        ASSERT_TRUE(s.click(s.find("[data-testid=\"real-link\"]")));
        s.script("document.querySelector('[data-testid=\"real-link\"]').remove();");
        expected.push_back("xdg-open " + href);
    }
    EXPECT_TRUE(s.command("GET", "/url").body["value"].get<std::string>().starts_with("qlmr://localhost/"));

    // Launches happen in order before each answer; the last one marks that all are in.
    const json last = s.script(
        "const done = arguments[arguments.length - 1];"
        "window.__QLMR__.invoke('plugin:opener|open_url', {url: 'https://example.org/last'})"
        "  .then(() => done('opened'), e => done('failed: ' + e));",
        json::array(), true);
    ASSERT_EQ(last, "opened");
    expected.push_back("xdg-open https://example.org/last");
    eventually([&] { return opened().size() >= expected.size(); });
    std::this_thread::sleep_for(300ms);  // a late launch would still be counted
    auto got = opened();
    std::ranges::sort(got);
    std::ranges::sort(expected);
    EXPECT_EQ(got, expected);
}

// The page's alert and confirm are the desktop's dialogs: alert returns at once and leaves a
// native message up; confirm resolves with the answer given in its native dialog.
TEST_F(Window, AlertAndConfirmAreNativeDialogs) {
    auto& s = *session_;
    const auto before = program_windows();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(s.script("window.alert('The export is ready'); return 'returned';"), "returned");
    const std::string message = new_window(before);
    ASSERT_FALSE(message.empty()) << "no dialog for the alert";
    EXPECT_NE(s.command("GET", "/alert/text").status, 200) << "the page's own alert was shown";
    press(display_, message, "Return");
    EXPECT_TRUE(eventually([&] { return program_windows() == before; }));

    // The dialog's focus starts on Cancel.
    for (const auto& [keys, answer] : {std::pair{"Escape", false}, std::pair{"Tab Return", true}}) {
        s.script(
            "window.answer = 'none';"
            "window.confirm('Close this matter?')"
            "  .then(a => { window.answer = a; }, e => { window.answer = String(e); });");
        const std::string dialog = new_window(before);
        ASSERT_FALSE(dialog.empty()) << "no dialog for the confirm";
        EXPECT_EQ(s.script("return window.answer;"), "none");
        press(display_, dialog, keys);
        EXPECT_TRUE(eventually([&] { return s.script("return window.answer;") == answer; }))
            << keys << ": " << s.script("return window.answer;");
        EXPECT_TRUE(eventually([&] { return program_windows() == before; }));
    }
}

// A folder chosen in the native folder dialog reaches the page, and the window lives on with
// nothing fatal in its log once the dialog's remains and the page's script values are let go.
TEST_F(Window, AFolderChosenInTheFolderDialogReachesThePageAndTheWindowLivesOn) {
    auto& s = *session_;
    const fs::path folder = home_->path() / "Chosen folder";
    fs::create_directories(folder);
    const auto before = program_windows();
    ASSERT_EQ(before.size(), 1u);
    s.script(
        "window.chosen = 'none';"
        "window.__QLMR__.invoke('plugin:dialog|open', {directory: true, title: 'Choose the folder'})"
        "  .then(p => { window.chosen = p; }, e => { window.chosen = 'failed: ' + e; });");
    const std::string dialog = new_window(before);
    ASSERT_FALSE(dialog.empty()) << "no folder dialog";
    // A typed "/" opens the location field; Return chooses the folder typed there (again, if
    // the key was lost while the dialog settled).
    xdotool(display_, "windowfocus --sync " + dialog + " type /");
    std::this_thread::sleep_for(1s);
    xdotool(display_, "windowfocus --sync " + dialog + " type --delay 20 '" + folder.string().substr(1) + "/'");
    for (int i = 0; i < 3 && s.script("return window.chosen;") == "none"; ++i) {
        xdotool(display_, "windowfocus --sync " + dialog + " key Return");
        eventually([&] { return s.script("return window.chosen;") != "none"; }, 10s);
    }
    EXPECT_EQ(s.script("return window.chosen;"), folder.string());
    EXPECT_TRUE(eventually([&] { return program_windows() == before; }));
    // Long enough for the idle script values to be collected.
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(1s);
        ASSERT_EQ(s.script("return 1 + 1;"), 2) << "the window ended " << i << " s after the folder was chosen";
    }
    std::string logged;
    for (const auto& file : fs::directory_iterator(home_->path() / "data" / app_folder / "logs"))
        logged += read(file.path());
    EXPECT_EQ(logged.find("fatal signal"), std::string::npos) << logged;
}

// The folder dialog is the desktop's own; the test trusts the folder through the page's bridge
// and does the rest as a lawyer would.
TEST_F(Window, AttachAndExtractAPdfAndReadItsParagraphs) {
    auto& s = *session_;
    const fs::path folder = home_->path() / "Lease files";
    fs::create_directories(folder);
    qlmr::testing::write_bytes(folder / "lease.pdf",
                               qlmr::testing::make_text_pdf({{"1. Definitions", "", "The Landlord lets the Unit."},
                                                             {"2. Rent", "", "Rent is payable monthly."}}));
    const json made = s.script(
        "const done = arguments[arguments.length - 1];"
        "(async () => {"
        "  const id = await window.__QLMR__.invoke('create_matter', {new: {title: 'Unit 7 lease', client: 'Norrow plc',"
        "    governingLaw: 'IE', jurisdictions: ['IE']}});"
        "  await window.__QLMR__.invoke('trust_matter_directory', {matterId: id, path: arguments[0]});"
        "  return id;"
        "})().then(done, e => done('failed: ' + e));",
        json::array({folder.string()}), true);
    ASSERT_TRUE(made.is_string() && made.get<std::string>().size() == 36) << made.dump();
    s.script("window.location.hash = '#/matters/' + arguments[0];", json::array({made}));

    // The panels above the folder have loaded, so the button no longer moves as they fill in.
    ASSERT_FALSE(s.find("[data-testid=\"review-rows\"]").empty());
    ASSERT_TRUE(eventually([&] {
        return s.script(
                   "return [...document.querySelectorAll('main [role=status]')]"
                   ".every(p => !p.textContent.startsWith('Loading'));") == true;
    }));
    ASSERT_TRUE(s.click(s.find("[data-testid=\"attach-all\"]")));
    ASSERT_FALSE(s.find("[data-testid=\"document-row\"]").empty());
    ASSERT_TRUE(s.click(s.find("[data-testid=\"document-extract\"]")));
    bool extracted = false;
    for (int i = 0; i < 100 && !extracted; ++i) {
        extracted = s.script(
                        "const e = document.querySelector('[data-testid=\"extraction-state\"]');"
                        "return !!e && e.dataset.state === 'text';") == true;
        if (!extracted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(extracted);
    ASSERT_TRUE(s.click(s.find("[data-testid=\"document-open\"]")));
    ASSERT_FALSE(s.find("[data-testid=\"paragraph\"]").empty());
    std::this_thread::sleep_for(std::chrono::seconds(1));  // let the PDF preview draw
    std::string paragraphs;
    for (const auto& p : s.find_all("[data-testid=\"paragraph\"]")) paragraphs += s.text(p) + "\n";
    EXPECT_NE(paragraphs.find("The Landlord lets the Unit."), std::string::npos) << paragraphs;
    EXPECT_NE(paragraphs.find("Rent is payable monthly."), std::string::npos) << paragraphs;

    auto shot = s.command("GET", "/screenshot");
    ASSERT_EQ(shot.status, 200);
    fs::create_directories(QLMR_TEST_ARTEFACTS);
    std::ofstream(fs::path(QLMR_TEST_ARTEFACTS) / "document-paragraphs.png", std::ios::binary)
        << base64_decode(shot.body["value"].get<std::string>());
}

// Without a display the failure text goes to standard error; the status is 1 either way.
TEST(WindowStartup, ADataDirectoryThatCannotBeOpenedEndsWithStatusOneAndTheText) {
    ScratchDir home;
    const fs::path blocker = home.path() / "data";
    std::ofstream(blocker) << "a file where the data folder should be";
    const fs::path out = home.path() / "out.txt";
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME='" + blocker.string() + "' '" +
                                QLMR_DESKTOP_BINARY + "' > '" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string text = read(out);
    EXPECT_NE(text.find("Quillmere could not start:\n\nfailed to resolve database path: "), std::string::npos) << text;
    EXPECT_NE(text.find("Check available disk space and file permissions, then restart the app."), std::string::npos);
}

// With a display the failure is a modal dialog that holds the process until it is closed, by
// its button or by Escape; the failure's record is in the day's log.
TEST(WindowStartup, UnderADisplayTheFailureDialogHoldsTheProcessUntilClosed) {
    ScratchDir home;
    const std::string display = ":" + std::to_string(90 + (::getpid() % 100));
    const std::string log = (home.path() / "processes.log").string();
    const auto xvfb = start_display(display, log);
    for (const std::string keys : {"Return", "Escape"}) {
        SCOPED_TRACE(keys);
        // The data folder is there, so logging starts; the event log's file is a folder (a
        // folder in the read model's place would be set aside and the start would succeed).
        const fs::path data = home.path() / ("data-" + keys);
        fs::create_directories(data / app_folder / "quillmere-events.sqlite3");
        Child program({QLMR_DESKTOP_BINARY},
                      {"DISPLAY=" + display, "XDG_DATA_HOME=" + data.string(), "NO_AT_BRIDGE=1", "GTK_A11Y=none"}, log);
        ASSERT_TRUE(program.started());
        std::string dialog;
        ASSERT_TRUE(eventually([&] {
            dialog = xdotool(display, "search --onlyvisible --name '^Quillmere failed to start$'");
            return !dialog.empty();
        })) << read(log);
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(program.wait_for_exit(0ms)) << "the process ended while its dialog showed";
        press(display, *words(dialog).begin(), keys);
        const auto status = program.wait_for_exit(patience);
        ASSERT_TRUE(status) << "the process outlived its dialog";
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        std::string logged;
        for (const auto& file : fs::directory_iterator(data / app_folder / "logs")) logged += read(file.path());
        EXPECT_NE(logged.find(" ERROR qlmr_lib: Quillmere failed to start error="), std::string::npos) << logged;
    }
}

}  // namespace
