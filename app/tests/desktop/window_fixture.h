// The shared fixture of the window tests: one display, one WebDriver and one window for the
// whole suite (starting WebKit is slow), helpers for xdotool, screenshots and waiting, and the
// window beside a model provider and a secret store of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "secret_service_testing/session.h"
#include "tavix_llm_testing/fake_provider.h"
#include "test_support/read_file.h"
#include "test_support/scratch_dir.h"
#include "webdriver.h"

namespace qlmr::testing::window {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using qlmr::testing::Child;
using qlmr::testing::patience;
using qlmr::testing::WebDriverSession;
using test_support::ScratchDir;

// The folder under the data home that the program keeps its files in (its application identifier).
inline constexpr std::string_view app_folder = "app.quillmere.studio";

inline std::string read(const fs::path& path) { return test_support::read_file(path); }

// Waits for what the page or the desktop shows; the limit is a guard against a hang, ten times
// what the slowest step takes under the sanitizers with every core busy.
template <class Ready>
inline bool eventually(Ready ready, std::chrono::milliseconds limit = patience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

inline std::unique_ptr<Child> start_display(const std::string& display, const std::string& log) {
    auto xvfb = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
        std::vector<std::string>{}, log);
    const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
    eventually([&] { return fs::exists(socket); });
    return xvfb;
}

// xdotool's output on the given display; its warnings about the display without a window
// manager go nowhere.
inline std::string xdotool(const std::string& display, const std::string& arguments) {
    const std::string command = "DISPLAY=" + display + " xdotool " + arguments + " 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string out;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) ADD_FAILURE() << "xdotool is missing; run scripts/setup.sh";
    return out;
}

// Whether any file the program keeps (event log, read model, registry, logs) holds the text.
inline bool kept_anywhere(const fs::path& folder, const std::string& text) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && read(entry.path()).find(text) != std::string::npos) return true;
    }
    return false;
}

inline const std::string enter_key = "\xEE\x80\x87";  // WebDriver's Enter key, U+E007

inline std::set<std::string> words(const std::string& text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// Input reaches a window through the server's test extension once it has the focus; GTK
// ignores key events sent to it directly.
inline void press(const std::string& display, const std::string& window, const std::string& keys) {
    xdotool(display, "windowfocus --sync " + window + " key " + keys);
}

inline std::string base64_decode(const std::string& in) {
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

// The web processes drawing on `display`: children of the program, found by their name and
// their display, since other windows may run on this machine.
inline std::set<pid_t> web_processes(const std::string& display) {
    std::set<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string comm;
        std::getline(std::ifstream(entry.path() / "comm"), comm);
        if (!comm.starts_with("WebKitWebProces")) continue;
        std::ifstream environ_file(entry.path() / "environ");
        const std::string environ_text((std::istreambuf_iterator<char>(environ_file)), {});
        if (environ_text.find("DISPLAY=" + display + '\0') != std::string::npos) out.insert(std::stoi(name));
    }
    return out;
}

// A process's resident size in KiB; -1 when it cannot be read.
inline long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

// A memory checker keeps what is freed for a while, so only a plain build holds a memory bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool plain_build = false;
#else
inline constexpr bool plain_build = true;
#endif

// One display, one driver and one window for the whole suite: starting WebKit is slow. The
// desktop's launchers are stand-ins that record what they were asked to open.
class Window : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_suite({}); }
    // `extra_env` (NAME=value) reaches the driver and, through it, the program.
    static void start_suite(const std::vector<std::string>& extra_env) {
        home_ = std::make_unique<ScratchDir>();
        display_ = ":" + std::to_string(90 + (::getpid() % 100));
        const std::string log = (home_->path() / "processes.log").string();
        xvfb_ = start_display(display_, log);
        const fs::path bin = home_->path() / "bin";
        fs::create_directories(bin);
        for (const char* launcher : {"xdg-open", "gio", "gnome-open", "kde-open"}) {
            std::ofstream(bin / launcher)
                << "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" << opened_path().string() << "'\n";
            fs::permissions(bin / launcher, fs::perms::owner_all);
        }
        const char* path = std::getenv("PATH");
        const int port = qlmr::testing::free_port();
        // A home of the suite's own, with a documents folder where the save dialogs start.
        fs::create_directories(documents_path());
        fs::create_directories(home_->path() / ".config");
        std::ofstream(home_->path() / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
        std::vector<std::string> env{"DISPLAY=" + display_,
                                     "HOME=" + home_->path().string(),
                                     "XDG_DATA_HOME=" + (home_->path() / "data").string(),
                                     "PATH=" + bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
                                     "NO_AT_BRIDGE=1",
                                     "GTK_A11Y=none",
                                     "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1",
                                     "LIBGL_ALWAYS_SOFTWARE=1"};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        driver_ = std::make_unique<Child>(std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port)},
                                          env, log);
        const json capabilities = {{"alwaysMatch",
                                    {{"webkitgtk:browserOptions",
                                      {{"binary", QLMR_DESKTOP_BINARY}, {"args", json::array({"--automation"})}}}}}};
        session_ = std::make_unique<WebDriverSession>(port, capabilities);
    }
    static void TearDownTestSuite() {
        session_.reset();
        driver_.reset();
        xvfb_.reset();
        home_.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(session_->ok()) << "no WebDriver session: " << session_->error() << "\n"
                                    << read(home_->path() / "processes.log");
    }

    static fs::path opened_path() { return home_->path() / "opened.txt"; }
    static fs::path documents_path() { return home_->path() / "Documents"; }
    static std::vector<std::string> opened() {
        std::vector<std::string> lines;
        std::istringstream in(read(opened_path()));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The program's visible top-level windows.
    static std::set<std::string> program_windows() {
        return words(xdotool(display_, "search --onlyvisible --class quillmere"));
    }
    // The resident size in KiB of the process that owns the program's window; -1 when unknown.
    static long program_resident_kib() {
        const auto windows = program_windows();
        if (windows.empty()) return -1;
        const std::string pid = xdotool(display_, "getwindowpid " + *windows.begin());
        if (pid.empty() || pid.front() < '0' || pid.front() > '9') return -1;
        return resident_kib(std::stoi(pid));
    }
    // A window of the program that was not there before, once it shows.
    static std::string new_window(const std::set<std::string>& before) {
        std::string found;
        eventually([&] {
            for (const auto& id : program_windows()) {
                if (!before.contains(id)) found = id;
            }
            return !found.empty();
        });
        return found;
    }

    static inline std::unique_ptr<ScratchDir> home_;
    static inline std::string display_;
    static inline std::unique_ptr<Child> xvfb_;
    static inline std::unique_ptr<Child> driver_;
    static inline std::unique_ptr<WebDriverSession> session_;
};

// The window beside a loopback fake of the model providers and, where asked, a secret store of
// its own (a private D-Bus session with an unlocked keyring) that the program keeps keys in.
class FakeProviderWindow : public Window {
protected:
    // `provider_env(base_url)` gives the entries (NAME=value) that send the program's model calls
    // to the fake at that address.
    template <class ProviderEnv>
    static void start_with_provider(bool with_store, ProviderEnv provider_env) {
        store_error_.clear();
        std::vector<std::string> env;
        if (with_store) {
            auto store = secret_service_testing::SecretServiceSession::start();
            if (!store) {
                store_error_ = store.error();
                return;
            }
            store_ = std::move(*store);
            env.push_back(store_->environment_entry());
        }
        provider_ = std::make_unique<tavix::llm::testing::FakeProvider>();
        for (auto& entry : provider_env(provider_->base_url())) env.push_back(std::move(entry));
        start_suite(env);
    }
    static void TearDownTestSuite() {
        Window::TearDownTestSuite();
        provider_.reset();
        store_.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(store_error_.empty()) << "no secret store: " << store_error_;
        Window::SetUp();
    }

    static inline std::unique_ptr<secret_service_testing::SecretServiceSession> store_;
    static inline std::string store_error_;
    static inline std::unique_ptr<tavix::llm::testing::FakeProvider> provider_;
};

// The window as a picture, kept with the test's artefacts.
inline void keep_screenshot(WebDriverSession& s, const std::string& name) {
    auto shot = s.command("GET", "/screenshot");
    if (shot.status != 200) {
        ADD_FAILURE() << "no screenshot for " << name;
        return;
    }
    fs::create_directories(QLMR_TEST_ARTEFACTS);
    std::ofstream(fs::path(QLMR_TEST_ARTEFACTS) / name, std::ios::binary)
        << base64_decode(shot.body["value"].get<std::string>());
}

// Holds the fake provider's answers at one of their pieces until the test has seen what the
// page shows while it waits for them, however slowly the page gets there. Gone unopened, it
// lets them go.
class AnswerGate {
public:
    [[nodiscard]] tavix::llm::testing::ScriptedResponse holding(tavix::llm::testing::ScriptedResponse answer,
                                                                std::size_t piece = 0) const {
        answer.before_piece = [opened = opened_, piece](std::size_t at) {
            if (at == piece) (void)opened.wait_for(std::chrono::minutes(2));
        };
        return answer;
    }
    void open() {
        if (!std::exchange(open_, true)) promise_.set_value();
    }

private:
    std::promise<void> promise_;
    std::shared_future<void> opened_ = promise_.get_future().share();
    bool open_ = false;
};

// A command through the page's bridge: {"ok": result} or {"error": text}.
inline json invoke(WebDriverSession& s, const std::string& command, const json& args = json::object()) {
    return s.script(
        "const done = arguments[arguments.length - 1];"
        "window.__QLMR__.invoke(arguments[0], arguments[1]).then(r => done({ok: r}), e => done({error: String(e)}));",
        json::array({command, args}), true);
}

inline std::string ok_text(const json& answer) {
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.contains("ok") && answer["ok"].is_string() ? answer["ok"].get<std::string>() : std::string();
}

// A streamed Gemini answer, one event per text piece, each written after `every`.
inline tavix::llm::testing::ScriptedResponse gemini_stream(const std::vector<std::string>& texts,
                                                           std::chrono::milliseconds every) {
    std::vector<std::string> payloads;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        json part = {{"candidates", {{{"content", {{"role", "model"}, {"parts", {{{"text", texts[i]}}}}}}}}}};
        if (i + 1 == texts.size()) part["candidates"][0]["finishReason"] = "STOP";
        payloads.push_back(part.dump());
    }
    auto answer = tavix::llm::testing::FakeProvider::sse(payloads);
    for (auto& piece : answer.body) piece.delay = every;
    return answer;
}

// What the page shows, for a failure's message.
inline std::string page_text(WebDriverSession& s) {
    const json text = s.script("return document.body.innerText;");
    return text.is_string() ? text.get<std::string>() : std::string();
}

// Waits for the page first: a route set while the window still loads is lost.
inline void go(WebDriverSession& s, const std::string& hash) {
    ASSERT_FALSE(s.find("#main").empty()) << "the page did not load";
    s.script("window.location.hash = arguments[0];", json::array({hash}));
}

inline void resize(WebDriverSession& s, int width, int height) {
    s.command("POST", "/window/rect", json{{"width", width}, {"height", height}});
    eventually([&] {
        return s.script("return [window.innerWidth, window.innerHeight];") == json::array({width, height});
    });
}

}  // namespace qlmr::testing::window
