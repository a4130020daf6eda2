// The fake provider's own scripting: answers chosen by a text of the request body, a fixed
// delay, the count of requests open at once, which the tests of every long run rely on, and
// the seeded random faults of the soak.
#include "tavix_llm_testing/fake_provider.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tavix-llm/http.h"

namespace tavix::llm {
namespace {

using namespace std::chrono_literals;
using testing::FakeProvider;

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

}  // namespace
}  // namespace tavix::llm
