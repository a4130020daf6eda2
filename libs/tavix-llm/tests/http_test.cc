/*
 * Tests the HTTP layer under the provider clients against fake servers on this machine. Address
 * choice, key withholding and Retry-After parsing are checked as plain functions. send_with_retry
 * is then driven through busy answers, refused connections, redirects and addresses it must not
 * use, and run_stream_request, which shows the same retries, is checked for the events, waits and
 * errors it hands on. Most tests take their settings from Recorded, so back-off waits are compared
 * as numbers and take no time; the cancelling test uses real waits, since ending them early is
 * what it checks.
 */
#include "tavix-llm/http.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavix-llm/client.h"
#include "tavix-llm/streaming.h"
#include "tavix_llm_testing/fake_provider.h"
#include "tavix_llm_testing/recording_sink.h"

namespace tavix::llm {
namespace {

using namespace std::chrono_literals;
using testing::FakeProvider;
using testing::RecordingSink;
using testing::ScriptedResponse;

// Long enough to count as a real key for withhold_key, and looked for in error texts below, where
// it must not turn up.
constexpr std::string_view key = "sk-test-secret-1234";

// Settings whose back-off waits are recorded instead of slept.
struct Recorded {
    // Shared, because the sleep function below keeps its own handle on the list. It must stay
    // declared before settings, whose initializer copies it and runs in the order of declaration.
    std::shared_ptr<std::vector<std::chrono::milliseconds>> waits =
        std::make_shared<std::vector<std::chrono::milliseconds>>();
    // The time-outs are real and bound a test that goes wrong; only the sleep between attempts is
    // replaced. It returns at once, so a recorded wait of 60 s costs nothing.
    HttpSettings settings = [this] {
        HttpSettings s = build_http_settings();
        s.connect_timeout = 2s;
        s.total_timeout = 10s;
        s.sleep = [waits = waits](std::chrono::milliseconds d, const runtime::CancellationToken&) {
            waits->push_back(d);
        };
        return s;
    }();
};

// The value goes out as written, so a case can also send one that is no valid wait, such as "-1"
// or "soon".
ScriptedResponse busy(int code, std::string retry_after) {
    ScriptedResponse r = FakeProvider::status(code);
    r.headers.emplace_back("Retry-After", std::move(retry_after));
    return r;
}

// A busy answer asking to be tried again at a date `seconds` after the server's own Date.
ScriptedResponse busy_until(int code, int seconds) {
    // The seconds field is `seconds` + 10 and must keep two digits and stay below 60, so `seconds`
    // may be 0 to 49. For 3 the header says 07:28:13.
    ScriptedResponse r = busy(code, "Wed, 21 Oct 2015 07:28:" + std::to_string(seconds + 10) + " GMT");
    // The wait is the distance from this Date, not from the local clock: 07:28:13 less 07:28:10 is
    // 3 s. By the local clock a date in 2015 would be long past and give no wait.
    r.headers.emplace_back("Date", "Wed, 21 Oct 2015 07:28:10 GMT");
    return r;
}

// Requests with a key are the ones for which the address, redirect and error text rules matter
// most, so those tests send through this.
HttpRequest keyed(std::string url) {
    HttpRequest request = get_request(std::move(url));
    bearer_auth(request, key);
    return request;
}

// The simplest parser a stream can have: the data of an event comes out unchanged as text, so what
// the sink holds shows which events got through. It gives no stop item and no error.
std::vector<StreamItem> echo(std::string_view data) { return {item::Text{std::string(data)}}; }

// An address that is blank after trimming counts as missing and the next source is tried; so does
// a variable that is not valid UTF-8. Whichever source wins loses its outer blanks and all its
// trailing slashes, the default included, so a path can be appended with one slash.
TEST(BaseUrlTest, ExplicitThenVariableThenDefault) {
    // The variable's name comes from the provider's: "testprov" in upper case between TAVIX_ and
    // _BASE_URL. It must match the name passed to resolve_base_url below, or the cases with a
    // variable would see none.
    const std::string variable = "TAVIX_TESTPROV_BASE_URL";
    struct Case {
        std::optional<std::string_view> explicit_address;
        std::optional<std::string> env;
        std::string resolved;
    };
    for (const auto& [explicit_address, env, resolved] : std::initializer_list<Case>{
             {std::nullopt, std::nullopt, "https://default.example/v1"},
             {"https://given.example/v1///", "https://env.example", "https://given.example/v1"},
             {"   ", "  https://env.example/v2/ ", "https://env.example/v2"},
             {"   ", "   ", "https://default.example/v1"},
             {std::nullopt, "", "https://default.example/v1"},
             {std::nullopt, "https://env.example/\xff", "https://default.example/v1"},  // not UTF-8
             {"  http://127.0.0.1:9/x/ ", std::nullopt, "http://127.0.0.1:9/x"},
         }) {
        // The environment belongs to the whole process, so a case without a value must unset the
        // variable or it would see the one before. Set but empty is a separate case from unset.
        if (env) {
            setenv(variable.c_str(), env->c_str(), 1);
        } else {
            unsetenv(variable.c_str());
        }
        EXPECT_EQ(resolve_base_url("testprov", explicit_address, "https://default.example/v1/"), resolved)
            << explicit_address.value_or("(none)") << " / " << env.value_or("(unset)");
    }
    // Leaves nothing behind for tests that run later in the same process.
    unsetenv(variable.c_str());
}

// A key of 7 characters is left in the text, while those of 12 are replaced: a very short key
// could match ordinary words and garble the message. After a replacement the search must go on
// behind it, or a key such as "key withheld" would be found in its own replacement without end.
TEST(WithholdKeyTest, EveryCopyOfARealKeyIsWithheld) {
    struct Case {
        std::string text;
        std::string key;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"invalid key sk-abcdef123 (sk-abcdef123)", "sk-abcdef123", "invalid key [key withheld] ([key withheld])"},
        {"sk-abcdef123sk-abcdef123", "sk-abcdef123", "[key withheld][key withheld]"},
        {"short key abc1234 stays", "abc1234", "short key abc1234 stays"},
        {"nothing quoted", "sk-abcdef123", "nothing quoted"},
        // A key the replacement itself holds must not be found again in it.
        {"bad key withheld here", "key withheld", "bad [key withheld] here"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        withhold_key(text, c.key);
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

// Seconds, or an HTTP date in any of its three forms; a number too large to hold is the longest
// wait, never an overflow and never none.
TEST(RetryAfterTest, SecondsOrAnHttpDateCount) {
    // No value means the header is not usable and the caller backs off by its own schedule. Zero
    // is different: the date was read and has passed.
    struct Case {
        std::string_view value;
        std::optional<std::uint64_t> seconds;
    };
    // 07:27:30, so the three spellings of 07:28:00 on the same day each give 30 s, and 07:27:30 on
    // the next day gives 86400.
    const auto now = std::chrono::sys_days(std::chrono::year(2015) / 10 / 21) + 7h + 27min + 30s;
    // This is 18446744073709551615, the largest number that fits. One more is the first that would
    // wrap round to 0 and so to no wait at all; it must give this value instead.
    constexpr std::uint64_t longest = std::numeric_limits<std::uint64_t>::max();
    // The forms are read strictly: one leading plus is taken but not two, and a date with another
    // zone than GMT, a day 32 or a one-digit hour is refused rather than guessed at.
    for (auto [value, seconds] : std::initializer_list<Case>{
             {"120", 120},
             {"+3", 3},
             {"  7 ", 7},
             {"18446744073709551615", longest},
             {"18446744073709551616", longest},
             {"99999999999999999999999999999999", longest},
             {"Wed, 21 Oct 2015 07:28:00 GMT", 30},
             {"Wednesday, 21-Oct-15 07:28:00 GMT", 30},
             {"Wed Oct 21 07:28:00 2015", 30},
             {"Thu, 22 Oct 2015 07:27:30 GMT", 86400},
             {"Wed, 21 Oct 2015 07:00:00 GMT", 0},  // past: no wait
             // Past the year 2262, where a count of nanoseconds ends: still far ahead, not past.
             {"Fri, 31 Dec 9999 23:59:59 GMT", 251'956'888'349ULL},
             {"Wed, 21 Oct 2015 07:28:00 CET", std::nullopt},
             {"Wed, 32 Oct 2015 07:28:00 GMT", std::nullopt},
             {"Wed, 21 Okt 2015 07:28:00 GMT", std::nullopt},
             {"Wed, 21 Oct 2015 7:28:00 GMT", std::nullopt},
             {"-1", std::nullopt},
             {"+", std::nullopt},
             {"-", std::nullopt},
             {"++3", std::nullopt},
             {"1.5", std::nullopt},
             {"", std::nullopt},
             {"3\x01", std::nullopt},
         }) {
        EXPECT_EQ(parse_retry_after(value, now), seconds) << value;
    }
}

// There are at most three attempts. Without a usable Retry-After the waits are 500 ms and then 1
// s; with one, its value is used, up to a cap of 60 s. The back-off is chosen anew for each
// answer: a plain 500 waits 500 ms, and the 529 after it, asking for 7, waits 7 s. The third busy
// answer comes back as a response, not as an error.
TEST(SendWithRetryTest, BusyAnswersAreRetriedAfterTheirWait) {
    struct Case {
        std::string name;
        std::vector<ScriptedResponse> answers;
        long status;
        std::vector<std::chrono::milliseconds> waits;
        // The flag in the middle is true when the server's Retry-After set the wait and false for
        // the client's own back-off; the last member is the status that caused it.
        std::vector<RetryWait> told;  // what the caller hears before each wait
    };
    const auto ok = FakeProvider::json(200, "{}");
    // Where a script is shorter than the attempts its last answer repeats, so the single 503 below
    // answers all three.
    for (const auto& [name, answers, status, waits, told] : std::vector<Case>{
             {"retry-after 120 waits the cap", {busy(429, "120"), ok}, 200, {60s}, {{60s, true, 429}}},
             {"retry-after +3", {busy(429, "+3"), ok}, 200, {3s}, {{3s, true, 429}}},
             {"a negative value backs off, a date is waited for",
              {busy(429, "-1"), busy_until(429, 3), ok},
              200,
              {500ms, 3s},
              {{500ms, false, 429}, {3s, true, 429}}},
             {"a number too large to hold waits the cap",
              {busy(503, std::string(40, '9')), ok},
              200,
              {60s},
              {{60s, true, 503}}},
             {"server errors back off",
              {FakeProvider::status(500), busy(529, "7"), ok},
              200,
              {500ms, 7s},
              {{500ms, false, 500}, {7s, true, 529}}},
             {"the third busy answer is returned",
              {FakeProvider::status(503)},
              503,
              {500ms, 1s},
              {{500ms, false, 503}, {1s, false, 503}}},
             {"a client error is not retried", {FakeProvider::status(400), ok}, 400, {}, {}},
         }) {
        FakeProvider fake;
        fake.script("GET", "/v1/models", answers);
        Recorded r;
        std::vector<RetryWait> heard;
        // The callback hears of a wait as it is made, so its list must match the recorded sleeps
        // in number and order.
        auto response = send_with_retry(r.settings, keyed(fake.base_url() + "/v1/models"), {},
                                        [&](const RetryWait& wait) { heard.push_back(wait); });
        ASSERT_TRUE(response.has_value()) << name << ": " << response.error().text;
        EXPECT_EQ(response->status(), status) << name;
        EXPECT_EQ(*r.waits, waits) << name;
        EXPECT_EQ(heard, told) << name;
        // One request more than there were waits: the first attempt has none before it.
        EXPECT_TRUE(fake.wait_for_requests(waits.size() + 1, 60s)) << name;
    }
}

// A run counts every request it makes against a busy provider: it gets the busy answer back
// at once and does the waiting itself.
TEST(SendWithRetryTest, ACallerThatWaitsItselfGetsTheBusyAnswerAtOnce) {
    FakeProvider fake;
    fake.script("GET", "/v1/models", {busy(503, "5"), FakeProvider::json(200, "{}")});
    Recorded r;
    std::vector<RetryWait> heard;
    // The final false turns off waiting on busy answers. With it left out, the 503 would be waited
    // for and the scripted 200 returned.
    auto response = send_with_retry(
        r.settings, keyed(fake.base_url() + "/v1/models"), {}, [&](const RetryWait& wait) { heard.push_back(wait); },
        false);
    ASSERT_TRUE(response.has_value()) << response.error().text;
    EXPECT_EQ(response->status(), 503);
    // The wait can still be read from the response, which is what a caller needs to do the waiting
    // itself.
    EXPECT_EQ(retry_after_of(*response), 5U);
    EXPECT_EQ(fake.requests().size(), 1U);
    EXPECT_TRUE(r.waits->empty());
    EXPECT_TRUE(heard.empty());
}

// The body must start again from its first byte on each attempt. One that carried on where the
// failed attempt stopped would send an empty or shortened body the second time.
TEST(SendWithRetryTest, EveryAttemptSendsTheWholeBody) {
    FakeProvider fake;
    fake.script("POST", "/v1/stream",
                {FakeProvider::status(500), FakeProvider::status(503), FakeProvider::json(200, "{}")});
    Recorded r;
    HttpRequest request = post_request(fake.base_url() + "/v1/stream");
    // Without a type, a body goes as a form, which the fake refuses past 8 KiB.
    add_header(request, "Content-Type", "application/json");
    // 3 MiB, too much for one write. The marks replace 12 bytes at the front and 11 at the end, so
    // the size stays the same and a body missing either end differs.
    std::string body(3 << 20, 'x');
    body.replace(0, 12, "first bytes ");
    body.replace(body.size() - 11, 11, " last bytes");
    request.body = body;
    auto response = send_with_retry(r.settings, std::move(request));
    ASSERT_TRUE(response.has_value()) << response.error().text;
    EXPECT_EQ(response->status(), 200);
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3U);
    // Wrapped in EXPECT_TRUE, a mismatch does not print two bodies of 3 MiB.
    for (const auto& sent : requests) EXPECT_TRUE(sent.body == body);
}

// An error object whose message sits after blanks that make the body `size` bytes long.
std::string padded_error(std::size_t size) {
    // This head is 31 bytes with the outer object still open. `size` must be at least 32, for the
    // closing brace, or the subtraction below wraps round.
    const std::string head = R"({"error":{"message":"too long"})";
    // The closing brace is the very last byte, so a reader that stops one byte short is left with
    // broken JSON and finds no message.
    return head + std::string(size - head.size() - 1, ' ') + "}";
}

// The message is taken only from an error object that holds one. If error is a plain string, or
// the body is HTML, a bare array or too large, the text falls back to the status. The prefix
// "test" is the provider name given to run_stream_request.
TEST(SendWithRetryTest, AFailedStatusReadsTheProvidersMessage) {
    struct Case {
        ScriptedResponse answer;
        std::string text;
        long status;
    };
    // In the ISO-8859-1 case the single byte E9 must come out as the two bytes C3 A9, as the
    // charset of the content type says, so that the text is valid UTF-8.
    for (const auto& [answer, text, status] : std::initializer_list<Case>{
             {FakeProvider::json(503, R"({"error":{"message":"overloaded"}})"), "test: overloaded", 503},
             {FakeProvider::json(503, R"({"error":"overloaded"})"), "test: HTTP 503", 503},
             {FakeProvider::status(503, "<html>busy</html>"), "test: HTTP 503", 503},
             {FakeProvider::json(401, R"({"error":{"message":"bad key"}})"), "test: bad key", 401},
             {FakeProvider::raw(400, "application/json; charset=ISO-8859-1", "{\"error\":{\"message\":\"caf\xe9\"}}"),
              "test: caf\xc3\xa9", 400},
             // Only so much of an error body is read: a larger one is no message, however it ends.
             {FakeProvider::json(400, padded_error(max_error_body_bytes)), "test: too long", 400},
             {FakeProvider::json(400, padded_error(max_error_body_bytes + 1)), "test: HTTP 400", 400},
             {FakeProvider::json(400, std::string(300, '[') + std::string(300, ']')), "test: HTTP 400", 400},
         }) {
        FakeProvider fake;
        fake.script("POST", "/v1/stream", {answer});
        Recorded r;
        RecordingSink sink;
        auto result = run_stream_request(r.settings, post_request(fake.base_url() + "/v1/stream"), "test", echo, sink);
        ASSERT_FALSE(result.has_value()) << text;
        // The whole error is compared, so a 503 that used up its attempts and a 401 that was not
        // retried must look alike but for text and status.
        EXPECT_EQ(result.error(), (ToolError{ToolErrorKind::Other, text, CallFailure::Refused, status}));
        // A refused request gives the sink no event at all; the error is told through the result
        // alone.
        EXPECT_TRUE(sink.events().empty());
    }
}

// A caller that must wait out a busy provider itself learns what the provider asked for, and
// its sink hears of every wait the call made on the way.
TEST(SendWithRetryTest, ABusyRefusalCarriesItsRetryAfterAndTheWaitsAreTold) {
    // The last answer alone decides wait_seconds, while the list of waits holds what was slept
    // before it. With 503, 503 and then a 503 asking for 4, the waits are 500 ms and 1 s and the
    // error says 4.
    struct Case {
        std::vector<ScriptedResponse> answers;
        std::optional<std::uint32_t> wait_seconds;
        std::vector<RetryWait> told;
    };
    // The 60 s cap limits only the sleeps made here. The error carries the wait as asked, so forty
    // nines give the largest 32-bit value, not 60. A value that cannot be read, such as "soon",
    // gives none.
    for (const auto& [answers, wait_seconds, told] : std::initializer_list<Case>{
             {{busy(429, "20")}, 20, {{20s, true, 429}, {20s, true, 429}}},
             {{FakeProvider::status(503), FakeProvider::status(503), busy(503, "4")},
              4,
              {{500ms, false, 503}, {1s, false, 503}}},
             {{busy_until(529, 4)}, 4, {{4s, true, 529}, {4s, true, 529}}},
             {{busy(429, "soon")}, std::nullopt, {{500ms, false, 429}, {1s, false, 429}}},
             {{busy(429, std::string(40, '9'))},
              std::numeric_limits<std::uint32_t>::max(),
              {{60s, true, 429}, {60s, true, 429}}},
         }) {
        FakeProvider fake;
        fake.script("POST", "/v1/stream", answers);
        Recorded r;
        RecordingSink sink;
        auto result = run_stream_request(r.settings, post_request(fake.base_url() + "/v1/stream"), "test", echo, sink);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().failure, CallFailure::Refused);
        EXPECT_EQ(result.error().wait_seconds, wait_seconds);
        EXPECT_EQ(sink.waits(), told);
    }
}

TEST(SendWithRetryTest, RefusedConnectionsAreRetriedUntilTheServerIsUp) {
    // The first fake exists only to get a port number; once it is destroyed, connections to that
    // port are refused.
    int port = 0;
    {
        FakeProvider gone;
        port = gone.port();
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/models";
    std::unique_ptr<FakeProvider> late;
    Recorded r;
    // Replaces the recording sleep, so it has to add to the list itself. The server comes up
    // during the second wait: attempts one and two are refused and the third gets the 200.
    r.settings.sleep = [&](std::chrono::milliseconds d, const runtime::CancellationToken&) {
        r.waits->push_back(d);
        if (r.waits->size() == 2) {
            late = std::make_unique<FakeProvider>(port);
            late->script("GET", "/v1/models", {FakeProvider::json(200, "{}")});
        }
    };
    auto response = send_with_retry(r.settings, keyed(url));
    ASSERT_TRUE(response.has_value()) << response.error().text;
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(*r.waits, (std::vector<std::chrono::milliseconds>{500ms, 1s}));
    // Takes the server down again, so the second half finds the port closed for all three
    // attempts.
    late.reset();

    Recorded never;
    auto refused = send_with_retry(never.settings, keyed(url));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ToolErrorKind::Other);
    // NotReached sets this apart from Refused: no server took the request in, so there is no
    // status either.
    EXPECT_EQ(refused.error().failure, CallFailure::NotReached);
    EXPECT_FALSE(refused.error().text.empty());
    EXPECT_EQ(refused.error().text.find(key), std::string::npos);
    EXPECT_EQ(*never.waits, (std::vector<std::chrono::milliseconds>{500ms, 1s}));
}

// A key must not go over plain HTTP to another machine, however the scheme is spelled. Addresses
// without a scheme, with one that is not HTTP, or empty fail as well, with whatever text the HTTP
// client gives.
TEST(SendWithRetryTest, AddressesThatMustNotBeUsedFailBeforeSending) {
    FakeProvider fake;
    const std::string port = std::to_string(fake.port());
    fake.script("GET", "/ok", {FakeProvider::json(200, "{}")});
    struct Case {
        std::string url;
        std::optional<std::string> text;  // none: any text of the HTTP client
    };
    for (const auto& [url, text] : std::initializer_list<Case>{
             {"http://example.com/v1/models", std::string(insecure_address_text)},
             {"http://10.0.0.1:" + port + "/ok", std::string(insecure_address_text)},
             {"HTTP://example.com/ok", std::string(insecure_address_text)},
             {"example.com/v1", std::nullopt},
             {"ftp://127.0.0.1:" + port + "/ok", std::nullopt},
             {"", std::nullopt},
         }) {
        Recorded r;
        auto response = send_with_retry(r.settings, keyed(url));
        ASSERT_FALSE(response.has_value()) << url;
        EXPECT_EQ(response.error().kind, ToolErrorKind::Other) << url;
        if (text) {
            EXPECT_EQ(response.error().text, *text) << url;
        }
        EXPECT_FALSE(response.error().text.empty()) << url;
        // No wait means no retry: the address would be just as wrong the next time.
        EXPECT_TRUE(r.waits->empty()) << url;
    }
    // Must come before the loop below, which does send requests to this fake.
    EXPECT_TRUE(fake.requests().empty());
    // Plain HTTP stays allowed to this machine itself, by number and by name; the fakes in these
    // tests depend on that.
    for (const std::string& url : {fake.base_url() + "/ok", "http://localhost:" + port + "/ok"}) {
        Recorded r;
        auto response = send_with_retry(r.settings, keyed(url));
        ASSERT_TRUE(response.has_value()) << url << ": " << response.error().text;
        EXPECT_EQ(response->status(), 200) << url;
    }
}

// Two servers are used so that following the redirect would show: the request, and possibly its
// key, would then reach the second one. The 307 is handed back as an ordinary response.
TEST(SendWithRetryTest, ARedirectIsAnsweredNotFollowed) {
    FakeProvider elsewhere;
    elsewhere.script("GET", "/v1/models", {FakeProvider::json(200, "{}")});
    FakeProvider fake;
    ScriptedResponse moved = FakeProvider::status(307);
    moved.headers.emplace_back("Location", elsewhere.base_url() + "/v1/models");
    fake.script("GET", "/v1/models", {moved});
    Recorded r;
    auto response = send_with_retry(r.settings, keyed(fake.base_url() + "/v1/models"));
    ASSERT_TRUE(response.has_value()) << response.error().text;
    EXPECT_EQ(response->status(), 307);
    EXPECT_TRUE(elsewhere.requests().empty());
    // Stops the test here if the list is empty, as the next line reads its first element.
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].header("Authorization"), "Bearer " + std::string(key));
}

// The CR LF would end the Authorization line and make the rest a header of its own. The request is
// refused before anything is sent, and the error names the problem without quoting the value,
// which holds the key.
TEST(SendWithRetryTest, AnInvalidHeaderValueIsNeverSentNorShown) {
    FakeProvider fake;
    HttpRequest request = get_request(fake.base_url() + "/v1/models");
    bearer_auth(request, "sk-abc\r\nX-Injected: 1");
    Recorded r;
    auto response = send_with_retry(r.settings, request);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), (ToolError{ToolErrorKind::Other, "the request has an invalid header value"}));
    EXPECT_TRUE(fake.requests().empty());
}

// The three texts must come out in order with nothing lost between the pieces.
TEST(StreamRequestTest, AStreamArrivesWholeWithItsRequest) {
    FakeProvider fake;
    fake.script("POST", "/v1/stream", {FakeProvider::sse_in_pieces({"one", "two", "three"}, 3)});
    Recorded r;
    HttpRequest request = post_request(fake.base_url() + "/v1/stream");
    json_body(request, Json{{"model", "m"}, {"stream", true}});
    RecordingSink sink;
    ASSERT_TRUE(run_stream_request(r.settings, request, "test", echo, sink).has_value());
    EXPECT_EQ(sink.text(), "onetwothree");
    // echo gives no stop item, so an answer that ended whole without a reason counts as an
    // ordinary end of turn.
    EXPECT_EQ(sink.events().back(), StreamEvent(event::Finished{StopReason::EndTurn}));
    ASSERT_EQ(fake.requests().size(), 1u);
    const auto sent = fake.requests()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/v1/stream");
    EXPECT_EQ(sent.body, R"({"model":"m","stream":true})");
    EXPECT_EQ(sent.header("content-type"), "application/json");
}

// Once body bytes have arrived a retry would repeat text the sink already has, so the call fails
// at once. The kind is then Other even for a time-out, and only the failure member tells the two
// cases apart; a time-out before the head has the kind Timeout instead.
TEST(StreamRequestTest, AStreamCutOrTimedOutKeepsWhatArrivedAndHasNoFinished) {
    struct Case {
        std::string name;
        bool hang;
        CallFailure failure;
    };
    for (const auto& [name, hang, failure] : std::initializer_list<Case>{
             {"cut mid-way", false, CallFailure::BrokeOff}, {"total time-out", true, CallFailure::TimedOut}}) {
        FakeProvider fake;
        ScriptedResponse stream = FakeProvider::sse({"first"});
        // An event with no blank line to end it. It must not be reported, so "first" stays the
        // only text in either case.
        stream.body.push_back(testing::Piece{"data: sec"});
        stream.cut = !hang;
        stream.hang = hang;
        fake.script("POST", "/v1/stream", {stream});
        Recorded r;
        // Only the hanging case runs into this; in the other the connection is cut first.
        r.settings.total_timeout = 500ms;
        RecordingSink sink;
        const auto began = std::chrono::steady_clock::now();
        auto result = run_stream_request(r.settings, post_request(fake.base_url() + "/v1/stream"), "test", echo, sink);
        ASSERT_FALSE(result.has_value()) << name;
        EXPECT_EQ(result.error().kind, ToolErrorKind::Other) << name;
        EXPECT_EQ(result.error().failure, failure) << name;
        EXPECT_FALSE(result.error().text.empty()) << name;
        EXPECT_EQ(sink.events(), std::vector<StreamEvent>{event::Text{protocol::TextContent{"first"}}}) << name;
        EXPECT_LT(std::chrono::steady_clock::now() - began, 60s) << name;  // the hanging one would wait for ever
        EXPECT_TRUE(r.waits->empty()) << name << ": no retry once the body began";
    }
}

// Before the head, a silent server's time-out is retried; one that kept answering "102
// Processing" had the request, and its time-out ends the call at once instead of paying the
// wait three times.
TEST(StreamRequestTest, ATimeOutBeforeTheHeadIsRetriedUnlessInterimHeadsCameThenReportedAsTimeout) {
    // The head comes after 2 s against a limit of 200 ms, so all three attempts time out. The
    // limit therefore holds for one attempt, not for the retries together.
    ScriptedResponse slow = FakeProvider::sse({"late"});
    slow.head_delay = 2s;
    ScriptedResponse processing;
    processing.processing_for_ever = true;
    // The interim heads' limit leaves the server time to send its first one on a busy machine.
    struct Case {
        std::string name;
        ScriptedResponse response;
        std::chrono::milliseconds limit;
        std::vector<std::chrono::milliseconds> waits;
    };
    // The silent server is asked three times, with waits of 500 ms and 1 s between; the one
    // sending interim heads is asked once and has no wait.
    for (const auto& [name, response, limit, waits] : std::initializer_list<Case>{
             {"silent", slow, 200ms, {500ms, 1s}}, {"processing for ever", processing, 3s, {}}}) {
        FakeProvider fake;
        fake.script("POST", "/v1/stream", {response});
        Recorded r;
        r.settings.total_timeout = limit;
        RecordingSink sink;
        auto result = run_stream_request(r.settings, post_request(fake.base_url() + "/v1/stream"), "test", echo, sink);
        ASSERT_FALSE(result.has_value()) << name;
        EXPECT_EQ(result.error().kind, ToolErrorKind::Timeout) << name;
        EXPECT_EQ(result.error().failure, CallFailure::TimedOut) << name;
        EXPECT_EQ(*r.waits, waits) << name;
        // The fake takes requests in on its own side and may record the last one after the client
        // has given up, so the count is waited for.
        EXPECT_TRUE(fake.wait_for_requests(waits.size() + 1, 60s)) << name;
        EXPECT_TRUE(sink.events().empty()) << name;
    }
}

// Covers the two places a call can be stuck in: reading a body that does not end, and waiting
// before a retry. Both must give the same error, with no failure kind or status set.
TEST(StreamRequestTest, CancellingAbandonsTheExchangePromptly) {
    FakeProvider fake;
    ScriptedResponse stream = FakeProvider::sse({"first"});
    stream.hang = true;
    fake.script("POST", "/v1/stream", {stream});
    // The second answer would be reached only if the call went on to another attempt after the
    // cancel.
    fake.script("POST", "/v1/busy", {busy(503, "30"), FakeProvider::sse({"never"})});

    for (const std::string path : {"/v1/stream", "/v1/busy"}) {
        runtime::CancellationToken cancel;
        RecordingSink sink;
        // One fake counts the requests of both passes, so the second pass has to wait for request
        // number two. Declared after the token, the thread is joined before the token is
        // destroyed.
        std::jthread canceller([&] {
            (void)fake.wait_for_requests(path == "/v1/stream" ? 1 : 2, 60s);
            // Gives the client time to get from the sent request into the read or the back-off, so
            // that the cancel lands there.
            std::this_thread::sleep_for(100ms);
            cancel.cancel();
        });
        HttpSettings settings = build_http_settings();  // real waits: the back-off must end on cancel
        const auto began = std::chrono::steady_clock::now();
        auto result = run_stream_request(settings, post_request(fake.base_url() + path), "test", echo, sink, cancel);
        ASSERT_FALSE(result.has_value()) << path;
        // The bound of 25 s lies under the 30 s asked for by the busy answer, so a back-off slept
        // to its end would fail the check.
        EXPECT_EQ(result.error(), (ToolError{ToolErrorKind::Other, std::string(cancelled_text)})) << path;
        // Not cancelled, the stream would hang for ever and the back-off wait 30 s.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 25s) << path;
        // The text "first" may have reached the sink before the cancel and is allowed; an ending
        // is not, as it would mark the cut answer as whole.
        for (const StreamEvent& e : sink.events()) EXPECT_FALSE(std::holds_alternative<event::Finished>(e)) << path;
    }
}

}  // namespace
}  // namespace tavix::llm
