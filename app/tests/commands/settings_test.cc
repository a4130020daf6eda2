#include "commands/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/connectors.h"
#include "domain/common/value_sets.h"
#include "domain/settings/actor.h"
#include "domain/settings/settings.h"
#include "infra/mcp/registry.h"
#include "infra/provider/model_client.h"
#include "infra/provider/registry.h"
#include "infra/verifier/key_verifier.h"
#include "support/backend.h"
#include "fake_secret_store.h"
#include "support/scoped_env.h"
#include "zoret-sql/event_store.h"

namespace qlmr::commands {
namespace {

using domain::CorpusMode;
using domain::ModelRole;
using domain::ModelTier;
using domain::settings::ProviderSelection;

class SettingsCommands : public ::testing::Test {
protected:
    [[nodiscard]] const AppState& state() const { return backend_.state(); }

    [[nodiscard]] std::size_t stored_events() const {
        auto events = state().event_log->read_stream<domain::settings::SettingsEvent>(
            domain::settings::settings_stream_id, zoret::sql::VersionRange::all());
        EXPECT_TRUE(events) << message(events.error());
        return events ? events->size() : 0;
    }

    [[nodiscard]] std::string settings_json() const {
        auto answer = get_deployment_settings(state());
        EXPECT_TRUE(answer) << answer.error();
        return answer.value_or("");
    }

    testing::TestBackend backend_;
};

TEST_F(SettingsCommands, AFreshInstallationHasNoProviderSelectionMember) {
    EXPECT_EQ(settings_json(), R"({"modelTier":"desktopByok","roleSelections":[],"corpusMode":"none"})");
}

// One change after the other, each seen by the next read; a change to the current value
// succeeds and appends nothing.
TEST_F(SettingsCommands, EachChangeIsAppendedOnceAndReadBack) {
    struct Step {
        std::string_view name;
        std::function<Answer(const AppState&)> change;
        std::string answer;  // "null" or the error text
        std::size_t events;  // in the log afterwards
        std::string settings;
    };
    const std::string unknown = "unknown provider `Anthropic` — expected one of: anthropic, gemini, openai, fireworks";
    const std::vector<Step> steps = {
        {"the tier", [](const AppState& s) { return set_model_tier(s, ModelTier::ServerManagedSingle); }, "null", 1,
         R"({"modelTier":"serverManagedSingle","roleSelections":[],"corpusMode":"none"})"},
        {"the same tier again", [](const AppState& s) { return set_model_tier(s, ModelTier::ServerManagedSingle); },
         "null", 1, R"({"modelTier":"serverManagedSingle","roleSelections":[],"corpusMode":"none"})"},
        {"a provider in the wrong case is refused",
         [](const AppState& s) {
             return set_provider_selection(s, {"Anthropic", "m"});
         },
         unknown, 1, R"({"modelTier":"serverManagedSingle","roleSelections":[],"corpusMode":"none"})"},
        {"an empty model text is taken",
         [](const AppState& s) {
             return set_provider_selection(s, {"fireworks", ""});
         },
         "null", 2,
         R"({"modelTier":"serverManagedSingle","providerSelection":{"provider":"fireworks","model":""},)"
         R"("roleSelections":[],"corpusMode":"none"})"},
        {"a role",
         [](const AppState& s) {
             return set_role_selection(s, ModelRole::Drafting, ProviderSelection{"openai", "o1"});
         },
         "null", 3,
         R"({"modelTier":"serverManagedSingle","providerSelection":{"provider":"fireworks","model":""},)"
         R"("roleSelections":[{"role":"drafting","selection":{"provider":"openai","model":"o1"}}],"corpusMode":"none"})"},
        {"a second role goes last",
         [](const AppState& s) {
             return set_role_selection(s, ModelRole::Conversation, ProviderSelection{"gemini", "g1"});
         },
         "null", 4,
         R"({"modelTier":"serverManagedSingle","providerSelection":{"provider":"fireworks","model":""},)"
         R"("roleSelections":[{"role":"drafting","selection":{"provider":"openai","model":"o1"}},)"
         R"({"role":"conversation","selection":{"provider":"gemini","model":"g1"}}],"corpusMode":"none"})"},
        {"a role set again moves to the end",
         [](const AppState& s) {
             return set_role_selection(s, ModelRole::Drafting, ProviderSelection{"anthropic", "a1"});
         },
         "null", 5,
         R"({"modelTier":"serverManagedSingle","providerSelection":{"provider":"fireworks","model":""},)"
         R"("roleSelections":[{"role":"conversation","selection":{"provider":"gemini","model":"g1"}},)"
         R"({"role":"drafting","selection":{"provider":"anthropic","model":"a1"}}],"corpusMode":"none"})"},
        {"a role's unknown provider is refused",
         [](const AppState& s) {
             return set_role_selection(s, ModelRole::Reading, ProviderSelection{"Anthropic", "x"});
         },
         unknown, 5,
         R"({"modelTier":"serverManagedSingle","providerSelection":{"provider":"fireworks","model":""},)"
         R"("roleSelections":[{"role":"conversation","selection":{"provider":"gemini","model":"g1"}},)"
         R"({"role":"drafting","selection":{"provider":"anthropic","model":"a1"}}],"corpusMode":"none"})"},
        {"clearing a role that has no entry",
         [](const AppState& s) { return set_role_selection(s, ModelRole::Reading, std::nullopt); }, "null", 5,
         R"({"modelTier":"serverManagedSingle","providerSelection":{"provider":"fireworks","model":""},)"
         R"("roleSelections":[{"role":"conversation","selection":{"provider":"gemini","model":"g1"}},)"
         R"({"role":"drafting","selection":{"provider":"anthropic","model":"a1"}}],"corpusMode":"none"})"},
        {"clearing a role",
         [](const AppState& s) { return set_role_selection(s, ModelRole::Conversation, std::nullopt); }, "null", 6,
         R"({"modelTier":"serverManagedSingle","providerSelection":{"provider":"fireworks","model":""},)"
         R"("roleSelections":[{"role":"drafting","selection":{"provider":"anthropic","model":"a1"}}],"corpusMode":"none"})"},
        {"the corpus mode", [](const AppState& s) { return set_corpus_mode(s, CorpusMode::BringYourOwn); }, "null", 7,
         R"({"modelTier":"serverManagedSingle","providerSelection":{"provider":"fireworks","model":""},)"
         R"("roleSelections":[{"role":"drafting","selection":{"provider":"anthropic","model":"a1"}}],)"
         R"("corpusMode":"bringYourOwn"})"},
        {"the same corpus mode again", [](const AppState& s) { return set_corpus_mode(s, CorpusMode::BringYourOwn); },
         "null", 7,
         R"({"modelTier":"serverManagedSingle","providerSelection":{"provider":"fireworks","model":""},)"
         R"("roleSelections":[{"role":"drafting","selection":{"provider":"anthropic","model":"a1"}}],)"
         R"("corpusMode":"bringYourOwn"})"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const Answer answer = step.change(state());
        EXPECT_EQ(answer ? *answer : answer.error(), step.answer);
        EXPECT_EQ(stored_events(), step.events);
        EXPECT_EQ(settings_json(), step.settings);
    }
}

TEST_F(SettingsCommands, AStoppedSettingsActorFailsTheReadWithTheAskText) {
    AppState stopped = state();
    stopped.settings_actor = std::make_shared<domain::settings::SettingsActor>(domain::settings::DeploymentSettings{});
    stopped.settings_actor->stop();
    auto answer = get_deployment_settings(stopped);
    ASSERT_FALSE(answer) << *answer;
    EXPECT_EQ(answer.error(), "actor is dead — cannot send message");
}

// A key check that refuses or accepts as told and remembers what it was asked.
class FakeVerifier final : public infra::verifier::KeyVerifier {
public:
    std::optional<infra::provider::ProviderError> refusal;
    std::vector<std::pair<std::string, std::string>> asked;

    std::expected<void, infra::provider::ProviderError> verify(std::string_view provider,
                                                               std::string_view key) override {
        asked.emplace_back(provider, key);
        if (refusal) return std::unexpected(*refusal);
        return {};
    }
};

class ProviderKeyCommands : public SettingsCommands {
protected:
    ProviderKeyCommands() {
        keyed_.secret_store = store_;
        keyed_.key_verifier = verifier_;
    }

    [[nodiscard]] static std::string text(const Answer& answer) { return answer ? *answer : answer.error(); }

    testing::ScopedEnv env_;
    std::shared_ptr<infra::testing::FakeSecretStore> store_ = std::make_shared<infra::testing::FakeSecretStore>();
    std::shared_ptr<FakeVerifier> verifier_ = std::make_shared<FakeVerifier>();
    AppState keyed_ = state();
};

TEST_F(ProviderKeyCommands, KeyStatesOfTheFourProvidersInRegistryOrder) {
    store_->entries["gemini"] = "stored";
    testing::ScopedEnv::set("OPENAI_API_KEY", "from-env");
    EXPECT_EQ(text(list_provider_key_states(keyed_)),
              R"([{"provider":"anthropic","status":{"status":"notSet"}},)"
              R"({"provider":"gemini","status":{"status":"set","source":"keychain"}},)"
              R"({"provider":"openai","status":{"status":"set","source":"env"}},)"
              R"({"provider":"fireworks","status":{"status":"notSet"}}])");
    // A key in the environment outlives the deletion of a stored one.
    EXPECT_EQ(text(delete_provider_key(keyed_, "openai")), "null");
    EXPECT_EQ(text(delete_provider_key(keyed_, "gemini")), "null");
    EXPECT_TRUE(store_->entries.empty());
    EXPECT_EQ(text(list_provider_key_states(keyed_)),
              R"([{"provider":"anthropic","status":{"status":"notSet"}},)"
              R"({"provider":"gemini","status":{"status":"notSet"}},)"
              R"({"provider":"openai","status":{"status":"set","source":"env"}},)"
              R"({"provider":"fireworks","status":{"status":"notSet"}}])");

    store_->failure = infra::provider::KeyStoreError{infra::provider::KeyStoreError::Kind::Unavailable,
                                                     "Couldn't access platform secure storage: locked"};
    const std::string unavailable =
        R"({"status":"unavailable","detail":"Couldn't access platform secure storage: locked"})";
    EXPECT_EQ(text(list_provider_key_states(keyed_)),
              R"([{"provider":"anthropic","status":)" + unavailable + R"(},{"provider":"gemini","status":)" +
                  unavailable + R"(},{"provider":"openai","status":)" + unavailable +
                  R"(},{"provider":"fireworks","status":)" + unavailable + "}]");
    EXPECT_EQ(text(delete_provider_key(keyed_, "openai")),
              "key store unavailable: Couldn't access platform secure storage: locked");
}

TEST_F(ProviderKeyCommands, AnUnknownProviderIsRefusedBeforeAnythingElse) {
    for (std::string_view id : {"Gemini", " openai", ""}) {
        const std::string refusal =
            "unknown provider `" + std::string(id) + "` — expected one of: anthropic, gemini, openai, fireworks";
        EXPECT_EQ(text(set_provider_key(keyed_, std::string(id), "sk-candidate-123")), refusal);
        EXPECT_EQ(text(delete_provider_key(keyed_, std::string(id))), refusal);
        EXPECT_EQ(text(list_provider_models(keyed_, std::string(id))), refusal);
    }
    EXPECT_TRUE(verifier_->asked.empty());
    EXPECT_TRUE(store_->asked.empty());
    EXPECT_EQ(stored_events(), 0u);
}

TEST_F(ProviderKeyCommands, ARefusedKeyIsNotStoredAndTheOldOneStays) {
    store_->entries["openai"] = "sk-old-key-000";
    const std::string key = "sk-new-key-987654321";
    verifier_->refusal = infra::provider::VerificationFailed{"openai: Incorrect API key provided: " + key};
    EXPECT_EQ(text(set_provider_key(keyed_, "openai", key)),
              "key verification failed for provider: openai: Incorrect API key provided: <redacted>");
    verifier_->refusal = infra::provider::VerificationFailed{.detail = "openai: Incorrect API key provided: " + key,
                                                             .provider = "openai",
                                                             .failure = infra::provider::KeyCheckFailure::Status,
                                                             .status = 401};
    EXPECT_EQ(text(set_provider_key(keyed_, "openai", key)), "OpenAI did not accept this key");
    verifier_->refusal = infra::provider::Unreachable{"openai", "could not connect"};
    EXPECT_EQ(text(set_provider_key(keyed_, "openai", key)), "could not reach openai: could not connect");
    EXPECT_EQ(store_->entries.at("openai"), "sk-old-key-000");
    EXPECT_EQ(verifier_->asked,
              (std::vector<std::pair<std::string, std::string>>{{"openai", key}, {"openai", key}, {"openai", key}}));
    EXPECT_EQ(stored_events(), 0u);
}

TEST_F(ProviderKeyCommands, TheFirstStoredKeyChoosesItsProviderOnce) {
    EXPECT_EQ(text(set_provider_key(keyed_, "gemini", "  key with blanks  ")), "null");
    EXPECT_EQ(store_->entries.at("gemini"), "  key with blanks  ");  // as given
    EXPECT_EQ(settings_json(), R"({"modelTier":"desktopByok","providerSelection":{"provider":"gemini","model":""},)"
                               R"("roleSelections":[],"corpusMode":"none"})");
    EXPECT_EQ(text(set_provider_key(keyed_, "anthropic", "sk-ant-1")), "null");
    EXPECT_EQ(store_->entries.at("anthropic"), "sk-ant-1");
    EXPECT_EQ(stored_events(), 1u);
    EXPECT_EQ(settings_json(), R"({"modelTier":"desktopByok","providerSelection":{"provider":"gemini","model":""},)"
                               R"("roleSelections":[],"corpusMode":"none"})");

    // A store that cannot write fails the command after the check.
    store_->failure =
        infra::provider::KeyStoreError{infra::provider::KeyStoreError::Kind::Backend, "Data is not UTF-8 encoded"};
    EXPECT_EQ(text(set_provider_key(keyed_, "openai", "sk-openai-1")),
              "key store backend error: Data is not UTF-8 encoded");
    EXPECT_FALSE(store_->entries.contains("openai"));
}

TEST_F(ProviderKeyCommands, AStoredKeySucceedsEvenWhenTheSelectionCannotBeMade) {
    keyed_.settings_actor = std::make_shared<domain::settings::SettingsActor>(domain::settings::DeploymentSettings{});
    keyed_.settings_actor->stop();
    EXPECT_EQ(text(set_provider_key(keyed_, "fireworks", "fw-key-1")), "null");
    EXPECT_EQ(store_->entries.at("fireworks"), "fw-key-1");
}

// Each operation of the store failing on its own, through every command that uses it: the
// command fails with the store's words, the keys and tokens already kept stay, and no answer
// shows the key or token it was given, not even when the store's own words quote it.
TEST_F(ProviderKeyCommands, EachFailingStoreOperationFailsItsCommandsLosesNoKeyAndNeverShowsTheTokenItQuotes) {
    using Operation = infra::testing::FakeSecretStore::Operation;
    const std::string new_key = "sk-new-key-987654321";
    const std::string new_token = "docs-new-token-654321";
    const std::map<std::string, std::string, std::less<>> kept = {{"openai", "sk-old-key-000000000"},
                                                                  {"mcp:docs", "docs-old-token-123456"}};
    const auto fresh = [&] {
        store_->entries = kept;
        ASSERT_TRUE(infra::mcp::save_connector_registry(
            keyed_.connectors_dir,
            *infra::mcp::parse_connector_registry(R"({"connectors":[{"name":"docs","url":"https://docs.example"}]})")));
    };
    const auto refusing = [&](const std::string& quoted) {
        store_->failure =
            infra::provider::KeyStoreError{infra::provider::KeyStoreError::Kind::Backend, "refused " + quoted};
    };
    const std::string registry = "could not save the connector registry: key store backend error: refused ";

    struct Command {
        std::string name;
        Operation needs;
        std::string given;  // the secret handed to the store, which its error quotes
        std::function<Answer()> run;
        std::string refused;
    };
    const std::vector<Command> commands = {
        {"set_provider_key", Operation::Set, new_key, [&] { return set_provider_key(keyed_, "openai", new_key); },
         "key store backend error: refused <redacted>"},
        {"delete_provider_key", Operation::Remove, "openai", [&] { return delete_provider_key(keyed_, "openai"); },
         "key store backend error: refused openai"},
        {"set_connector_token", Operation::Set, new_token,
         [&] { return set_connector_token(keyed_, "docs", new_token); }, registry + "<redacted>"},
        {"delete_connector_token", Operation::Remove, "mcp:docs",
         [&] { return delete_connector_token(keyed_, "docs"); }, registry + "mcp:docs"},
        {"remove_connector", Operation::Remove, "mcp:docs", [&] { return remove_connector(keyed_, "docs"); },
         "the connector was removed, but its token could not be deleted from the secret store: key store backend "
         "error: refused mcp:docs"},
    };
    for (const Operation failing : {Operation::Set, Operation::Get, Operation::Remove}) {
        const std::string operation = std::to_string(static_cast<int>(failing));
        store_->failing = {failing};
        for (const auto& command : commands) {
            SCOPED_TRACE(command.name + " with operation " + operation + " failing");
            fresh();
            refusing(command.given);
            const std::string answer = text(command.run());
            store_->failure.reset();
            if (command.needs != failing) {
                EXPECT_EQ(answer, "null");
                continue;
            }
            EXPECT_EQ(answer, command.refused);
            EXPECT_EQ(store_->entries, kept);
        }
        // A read that fails is shown as such, never as a key; a model call falls back to the
        // environment.
        SCOPED_TRACE("the reads with operation " + operation + " failing");
        fresh();
        refusing("it");
        const std::string states = text(list_provider_key_states(keyed_));
        const std::string connectors = text(list_connectors(keyed_));
        testing::ScopedEnv::set("OPENAI_API_KEY", "sk-env-key-1234567890");
        const bool built = infra::provider::build_model_client(*store_, "openai", "gpt-test").has_value();
        store_->failure.reset();
        EXPECT_TRUE(built);
        const bool unread = failing == Operation::Get;
        EXPECT_EQ(states.find(R"({"status":"set","source":"keychain"})") == std::string::npos, unread) << states;
        EXPECT_EQ(states.find(R"({"status":"unavailable","detail":"refused it"})") != std::string::npos, unread)
            << states;
        EXPECT_EQ(connectors.find(R"("token":"unavailable")") != std::string::npos, unread) << connectors;
        EXPECT_EQ(store_->entries, kept);
    }
}

// The real desktop store with no session bus to reach: every command that writes or deletes
// fails with the store's words and none shows the key; the reads say the store is unavailable.
TEST_F(ProviderKeyCommands, AnUnreachableDesktopStoreFailsEveryKeyAndTokenCommandAndShowsNoKey) {
    struct NoBus {
        std::optional<std::string> saved;
        NoBus() {
            if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved = address;
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmere-test-bus", 1);
        }
        NoBus(const NoBus&) = delete;
        NoBus& operator=(const NoBus&) = delete;
        ~NoBus() {
            if (saved) {
                ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
            } else {
                ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            }
        }
    } no_bus;
    AppState desktop = state();  // the program's own store, over the desktop secret store
    desktop.key_verifier = verifier_;
    const std::string key = "sk-never-shown-1234567890";
    const std::string unreachable = "key store backend error: Couldn't access platform secure storage: ";
    const std::string registry = "could not save the connector registry: " + unreachable;
    // A connector that needs no token needs no store: with none to reach, no token can be left under its name.
    EXPECT_EQ(text(add_connector(desktop, "docs", "https://docs.example", std::nullopt)).find(unreachable),
              std::string::npos);
    ASSERT_TRUE(infra::mcp::save_connector_registry(
        desktop.connectors_dir,
        *infra::mcp::parse_connector_registry(R"({"connectors":[{"name":"docs","url":"https://docs.example"}]})")));

    const std::vector<std::pair<std::string, std::string>> refused = {
        {text(set_provider_key(desktop, "openai", key)), unreachable},
        {text(delete_provider_key(desktop, "openai")), unreachable},
        {text(set_connector_token(desktop, "docs", key)), registry},
        {text(delete_connector_token(desktop, "docs")), registry},
    };
    for (const auto& [answer, prefix] : refused) {
        EXPECT_TRUE(answer.starts_with(prefix)) << answer;
        EXPECT_EQ(answer.find(key), std::string::npos) << answer;
    }
    EXPECT_EQ(text(remove_connector(desktop, "docs")), "null");
    EXPECT_EQ(verifier_->asked.size(), 1U);
    const std::string states = text(list_provider_key_states(desktop));
    std::size_t unavailable = 0;
    for (auto at = states.find(R"({"status":"unavailable","detail":"Couldn't access platform secure storage: )");
         at != std::string::npos; at = states.find(R"({"status":"unavailable")", at + 1)) {
        ++unavailable;
    }
    EXPECT_EQ(unavailable, 4U) << states;
    // With the variable set, a model call goes on without the store.
    testing::ScopedEnv::set("OPENAI_API_KEY", "sk-env-key-1234567890");
    EXPECT_TRUE(infra::provider::build_model_client(*desktop.secret_store, "openai", "gpt-test"));
}

TEST_F(ProviderKeyCommands, AModelListWithoutAKeyNamesTheVariable) {
    EXPECT_EQ(text(list_provider_models(keyed_, "gemini")),
              "No API key for gemini. Add one in Settings → Model access, or set GEMINI_API_KEY.");
}

}  // namespace
}  // namespace qlmr::commands
