/*
 * Runs KeychainStore against a Secret Service session started afresh for each test, and against a
 * process that has no session bus at all. In the fixture a second client looks at the same keyring
 * beside the store, so a test can check what was really written, or plant entries the store itself
 * would not write. The tests without a bus pin down how failures are sorted: reads and the probe
 * report Unavailable, writes report Backend. Two tests also go through the provider registry, to
 * show how it uses what the store returns.
 */
#include "infra/provider/keychain_store.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "infra/provider/registry.h"
#include "secret_service_testing/session.h"

namespace infra::provider {
namespace {

using Kind = KeyStoreError::Kind;
using secret_service_testing::NoSessionBus;
using secret_service_testing::SecretServiceSession;
using secret_service_testing::ServiceClient;

// The `service` attribute of each entry made here. entries() filters by it, and a store built with
// another name sees none of them.
constexpr const char* service_id = "app.quillmere.test";

using Entries = std::vector<std::map<std::string, std::string>>;

// The store is a member and so is built before SetUp starts the session: constructing a
// KeychainStore must not need a running keyring.
class KeychainStoreTest : public ::testing::Test {
protected:
    // The session is started before the client is opened. A failed assertion in SetUp keeps the
    // test body from running, so the tests can use client_ and session_ without a null check.
    void SetUp() override {
        auto started = SecretServiceSession::start();
        ASSERT_TRUE(started) << started.error();
        session_ = std::move(*started);
        auto client = ServiceClient::open();
        ASSERT_TRUE(client) << client.error();
        client_ = std::move(*client);
    }

    // Every entry of the test's service, read beside the store under test.
    Entries entries() const {
        auto found = client_->entries({{"service", service_id}});
        if (!found) {
            // ASSERT macros need a function returning void, so the failure is recorded by hand and
            // an empty list returned. A test that expects no entries still fails then, through the
            // recorded failure.
            ADD_FAILURE() << found.error();
            return {};
        }
        return *found;
    }
    // Raw bytes under the two attributes and any extra ones, the way another program might.
    void plant(const std::string& account, std::string_view bytes, std::map<std::string, std::string> extra = {}) {
        // The two fixed attributes are written last and win over the same names in extra. Other
        // extra attributes tell two entries of one account apart, which lets both exist at once.
        extra["service"] = service_id;
        extra["account"] = account;
        auto stored = client_->store(extra, bytes);
        ASSERT_TRUE(stored) << stored.error();
    }

    // Members are destroyed in reverse order, so the store and the client go before the session
    // they talk to. Keep the session first.
    std::unique_ptr<SecretServiceSession> session_;
    std::unique_ptr<ServiceClient> client_;
    KeychainStore store_{service_id};
};

TEST_F(KeychainStoreTest, SetGetReplaceAndDelete) {
    // An account without an entry is a successful read of nothing, not an error; callers have to
    // check both levels.
    auto missing = store_.get("openai");
    ASSERT_TRUE(missing) << message(missing.error());
    EXPECT_EQ(*missing, std::nullopt);
    ASSERT_TRUE(store_.remove("openai")) << "deleting what was never set succeeds";

    ASSERT_TRUE(store_.set("openai", "sk-first"));
    EXPECT_EQ(store_.get("openai").value(), "sk-first");
    ASSERT_TRUE(store_.set("openai", "sk-second"));
    EXPECT_EQ(store_.get("openai").value(), "sk-second");
    EXPECT_EQ(entries().size(), 1u) << "a second set replaces the entry";

    ASSERT_TRUE(store_.remove("openai"));
    EXPECT_EQ(store_.get("openai").value(), std::nullopt);
    ASSERT_TRUE(store_.remove("openai"));
}

// Outer spaces, a tab, multi-byte characters and a length of 4096 bytes must all survive. The
// secrets share one account, so each set also replaces the one before.
TEST_F(KeychainStoreTest, SecretsComeBackUnchanged) {
    const std::vector<std::string> secrets = {"", " sk key\twith spaces ", "ключ-🔑", std::string(4096, 'k')};
    for (const auto& secret : secrets) {
        ASSERT_TRUE(store_.set("anthropic", secret));
        EXPECT_EQ(store_.get("anthropic").value(), secret);
    }
}

// The two accounts differ only by the "mcp:" prefix, so a lookup that ignored it would return the
// wrong secret. A store for another service finds nothing under the same account name.
TEST_F(KeychainStoreTest, ProviderKeysAndConnectorTokensAreApartAndCarryOnlyTwoAttributes) {
    ASSERT_TRUE(store_.set("openai", "provider-key"));
    ASSERT_TRUE(store_.set("mcp:openai", "connector-token"));
    EXPECT_EQ(store_.get("openai").value(), "provider-key");
    EXPECT_EQ(store_.get("mcp:openai").value(), "connector-token");
    KeychainStore other_app("app.other.test");
    EXPECT_EQ(other_app.get("openai").value(), std::nullopt);

    auto found = entries();
    ASSERT_EQ(found.size(), 2u);
    // Taken by copy, since the attribute the keyring may add is erased before counting.
    for (auto entry : found) {
        // The keyring itself may show the item's generic type as "xdg:schema" (after it reread
        // its file); the store never sends one.
        if (auto it = entry.find("xdg:schema"); it != entry.end() && it->second == "org.freedesktop.Secret.Generic") {
            entry.erase(it);
        }
        std::string names;
        for (const auto& [name, value] : entry) names += name + "=" + value + " ";
        // A fatal check, so that the at() calls below are reached only with exactly two
        // attributes; names lists them all if the count is off.
        ASSERT_EQ(entry.size(), 2u) << names;
        EXPECT_EQ(entry.at("service"), service_id);
        EXPECT_TRUE(entry.at("account") == "openai" || entry.at("account") == "mcp:openai");
    }

    ASSERT_TRUE(store_.remove("mcp:openai"));
    EXPECT_EQ(store_.get("openai").value(), "provider-key");
}

// Both views must be empty after a probe: the listing of the whole service and a direct read of
// the "__probe__" account.
TEST_F(KeychainStoreTest, TheProbeReadsAndNeverWrites) {
    ASSERT_TRUE(store_.probe());
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(store_.get("__probe__").value(), std::nullopt);
}

TEST_F(KeychainStoreTest, EntriesTheStoreCannotUseAreBackendErrors) {
    // The bytes FF and FE never occur in UTF-8, so this secret cannot be returned as text.
    plant("gemini", "\xFF\xFE");
    auto not_text = store_.get("gemini");
    ASSERT_FALSE(not_text);
    EXPECT_EQ(not_text.error().kind, Kind::Backend);
    EXPECT_EQ(message(not_text.error()), "key store backend error: Data is not UTF-8 encoded");

    // Same service and account but a different note, so the keyring keeps two entries. The store
    // looks up by service and account, matches both and reports an error instead of picking one.
    plant("fireworks", "one", {{"note", "a"}});
    plant("fireworks", "two", {{"note", "b"}});
    auto several = store_.get("fireworks");
    ASSERT_FALSE(several);
    EXPECT_EQ(several.error().kind, Kind::Backend);
    EXPECT_TRUE(several.error().detail.starts_with("Entry is matched by 2 credentials: ")) << several.error().detail;
    // The detail may describe the matching entries but must not show their secrets.
    EXPECT_EQ(several.error().detail.find("one"), std::string::npos);
}

TEST_F(KeychainStoreTest, TheRegistryReadsTheStoredKey) {
    ASSERT_TRUE(store_.set("anthropic", "sk-stored"));
    // The state tells where the key comes from without giving the key; resolving it returns the
    // secret itself.
    EXPECT_EQ(provider_key_state(store_, "anthropic").value(), KeyStatus(KeySet{KeySource::Keychain}));
    EXPECT_EQ(resolve_provider_key(store_, "anthropic").value(), "sk-stored");
}

TEST_F(KeychainStoreTest, ThreadsUseOneStoreAtOnce) {
    std::vector<std::thread> threads;
    // One counter per thread, sized before any thread starts, so no two threads write the same
    // element and no lock is needed.
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run.
        threads.emplace_back([&, t] {
            const std::string account = "mcp:connector-" + std::to_string(t);
            for (int round = 0; round < 5; ++round) {
                const std::string secret = "token-" + std::to_string(t) + "-" + std::to_string(round);
                if (!store_.set(account, secret)) ++failures[static_cast<std::size_t>(t)];
                auto read = store_.get(account);
                // Each thread has its own account and so must read back exactly what it has just
                // written. An error, a missing entry and another secret all count as a failure.
                if (!read || *read != secret) ++failures[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(6, 0));
    // Thirty writes leave six entries, as each round replaces the one before.
    EXPECT_EQ(entries().size(), 6u);
}

TEST_F(KeychainStoreTest, AKeyringThatLeftTheBusIsUnavailableToReadsAndABackendErrorToWrites) {
    ASSERT_TRUE(store_.set("openai", "sk-kept"));
    // The helper client is closed before the keyring stops. From here on entries() and plant()
    // must not be called, as they use client_.
    client_.reset();
    session_->stop_keyring();
    const std::string prefix = "Couldn't access platform secure storage: ";
    auto get = store_.get("openai");
    ASSERT_FALSE(get);
    EXPECT_EQ(get.error().kind, Kind::Unavailable);
    EXPECT_TRUE(get.error().detail.starts_with(prefix)) << get.error().detail;
    auto probe = store_.probe();
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().kind, Kind::Unavailable);
    // The same cause is reported differently here: a write gives Backend where the read and the
    // probe gave Unavailable.
    auto set = store_.set("openai", "sk-new");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind, Kind::Backend);
}

// Building the store succeeds even without a bus; the failure shows only in the operations. no_bus
// is declared first so that it covers the store's whole life.
TEST(KeychainStoreWithoutBus, EveryOperationSaysTheStoreCannotBeReached) {
    NoSessionBus no_bus;
    KeychainStore store(service_id);
    const std::string prefix = "Couldn't access platform secure storage: ";

    auto get = store.get("openai");
    ASSERT_FALSE(get);
    EXPECT_EQ(get.error().kind, Kind::Unavailable);
    EXPECT_TRUE(get.error().detail.starts_with(prefix)) << get.error().detail;
    // The full message is the kind's own prefix followed by the detail, so both prefixes appear
    // one after the other.
    EXPECT_TRUE(message(get.error()).starts_with("key store unavailable: " + prefix));

    auto probe = store.probe();
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().kind, Kind::Unavailable);
    EXPECT_TRUE(probe.error().detail.starts_with(prefix)) << probe.error().detail;

    // A write never reports the store as unavailable.
    auto set = store.set("openai", "sk-never-shown");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind, Kind::Backend);
    EXPECT_TRUE(set.error().detail.starts_with(prefix)) << set.error().detail;
    EXPECT_EQ(set.error().detail.find("sk-never-shown"), std::string::npos);
    auto removed = store.remove("openai");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, Kind::Backend);
    EXPECT_TRUE(message(removed.error()).starts_with("key store backend error: " + prefix));

    // The key state reports the store's detail; a model call still finds the variable.
    ::setenv("OPENAI_API_KEY", "sk-env", 1);
    // Both results are taken before the variable is unset and checked only afterwards, so a failed
    // assertion cannot leave the variable behind for later tests.
    auto state = provider_key_state(store, "openai");
    auto key = resolve_provider_key(store, "openai");
    ::unsetenv("OPENAI_API_KEY");
    ASSERT_TRUE(state);
    ASSERT_TRUE(std::holds_alternative<KeyUnavailable>(*state));
    EXPECT_TRUE(std::get<KeyUnavailable>(*state).detail.starts_with(prefix));
    // The store's failure does not stop the lookup: the key is taken from the environment,
    // although the state above says the store is unavailable.
    EXPECT_EQ(key.value(), "sk-env");
}

// With no bus, any attempt to connect would give the "Couldn't access platform secure storage"
// text. Getting the attribute's own error instead proves that the account is checked before the
// store connects.
TEST(KeychainStoreWithoutBus, AnAccountThatCannotBeAnAttributeIsRefusedFirst) {
    NoSessionBus no_bus;
    KeychainStore store(service_id);
    auto get = store.get("mcp:\xFF");
    ASSERT_FALSE(get);
    EXPECT_EQ(get.error().kind, Kind::Backend);
    EXPECT_EQ(get.error().detail, "Attribute account is invalid: it is not UTF-8");
    // The length is given because a plain C string would end at the NUL: the view holds seven
    // characters, where the literal alone would give five.
    auto set = store.set(std::string_view("mcp:a\0b", 7), "t");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().detail, "Attribute account is invalid: it contains a NUL character");
}

}  // namespace
}  // namespace infra::provider
