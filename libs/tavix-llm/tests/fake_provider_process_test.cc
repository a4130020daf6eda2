// The fake provider as a process: what a window test starts beside the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tavix-llm/http.h"
#include "tavix-llm/streaming.h"
#include "tavix_llm_testing/recording_sink.h"
#include "test_support/scratch_dir.h"

// Runs the fake provider as a separate process and checks it from outside, through HTTP replies
// and the log it writes. Each test makes a scratch directory, then a Started, which writes the
// script, spawns the binary and polls the port file until there is a base URL to send to. Requests
// go out one at a time, and their traces are then read back from the log. The directory is
// declared before the process, so it is destroyed only after the process has been stopped and
// waited for.
extern char** environ;

namespace tavix::llm {
namespace {

using namespace std::chrono_literals;

// The fake provider started on `script`; stopped (and its exit checked) when this goes.
class Started {
public:
    Started(const test_support::ScratchDir& dir, std::string_view script) : log(dir / "log.jsonl") {
        const auto script_file = dir / "script.json", port_file = dir / "port";
        std::ofstream(script_file) << script;
        std::string binary = TAVIX_FAKE_PROVIDER_BINARY;
        std::vector<std::string> args{binary, "--script", script_file, "--port-file", port_file, "--log", log};
        // These pointers refer into the strings of `args`, so `args` must stay alive and unchanged
        // until the spawn; the null ends the list.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Zero marks "no child": the wait below is then skipped, `base` stays empty and the
        // destructor does nothing.
        if (posix_spawn(&pid_, binary.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
        std::string port;
        // A guard of a minute: the sanitized program may start slowly on a busy machine.
        for (int i = 0; pid_ != 0 && i < 6000 && port.empty(); ++i) {
            std::this_thread::sleep_for(10ms);
            // While the file is missing or empty, `port` stays empty and the loop tries again.
            std::ifstream(port_file) >> port;
        }
        if (!port.empty()) base = "http://127.0.0.1:" + port;
    }
    ~Started() {
        // Needed before the kill: a pid of 0 would send SIGTERM to the test's own process group.
        if (pid_ == 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
        // Death by the signal itself fails here; the program must end normally with status 0 after
        // SIGTERM.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // A copy would signal and wait for the same child twice.
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    // The log once it holds `count` lines (or after a minute, a guard against a hang).
    [[nodiscard]] std::string lines(std::size_t count) const {
        // The file is read afresh each round, and only finished lines count. On a timeout the
        // shorter text is returned, so the caller's own checks fail and can print it.
        std::string text;
        for (int i = 0; i < 6000; ++i) {
            std::ifstream in(log);
            std::stringstream all;
            all << in.rdbuf();
            text = all.str();
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count) break;
            std::this_thread::sleep_for(10ms);
        }
        return text;
    }

    std::string base;  // empty when it did not start
    std::filesystem::path log;

private:
    pid_t pid_ = 0;
};

TEST(FakeProviderProcessTest, AnswersItsScriptAndLogsTheRequests) {
    const test_support::ScratchDir dir("tavix-fake");
    const Started fake(dir, R"({"routes":[
        {"method":"GET","path":"/v1/models","responses":[{"status":200,"headers":{"Content-Type":"application/json"},
          "body":"{\"data\":[]}"}]},
        {"method":"POST","path":"/v1/messages","responses":[{"status":200,"sse":["a","b"]}],
          "byLabel":[{"label":"row-7","responses":[{"status":200,"sse":["seven"]}]}]}],
        "replyDelayMs":120})");
    ASSERT_FALSE(fake.base.empty());
    const std::string& base = fake.base;

    auto listed = send_with_retry(build_http_settings(), get_request(base + "/v1/models"));
    ASSERT_TRUE(listed.has_value()) << listed.error().text;
    EXPECT_EQ(listed->status(), 200);
    EXPECT_EQ(listed->read_rest(), R"({"data":[]})");

    testing::RecordingSink sink;
    HttpRequest post = post_request(base + "/v1/messages");
    json_body(post, Json{{"q", 1}});
    // Each event's data becomes one text item, so the events "a" and "b" reach the sink as "ab".
    auto echo = [](std::string_view d) { return std::vector<StreamItem>{item::Text{std::string(d)}}; };
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(run_stream_request(build_http_settings(), post, "fake", echo, sink).has_value());
    EXPECT_EQ(sink.text(), "ab");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 120ms);

    testing::RecordingSink labelled;
    HttpRequest row = post_request(base + "/v1/messages");
    // The body holds "row-7", so the labelled answer is taken instead of the route's "a", "b".
    json_body(row, Json{{"q", "row-7"}});
    ASSERT_TRUE(run_stream_request(build_http_settings(), row, "fake", echo, labelled).has_value());
    EXPECT_EQ(labelled.text(), "seven");

    // One GET and two POSTs have been sent, hence three lines.
    const std::string lines = fake.lines(3);
    EXPECT_NE(lines.find(R"("method":"GET","path":"/v1/models")"), std::string::npos) << lines;
    EXPECT_NE(lines.find(R"("body":"{\"q\":1}","inFlight":1)"), std::string::npos) << lines;
    EXPECT_EQ(lines.find(R"("fault")"), std::string::npos) << lines;
}

TEST(FakeProviderProcessTest, ItsScriptMayAskForFaultsAndTheLogNamesEach) {
    const test_support::ScratchDir dir("tavix-fake-faults");
    const Started fake(dir, R"({"faults":{"seed":3,"tooManyRequests":1},"routes":[
        {"method":"GET","path":"/v1/models","responses":[{"status":200,"body":"{}"}]}]})");
    ASSERT_FALSE(fake.base.empty());
    HttpSettings once = build_http_settings();
    // Without retries the first 429 comes back as the result, and one request leaves one log line.
    once.retry_limit = 0;
    auto listed = send_with_retry(once, get_request(fake.base + "/v1/models"));
    ASSERT_TRUE(listed.has_value()) << listed.error().text;
    EXPECT_EQ(listed->status(), 429);
    EXPECT_EQ(listed->header("Retry-After"), "0");
    const std::string lines = fake.lines(1);
    // The closing brace in the pattern requires the fault to be the last field of its line.
    EXPECT_NE(lines.find(R"("inFlight":1,"fault":"429"})"), std::string::npos) << lines;
}

}  // namespace
}  // namespace tavix::llm
