/*
 * Runs the update check against loopback servers and compares what it gives back: an update offer
 * as JSON, the text null when there is nothing to offer, or an error text. A typical test gives a
 * server its routes, builds a shell configuration that lists their addresses, and calls
 * check_update with options that trust the server's certificate. Endpoints are asked in the order
 * listed, and the first readable answer ends the search, so hit counts matter as much as answers:
 * they show which addresses were asked and which were left alone.
 */
#include "commands/updates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonio/value.h"
#include "release_testing/loopback.h"
#include "runtime/executor.h"

namespace qlmr::commands {
namespace {

using jsonio::Value;
using namespace std::chrono_literals;
using release::testing::Loopback;

const std::string cert_file = release::testing::tls_cert_file;

// The expected texts are written out here and not taken from the code under test, so a change of
// wording there fails these tests.
constexpr std::string_view unreachable = "the update server could not be reached — check the connection and try again";
constexpr std::string_view unsafe_endpoint =
    "this build's update address is not a plain https address, so the update server was not asked";
constexpr std::string_view unsafe_download =
    "the update server gave a download address that is not a plain https address, so no update is offered";
// Only the beginning of the error: the reason the answer could not be read follows the colon.
constexpr std::string_view unreadable = "the update server's answer was not readable: ";

std::string refusing_url() { return release::testing::refusing_url("/api/updates"); }

// Takes JSON values and not strings, so a test can put a number or a boolean where an address
// belongs. The key "k" is enough for answers built from this configuration to say signedBuild
// true.
app_shell::ShellConfig config_with(std::vector<Value> endpoints, std::string version = "0.1.0") {
    app_shell::ShellConfig config;
    config.version = std::move(version);
    config.plugins = Value::object({{"updater", Value::object({{"endpoints", Value::array(std::move(endpoints))},
                                                               {"pubkey", Value::string("k")}})}});
    return config;
}

// The order of the addresses is the order in which they are asked, which the tests of the search
// depend on.
app_shell::ShellConfig config_with_urls(std::initializer_list<std::string> urls, std::string version = "0.1.0") {
    std::vector<Value> endpoints;
    for (const std::string& url : urls) endpoints.push_back(Value::string(url));
    return config_with(std::move(endpoints), std::move(version));
}

// Names the loopback server's certificate as the one to trust; with default options the same
// request fails before any answer. The limit of five seconds leaves room for a slow machine, and a
// test about time passes its own.
UpdateHttpOptions trusting_fixture(std::chrono::milliseconds limit = 5s) {
    return UpdateHttpOptions{.ca_file = cert_file, .time_limit = limit};
}

// A manifest offering `version` for this platform; `extra` is appended inside the object.
std::string manifest(std::string_view version, std::string_view extra = "") {
    // `extra` has to bring its own leading comma, as in ,"notes":"Faster search.", because it is
    // placed straight after the platforms object and before the closing brace.
    return R"({"version":")" + std::string(version) +
           R"(","platforms":{"linux-x86_64":{"url":"https://dl.example/q.tar.gz"}})" + std::string(extra) + "}";
}

// The full answer to manifest("0.2.0") for a build that runs 0.1.0 and has a key. It is compared
// as text, so the order of its members counts too.
constexpr std::string_view platform_update_020 =
    R"({"version":"0.2.0","downloadUrl":"https://dl.example/q.tar.gz","notes":null,"signatureUnavailable":true,"signedBuild":true})";

// An endpoint counts only when it is text inside a list. A number in the list, an empty list, a
// missing updater or endpoints member, a bare string in place of the list and a string in place of
// the updater object all end in the same refusal.
TEST(UpdateCheckTest, ConfigurationWithoutTextEndpointIsRefused) {
    const std::string no_endpoint = "this build has no update endpoint configured";
    EXPECT_EQ(check_update(config_with({Value::unsigned_integer(1)}), trusting_fixture()).error(), no_endpoint);
    EXPECT_EQ(check_update(config_with({}), trusting_fixture()).error(), no_endpoint);

    app_shell::ShellConfig config = config_with({});
    for (const Value& plugins :
         {Value::object({}), Value::object({{"updater", Value::object({})}}),
          Value::object({{"updater", Value::object({{"endpoints", Value::string("https://x.example/api/updates")}})}}),
          Value::object({{"updater", Value::string("https://x.example/api/updates")}})}) {
        config.plugins = plugins;
        EXPECT_EQ(check_update(config, trusting_fixture()).error(), no_endpoint);
    }
}

// The configuration's only endpoint is a boolean, so the refusal for having no endpoint shows that
// the command read its settings from the app handle, and it comes without any request being sent.
TEST(UpdateCheckTest, CommandReadsTheShellConfiguration) {
    struct FakeApp : app_shell::AppHandle {
        app_shell::ShellConfig shell = config_with({Value::boolean(true)});
        // Mutable because tasks() is const yet has to hand out a reference through which the pool
        // can be changed.
        mutable runtime::BlockingPool pool{1};
        const app_shell::ShellConfig& config() const override { return shell; }
        std::expected<std::filesystem::path, std::string> app_data_dir() const override {
            return std::unexpected(std::string("none"));
        }
        std::expected<void, std::string> emit(std::string_view, std::string_view) const override { return {}; }
        std::expected<void, std::string> open_path(const std::filesystem::path&) const override { return {}; }
        runtime::BlockingPool& tasks() const override { return pool; }
    };
    const FakeApp app;
    EXPECT_EQ(check_update_fallback(app).error(), "this build has no update endpoint configured");
}

TEST(UpdateCheckTest, FailingEndpointPassesToTheNextAndTheLastFailureIsReported) {
    Loopback server;
    server.route("/missing", 404, "{}");
    // The 500 carries a perfectly good manifest, so a check that looked at the body before the
    // status would offer 0.2.0 here.
    server.route("/broken", 500, manifest("0.2.0"));

    // This call and the next end in different kinds of failure. Here the refused connection comes
    // first and the 404 last, so the 404's text is reported; below, the refused connection comes
    // last and its text wins over the 500.
    EXPECT_EQ(check_update(config_with_urls({refusing_url(), server.url("/missing")}), trusting_fixture()).error(),
              "the update server has no release listed yet");

    EXPECT_EQ(check_update(config_with_urls({server.url("/broken"), refusing_url()}), trusting_fixture()).error(),
              unreachable);
    // One hit means that the failing endpoint was passed over without a second try.
    EXPECT_EQ(server.hits("/broken"), 1);

    // A failure never stops the search: a good answer after two failures wins.
    server.route("/good", 200, manifest("0.2.0"));
    EXPECT_EQ(check_update(config_with_urls({server.url("/broken"), refusing_url(), server.url("/good")}),
                           trusting_fixture()),
              std::string(platform_update_020));
}

TEST(UpdateCheckTest, FirstReadableAnswerEndsTheSearch) {
    Loopback server;
    server.route("/same", 200, manifest("0.1.0"));
    server.route("/newer", 200, manifest("0.2.0"));
    // Valid JSON that is not a manifest still counts as a readable answer: it gives null and ends
    // the search, where a failure would have passed to the next endpoint.
    server.route("/not-a-manifest", 200, "[1,2]");

    EXPECT_EQ(check_update(config_with_urls({server.url("/same"), server.url("/newer")}), trusting_fixture()), "null");
    EXPECT_EQ(check_update(config_with_urls({server.url("/not-a-manifest"), server.url("/newer")}), trusting_fixture()),
              "null");
    EXPECT_EQ(server.hits("/same"), 1);
    EXPECT_EQ(server.hits("/not-a-manifest"), 1);
    // No hits, although /newer lists a later version than /same: the search stops at the first
    // answer and does not look for the newest release.
    EXPECT_EQ(server.hits("/newer"), 0);
}

// Versions compare by semantic versioning. 0.1.0+999 equals 0.1.0 because build metadata is
// ignored, and 0.1.0-rc.1 comes before 0.1.0, so neither is an update. A pre-release is offered
// only to a build that is one itself: 0.2.0-rc.1 goes to 0.1.0-rc.2 but not to 0.1.0. A version
// that does not parse, such as 0.2 in the manifest or 0.1 in the build, gives null and not an
// error.
TEST(UpdateCheckTest, ManifestDecidesTheAnswer) {
    struct Case {
        std::string_view name;
        std::string body;
        std::string expected;
        // Placed last with a default, so that only the cases about the running build's version
        // have to name it.
        std::string_view running = "0.1.0";
    };
    // The answer's text before and after the download address, for cases that differ only in which
    // address is picked.
    const std::string update = R"({"version":"0.2.0","downloadUrl":")";
    const std::string tail = R"(","notes":null,"signatureUnavailable":true,"signedBuild":true})";
    // The address is picked by file ending, AppImage before deb before rpm, with the platform's
    // own url as the last resort. Only the first key of an ending counts: with a.deb null and
    // b.deb an address, deb is passed over and the rpm is taken. Downloads do not replace the
    // platform entry, so without a linux-x86_64 url the answer is null even when an AppImage is
    // listed. An http url there still counts as an entry, which is why an https rpm beside it can
    // be offered.
    const std::vector<Case> cases = {
        {"leading v removed", manifest("vv0.2.0"), std::string(platform_update_020)},
        {"running version with v", manifest("0.2.0"), std::string(platform_update_020), "v0.1.0"},
        {"build metadata takes no part", manifest("0.1.0+999"), "null"},
        {"build metadata beside a newer patch", manifest("0.1.1+1"),
         R"({"version":"0.1.1+1","downloadUrl":"https://dl.example/q.tar.gz","notes":null,"signatureUnavailable":true,"signedBuild":true})"},
        {"pre-release below", manifest("0.1.0-rc.1"), "null"},
        {"pre-release to a release build", manifest("0.2.0-rc.1"), "null"},
        {"pre-release to a pre-release build", manifest("0.2.0-rc.1"),
         R"({"version":"0.2.0-rc.1","downloadUrl":"https://dl.example/q.tar.gz","notes":null,"signatureUnavailable":true,"signedBuild":true})",
         "0.1.0-rc.2"},
        {"equal", manifest("0.1.0"), "null"},
        {"older", manifest("0.0.9"), "null"},
        {"invalid version", manifest("0.2"), "null"},
        {"invalid running version", manifest("0.2.0"), "null", "0.1"},
        {"version not text", R"({"version":2,"platforms":{"linux-x86_64":{"url":"https://dl.example/q"}}})", "null"},
        {"not an object", R"("0.2.0")", "null"},
        {"notes", manifest("0.2.0", R"(,"notes":"Faster search.")"),
         R"({"version":"0.2.0","downloadUrl":"https://dl.example/q.tar.gz","notes":"Faster search.","signatureUnavailable":true,"signedBuild":true})"},
        {"notes not text", manifest("0.2.0", R"(,"notes":["a"])"), std::string(platform_update_020)},
        {"AppImage before deb",
         manifest("0.2.0",
                  R"(,"downloads":{"q.deb":"https://dl.example/q.deb","q.AppImage":"https://dl.example/q.AppImage"})"),
         update + "https://dl.example/q.AppImage" + tail},
        {"AppImage not text",
         manifest(
             "0.2.0",
             R"(,"downloads":{"q.AppImage":7,"q.deb":"https://dl.example/q.deb","q.rpm":"https://dl.example/q.rpm"})"),
         update + "https://dl.example/q.deb" + tail},
        {"only the first key of an ending",
         manifest(
             "0.2.0",
             R"(,"downloads":{"a.deb":null,"b.deb":"https://dl.example/b.deb","q.rpm":"https://dl.example/q.rpm"})"),
         update + "https://dl.example/q.rpm" + tail},
        {"no matching ending", manifest("0.2.0", R"(,"downloads":{"q.zip":"https://dl.example/q.zip"})"),
         std::string(platform_update_020)},
        {"no platform entry",
         R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://dl.example/q.msi"}},"downloads":{"q.AppImage":"https://dl.example/q.AppImage"}})",
         "null"},
        {"platform entry without url",
         R"({"version":"0.2.0","platforms":{"linux-x86_64":{}},"downloads":{"q.AppImage":"https://dl.example/q.AppImage"}})",
         "null"},
        // Addresses that are not https count as absent.
        {"http AppImage passes to deb",
         manifest("0.2.0",
                  R"(,"downloads":{"q.AppImage":"http://dl.example/q.AppImage","q.deb":"https://dl.example/q.deb"})"),
         update + "https://dl.example/q.deb" + tail},
        // When none is left the manifest is refused.
        {"http platform url", R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"http://dl.example/q"}}})",
         std::string(unsafe_download)},
        {"file platform url, http downloads",
         R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"file:///tmp/q"}},"downloads":{"q.deb":"http://dl.example/q.deb"}})",
         std::string(unsafe_download)},
        {"platform url naming a user",
         R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://updates.example@evil.example/q"}}})",
         std::string(unsafe_download)},
        {"AppImage naming a user passes to the platform url",
         manifest("0.2.0", R"(,"downloads":{"q.AppImage":"https://updates.example@evil.example/q.AppImage"})"),
         std::string(platform_update_020)},
        {"http platform url, https downloads",
         R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"http://dl.example/q"}},"downloads":{"q.rpm":"https://dl.example/q.rpm"}})",
         update + "https://dl.example/q.rpm" + tail},
    };
    Loopback server;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // One server lasts through the whole loop, so each case gets a path of its own and cannot
        // be answered with another's body.
        const std::string path = "/case/" + std::to_string(i);
        server.route(path, 200, cases[i].body);
        auto answer =
            check_update(config_with_urls({server.url(path)}, std::string(cases[i].running)), trusting_fixture());
        // Offer, null and refusal are all compared as one string. The case's name is printed
        // because the path shows only its index.
        EXPECT_EQ(answer ? *answer : answer.error(), cases[i].expected) << cases[i].name;
    }
}

// The window offers to install only what this build can verify: without the signing key it
// gives the download address alone.
TEST(UpdateCheckTest, TheAnswerSaysWhetherTheBuildCarriesTheSigningKey) {
    struct Case {
        std::string_view name;
        // Without a value the member is left out of the configuration altogether, which is a
        // different case from a member that is present but not text.
        std::optional<Value> pubkey;
        bool signed_build;
    };
    const std::vector<Case> cases = {
        {"a key", Value::string("RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3"), true},
        {"empty", Value::string(""), false},
        {"blank", Value::string(" \n"), false},
        {"not text", Value::boolean(true), false},
        {"absent", std::nullopt, false},
    };
    Loopback server;
    server.route("/api/updates", 200, manifest("0.2.0"));
    for (const Case& c : cases) {
        // Built by hand because config_with always writes its own key, and here the key is what
        // varies.
        std::vector<jsonio::Member> updater = {
            {"endpoints", Value::array({Value::string(server.url("/api/updates"))})}};
        if (c.pubkey) updater.push_back({"pubkey", *c.pubkey});
        app_shell::ShellConfig config;
        config.version = "0.1.0";
        config.plugins = Value::object({{"updater", Value::object(std::move(updater))}});
        auto answer = check_update(config, trusting_fixture());
        // Asserts and not expectations, because the lines below dereference the answer and its
        // members; the first bad case therefore ends the test.
        ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error();
        auto parsed = jsonio::parse(*answer);
        ASSERT_TRUE(parsed && parsed->is_object()) << c.name;
        const Value* flag = jsonio::last_member(*parsed, "signedBuild");
        ASSERT_NE(flag, nullptr) << c.name;
        EXPECT_EQ(*flag, Value::boolean(c.signed_build)) << c.name;
        // Whatever the build, the check itself verified nothing.
        EXPECT_EQ(*jsonio::last_member(*parsed, "signatureUnavailable"), Value::boolean(true)) << c.name;
    }
}

TEST(UpdateCheckTest, AnswersThatAreNotManifestsFail) {
    const std::string limit_manifest = manifest("0.2.0");
    // 2 to the power of 20, which is 1,048,576 bytes: the 1 MiB that the error text names.
    const std::size_t limit = std::size_t{1} << 20;
    Loopback server;
    server.route("/unavailable", 503, manifest("0.2.0"));
    server.route("/moved", 304, "");
    server.route("/text", 200, "<html>maintenance</html>");
    server.route("/empty", 200, "");
    // The status alone decides a 404: a body ten bytes over the limit must still give the text for
    // no release, not the one for an answer that is too large.
    server.route("/big-404", 404, std::string(limit + 10, 'x'));
    // JSON allows spaces after the value, so the padding changes the size and not the manifest.
    // This body is exactly 1,048,576 bytes long and the next one a single byte longer, which
    // leaves size as the only reason for their different outcomes.
    server.route("/at-limit", 200, limit_manifest + std::string(limit - limit_manifest.size(), ' '));
    server.route("/over-limit", 200, limit_manifest + std::string(limit + 1 - limit_manifest.size(), ' '));

    struct Case {
        std::string_view path;
        std::string_view error;  // the whole text, or the prefix when `prefix_only`
        bool prefix_only = false;
    };
    for (auto [path, error, prefix_only] : std::initializer_list<Case>{
             {"/unavailable", "the update server answered 503"},
             {"/moved", "the update server answered 304"},
             {"/text", unreadable, true},
             {"/empty", unreadable, true},
             {"/big-404", "the update server has no release listed yet"},
             {"/over-limit", "the update server's answer was not readable: the answer is larger than 1 MiB"},
         }) {
        auto answer = check_update(config_with_urls({server.url(path)}), trusting_fixture());
        ASSERT_FALSE(answer.has_value()) << path;
        // The reason after the prefix is not pinned, but the size comparison requires that there
        // is one.
        if (prefix_only) {
            EXPECT_TRUE(answer.error().starts_with(error)) << path << ": " << answer.error();
            EXPECT_GT(answer.error().size(), error.size()) << path;
        } else {
            EXPECT_EQ(answer.error(), error) << path;
        }
    }
    // The limit is inclusive: a body of exactly that size is still read and offered.
    EXPECT_EQ(check_update(config_with_urls({server.url("/at-limit")}), trusting_fixture()),
              std::string(platform_update_020));
}

// An unknown certificate, a time limit that runs out and a refused connection all give the same
// text, since in none of them did an answer arrive.
TEST(UpdateCheckTest, FailuresBeforeAnAnswerCannotReachTheServer) {
    Loopback server;
    // The delay of 1.5 seconds is well past the 200 ms limit used below and well inside the usual
    // five seconds, so only the short limit can make this route fail.
    server.route("/slow", 200, manifest("0.2.0"), 1500ms);
    server.route("/api/updates", 200, manifest("0.2.0"));

    // The system trust store does not know the loopback certificate.
    EXPECT_EQ(check_update(config_with_urls({server.url("/api/updates")}), UpdateHttpOptions{}).error(), unreachable);
    EXPECT_EQ(check_update(config_with_urls({server.url("/slow")}), trusting_fixture(200ms)).error(), unreachable);
    EXPECT_EQ(check_update(config_with_urls({refusing_url()}), trusting_fixture()).error(), unreachable);
}

TEST(UpdateCheckTest, OnlyHttpsIsRequested) {
    // Speaks plain http, unlike the server below, and holds a good manifest, so a request that did
    // go there would show up as an offer or as a hit.
    Loopback plain(false);
    plain.route("/api/updates", 200, manifest("0.2.0"));
    Loopback server;
    server.route("/api/updates", 200, manifest("0.2.0"));
    server.redirect("/to-http", plain.url("/api/updates"));
    server.redirect("/to-https", server.url("/api/updates"));
    // Leads back to itself, so following it can end only by giving up.
    server.redirect("/loop", server.url("/loop"));

    for (const std::string& address :
         std::initializer_list<std::string>{plain.url("/api/updates"), "https://updates.example@127.0.0.1/api/updates",
                                            server.url("/api/updates").insert(8, "user@")}) {
        EXPECT_EQ(check_update(config_with_urls({address}), trusting_fixture()).error(), unsafe_endpoint) << address;
    }
    // The last of those addresses points at this very server, so no hits means that it was refused
    // before any request was made.
    EXPECT_EQ(server.hits("/api/updates"), 0);

    // A refused address does not end the check: the search goes on to the https endpoint after it
    // and gives that one's offer.
    EXPECT_EQ(
        check_update(config_with_urls({plain.url("/api/updates"), server.url("/api/updates")}), trusting_fixture()),
        std::string(platform_update_020));

    // The configured address is https, so it is asked once, but its redirect to http is not
    // followed. The outcome is the text for an unreachable server and not the one for an unsafe
    // address, which concerns the configured address itself.
    EXPECT_EQ(check_update(config_with_urls({server.url("/to-http")}), trusting_fixture()).error(), unreachable);
    EXPECT_EQ(server.hits("/to-http"), 1);
    EXPECT_EQ(plain.hits("/api/updates"), 0);

    EXPECT_EQ(check_update(config_with_urls({server.url("/to-https")}), trusting_fixture()),
              std::string(platform_update_020));

    EXPECT_EQ(check_update(config_with_urls({server.url("/loop")}), trusting_fixture()).error(), unreachable);
    // Sets only an upper bound of ten requests, so a lower limit on redirects would pass as well.
    EXPECT_LE(server.hits("/loop"), 10);
}

}  // namespace
}  // namespace qlmr::commands
