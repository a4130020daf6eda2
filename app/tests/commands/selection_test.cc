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
#include "support/backend.h"
#include "support/scoped_env.h"

namespace qlmr::commands {
namespace {

using domain::ModelRole;
using domain::settings::DeploymentSettings;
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

}  // namespace
}  // namespace qlmr::commands
