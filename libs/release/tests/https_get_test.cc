#include "release/https_get.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>

#include "release_testing/loopback.h"

namespace release {
namespace {

using namespace std::chrono_literals;
using testing::Loopback;

constexpr std::size_t limit = 1000;

HttpsOptions trusting(std::chrono::milliseconds time_limit = 5s) {
    return HttpsOptions{.size_limit = limit, .time_limit = time_limit, .ca_file = testing::tls_cert_file};
}

TEST(HttpsGetTest, AnswersComeBackWithTheirStatus) {
    Loopback server;
    server.route("/ok", 200, "hello");
    server.route("/at-limit", 200, std::string(limit, 'x'));
    server.route("/empty", 204, "");
    server.route("/gone", 404, "not here");
    server.route("/big-error", 500, std::string(limit + 1, 'x'));  // the cap is for bodies read
    server.redirect("/moved", server.url("/ok"));
    server.redirect("/nowhere", "");  // no Location: the redirect itself is the answer

    struct Case {
        std::string_view path;
        long status;
        std::string body;
    };
    for (const auto& [path, status, body] : std::initializer_list<Case>{
             {"/ok", 200, "hello"},
             {"/at-limit", 200, std::string(limit, 'x')},
             {"/empty", 204, ""},
             {"/gone", 404, ""},  // an error status's body is never read
             {"/big-error", 500, ""},
             {"/moved", 200, "hello"},
             {"/nowhere", 302, ""},
         }) {
        auto answer = https_get(server.url(path), trusting());
        ASSERT_TRUE(answer.has_value()) << path << ": " << answer.error().detail;
        EXPECT_EQ(answer->status, status) << path;
        EXPECT_EQ(answer->body, body) << path;
    }
}

TEST(HttpsGetTest, FailuresSayWhetherAnAnswerBegan) {
    Loopback server;
    Loopback plain(false);
    plain.route("/ok", 200, "hello");
    server.route("/over-limit", 200, std::string(limit + 1, 'x'));
    server.route("/slow", 200, "hello", 1500ms);
    server.route("/ok", 200, "hello");
    server.cut_short("/cut", 200, "half");
    server.redirect("/to-http", plain.url("/ok"));
    server.redirect("/loop", server.url("/loop"));

    const std::string refused = "only https addresses are requested";
    struct Case {
        std::string url;
        HttpsOptions options;
        HttpsFailure failure;
        std::string_view detail;  // empty: any non-empty text for NotReached and Broken
    };
    for (const auto& [url, options, failure, detail] : std::initializer_list<Case>{
             {plain.url("/ok"), trusting(), HttpsFailure::NotReached, refused},
             {server.url("/to-http"), trusting(), HttpsFailure::NotReached, refused},
             {"file:///etc/hostname", trusting(), HttpsFailure::NotReached, refused},
             {server.url("/loop"), trusting(), HttpsFailure::NotReached, {}},
             {testing::refusing_url("/ok"), trusting(), HttpsFailure::NotReached, {}},
             {server.url("/ok"),
              HttpsOptions{.size_limit = limit, .time_limit = 5s, .ca_file = {}},
              HttpsFailure::NotReached,
              {}},
             {server.url("/slow"), trusting(200ms), HttpsFailure::NotReached, {}},
             {server.url("/over-limit"), trusting(), HttpsFailure::TooLarge, {}},
             {server.url("/cut"), trusting(), HttpsFailure::Broken, {}},
         }) {
        auto answer = https_get(url, options);
        ASSERT_FALSE(answer.has_value()) << url;
        EXPECT_EQ(answer.error().failure, failure) << url << ": " << answer.error().detail;
        if (!detail.empty()) {
            EXPECT_EQ(answer.error().detail, detail) << url;
        } else if (failure == HttpsFailure::NotReached || failure == HttpsFailure::Broken) {
            const std::string& text = answer.error().detail;
            ASSERT_FALSE(text.empty()) << url;
            EXPECT_FALSE(text.ends_with('.')) << text;
        }
    }
    EXPECT_EQ(plain.hits("/ok"), 0);
    EXPECT_LE(server.hits("/loop"), 10);
}

TEST(HttpsGetTest, OnlyHttpsAddressesCount) {
    for (std::string_view url : {"https://dl.example/q", "HTTPS://dl.example/q", "hTtPs://x"}) {
        EXPECT_TRUE(is_https_url(url)) << url;
    }
    for (std::string_view url :
         {"", "https://", "http://dl.example/q", "file:///tmp/q", " https://dl.example/q", "https:/dl.example/q"}) {
        EXPECT_FALSE(is_https_url(url)) << url;
    }
}

// A user part makes an address read as one host while it goes to another.
TEST(HttpsGetTest, PlainHttpsAddressesNameNoUser) {
    for (std::string_view url : {"https://dl.example/q", "https://dl.example/q@2x.png", "https://dl.example?to=a@b",
                                 "https://dl.example#a@b", "https://dl.example:8443/q"}) {
        EXPECT_TRUE(is_plain_https_url(url)) << url;
    }
    for (std::string_view url : {"https://updates.example@evil.example/", "https://user:pass@dl.example/q",
                                 "https://@dl.example/q", "http://dl.example/q", "https://"}) {
        EXPECT_FALSE(is_plain_https_url(url)) << url;
    }
}

}  // namespace
}  // namespace release
