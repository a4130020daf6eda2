// The connector tests' Model Context Protocol server: server/server.mjs under Node.js, over
// HTTPS on a loopback port with a self-signed certificate made here with openssl. It prints
// one line per request it receives; `requests()` returns them so far.
//
//   McpTestServer server("sse");
//   TransportOptions options = server.options();  // allow this machine, trust the certificate
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "infra/mcp/session.h"
#include "test_support/scratch_dir.h"

extern char** environ;

namespace infra::mcp::testing {

inline int run(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // Quiet: openssl writes its progress to standard error.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class McpTestServer {
public:
    // `mode`: "json", "sse" or "silent"; `require`: a "name: value" header every request must carry.
    explicit McpTestServer(std::string mode, std::string require = {}) {
        cert_ = dir_.path() / "cert.pem";
        key_ = dir_.path() / "key.pem";
        // The machine's own name too, for a connector reached through a proxy by a name that is
        // not this machine's by its text.
        const int made = run({QLMR_OPENSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                              "-nodes", "-days", "1", "-subj", "/CN=localhost", "-addext",
                              "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:" + host_name(), "-keyout", key_.string(),
                              "-out", cert_.string(), "-batch"});
        if (made != 0) throw std::runtime_error("openssl could not make the test certificate");

        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> argv = {QLMR_NODE, QLMR_MCP_TEST_SERVER, "--cert", cert_.string(),
                                         "--key",   key_.string(),        "--mode", mode};
        if (!require.empty()) {
            argv.emplace_back("--require");
            argv.push_back(require);
        }
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
            throw std::runtime_error("node could not be started");
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
        // Node can take many seconds to start on a busy machine: a hang guard, ended early when the
        // server exits. A failed start stops the reader first, since a constructor that throws
        // with a joinable thread would end the whole test program without a word.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (port() == 0) {
            const char* fault = nullptr;
            if (closed()) fault = "the test server exited before it listened";
            if (std::chrono::steady_clock::now() > deadline) fault = "the test server did not start";
            if (fault != nullptr) {
                stop();
                throw std::runtime_error(fault);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    McpTestServer(const McpTestServer&) = delete;
    McpTestServer& operator=(const McpTestServer&) = delete;

    ~McpTestServer() { stop(); }

    [[nodiscard]] std::string url() const { return url_on("127.0.0.1"); }
    // The server's address under another name of this machine (the certificate names
    // `host_name()` as well).
    [[nodiscard]] std::string url_on(const std::string& host) const {
        return "https://" + host + ":" + std::to_string(port()) + "/mcp";
    }

    // This machine's name, as gethostname gives it.
    [[nodiscard]] static std::string host_name() {
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
        return name;
    }

    [[nodiscard]] TransportOptions options() const {
        TransportOptions options;
        options.allow_this_machine = true;
        options.ca_file = cert_.string();
        return options;
    }

    // The lines after "listening", e.g. "POST initialize", "POST tools/list", "DELETE -".
    [[nodiscard]] std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // Waits until `line` has been printed, for what the server does after answering.
    [[nodiscard]] bool wait_for(const std::string& line) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a hang guard
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& seen : requests()) {
                if (seen == line) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    [[nodiscard]] int port() const {
        std::lock_guard lock(mutex_);
        return port_;
    }

private:
    [[nodiscard]] bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    void stop() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reader_.join();  // the pipe closes with the process
    }

    void read_lines(int fd) {
        std::string pending;
        char buffer[4096];
        while (true) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                std::lock_guard lock(mutex_);
                if (port_ == 0 && line.starts_with("listening ")) {
                    port_ = std::stoi(line.substr(10));
                } else {
                    lines_.push_back(std::move(line));
                }
            }
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

    test_support::ScratchDir dir_{"qlmr-mcp"};
    std::filesystem::path cert_;
    std::filesystem::path key_;
    pid_t pid_ = 0;
    std::thread reader_;
    mutable std::mutex mutex_;
    int port_ = 0;
    bool closed_ = false;
    std::vector<std::string> lines_;
};

}  // namespace infra::mcp::testing
