// The fake provider's own scripting: answers chosen by a text of the request body, a fixed
// delay, and the count of requests open at once, which the tests of every long run rely on.
#include "tavix_llm_testing/fake_provider.h"

#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
}  // namespace tavix::llm
