// A small WebDriver client over libcurl for driving the real window through WebKitWebDriver,
// and the display and driver processes the test starts and stops itself (CI has no display).
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace qlmr::testing {

// How long the window tests wait for what the page or the desktop should show before calling it
// hung: ten times the slowest step under the sanitizers with every core busy.
inline constexpr std::chrono::seconds patience{60};

// A child process with its own environment additions (NAME=value, replacing inherited ones);
// killed when destroyed unless it has ended and been waited for.
class Child {
public:
    Child(std::vector<std::string> argv, const std::vector<std::string>& extra_env, const std::string& log_path) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            const bool replaced = std::ranges::any_of(extra_env, [&](const std::string& mine) {
                return entry.starts_with(std::string_view(mine).substr(0, mine.find('=') + 1));
            });
            if (!replaced) env.emplace_back(entry);
        }
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group: killed with its children
        posix_spawnattr_setpgroup(&attr, 0);
        if (posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    [[nodiscard]] bool started() const { return pid_ > 0; }

    // The wait status once the process has ended within the limit; nothing while it runs.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
};

inline int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

struct HttpResult {
    long status = 0;
    nlohmann::json body;
};

inline HttpResult http(const std::string& method, const std::string& url, const std::optional<nlohmann::json>& body) {
    CURL* curl = curl_easy_init();
    std::string out;
    std::string payload = body ? body->dump() : std::string();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* user) {
            static_cast<std::string*>(user)->append(data, size * n);
            return size * n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
    HttpResult result;
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
        result.body = nlohmann::json::parse(out, nullptr, false);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}

class WebDriverSession {
public:
    WebDriverSession(int port, const nlohmann::json& capabilities) : base_("http://127.0.0.1:" + std::to_string(port)) {
        // The driver takes a moment to listen (a minute at most).
        for (int i = 0; i < 600 && id_.empty(); ++i) {
            auto created = http("POST", base_ + "/session", nlohmann::json{{"capabilities", capabilities}});
            if (created.status == 200) {
                id_ = created.body["value"]["sessionId"].get<std::string>();
            } else if (created.status != 0) {
                error_ = created.body.dump();
                return;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }
    ~WebDriverSession() {
        if (!id_.empty()) http("DELETE", session_url(""), std::nullopt);
    }
    WebDriverSession(const WebDriverSession&) = delete;
    WebDriverSession& operator=(const WebDriverSession&) = delete;

    [[nodiscard]] bool ok() const { return !id_.empty(); }
    [[nodiscard]] const std::string& error() const { return error_; }

    HttpResult command(const std::string& method, const std::string& path, std::optional<nlohmann::json> body = {}) {
        if (method == "POST" && !body) body = nlohmann::json::object();
        return http(method, session_url(path), body);
    }

    // The element's reference, once it appears (or empty after the time limit, a guard against
    // a hang).
    std::string find(const std::string& css, std::chrono::seconds limit = patience) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto found = command("POST", "/element", nlohmann::json{{"using", "css selector"}, {"value", css}});
            if (found.status == 200) return found.body["value"].begin().value().get<std::string>();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return {};
    }
    std::vector<std::string> find_all(const std::string& css) {
        std::vector<std::string> out;
        auto found = command("POST", "/elements", nlohmann::json{{"using", "css selector"}, {"value", css}});
        if (found.status != 200) return out;
        for (const auto& element : found.body["value"]) out.push_back(element.begin().value().get<std::string>());
        return out;
    }
    // WebDriver finds where the element is and then clicks there; a panel above it that finishes
    // loading in between moves it, and the click lands beside it. So the click waits until the
    // element has stood still for a few reads (or a guard's time has passed).
    bool click(const std::string& element) {
        const nlohmann::json at = nlohmann::json::array({nlohmann::json{{element_key, element}}});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        nlohmann::json last;
        int still = 0;
        while (still < 3 && std::chrono::steady_clock::now() < deadline) {
            const nlohmann::json box = script(
                "const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.width, r.height];", at);
            still = box == last ? still + 1 : 0;
            last = box;
            if (still < 3) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return command("POST", "/element/" + element + "/click").status == 200;
    }
    bool type(const std::string& element, const std::string& text) {
        return command("POST", "/element/" + element + "/value", nlohmann::json{{"text", text}}).status == 200;
    }
    std::string text(const std::string& element) {
        auto got = command("GET", "/element/" + element + "/text");
        return got.status == 200 ? got.body["value"].get<std::string>() : std::string();
    }
    nlohmann::json script(const std::string& body, nlohmann::json args = nlohmann::json::array(), bool async = false) {
        auto ran = command("POST", async ? "/execute/async" : "/execute/sync",
                           nlohmann::json{{"script", body}, {"args", args}});
        return ran.body["value"];
    }

private:
    static constexpr const char* element_key = "element-6066-11e4-a52e-4f735466cecf";
    std::string session_url(const std::string& path) const { return base_ + "/session/" + id_ + path; }
    std::string base_;
    std::string id_;
    std::string error_;
};

}  // namespace qlmr::testing
