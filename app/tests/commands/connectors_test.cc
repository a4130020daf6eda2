#include "commands/connectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "infra/mcp/registry.h"
#include "mcp_testing/server.h"
#include "support/backend.h"
#include "fake_secret_store.h"

namespace qlmr::commands {
namespace {

namespace fs = std::filesystem;

const std::string address_advice = ". An MCP connector must be an https:// address on a host that is not this machine.";

class ConnectorCommands : public ::testing::Test {
protected:
    ConnectorCommands() { state_.secret_store = store_; }

    [[nodiscard]] static std::string text(const Answer& answer) { return answer ? *answer : answer.error(); }
    [[nodiscard]] std::string list() const { return text(list_connectors(state_)); }
    [[nodiscard]] fs::path registry_file() const { return state_.connectors_dir / "connectors.json"; }
    [[nodiscard]] std::string registry_bytes() const {
        std::ifstream in(registry_file(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    void write_registry(const std::string& bytes) const {
        std::ofstream out(registry_file(), std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    testing::TestBackend backend_;
    std::shared_ptr<infra::testing::FakeSecretStore> store_ = std::make_shared<infra::testing::FakeSecretStore>();
    AppState state_ = backend_.state();
};

TEST_F(ConnectorCommands, AddingChecksEachRuleInTurnAndSavesOnlyWhatPassed) {
    struct Case {
        std::string name;
        std::string url;
        std::optional<std::string> header;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"  docs \u3000", "https://mcp.example.com/mcp", std::nullopt, "null"},
        {"Docs", "https://mcp.example.com/other", "   ", "null"},
        {"docs", "https://x.example", std::nullopt, "there is already a connector named 'docs'"},
        {" docs ", "https://x.example", std::nullopt, "there is already a connector named 'docs'"},
        {" \t", "https://x.example", std::nullopt, "a connector needs a name"},
        {"a:b", "https://x.example", std::nullopt,
         "a connector name cannot contain ':' or '__' — both are separators, in the keychain account and in the tool "
         "name"},
        {"a__b", "https://x.example", std::nullopt,
         "a connector name cannot contain ':' or '__' — both are separators, in the keychain account and in the tool "
         "name"},
        {"web", " https://x.example", std::nullopt, "that is not an https:// address" + address_advice},
        {"web", "https://0x7f.1/", std::nullopt, "that address points at this machine" + address_advice},
        {"web", "https://x.example", " X-Key",
         "' X-Key' is not a usable HTTP header name — a header name is letters, "
         "digits and dashes, with no spaces, colons or quotes"},
        {"web", "https://x.example", "Authorization",
         "'Authorization' is a header the connection itself sends — choose another header name for the token"},
        {"web", "https://x.example/mcp", "X-Api-Key", "null"},
    };
    for (const auto& [name, url, header, answer] : cases) {
        EXPECT_EQ(text(add_connector(state_, name, url, header)), answer) << name << " " << url;
    }
    EXPECT_EQ(list(), R"([{"name":"docs","url":"https://mcp.example.com/mcp","enabled":true,"tokenHeader":null,)"
                      R"("origin":"added","token":"notSet"},)"
                      R"({"name":"Docs","url":"https://mcp.example.com/other","enabled":true,"tokenHeader":null,)"
                      R"("origin":"added","token":"notSet"},)"
                      R"({"name":"web","url":"https://x.example/mcp","enabled":true,"tokenHeader":"X-Api-Key",)"
                      R"("origin":"added","token":"notSet"}])");
    EXPECT_EQ(text(set_connector_enabled(state_, " docs", false)), "no connector named ' docs'");
    EXPECT_EQ(text(set_connector_enabled(state_, "docs", false)), "null");
    EXPECT_NE(list().find(R"({"name":"docs","url":"https://mcp.example.com/mcp","enabled":false,)"), std::string::npos);
}

// A connector added again under an old name must never send the old server's token.
TEST_F(ConnectorCommands, AddingRemovesATokenLeftUnderTheSameName) {
    store_->entries["mcp:docs"] = "old-server-token";
    store_->entries["mcp:other"] = "kept";
    ASSERT_EQ(text(add_connector(state_, " docs ", "https://mcp.example.com", std::nullopt)), "null");
    EXPECT_FALSE(store_->entries.contains("mcp:docs"));
    EXPECT_TRUE(store_->entries.contains("mcp:other"));

    // When the old token cannot be removed, or a store that is there will not say whether one
    // is left, nothing is added.
    using Operation = infra::testing::FakeSecretStore::Operation;
    store_->entries["mcp:web"] = "old-server-token";
    store_->failure = infra::provider::KeyStoreError{infra::provider::KeyStoreError::Kind::Backend, "locked"};
    for (const auto& failing : {std::set{Operation::Remove}, std::set{Operation::Remove, Operation::Get}}) {
        store_->failing = failing;
        EXPECT_EQ(text(add_connector(state_, "web", "https://web.example", std::nullopt)),
                  "could not save the connector registry: key store backend error: locked");
    }
    store_->failure.reset();
    EXPECT_EQ(list().find("web"), std::string::npos);
    EXPECT_EQ(store_->entries.at("mcp:web"), "old-server-token");
}

// With no secret store running a connector that needs no token is added, listed, switched and
// removed all the same; so it is where a store is there and holds nothing under the name. Only
// keeping a token needs the store.
TEST_F(ConnectorCommands, AConnectorWithoutATokenNeedsNoSecretStore) {
    using Operation = infra::testing::FakeSecretStore::Operation;
    struct Case {
        std::string name;
        infra::provider::KeyStoreError failure;
        std::set<Operation> failing;
        std::string token;  // as listed
    };
    const std::vector<Case> cases = {
        {"no secret store running",
         {infra::provider::KeyStoreError::Kind::Backend,
          "Couldn't access platform secure storage: The name is not activatable"},
         {Operation::Set, Operation::Get, Operation::Remove, Operation::Probe},
         "unavailable"},
        {"a store that will not delete, with nothing under the name",
         {infra::provider::KeyStoreError::Kind::Backend, "locked"},
         {Operation::Remove},
         "notSet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_->failure = c.failure;
        store_->failing = c.failing;
        ASSERT_EQ(text(add_connector(state_, "docs", "https://mcp.example.com/mcp", std::nullopt)), "null");
        EXPECT_EQ(list(), R"([{"name":"docs","url":"https://mcp.example.com/mcp","enabled":true,"tokenHeader":null,)"
                          R"("origin":"added","token":")" +
                              c.token + R"("}])");
        EXPECT_EQ(text(set_connector_enabled(state_, "docs", false)), "null");
        EXPECT_EQ(text(remove_connector(state_, "docs")), "null");
        EXPECT_EQ(list(), "[]");
    }
    // A token to keep is where the store is needed.
    ASSERT_EQ(text(add_connector(state_, "docs", "https://mcp.example.com/mcp", std::nullopt)), "null");
    store_->failing = {Operation::Set, Operation::Get, Operation::Remove, Operation::Probe};
    EXPECT_EQ(text(set_connector_token(state_, "docs", "t")),
              "could not save the connector registry: key store backend error: locked");
}

TEST_F(ConnectorCommands, TokensAreStoredUnderTheAccountAndListedByState) {
    EXPECT_EQ(list(), "[]");
    EXPECT_TRUE(store_->asked.empty());
    ASSERT_EQ(text(add_connector(state_, "docs", "https://mcp.example.com", std::nullopt)), "null");
    EXPECT_EQ(text(set_connector_token(state_, "Docs", "t")), "no connector named 'Docs'");
    EXPECT_EQ(text(set_connector_token(state_, "docs", " s3cr3t\n")), "null");
    EXPECT_EQ(store_->entries.at("mcp:docs"), " s3cr3t\n");  // checked when sent, not when stored
    EXPECT_NE(list().find(R"("token":"set")"), std::string::npos);
    EXPECT_EQ(list().find("s3cr3t"), std::string::npos);

    const std::string before = registry_bytes();
    store_->failure = infra::provider::KeyStoreError{infra::provider::KeyStoreError::Kind::Unavailable, "no bus"};
    EXPECT_NE(list().find(R"("token":"unavailable")"), std::string::npos);
    EXPECT_EQ(text(set_connector_token(state_, "docs", "t2")),
              "could not save the connector registry: key store unavailable: no bus");
    EXPECT_EQ(text(delete_connector_token(state_, "docs")),
              "could not save the connector registry: key store unavailable: no bus");
    EXPECT_EQ(registry_bytes(), before);
    store_->failure.reset();

    EXPECT_EQ(text(delete_connector_token(state_, "docs")), "null");
    EXPECT_EQ(text(delete_connector_token(state_, "never-registered")), "null");
    EXPECT_NE(list().find(R"("token":"notSet")"), std::string::npos);
}

TEST_F(ConnectorCommands, RemovingTakesEveryConnectorOfTheNameAndThenItsToken) {
    write_registry(R"({"connectors":[{"name":"docs","url":"https://a.example"},{"name":"web","url":"https://w.example"},
        {"name":"docs","url":"https://b.example"}]})");
    store_->entries["mcp:docs"] = "t";
    EXPECT_EQ(std::ranges::count(list(), '{'), 3);
    ASSERT_EQ(text(set_connector_enabled(state_, "docs", false)), "null");
    EXPECT_NE(list().find(R"("url":"https://b.example","enabled":true)"), std::string::npos);

    EXPECT_EQ(text(remove_connector(state_, "doc")), "no connector named 'doc'");
    EXPECT_EQ(text(remove_connector(state_, "docs")), "null");
    EXPECT_FALSE(store_->entries.contains("mcp:docs"));
    EXPECT_EQ(list(), R"([{"name":"web","url":"https://w.example","enabled":true,"tokenHeader":null,)"
                      R"("origin":"added","token":"notSet"}])");

    // The connector is gone; the user learns its token is not.
    store_->entries["mcp:web"] = "t";
    store_->failure = infra::provider::KeyStoreError{infra::provider::KeyStoreError::Kind::Backend, "locked"};
    store_->failing = {infra::testing::FakeSecretStore::Operation::Remove};
    EXPECT_EQ(text(remove_connector(state_, "web")),
              "the connector was removed, but its token could not be deleted from the secret store: key store backend "
              "error: locked");
    store_->failure.reset();
    EXPECT_EQ(list(), "[]");
}

// A removal while the secret store is down leaves the old server's token under the name: the
// registry says so, and the name is not taken again until the token is deleted, so the next
// server of the name never receives it.
TEST_F(ConnectorCommands, ATokenLeftByARemovalNeverReachesTheNextServerOfTheName) {
    using Operation = infra::testing::FakeSecretStore::Operation;
    infra::mcp::testing::McpTestServer server("sse", "x-docs-key: old-server-token");
    const auto tools = [&] {
        std::string answer;
        list_connector_tools_over(state_, "docs", server.options(),
                                  Completion([&](Answer got) { answer = got ? *got : got.error(); }));
        return answer;
    };
    const auto token_listed = [&] {
        const std::string listed = list();
        const std::size_t at = listed.find(R"("token":")");
        return at == std::string::npos ? listed : listed.substr(at + 9, listed.find('"', at + 9) - at - 9);
    };
    const auto add_docs = [&] { return text(add_connector(state_, "docs", "https://new.example/mcp", "X-Docs-Key")); };
    // The new server's address as a loopback test server has it, which adding would refuse.
    const std::string new_server =
        R"({"connectors":[{"name":"docs","url":")" + server.url() + R"(","token_header":"X-Docs-Key"}])";
    ASSERT_EQ(text(add_connector(state_, "docs", "https://old.example/mcp", std::nullopt)), "null");
    ASSERT_EQ(text(set_connector_token(state_, "docs", "old-server-token")), "null");

    store_->failure = infra::provider::KeyStoreError{infra::provider::KeyStoreError::Kind::Unavailable, "no bus"};
    EXPECT_EQ(text(remove_connector(state_, "docs")), "null");
    EXPECT_NE(registry_bytes().find("\"tokens_left\": [\n    \"docs\"\n  ]"), std::string::npos) << registry_bytes();

    // Neither a store that cannot be reached nor one that will not delete lets the name be taken.
    EXPECT_EQ(add_docs(), "could not save the connector registry: key store unavailable: no bus");
    store_->failing = {Operation::Remove};
    EXPECT_EQ(add_docs(), "could not save the connector registry: key store unavailable: no bus");
    EXPECT_EQ(list(), "[]");
    EXPECT_EQ(store_->entries.at("mcp:docs"), "old-server-token");

    // Once it deletes, the old token goes with the mark, and the new server is called without it.
    store_->failure.reset();
    EXPECT_EQ(list(), "[]");
    EXPECT_FALSE(store_->entries.contains("mcp:docs"));
    EXPECT_EQ(registry_bytes().find("tokens_left"), std::string::npos);
    ASSERT_EQ(add_docs(), "null");
    write_registry(new_server + "}");
    EXPECT_EQ(token_listed(), "notSet");
    EXPECT_EQ(tools(), "could not connect to MCP server 'docs': the server refused the credential (HTTP 401)");

    // A token set for the new server while a mark stands replaces the old one and drops it.
    write_registry(new_server + R"(,"tokens_left":["docs"]})");
    store_->entries["mcp:docs"] = "stale";
    ASSERT_EQ(text(set_connector_token(state_, "docs", "old-server-token")), "null");
    EXPECT_EQ(registry_bytes().find("tokens_left"), std::string::npos);
    EXPECT_EQ(token_listed(), "set");
    EXPECT_EQ(tools(), R"(["docs__search","docs__inspect"])");
}

// A mark naming a connector that is registered is stale (its name was taken only once the old
// token was gone): it is dropped and the connector keeps its token. Many marks are cleared a few
// per listing, so that no listing waits on thousands of deletions.
TEST_F(ConnectorCommands, LeftTokensAreClearedAFewPerListingAndNeverTheTokenOfAConnector) {
    // A registry marking the connector's name and `left` others, each with a token in the store.
    const auto write_marks = [&](int left) {
        std::string marks = R"("docs")";
        for (int i = 0; i < left; ++i) {
            const std::string name = "old" + std::to_string(i);
            marks += ",\"" + name + "\"";
            store_->entries["mcp:" + name] = "left";
        }
        write_registry(R"({"connectors":[{"name":"docs","url":"https://docs.example"}],"tokens_left":[)" + marks +
                       "]}");
        store_->removed.clear();
    };
    const auto marked = [&] {
        auto registry = infra::mcp::load_connector_registry(state_.connectors_dir);
        return registry ? registry->tokens_left : std::set<std::string>{"unreadable"};
    };
    store_->entries["mcp:docs"] = "docs-token";
    const std::string docs_listed =
        R"([{"name":"docs","url":"https://docs.example","enabled":true,"tokenHeader":null,"origin":"added",)"
        R"("token":"set"}])";

    write_marks(20'000);
    EXPECT_EQ(list(), docs_listed);
    EXPECT_EQ(store_->entries.at("mcp:docs"), "docs-token");
    EXPECT_EQ(std::ranges::count(store_->removed, std::string("mcp:docs")), 0);
    EXPECT_FALSE(store_->removed.empty());
    EXPECT_LE(store_->removed.size(), 16U);
    EXPECT_FALSE(marked().contains("docs"));
    EXPECT_EQ(marked().size(), 20'000 - store_->removed.size());

    // A store that fails to delete ends a listing's clean-up at once and fails no listing.
    store_->removed.clear();
    store_->failure = infra::provider::KeyStoreError{infra::provider::KeyStoreError::Kind::Backend, "locked"};
    store_->failing = {infra::testing::FakeSecretStore::Operation::Remove};
    EXPECT_EQ(list(), docs_listed);
    EXPECT_EQ(store_->removed.size(), 1U);
    store_->failure.reset();

    // Listing after listing, every left token goes, and its mark with it.
    write_marks(40);
    for (int listing = 0; listing < 3; ++listing) ASSERT_EQ(list(), docs_listed);
    EXPECT_EQ(store_->removed.size(), 40U);
    EXPECT_TRUE(marked().empty());
    EXPECT_EQ(registry_bytes().find("tokens_left"), std::string::npos);
    EXPECT_EQ(store_->entries.at("mcp:docs"), "docs-token");
}

TEST_F(ConnectorCommands, AnUnreadableRegistryFailsEveryCommandThatReadsItAndStaysAsItWas) {
    write_registry("{");
    for (const Answer& answer :
         {list_connectors(state_), add_connector(state_, "a", "https://a.example", {}), remove_connector(state_, "a"),
          set_connector_enabled(state_, "a", true), set_connector_token(state_, "a", "t")}) {
        EXPECT_TRUE(text(answer).starts_with("could not read the connector registry: ")) << text(answer);
    }
    EXPECT_EQ(registry_bytes(), "{");
    EXPECT_EQ(text(delete_connector_token(state_, "a")), "null");
}

// Works as root too, where permissions stop nothing: the save is made to fail by what stands
// in the temporary file's place.
TEST_F(ConnectorCommands, AFolderThatRefusesTheSaveFailsEveryChangeAndKeepsTheRegistryAndTokensWhole) {
    ASSERT_EQ(text(add_connector(state_, "docs", "https://docs.example", std::nullopt)), "null");
    ASSERT_EQ(text(add_connector(state_, "web", "https://web.example", "X-Key")), "null");
    store_->entries["mcp:docs"] = "docs-token-123456";
    store_->entries["mcp:stale"] = "stale-token-123456";
    const std::string before = registry_bytes();
    const std::string listed = list();
    const auto entries = store_->entries;
    const fs::path temporary = state_.connectors_dir / "connectors.json.tmp";
    const std::string saving = "could not save the connector registry: ";

    struct Case {
        std::string name;
        std::function<void()> refuse;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"a folder where the temporary file goes", [&] { fs::create_directory(temporary); }, "Is a directory"},
        {"a full disk", [&] { fs::create_symlink("/dev/full", temporary); }, "No space left on device"},
        {"a temporary file in a folder that is gone",
         [&] { fs::create_symlink(state_.connectors_dir / "gone" / "connectors.json.tmp", temporary); },
         "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.refuse();
        const std::string refused = saving + c.cause;
        EXPECT_EQ(text(add_connector(state_, "stale", "https://stale.example", std::nullopt)), refused);
        EXPECT_EQ(text(set_connector_enabled(state_, "docs", false)), refused);
        EXPECT_EQ(text(remove_connector(state_, "docs")), refused);
        EXPECT_EQ(registry_bytes(), before);
        EXPECT_EQ(list(), listed);
        // The token of the connector that stays is kept. (A stale token under the added name is
        // dropped before the save, so that it can never reach the new server.)
        EXPECT_EQ(store_->entries.at("mcp:docs"), "docs-token-123456");
        store_->entries = entries;
        fs::remove_all(temporary);
    }

    // Once the folder takes the file again, every change goes through.
    EXPECT_EQ(text(set_connector_enabled(state_, "docs", false)), "null");
    EXPECT_EQ(text(remove_connector(state_, "docs")), "null");
    EXPECT_FALSE(store_->entries.contains("mcp:docs"));
    EXPECT_EQ(list(), R"([{"name":"web","url":"https://web.example","enabled":true,"tokenHeader":"X-Key",)"
                      R"("origin":"added","token":"notSet"}])");
}

TEST_F(ConnectorCommands, ADataFolderThatIsAFileFailsEveryCommandOfTheRegistry) {
    const fs::path file = state_.connectors_dir / "not-a-folder";
    { std::ofstream(file) << "x"; }
    state_.connectors_dir = file;
    EXPECT_EQ(text(list_connectors(state_)), "could not read the connector registry: Not a directory");
    for (const Answer& answer : {add_connector(state_, "a", "https://a.example", {}), remove_connector(state_, "a"),
                                 set_connector_enabled(state_, "a", true)}) {
        EXPECT_TRUE(text(answer).starts_with("could not save the connector registry: ")) << text(answer);
    }
    EXPECT_EQ(text(set_connector_token(state_, "a", "t")), "could not read the connector registry: Not a directory");
    EXPECT_TRUE(store_->entries.empty());
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
}

TEST_F(ConnectorCommands, ConnectorsAddedAtOnceAreAllKept) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 12; ++i) {
        threads.emplace_back([this, i] {
            EXPECT_EQ(text(add_connector(state_, "c" + std::to_string(i), "https://c.example", std::nullopt)), "null");
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::ranges::count(list(), '{'), 12);
}

TEST_F(ConnectorCommands, ListingToolsConnectsWithTheStoredTokenWhetherEnabledOrNot) {
    infra::mcp::testing::McpTestServer server("sse", "x-docs-key: k3y");
    write_registry(R"({"connectors":[{"name":"docs","url":")" + server.url() +
                   R"(","enabled":false,"token_header":"X-Docs-Key"}]})");
    const auto tools = [&](const std::string& name) {
        std::string answer;
        list_connector_tools_over(state_, name, server.options(),
                                  Completion([&](Answer got) { answer = got ? *got : got.error(); }));
        return answer;
    };
    EXPECT_EQ(tools("Docs"), "no connector named 'Docs'");
    EXPECT_TRUE(server.requests().empty());
    // A store that cannot be asked means no token; the server decides.
    store_->failure = infra::provider::KeyStoreError{infra::provider::KeyStoreError::Kind::Unavailable, "no bus"};
    EXPECT_EQ(tools("docs"), "could not connect to MCP server 'docs': the server refused the credential (HTTP 401)");
    store_->failure.reset();
    store_->entries["mcp:docs"] = "k3y";
    EXPECT_EQ(tools("docs"), R"(["docs__search","docs__inspect"])");

    // The program's own transport refuses the loopback address before connecting.
    std::string refused;
    list_connector_tools(state_, "docs", Completion([&](Answer got) { refused = got ? *got : got.error(); }));
    EXPECT_EQ(refused, "that address points at this machine" + address_advice);
}

}  // namespace
}  // namespace qlmr::commands
