// The process-wide pipeline installs once per process, so the whole scenario runs in a child
// process of its own (death-test style); that keeps repeated and shuffled runs honest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "log_test_support.h"
#include "lib/redacted_secret_store.h"
#include "logging/logging.h"
#include "fake_secret_store.h"

namespace qlmr::logging {
namespace {

using test_support::ScratchDir;
using test_support::SettableClock;
using testing::read_file;
using testing::read_stream;

// Returns what went wrong, one line each; empty when everything held.
std::string install_scenario() {
    std::string failures;
    const auto check = [&](bool ok, std::string_view what) {
        if (!ok) failures.append(what).append("\n");
    };
    constexpr std::string_view env_key = "sk-ant-api03-FROM-THE-ENVIRONMENT-0123456789";
    constexpr std::string_view stored_key = "sk-proj-REGISTERED-PROVIDER-KEY-abcdef";
    constexpr std::string_view connector_token = "ghp_CONNECTORTOKEN0123456789";
    constexpr std::string_view bearer = "eyJhbGciOiJIUzI1NiJ9.payload.signature";
    constexpr std::string_view refused_key = "sk-REFUSED-CANDIDATE-KEY-9876543210";
    ::setenv("ANTHROPIC_API_KEY", std::string(env_key).c_str(), 1);
    ::setenv("QLMR_TEST_LOG_FILTER", "qlmr=debug,warn", 1);
    ::setenv("NO_COLOR", "1", 1);

    ScratchDir temp;
    SettableClock clock(datetime::Instant::from_civil(2026, 3, 7, 8, 30, 0));
    std::FILE* console = std::tmpfile();
    if (console == nullptr) return "no temporary console file\n";

    // Nothing is installed yet: records go nowhere.
    check(!enabled(Level::Error, "qlmr_lib"), "enabled before install");
    log(Level::Error, "qlmr_lib", "before install");
    flush();

    { std::ofstream(temp.path() / "plain-file") << "x"; }
    check(!install(Options{.logs_dir = temp.path() / "plain-file" / "logs",
                           .console = console,
                           .clock = &clock,
                           .filter_env = "QLMR_TEST_LOG_FILTER"}),
          "installed although the folder cannot be created");
    check(!enabled(Level::Error, "qlmr_lib"), "enabled after a failed install");

    const auto logs = temp.path() / "data" / "logs";
    const Options options{.logs_dir = logs, .console = console, .clock = &clock, .filter_env = "QLMR_TEST_LOG_FILTER"};
    check(install(options), "install failed");
    check(!install(options), "second install succeeded");
    check(enabled(Level::Debug, "qlmr_lib"), "filter from the variable not applied");
    check(!enabled(Level::Info, "hyper"), "filter lets other targets' info through");

    // Keys and tokens become known to the redactor by passing through the program's store.
    auto fake = std::make_shared<infra::testing::FakeSecretStore>();
    fake->entries["openai"] = std::string(stored_key);
    RedactedSecretStore store(fake);
    auto read = store.get("openai");
    check(read && *read == stored_key, "the store did not hand back the key");
    check(store.set("connector:docs", connector_token).has_value(), "the store refused the token");
    // A candidate key the provider refuses never reaches the store, yet is known all the same.
    class Refusing final : public infra::verifier::KeyVerifier {
    public:
        std::expected<void, infra::provider::ProviderError> verify(std::string_view, std::string_view) override {
            return std::unexpected(infra::provider::VerificationFailed{"openai: invalid key"});
        }
    };
    RedactedKeyVerifier verifier(std::make_shared<Refusing>());
    check(!verifier.verify("openai", refused_key).has_value(), "the refusal did not come through");
    log(Level::Info, "qlmr_lib", "provider key checked", {{"key", std::string(env_key)}});
    log(Level::Info, "qlmr_lib", std::string("stored key ") + std::string(stored_key));
    log(Level::Debug, "qlmr_commands::connectors", "token refreshed", {{"value", std::string(connector_token)}});
    log(Level::Warn, "infra::http", "request failed",
        {{"path", "/home/u/doc.pdf"}, {"headers", "Authorization: Bearer " + std::string(bearer)}});
    log(Level::Info, "qlmr_commands::settings", "key refused", {{"key", std::string(refused_key)}});
    log(Level::Info, "hyper", "filtered out");
    flush();

    const std::string file = read_file(logs / "quillmere.2026-03-07.log");
    const std::string shown = read_stream(console);
    std::fclose(console);
    for (const std::string_view secret : {env_key, stored_key, connector_token, bearer, refused_key}) {
        check(file.find(secret) == std::string::npos, std::string("in the file: ") + std::string(secret));
        check(shown.find(secret) == std::string::npos, std::string("on the console: ") + std::string(secret));
    }
    const std::string expected =
        "2026-03-07T08:30:00.000000Z   INFO qlmr_lib: provider key checked key=<redacted>\n"
        "2026-03-07T08:30:00.000000Z   INFO qlmr_lib: stored key <redacted>\n"
        "2026-03-07T08:30:00.000000Z  DEBUG qlmr_commands::connectors: token refreshed value=<redacted>\n"
        "2026-03-07T08:30:00.000000Z   WARN infra::http: request failed path=<path>/doc.pdf "
        "headers=Authorization: <redacted>\n"
        "2026-03-07T08:30:00.000000Z   INFO qlmr_commands::settings: key refused key=<redacted>\n";
    check(file == expected, "file differs:\n" + file);
    check(shown.find("path=/home/u/doc.pdf") != std::string::npos, "the console should not be masked");
    check(shown.find('\x1b') == std::string::npos, "colour codes despite NO_COLOR=1");
    check(shown.find("before install") == std::string::npos, "record from before install");
    check(shown.find("filtered out") == std::string::npos, "filtered record on the console");
    return failures;
}

TEST(GlobalPipeline, InstallsOnceAndKeepsEverySecretOutOfConsoleAndFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string failures = install_scenario();
            std::fputs(failures.c_str(), stderr);
            std::_Exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qlmr::logging
