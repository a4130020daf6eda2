// The fake provider as a process: what a window test starts beside the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tavix-llm/http.h"
#include "tavix-llm/streaming.h"
#include "tavix_llm_testing/recording_sink.h"
#include "test_support/scratch_dir.h"

extern char** environ;

namespace tavix::llm {
namespace {

using namespace std::chrono_literals;

TEST(FakeProviderProcessTest, AnswersItsScriptAndLogsTheRequests) {
    const test_support::ScratchDir dir("tavix-fake");
    const auto script = dir / "script.json", port_file = dir / "port", log = dir / "log.jsonl";
    std::ofstream(script) << R"({"routes":[
        {"method":"GET","path":"/v1/models","responses":[{"status":200,"headers":{"Content-Type":"application/json"},
          "body":"{\"data\":[]}"}]},
        {"method":"POST","path":"/v1/messages","responses":[{"status":200,"sse":["a","b"]}],
          "byLabel":[{"label":"row-7","responses":[{"status":200,"sse":["seven"]}]}]}],
        "replyDelayMs":120})";

    std::string binary = TAVIX_FAKE_PROVIDER_BINARY;
    std::vector<std::string> args{binary, "--script", script, "--port-file", port_file, "--log", log};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv.data(), environ), 0);

    std::string port;
    for (int i = 0; i < 500 && port.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        std::ifstream(port_file) >> port;
    }
    ASSERT_FALSE(port.empty());
    const std::string base = "http://127.0.0.1:" + port;

    auto listed = send_with_retry(build_http_settings(), get_request(base + "/v1/models"));
    ASSERT_TRUE(listed.has_value()) << listed.error().text;
    EXPECT_EQ(listed->status(), 200);
    EXPECT_EQ(listed->read_rest(), R"({"data":[]})");

    testing::RecordingSink sink;
    HttpRequest post = post_request(base + "/v1/messages");
    json_body(post, Json{{"q", 1}});
    auto echo = [](std::string_view d) { return std::vector<StreamItem>{item::Text{std::string(d)}}; };
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(run_stream_request(build_http_settings(), post, "fake", echo, sink).has_value());
    EXPECT_EQ(sink.text(), "ab");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 120ms);

    testing::RecordingSink labelled;
    HttpRequest row = post_request(base + "/v1/messages");
    json_body(row, Json{{"q", "row-7"}});
    ASSERT_TRUE(run_stream_request(build_http_settings(), row, "fake", echo, labelled).has_value());
    EXPECT_EQ(labelled.text(), "seven");

    std::string lines;
    for (int i = 0; i < 300; ++i) {
        std::ifstream in(log);
        std::stringstream all;
        all << in.rdbuf();
        lines = all.str();
        if (std::count(lines.begin(), lines.end(), '\n') >= 3) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(lines.find(R"("method":"GET","path":"/v1/models")"), std::string::npos) << lines;
    EXPECT_NE(lines.find(R"("body":"{\"q\":1}","inFlight":1)"), std::string::npos) << lines;

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace tavix::llm
