// The connector commands through the headless driver, with a secret store of the test's own:
// a connector added, its token stored and listed by state only, a hand-edited address refused
// before any connection, the connector removed with its token.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "headless_process.h"
#include "secret_service_testing/session.h"
#include "support/scoped_env.h"
#include "test_support/scratch_dir.h"

namespace {

using qlmr::testing::HeadlessProcess;
using qlmr::testing::Reply;
using qlmr::testing::ScopedEnv;
using test_support::ScratchDir;

namespace fs = std::filesystem;

// Takes one connector through its whole life by command, comparing complete replies, and then
// searches what the app left on disk and on stderr for the token. This helper folds a reply into
// one string, so a single comparison covers both success and the exact JSON or error text. The
// steps depend on each other: the registry file is rewritten only once the connector exists, and
// the same name is added again only after its removal.
std::string answer_text(const Reply& reply) { return reply.ok ? "ok: " + reply.json : "error: " + reply.error; }

// Joins the contents of all regular files under the directory, leaving out those ending in
// ".sqlite3", so one search covers them together.
std::string all_files_text(const fs::path& dir) {
    std::string all;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(dir, error)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".sqlite3") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
}

TEST(HeadlessConnectors, AConnectorIsAddedGivenATokenRefusedAnUnsafeAddressAndRemoved) {
    ScopedEnv env;
    // Started before the app and, being declared earlier, destroyed after it, so the secret store
    // is there for as long as the app may use it.
    auto session = secret_service_testing::SecretServiceSession::start();
    ASSERT_TRUE(session) << session.error();
    ScratchDir dir;
    const std::string token = "ghp_connectorSECRET0123456789";
    HeadlessProcess app(dir.path());
    EXPECT_EQ(answer_text(app.call("list_connectors")), "ok: []");
    // The name goes in with spaces around it, yet every later command finds it as "docs": it is
    // trimmed when added.
    EXPECT_EQ(
        answer_text(app.call("add_connector",
                             R"({"name":" docs ","url":"https://mcp.example.com/mcp","tokenHeader":"X-Docs-Key"})")),
        "ok: null");
    EXPECT_EQ(answer_text(app.call("set_connector_token", R"({"name":"docs","token":")" + token + "\"}")), "ok: null");
    const Reply listed = app.call("list_connectors");
    EXPECT_EQ(answer_text(listed),
              R"(ok: [{"name":"docs","url":"https://mcp.example.com/mcp","enabled":true,"tokenHeader":"X-Docs-Key",)"
              R"("origin":"added","token":"set"}])");

    // An address edited by hand is checked again before any connection.
    {
        // The inner block closes the stream, so the new text is on disk before the next command.
        // The app is already running and must notice the change.
        std::ofstream registry(dir.path() / "connectors.json", std::ios::trunc);
        // The host is loopback in another spelling: 0x7f is 127 and the final 1 fills the
        // remaining three bytes, giving 127.0.0.1. A check for the usual spelling alone would miss
        // it.
        registry << R"({"connectors":[{"name":"docs","url":"https://0x7f.1/mcp","token_header":"X-Docs-Key"}]})";
    }
    EXPECT_EQ(answer_text(app.call("list_connector_tools", R"({"name":"docs"})")),
              "error: that address points at this machine. An MCP connector must be an https:// address on a host "
              "that is not this machine.");
    // Names are matched by exact case, so "Docs" does not find "docs".
    EXPECT_EQ(answer_text(app.call("list_connector_tools", R"({"name":"Docs"})")), "error: no connector named 'Docs'");

    EXPECT_EQ(answer_text(app.call("remove_connector", R"({"name":"docs"})")), "ok: null");
    EXPECT_EQ(answer_text(app.call("list_connectors")), "ok: []");
    // Added again, the connector does not find the old token.
    EXPECT_EQ(answer_text(app.call("add_connector", R"({"name":"docs","url":"https://other.example.com/mcp"})")),
              "ok: null");
    EXPECT_NE(app.call("list_connectors").json.find(R"("token":"notSet")"), std::string::npos);
    // The app has to exit before the searches below, so that they cover everything it wrote,
    // shutdown included.
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();

    EXPECT_EQ(all_files_text(dir.path()).find(token), std::string::npos);
    EXPECT_EQ(app.stderr_text().find(token), std::string::npos);
}

}  // namespace
