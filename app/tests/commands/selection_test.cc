#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/selection.h"
#include "domain/settings/actor.h"
#include "domain/settings/deployment.h"
#include "infra/provider/keychain_store.h"
#include "infra/verifier/provider_key_verifier.h"
#include "support/backend.h"
#include "support/fake_secret_store.h"
#include "support/scoped_env.h"

namespace qlmr::commands {
namespace {

using domain::ModelRole;
using domain::settings::DeploymentSettings;
using infra::provider::KeyStoreError;
using testing::FakeSecretStore;
using testing::ScopedEnv;

domain::settings::RoleSelection entry(ModelRole role, std::string provider, std::string model) {
    return {role, {std::move(provider), std::move(model)}};
}

struct SelectionCase {
    std::string_view name;
    std::vector<domain::settings::RoleSelection> roles;
    std::optional<domain::settings::ProviderSelection> overall;
    bool actor_stopped = false;
    std::vector<std::pair<const char*, const char*>> env;
    ModelRole role = ModelRole::Conversation;
    ResolvedSelection expected;
};

TEST(ResolveRoleSelection, SettingsEntryFirstThenTheEnvironment) {
    testing::TestBackend backend;
    const std::vector<SelectionCase> cases = {
        {"no entry and no variables", {}, {}, false, {}, ModelRole::Conversation, {}},
        {"entry without model takes the model variable and ignores the provider variable",
         {entry(ModelRole::Drafting, "openai", "")},
         {},
         false,
         {{"QUILLMERE_PROVIDER", "gemini"}, {"QUILLMERE_MODEL", "m1"}},
         ModelRole::Drafting,
         {"openai", "m1"}},
        {"entry with model ignores the model variable",
         {entry(ModelRole::Conversation, "anthropic", "a1")},
         {},
         false,
         {{"QUILLMERE_MODEL", "m1"}},
         ModelRole::Conversation,
         {"anthropic", "a1"}},
        {"an empty provider text is kept",
         {entry(ModelRole::Reading, "", "r1")},
         {},
         false,
         {{"QUILLMERE_PROVIDER", "gemini"}},
         ModelRole::Reading,
         {"", "r1"}},
        {"the first entry of the role wins",
         {entry(ModelRole::Extraction, "openai", "o1"), entry(ModelRole::Extraction, "gemini", "g1")},
         {},
         false,
         {},
         ModelRole::Extraction,
         {"openai", "o1"}},
        {"no entry: provider variable alone",
         {entry(ModelRole::Drafting, "openai", "o1")},
         {},
         false,
         {{"QUILLMERE_PROVIDER", "anthropic"}},
         ModelRole::Conversation,
         {"anthropic", std::nullopt}},
        {"the overall selection routes nothing",
         {},
         domain::settings::ProviderSelection{"gemini", "g1"},
         false,
         {},
         ModelRole::Conversation,
         {}},
        {"empty and ill-formed variables count as unset",
         {},
         {},
         false,
         {{"QUILLMERE_PROVIDER", ""}, {"QUILLMERE_MODEL", "\xC3"}},
         ModelRole::Conversation,
         {}},
        {"a stopped settings actor leaves the environment",
         {entry(ModelRole::Conversation, "openai", "o1")},
         {},
         true,
         {{"QUILLMERE_PROVIDER", "acme"}, {"QUILLMERE_MODEL", "x"}},
         ModelRole::Conversation,
         {"acme", "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env;
        for (const auto& [name, value] : c.env) ScopedEnv::set(name, value);
        DeploymentSettings settings;
        settings.role_selections = c.roles;
        settings.provider_selection = c.overall;
        AppState state = backend.state();
        state.settings_actor = std::make_shared<domain::settings::SettingsActor>(settings);
        if (c.actor_stopped) state.settings_actor->stop();
        const auto resolved = resolve_role_selection(state, c.role);
        EXPECT_EQ(resolved.provider, c.expected.provider);
        EXPECT_EQ(resolved.model, c.expected.model);
    }
}

TEST(RequireRoleSelection, NamesTheJobWhenProviderOrModelIsMissing) {
    testing::TestBackend backend;
    ScopedEnv env;
    const std::vector<std::pair<ModelRole, std::string_view>> labels = {
        {ModelRole::Conversation, "answering questions in chat"}, {ModelRole::Extraction, "filling a comparison grid"},
        {ModelRole::Drafting, "writing draft sections"},          {ModelRole::Reading, "reading scanned documents"},
        {ModelRole::Analysis, "planning multi-step work"},        {ModelRole::Review, "judging generated output"},
    };
    AppState state = backend.state();
    DeploymentSettings settings;
    settings.provider_selection = domain::settings::ProviderSelection{"gemini", "g1"};  // routes nothing
    state.settings_actor = std::make_shared<domain::settings::SettingsActor>(settings);
    ScopedEnv::set("QUILLMERE_PROVIDER", "anthropic");  // a provider alone is not enough
    for (const auto& [role, label] : labels) {
        auto required = require_role_selection(state, role);
        ASSERT_FALSE(required) << label;
        EXPECT_EQ(required.error(), "No model is set for " + std::string(label) +
                                        ". Open Settings → Model access and route this job to a provider and model.");
    }
    // Provider texts are not checked here; building the client refuses them later.
    ScopedEnv::set("QUILLMERE_PROVIDER", "acme");
    ScopedEnv::set("QUILLMERE_MODEL", "m1");
    auto required = require_role_selection(state, ModelRole::Reading);
    ASSERT_TRUE(required) << required.error();
    EXPECT_EQ(required->provider, "acme");
    EXPECT_EQ(required->model, "m1");
}

struct RolesCase {
    std::string_view name;
    std::vector<domain::settings::RoleSelection> roles;
    std::optional<domain::settings::ProviderSelection> overall;
    bool actor_stopped = false;
    std::vector<std::pair<const char*, const char*>> env;
    std::string_view expected;
};

TEST(ListModelRoles, FourDispatchedRolesWithWhereTheirModelComesFrom) {
    testing::TestBackend backend;
    const std::vector<RolesCase> cases = {
        {"nothing set",
         {},
         {},
         false,
         {},
         R"([{"role":"conversation","provider":"","source":"providerDefault","dispatched":true},)"
         R"({"role":"extraction","provider":"","source":"providerDefault","dispatched":true},)"
         R"({"role":"drafting","provider":"","source":"providerDefault","dispatched":true},)"
         R"({"role":"reading","provider":"","source":"providerDefault","dispatched":true}])"},
        {"an entry without model takes the model variable and says so",
         {entry(ModelRole::Drafting, "openai", "")},
         {},
         false,
         {{"QUILLMERE_MODEL", "m1"}},
         R"([{"role":"conversation","provider":"","model":"m1","source":"environment","dispatched":true},)"
         R"({"role":"extraction","provider":"","model":"m1","source":"environment","dispatched":true},)"
         R"({"role":"drafting","provider":"openai","model":"m1","source":"environment","dispatched":true},)"
         R"({"role":"reading","provider":"","model":"m1","source":"environment","dispatched":true}])"},
        {"a provider variable without a model",
         {},
         {},
         false,
         {{"QUILLMERE_PROVIDER", "anthropic"}},
         R"([{"role":"conversation","provider":"anthropic","source":"providerDefault","dispatched":true},)"
         R"({"role":"extraction","provider":"anthropic","source":"providerDefault","dispatched":true},)"
         R"({"role":"drafting","provider":"anthropic","source":"providerDefault","dispatched":true},)"
         R"({"role":"reading","provider":"anthropic","source":"providerDefault","dispatched":true}])"},
        {"an entry's model is pinned; the overall model given by the variable counts as pinned too",
         {entry(ModelRole::Reading, "gemini", "vision-1")},
         domain::settings::ProviderSelection{"openai", "o1"},
         false,
         {{"QUILLMERE_PROVIDER", "openai"}, {"QUILLMERE_MODEL", "o1"}},
         R"([{"role":"conversation","provider":"openai","model":"o1","source":"pinned","dispatched":true},)"
         R"({"role":"extraction","provider":"openai","model":"o1","source":"pinned","dispatched":true},)"
         R"({"role":"drafting","provider":"openai","model":"o1","source":"pinned","dispatched":true},)"
         R"({"role":"reading","provider":"gemini","model":"vision-1","source":"pinned","dispatched":true}])"},
        {"a stopped settings actor leaves the environment",
         {entry(ModelRole::Conversation, "openai", "o1")},
         {},
         true,
         {{"QUILLMERE_PROVIDER", "fireworks"}, {"QUILLMERE_MODEL", "f1"}},
         R"([{"role":"conversation","provider":"fireworks","model":"f1","source":"environment","dispatched":true},)"
         R"({"role":"extraction","provider":"fireworks","model":"f1","source":"environment","dispatched":true},)"
         R"({"role":"drafting","provider":"fireworks","model":"f1","source":"environment","dispatched":true},)"
         R"({"role":"reading","provider":"fireworks","model":"f1","source":"environment","dispatched":true}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env;
        for (const auto& [name, value] : c.env) ScopedEnv::set(name, value);
        DeploymentSettings settings;
        settings.role_selections = c.roles;
        settings.provider_selection = c.overall;
        AppState state = backend.state();
        state.settings_actor = std::make_shared<domain::settings::SettingsActor>(settings);
        if (c.actor_stopped) state.settings_actor->stop();
        auto answer = list_model_roles(state);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, c.expected);
    }
}

TEST(ProviderKeyState, AnIdOfNoProviderIsRefusedBeforeTheStoreIsRead) {
    ScopedEnv env;
    ScopedEnv::set("ANTHROPIC_API_KEY", "k");
    for (std::string_view id : {"Anthropic", " anthropic", "", "acme"}) {
        FakeSecretStore store;
        store.entries[std::string(id)] = "k";
        auto state = provider_key_state(store, id);
        ASSERT_FALSE(state) << id;
        EXPECT_EQ(domain::settings::message(state.error()),
                  "unknown provider `" + std::string(id) + "` — expected one of: anthropic, gemini, openai, fireworks");
        EXPECT_TRUE(store.asked.empty()) << id;
    }
}

struct KeyCase {
    std::string_view name;
    std::string_view provider;
    std::optional<std::string> stored;
    std::optional<KeyStoreError> failure;
    std::vector<std::pair<const char*, const char*>> env;
    KeyStatus expected;
};

TEST(ProviderKeyState, StoreFirstThenTheProvidersOwnVariable) {
    using Kind = KeyStoreError::Kind;
    const std::vector<KeyCase> cases = {
        {"nothing anywhere", "openai", {}, {}, {}, KeyNotSet{}},
        {"a stored empty secret counts", "gemini", "", {}, {}, KeySet{KeySource::Keychain}},
        {"the stored key wins over the variable",
         "anthropic",
         "k",
         {},
         {{"ANTHROPIC_API_KEY", "e"}},
         KeySet{KeySource::Keychain}},
        {"an empty variable counts", "fireworks", {}, {}, {{"FIREWORKS_API_KEY", ""}}, KeySet{KeySource::Env}},
        {"each provider reads its own variable", "openai", {}, {}, {{"OPENAI_API_KEY", "e"}}, KeySet{KeySource::Env}},
        {"another provider's variable does not count", "fireworks", {}, {}, {{"OPENAI_API_KEY", "e"}}, KeyNotSet{}},
        {"an ill-formed variable does not count", "gemini", {}, {}, {{"GEMINI_API_KEY", "\xFF"}}, KeyNotSet{}},
        {"an unavailable store is reported and the variable not read",
         "anthropic",
         {},
         KeyStoreError{Kind::Unavailable, "Couldn't access platform secure storage: locked"},
         {{"ANTHROPIC_API_KEY", "e"}},
         KeyUnavailable{"Couldn't access platform secure storage: locked"}},
        {"a backend failure carries its detail alone",
         "openai",
         {},
         KeyStoreError{Kind::Backend, "Data is not UTF-8 encoded"},
         {},
         KeyUnavailable{"Data is not UTF-8 encoded"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env;
        for (const auto& [name, value] : c.env) ScopedEnv::set(name, value);
        FakeSecretStore store;
        if (c.stored) store.entries[std::string(c.provider)] = *c.stored;
        store.failure = c.failure;
        auto state = provider_key_state(store, c.provider);
        ASSERT_TRUE(state);
        EXPECT_EQ(*state, c.expected);
        EXPECT_EQ(store.asked, std::vector<std::string>{std::string(c.provider)});
    }
}

TEST(KeyStoreError, MessagePutsTheKindBeforeTheDetail) {
    EXPECT_EQ(message(KeyStoreError{KeyStoreError::Kind::Unavailable, "x"}), "key store unavailable: x");
    EXPECT_EQ(message(KeyStoreError{KeyStoreError::Kind::Backend, "y"}), "key store backend error: y");
}

// The store start-up uses in this build: unusable, and said so, on every operation.
TEST(KeychainStore, EveryOperationIsUnavailable) {
    infra::provider::KeychainStore store("org.example.test");
    const KeyStoreError expected{KeyStoreError::Kind::Unavailable,
                                 "the desktop secret store is not connected in this build"};
    auto check = [&](const KeyStoreError& error) {
        EXPECT_EQ(error.kind, expected.kind);
        EXPECT_EQ(error.detail, expected.detail);
    };
    auto set = store.set("openai", "k");
    ASSERT_FALSE(set);
    check(set.error());
    auto get = store.get("openai");
    ASSERT_FALSE(get);
    check(get.error());
    auto removed = store.remove("openai");
    ASSERT_FALSE(removed);
    check(removed.error());
    auto probe = store.probe();
    ASSERT_FALSE(probe);
    check(probe.error());

    ScopedEnv env;
    ScopedEnv::set("OPENAI_API_KEY", "e");
    auto state = provider_key_state(store, "openai");
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, KeyStatus(KeyUnavailable{expected.detail}));
}

TEST(ProviderKeyVerifier, RefusesEveryKeyForNow) {
    infra::verifier::ProviderKeyVerifier verifier;
    auto verified = verifier.verify("anthropic", "k");
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), "key verification is not available yet");
}

}  // namespace
}  // namespace qlmr::commands
