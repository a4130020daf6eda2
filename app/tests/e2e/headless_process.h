// Runs quillmere-headless on a data directory with pipes on its standard streams: requests
// go in as lines, answers are matched by id, events and standard error are kept.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "jsonio/value.h"

extern char** environ;

namespace qlmr::testing {

// How long a wait on the program lasts before the test calls it hung: ten times what the
// slowest answer takes under the sanitizers with every core busy.
inline constexpr std::chrono::seconds hang_guard{300};

struct Reply {
    bool ok = false;
    std::string json;   // the result's JSON text when ok
    std::string error;  // the error text otherwise
};

class HeadlessProcess {
public:
    explicit HeadlessProcess(const std::filesystem::path& data_dir, std::vector<std::string> extra_env = {}) {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        for (auto& e : extra_env) env.push_back(std::move(e));
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string binary = QLMR_HEADLESS_BINARY;
        std::string flag = "--data-dir";
        std::string dir = data_dir.string();
        char* argv[] = {binary.data(), flag.data(), dir.data(), nullptr};
        if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) std::abort();
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
    }

    ~HeadlessProcess() {
        if (stdin_ >= 0) ::close(stdin_);
        if (!exited_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        ::close(stdout_);
        ::close(stderr_);
    }

    HeadlessProcess(const HeadlessProcess&) = delete;
    HeadlessProcess& operator=(const HeadlessProcess&) = delete;

    // Sends one request and returns its id.
    int send(std::string_view command, std::string_view args_json = "{}") {
        const int id = next_id_++;
        send_line(fmt::format(R"({{"id":{},"command":"{}","args":{}}})", id, command, args_json));
        return id;
    }

    void send_line(std::string_view line) {
        std::string text(line);
        text.push_back('\n');
        send_raw(text);
    }

    // Bytes as they are, without a line feed added.
    void send_raw(std::string_view text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
            if (n <= 0) return;  // the process has gone; the reads will tell
            done += static_cast<std::size_t>(n);
        }
    }

    // Waits for the answer with this id (and keeps every event seen meanwhile).
    [[nodiscard]] std::optional<Reply> answer(int id, std::chrono::seconds limit = hang_guard) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            if (auto found = answers_.find(id); found != answers_.end()) return found->second;
            if (!read_line(deadline)) return std::nullopt;
        }
    }

    // Reads on until an event named `name` whose line holds `text` has arrived, counting the
    // events kept from position `from` on; false at the end of output or the time limit. Every
    // event stays in events().
    [[nodiscard]] bool wait_for_event(std::string_view name, std::string_view text, std::size_t from = 0,
                                      std::chrono::seconds limit = hang_guard) {
        const std::string head = fmt::format(R"({{"event":"{}",)", name);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (std::size_t seen = from;; ++seen) {
            while (seen == events_.size()) {
                if (!read_line(deadline)) return false;
            }
            if (events_[seen].starts_with(head) && events_[seen].find(text) != std::string::npos) return true;
        }
    }

    enum class Arrival { Event, Answer, Nothing };

    // Reads on until the event `wait_for_event` would wait for or the answer with this id has
    // arrived, whichever comes first; Nothing at the end of output or the time limit. A caller
    // waiting for an event its command may refuse to start learns of the refusal at once.
    [[nodiscard]] Arrival wait_for_event_or_answer(std::string_view name, std::string_view text, int id,
                                                   std::size_t from = 0, std::chrono::seconds limit = hang_guard) {
        const std::string head = fmt::format(R"({{"event":"{}",)", name);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (std::size_t seen = from;; ++seen) {
            while (seen == events_.size()) {
                if (answers_.contains(id)) return Arrival::Answer;
                if (!read_line(deadline)) return Arrival::Nothing;
            }
            if (events_[seen].starts_with(head) && events_[seen].find(text) != std::string::npos) return Arrival::Event;
        }
    }

    // Reads on until an event named one of `names` whose line holds `text` has arrived; its
    // place in events(), or none at the end of output or the time limit.
    [[nodiscard]] std::optional<std::size_t> wait_for_one_of(const std::vector<std::string_view>& names,
                                                             std::string_view text, std::size_t from = 0,
                                                             std::chrono::seconds limit = hang_guard) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (std::size_t seen = from;; ++seen) {
            while (seen == events_.size()) {
                if (!read_line(deadline)) return std::nullopt;
            }
            for (const auto name : names) {
                if (events_[seen].starts_with(fmt::format(R"({{"event":"{}",)", name)) &&
                    events_[seen].find(text) != std::string::npos) {
                    return seen;
                }
            }
        }
    }

    // Sends and waits.
    [[nodiscard]] Reply call(std::string_view command, std::string_view args_json = "{}") {
        auto reply = answer(send(command, args_json));
        if (!reply) return Reply{false, "", "no answer: " + stderr_text()};
        return *reply;
    }

    // Sends a signal to the process (SIGTERM, SIGINT, SIGKILL); wait_exit then collects it.
    void signal(int signal_number) { ::kill(pid_, signal_number); }
    [[nodiscard]] pid_t pid() const { return pid_; }

    // A field of the process's /proc status in KiB ("VmRSS", "VmHWM"), 0 when absent.
    [[nodiscard]] std::uint64_t status_kib(std::string_view field) const {
        std::ifstream in(fmt::format("/proc/{}/status", pid_));
        std::string line;
        while (std::getline(in, line)) {
            if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
                return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10);
            }
        }
        return 0;
    }

    void close_input() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }

    // Closes the input (unless told not to) and waits for the exit status (-1 on a signal or
    // a time-out).
    int wait_exit(std::chrono::seconds limit = hang_guard, bool close = true) {
        if (close) close_input();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (read_line(deadline)) {
        }
        int status = 0;
        while (true) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) break;
            if (std::chrono::steady_clock::now() > deadline) return -1;
            ::usleep(10'000);
        }
        exited_ = true;
        drain_stderr();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    [[nodiscard]] const std::vector<std::string>& events() const { return events_; }
    [[nodiscard]] const std::vector<std::string>& stray_lines() const { return stray_; }
    [[nodiscard]] std::string stderr_text() {
        drain_stderr();
        return stderr_buffer_;
    }

private:
    // One line from standard output; false at the end of output or the deadline.
    bool read_line(std::chrono::steady_clock::time_point deadline) {
        while (true) {
            if (auto nl = out_buffer_.find('\n'); nl != std::string::npos) {
                std::string line = out_buffer_.substr(0, nl);
                out_buffer_.erase(0, nl + 1);
                classify(line);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd fds[2] = {{stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}};
            if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
            if (fds[1].revents != 0) drain_stderr();
            if (fds[0].revents == 0) continue;
            char chunk[65536];
            const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
            if (n <= 0) return false;
            out_buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void drain_stderr() {
        char chunk[65536];
        while (true) {
            pollfd fd{stderr_, POLLIN, 0};
            if (::poll(&fd, 1, 0) <= 0 || (fd.revents & (POLLIN | POLLHUP)) == 0) return;
            const ssize_t n = ::read(stderr_, chunk, sizeof chunk);
            if (n <= 0) return;
            stderr_buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void classify(const std::string& line) {
        auto value = jsonio::parse(line);
        if (!value || !value->is_object() || value->members().empty()) {
            stray_.push_back(line);
            return;
        }
        const auto& first = value->members().front();
        if (first.key == "event") {
            events_.push_back(line);
            return;
        }
        if (first.key != "id" || value->members().size() != 2 || first.value.kind() != jsonio::Value::Kind::Unsigned) {
            stray_.push_back(line);
            return;
        }
        const auto& second = value->members()[1];
        // The result's own text, cut from the line so its bytes are exactly what was sent.
        const std::string prefix = fmt::format(R"({{"id":{},"ok":)", first.value.as_unsigned());
        Reply reply;
        if (second.key == "ok" && line.starts_with(prefix)) {
            reply.ok = true;
            reply.json = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        } else if (second.key == "error" && second.value.kind() == jsonio::Value::Kind::String) {
            reply.error = second.value.text();
        } else {
            stray_.push_back(line);
            return;
        }
        answers_[static_cast<int>(first.value.as_unsigned())] = std::move(reply);
    }

    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
    bool exited_ = false;
    int next_id_ = 1;
    std::string out_buffer_;
    std::string stderr_buffer_;
    std::map<int, Reply> answers_;
    std::vector<std::string> events_;
    std::vector<std::string> stray_;
};

}  // namespace qlmr::testing
