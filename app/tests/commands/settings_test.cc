#include "commands/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/common/value_sets.h"
#include "domain/settings/actor.h"
#include "domain/settings/settings.h"
#include "support/backend.h"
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

}  // namespace
}  // namespace qlmr::commands
