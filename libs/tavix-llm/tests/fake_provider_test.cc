// The fake provider's own scripting: answers chosen by a text of the request body, a fixed
// delay, the count of requests open at once, which the tests of every long run rely on, and
// the seeded random faults of the soak; and its server: requests taken in as sent, malformed
// ones refused, delays kept to, and a prompt stop.
#include "tavix_llm_testing/fake_provider.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavix-llm/http.h"
#include "tavix_llm_testing/timed_pieces.h"

namespace tavix::llm {
namespace {

using namespace std::chrono_literals;
using testing::FakeProvider;
using testing::Piece;
using testing::ScriptedResponse;

// The status and body of one POST of `body`.
std::pair<long, std::string> post(const FakeProvider& fake, std::string body) {
    HttpRequest request = post_request(fake.base_url() + "/v1/messages");
    json_body(request, Json{{"prompt", std::move(body)}});
    auto response = send_with_retry(build_http_settings(), request);
    if (!response) return {0, response.error().text};
    const long status = response->status();
    return {status, response->read_rest()};
}

TEST(FakeProviderTest, AnswersEachRequestByTheLabelItsBodyHolds) {
    FakeProvider fake;
    fake.script("POST", "/v1/messages", {FakeProvider::status(200, "default")});
    fake.script_for("POST", "/v1/messages", "row-a",
                    {FakeProvider::status(200, "a1"), FakeProvider::status(200, "a2")});
    fake.script_for("POST", "/v1/messages", "row-b", {FakeProvider::status(500, "old")});
    fake.script_for("POST", "/v1/messages", "row-b", {FakeProvider::status(200, "b")});

    struct Case {
        std::string body;
        std::pair<long, std::string> answer;
    };
    for (const auto& [body, answer] : std::vector<Case>{
             {"about row-a", {200, "a1"}},
             {"about row-b", {200, "b"}},  // scripted again: the later responses
             {"about row-a", {200, "a2"}},
             {"about row-a", {200, "a2"}},  // the last repeats
             {"about nothing", {200, "default"}},
             {"row-b, then row-a", {200, "a2"}},  // labels tried in the order first scripted
         }) {
        EXPECT_EQ(post(fake, body), answer) << body;
    }

    // Labels alone: a request holding none is not scripted.
    FakeProvider labels_only;
    labels_only.script_for("POST", "/v1/messages", "row-a", {FakeProvider::status(200, "a")});
    EXPECT_EQ(post(labels_only, "plain").first, 404);
    EXPECT_EQ(post(labels_only, "row-a").second, "a");
}

TEST(FakeProviderTest, DelaysEveryAnswerAndCountsTheRequestsOpenAtOnce) {
    FakeProvider fake;
    fake.script("POST", "/v1/messages", {FakeProvider::status(200, "ok")});
    fake.set_reply_delay(150ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(post(fake, "one").second, "ok");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_EQ(fake.max_in_flight(), 1U);

    // Held until all three are in, however late their threads come.
    fake.hold_until_in_flight(3);
    std::vector<std::jthread> callers;
    for (int i = 0; i < 3; ++i) callers.emplace_back([&fake] { EXPECT_EQ(post(fake, "many").second, "ok"); });
    callers.clear();
    EXPECT_EQ(fake.max_in_flight(), 3U);
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 4U);
    EXPECT_EQ(requests[0].in_flight, 1U);

    // Answered one after another, the count never rises above what was open together.
    fake.set_reply_delay(0ms);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(post(fake, "later").second, "ok");
    EXPECT_EQ(fake.max_in_flight(), 3U);
    EXPECT_EQ(fake.requests().back().in_flight, 1U);
}

// What one POST got with no retry: its status, the body bytes read, and whether the body ended
// cleanly.
struct Outcome {
    long status = 0;
    std::string body;
    bool whole = false;
};

Outcome post_once(const FakeProvider& fake) {
    HttpSettings settings = build_http_settings();
    settings.retry_limit = 0;
    HttpRequest request = post_request(fake.base_url() + "/v1/messages");
    json_body(request, Json{{"prompt", "row"}});
    auto response = send_with_retry(settings, request);
    if (!response) return {};
    Outcome out{response->status(), {}, false};
    while (true) {
        auto chunk = response->next_chunk();
        if (!chunk) return out;
        if (!*chunk) break;
        out.body += **chunk;
    }
    out.whole = true;
    return out;
}

TEST(FakeProviderTest, PutsSeededFaultsInPlaceOfTheScriptedAnswers) {
    const std::string full(4000, 'x');
    const auto script = [&](FakeProvider& fake, testing::FaultMix mix) {
        fake.script("POST", "/v1/messages", {FakeProvider::raw(200, "text/plain", full)});
        fake.set_faults(mix);
    };
    const testing::FaultMix mix{.seed = 7, .too_many_requests = 0.2, .server_error = 0.2, .cut = 0.2};
    FakeProvider fake;
    script(fake, mix);
    std::map<std::string, int> seen;
    for (int i = 0; i < 150; ++i) {
        const Outcome got = post_once(fake);
        const std::string fault = fake.requests().back().fault;
        ++seen[fault];
        if (fault == "429" || fault == "500") {
            EXPECT_EQ(got.status, std::stol(fault));
        } else if (fault == "cut") {
            // A prefix of the answer, never its end.
            EXPECT_EQ(got.status, 200);
            EXPECT_FALSE(got.whole);
            EXPECT_LT(got.body.size(), full.size());
            EXPECT_TRUE(full.starts_with(got.body));
        } else {
            EXPECT_TRUE(got.whole);
            EXPECT_EQ(got.body, full);
        }
    }
    const testing::FaultCounts counts = fake.faults_injected();
    EXPECT_EQ(counts,
              (testing::FaultCounts{static_cast<std::size_t>(seen["429"]), static_cast<std::size_t>(seen["500"]),
                                    static_cast<std::size_t>(seen["cut"])}));
    for (const auto* kind : {"429", "500", "cut", ""}) {
        EXPECT_GT(seen[kind], 10) << kind;
        EXPECT_LT(seen[kind], 60) << kind;
    }

    // The same seed, the same faults in the same order.
    FakeProvider again;
    script(again, mix);
    for (int i = 0; i < 150; ++i) (void)post_once(again);
    const auto first = fake.requests(), second = again.requests();
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(second[i].fault, first[i].fault) << i;
}

// A connection to the fake written and read byte for byte, for what the HTTP client never sends.
class RawConnection {
public:
    explicit RawConnection(int port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    ~RawConnection() { ::close(socket_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void send(std::string_view bytes) const {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }
    // What arrives until `end` has been read, or else until the connection closes (or 60 s pass:
    // a guard against a hang only).
    [[nodiscard]] std::string read_until(std::string_view end = {}) const {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (end.empty() || got.find(end) == std::string::npos) {
            pollfd ready{socket_, POLLIN, 0};
            if (std::chrono::steady_clock::now() >= deadline || ::poll(&ready, 1, 50) < 0) break;
            if (ready.revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(socket_, buffer, sizeof(buffer), 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int socket_;
};

TEST(FakeProviderTest, TakesInEachRequestAsSent) {
    FakeProvider fake;
    fake.script("POST", "/v1/a b", {FakeProvider::status(200, "spaced")});
    fake.script("POST", "/v1/messages", {FakeProvider::status(200, "ok")});

    // A body of every byte value, larger than any one read of it.
    std::string large(3565158, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131) % 251);
    HttpRequest request = post_request(fake.base_url() + "/v1/messages");
    add_header(request, "Content-Type", "application/octet-stream");
    request.body = large;
    auto response = send_with_retry(build_http_settings(), request);
    ASSERT_TRUE(response.has_value()) << response.error().text;
    EXPECT_EQ(response->read_rest(), "ok");

    const RawConnection sent(fake.port());
    sent.send(
        "POST /v1/a%20b?x=1&y=%20 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Later:  two \r\nx-early: one\r\n"
        "Content-Length: 5\r\n\r\nhello");
    const std::string answer = sent.read_until();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with("6\r\nspaced\r\n0\r\n\r\n")) << answer;

    // The body follows only once the fake has asked for it.
    const RawConnection waiting(fake.port());
    waiting.send("POST /v1/messages HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    EXPECT_EQ(waiting.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    waiting.send("late");
    EXPECT_TRUE(waiting.read_until().starts_with("HTTP/1.1 200 "));

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_TRUE(requests[0].body == large);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/v1/a b");
    EXPECT_EQ(requests[1].query, "x=1&y=%20");
    EXPECT_EQ(requests[1].headers,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Host", "127.0.0.1"}, {"X-Later", "two"}, {"x-early", "one"}, {"Content-Length", "5"}}));
    EXPECT_EQ(requests[1].body, "hello");
    EXPECT_EQ(requests[2].body, "late");
}

TEST(FakeProviderTest, RefusesAMalformedRequestAndRecordsNothing) {
    FakeProvider fake;
    fake.script("POST", "/v1/messages", {FakeProvider::status(200, "ok")});
    struct Case {
        std::string name;
        std::string bytes;
        std::string status;
    };
    for (const auto& [name, bytes, status] : std::vector<Case>{
             {"one word", "HELLO\r\n\r\n", "400"},
             {"an unknown version", "GET /v1/models HTTP/2.0\r\n\r\n", "400"},
             {"a target without its slash", "GET v1/models HTTP/1.1\r\n\r\n", "400"},
             {"a header without a colon", "GET /v1/models HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", "400"},
             {"a folded header", "GET /v1/models HTTP/1.1\r\nX-A: 1\r\n  2\r\n\r\n", "400"},
             {"a length not a number", "POST /v1/messages HTTP/1.1\r\nContent-Length: 5x\r\n\r\nhello", "400"},
             {"two lengths", "POST /v1/messages HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
              "400"},
             {"a head past its limit", "GET /v1/models HTTP/1.1\r\nX-Long: " + std::string(70000, 'a') + "\r\n\r\n",
              "400"},
             {"a chunked body", "POST /v1/messages HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
              "411"},
         }) {
        const RawConnection connection(fake.port());
        connection.send(bytes);
        const std::string answer = connection.read_until();  // until the fake closes
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + status + " ")) << name << ": " << answer;
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << name;
    }
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(post(fake, "still served").second, "ok");
}

TEST(FakeProviderTest, StopsPromptlyWithAnAnswerHangingAndConnectionsIdle) {
    auto fake = std::make_unique<FakeProvider>();
    ScriptedResponse hanging = FakeProvider::sse({"first"});
    hanging.hang = true;
    fake->script("POST", "/v1/messages", {hanging});
    const RawConnection answered(fake->port()), idle(fake->port()), half(fake->port());
    answered.send("POST /v1/messages HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_NE(answered.read_until("data: first\n\n").find("data: first"), std::string::npos);
    half.send("POST /v1/messages HTTP/1.1\r\nContent-Length: 100\r\n\r\nonly a part");
    ASSERT_TRUE(fake->wait_for_requests(1, 5s));
    std::this_thread::sleep_for(50ms);  // usually lets the idle and the half-sent connections be taken in

    // A stop that missed one of them would wait for ever; the guard only makes that a failure.
    const auto start = std::chrono::steady_clock::now();
    fake.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    // Each was closed: the hanging answer without its end.
    EXPECT_EQ(answered.read_until(), "");
    EXPECT_EQ(idle.read_until(), "");
    EXPECT_EQ(half.read_until(), "");
}

// How far past each delay the fake writes is measured by bench/fake_delay_bench.cc; here only
// that no piece leaves before its delay is out.
TEST(FakeProviderTest, WaitsOutEachDelayInFull) {
    FakeProvider fake;
    const testing::TimedPieces timed({1ms, 7ms, 50ms}, 3);
    fake.script("POST", "/v1/messages", {timed.response()});
    EXPECT_EQ(post(fake, "timed").second, timed.body());

    const auto waits = timed.waits();
    ASSERT_EQ(waits.size(), 9U);
    for (std::size_t i = 0; i < waits.size(); ++i) {
        EXPECT_GE(waits[i].waited, waits[i].delay) << "piece " << i + 1 << ", " << waits[i].delay.count() << " ms";
    }
}

TEST(FakeProviderTest, KeepsOnlyTheLastBodyOnceAsked) {
    FakeProvider fake;
    fake.script("POST", "/v1/messages", {FakeProvider::status(200, "default")});
    fake.script_for("POST", "/v1/messages", "row-a", {FakeProvider::status(200, "a")});
    EXPECT_EQ(post(fake, "before").second, "default");
    fake.keep_last_body_only();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(post(fake, std::string(1 << 20, 'x') + "row-a").second, "a");
    EXPECT_EQ(post(fake, "last").second, "default");

    EXPECT_TRUE(fake.wait_for_requests(5, 0ms));
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 5U);
    for (std::size_t i = 0; i + 1 < requests.size(); ++i) EXPECT_EQ(requests[i].body, "") << i;
    EXPECT_EQ(requests.back().body, R"({"prompt":"last"})");
}

}  // namespace
}  // namespace tavix::llm
