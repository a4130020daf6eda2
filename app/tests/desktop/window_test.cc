// The real window, driven through WebKitWebDriver under a display of the test's own (Xvfb):
// a matter created through the form, listed and closed; the bridge refusing pages and callers
// that are not ours; the window's title and minimum size; and the start-up failure path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <httplib.h>

#include "support/document_fixtures.h"
#include "support/temp_dir.h"
#include "webdriver.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qlmr::testing::Child;
using qlmr::testing::TempDir;
using qlmr::testing::WebDriverSession;

std::string base64_decode(const std::string& in) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = -8;
    for (char c : in) {
        const auto pos = alphabet.find(c);
        if (pos == std::string::npos) continue;
        value = (value << 6) + static_cast<unsigned>(pos);
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

// One display, one driver and one window for the whole suite: starting WebKit is slow.
class Window : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new TempDir();
        display_ = ":" + std::to_string(90 + (::getpid() % 100));
        const std::string log = (home_->path() / "processes.log").string();
        xvfb_ = new Child({"Xvfb", display_, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {}, log);
        const std::string socket = "/tmp/.X11-unix/X" + display_.substr(1);
        for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int port = qlmr::testing::free_port();
        driver_ = new Child({"WebKitWebDriver", "--port=" + std::to_string(port)},
                            {"DISPLAY=" + display_, "XDG_DATA_HOME=" + (home_->path() / "data").string(),
                             "NO_AT_BRIDGE=1", "GTK_A11Y=none", "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1",
                             "LIBGL_ALWAYS_SOFTWARE=1"},
                            log);
        const json capabilities = {
            {"alwaysMatch",
             {{"webkitgtk:browserOptions", {{"binary", QLMR_DESKTOP_BINARY}, {"args", json::array({"--automation"})}}}}}};
        session_ = new WebDriverSession(port, capabilities);
    }
    static void TearDownTestSuite() {
        delete session_;
        delete driver_;
        delete xvfb_;
        delete home_;
    }
    void SetUp() override {
        ASSERT_TRUE(session_->ok()) << "no WebDriver session: " << session_->error() << "\n"
                                    << read(home_->path() / "processes.log");
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static inline TempDir* home_ = nullptr;
    static inline std::string display_;
    static inline Child* xvfb_ = nullptr;
    static inline Child* driver_ = nullptr;
    static inline WebDriverSession* session_ = nullptr;
};

TEST_F(Window, CreateAMatterThroughTheFormSeeItListedAndCloseIt) {
    auto& s = *session_;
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

    std::string row = s.find("[data-testid=\"matter-row\"]");
    ASSERT_FALSE(row.empty());
    EXPECT_NE(s.text(row).find("Lease of Unit 4"), std::string::npos) << s.text(row);
    EXPECT_NE(s.text(row).find("Harbour Foods Ltd"), std::string::npos);

    // Close it, from the row or from the matter's own page.
    std::string close = s.find("[data-testid=\"matter-close\"]", std::chrono::seconds(3));
    if (close.empty()) {
        ASSERT_TRUE(s.click(row));
        close = s.find("[data-testid=\"matter-close\"]");
    }
    ASSERT_FALSE(close.empty());
    ASSERT_TRUE(s.click(close));
    if (auto ok = s.find("[data-testid=\"confirm-ok\"]", std::chrono::seconds(3)); !ok.empty()) s.click(ok);
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
        closed = s.script("return [...document.querySelectorAll('[data-testid=\"matter-status\"]')]"
                          ".some(e => e.dataset.status === 'closed') && !document.querySelector("
                          "'[data-testid=\"confirm-dialog\"]');") == true;
        if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(closed);

    auto shot = s.command("GET", "/screenshot");
    ASSERT_EQ(shot.status, 200);
    fs::create_directories(QLMR_TEST_ARTEFACTS);
    std::ofstream(fs::path(QLMR_TEST_ARTEFACTS) / "matter-closed.png", std::ios::binary)
        << base64_decode(shot.body["value"].get<std::string>());
    EXPECT_GT(fs::file_size(fs::path(QLMR_TEST_ARTEFACTS) / "matter-closed.png"), 1000u);
}

TEST_F(Window, TitleAndMinimumSizeHold) {
    auto& s = *session_;
    auto title = s.command("GET", "/title");
    EXPECT_EQ(title.body["value"], "Quillmere");
    s.command("POST", "/window/rect", json{{"width", 400}, {"height", 300}});
    auto rect = s.command("GET", "/window/rect");
    ASSERT_EQ(rect.status, 200) << rect.body.dump();
    EXPECT_GE(rect.body["value"]["width"].get<int>(), 768) << rect.body.dump();
    EXPECT_GE(rect.body["value"]["height"].get<int>(), 600) << rect.body.dump();
    s.command("POST", "/window/rect", json{{"width", 1280}, {"height", 800}});
}

TEST_F(Window, OnlyOurOwnPageReachesTheCommands) {
    auto& s = *session_;
    // A caller without the run's key is refused even on our page.
    const json forged = s.script(
        "const done = arguments[arguments.length - 1];"
        "window.webkit.messageHandlers.qlmr.postMessage(JSON.stringify({key: 'guess', command: 'list_matters', args: {}}))"
        "  .then(r => done(String(r)), e => done('rejected: ' + e));",
        json::array(), true);
    EXPECT_EQ(forged.get<std::string>().find("\"ok\""), std::string::npos) << forged.dump();

    // A page from anywhere else is never shown in the window.
    httplib::Server other;
    other.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><script>document.title = typeof window.__QLMR__;</script></body></html>",
                        "text/html");
    });
    const int port = other.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { other.listen_after_bind(); });
    // Navigating through the page, as a link or a script would; the driver's own navigation
    // would wait for a load that never comes.
    s.script("window.location.href = arguments[0];", json::array({"http://127.0.0.1:" + std::to_string(port) + "/"}));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto url = s.command("GET", "/url");
    EXPECT_TRUE(url.body["value"].get<std::string>().starts_with("qlmr://")) << url.body.dump();
    const json bridge = s.script("return typeof window.__QLMR__;");
    EXPECT_EQ(bridge, "object");
    other.stop();
    serving.join();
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

    ASSERT_TRUE(s.click(s.find("[data-testid=\"attach-all\"]")));
    ASSERT_FALSE(s.find("[data-testid=\"document-row\"]").empty());
    ASSERT_TRUE(s.click(s.find("[data-testid=\"document-extract\"]")));
    bool extracted = false;
    for (int i = 0; i < 100 && !extracted; ++i) {
        extracted = s.script("const e = document.querySelector('[data-testid=\"extraction-state\"]');"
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
    TempDir home;
    const fs::path blocker = home.path() / "data";
    std::ofstream(blocker) << "a file where the data folder should be";
    const fs::path out = home.path() / "out.txt";
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME='" + blocker.string() + "' '" +
                                QLMR_DESKTOP_BINARY + "' > '" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream in(out);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("Quillmere could not start:\n\nfailed to resolve database path: "), std::string::npos) << text;
    EXPECT_NE(text.find("Check available disk space and file permissions, then restart the app."), std::string::npos);
}

}  // namespace
