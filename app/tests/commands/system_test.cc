/*
 * Checks the JSON that the system status answers with, the fetching of the deployment settings,
 * and the opening of the log folder. The status cases share one fixture: its backend supplies the
 * state, and a case that needs another event log, settings actor or secret store changes its own
 * copy of that state. Storage cases cut the storage part out of the answer, while the model cases
 * compare the whole answer against an empty workspace and so must store nothing. Most comparisons
 * are on exact text, so member order and spacing count.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "actors/command/messages.h"
#include "commands/system.h"
#include "domain/settings/actor.h"
#include "domain/settings/deployment.h"
#include "infra/provider/key_store.h"
#include "jsonio/value.h"
#include "support/backend.h"
#include "support/fake_app.h"
#include "fake_secret_store.h"
#include "support/scoped_env.h"
#include "zoret-sql/event_store.h"

namespace qlmr::commands {
namespace {

namespace cmd = actors::command;
using domain::settings::DeploymentSettings;
using domain::settings::SettingsActor;
using infra::testing::FakeSecretStore;
using testing::ScopedEnv;

// Opens the event log in `dir`, creating the file when it is not there, so each case can have a
// log apart from the backend's. The function returns a value, which rules out gtest's ASSERT
// macros; on failure it records the message and ends the whole test program, since there is no
// store to hand back.
std::shared_ptr<zoret::sql::SqlEventStore> open_log(const std::filesystem::path& dir) {
    auto store = zoret::sql::open_event_store(
        sqldb::Address(sqldb::SqliteAddress{(dir / "events.sqlite3").string(), sqldb::SqliteMode::ReadWriteCreate}));
    if (!store) {
        ADD_FAILURE() << message(store.error());
        std::abort();
    }
    return *store;
}

// `count` undecoded events on the stream: the status only lists streams.
void append_raw(const zoret::sql::SqlEventStore& store, std::string_view stream_id, int count) {
    // Versions start at 0, so `count` events on a new stream leave its last version at `count` -
    // 1: five events end at version 4.
    std::vector<zoret::sql::SqlEventStore::PendingEvent> rows;
    for (int i = 0; i < count; ++i) {
        rows.push_back({ids::Uuid::new_v4(), {}, {}, "test", std::string(R"({"type":"x"})"), std::nullopt});
    }
    // Appends whatever version the stream is at. A failed assertion leaves only this helper, and
    // the calling test goes on.
    auto appended = store.append_rows(stream_id, zoret::ExpectedVersion::any(), std::move(rows));
    ASSERT_TRUE(appended) << message(appended.error());
}

// The storage part when nothing is stored. There is no "error" member, because that appears only
// when a read fails.
constexpr std::string_view empty_storage =
    R"({"readable":true,"matters":0,"documents":0,"drafts":0,"tables":0,"workflows":0,"events":0})";
// With no provider or model selected, those two members are left out rather than given as null or
// empty.
constexpr std::string_view no_ai = R"({"tier":"desktopByok","keyPresent":false,"ready":false,"simulated":false})";

// `folder` is the data folder the program was given.
std::string status_json(std::string_view storage, std::string_view ai, const std::filesystem::path& folder) {
    // The folder goes in unescaped, so its path must hold no character that JSON would escape. The
    // version is fixed text here and has to follow the program's.
    return std::string(R"({"storage":)") + std::string(storage) + R"(,"ai":)" + std::string(ai) +
           R"(,"version":"0.1.0","dataFolder":")" + folder.string() + R"("})";
}

// Gives each case a fresh backend and the helpers to change it and to read its status. The
// overloads that take a state let a case ask about a changed copy, while the app, and with it the
// data folder, stays the backend's.
class SystemStatusTest : public ::testing::Test {
protected:
    // A failed answer is recorded and becomes an empty string, so a comparison in the caller fails
    // as well instead of reading a missing value.
    std::string status(const AppState& state) {
        auto answer = get_system_status(state, backend_.app());
        EXPECT_TRUE(answer) << answer.error();
        return answer.value_or("");
    }
    std::string status() { return status(backend_.state()); }
    std::filesystem::path folder() { return backend_.app().app_data_dir().value_or(""); }

    // Only the storage part, which is what most of these cases are about.
    std::string storage(const AppState& state) {
        // The marker `"storage":` is 10 characters long, so the cut begins at the opening brace of
        // the object and ends before the comma that leads to "ai". For an empty workspace the
        // result is exactly `empty_storage`.
        const std::string text = status(state);
        const auto begin = text.find(R"("storage":)") + 10;
        const auto end = text.find(R"(,"ai":)");
        return text.substr(begin, end - begin);
    }

    // Sends one command to the backend's own actor and returns the reply's value. `R` comes first
    // so that a caller names the result type and leaves the builder's type to be deduced.
    template <class R, class Build>
    R change(Build&& build) {
        return testing::ask_ok<R>(backend_.state(), std::forward<Build>(build));
    }

    // The one jurisdiction is used both as the matter's main one and as the only entry of its
    // list; the client's name is of no interest to these cases.
    ids::Uuid create_matter(std::string name, domain::Jurisdiction jurisdiction) {
        return change<ids::Uuid>([&](cmd::Reply<ids::Uuid> reply) -> cmd::CommandMessage {
            return cmd::message::CreateMatter{{std::move(name), "C", jurisdiction, {jurisdiction}}, std::move(reply)};
        });
    }

    // Declared before the backend, so it is in place before the backend is built and goes only
    // after the backend is destroyed.
    ScopedEnv env_;
    testing::TestBackend backend_;
};

TEST_F(SystemStatusTest, AnEmptyWorkspaceIsReadableWithNothingInIt) {
    EXPECT_EQ(status(), status_json(empty_storage, no_ai, folder()));
}

// The kinds that are created get different counts (2 matters, 1 draft, 3 tables, 4 workflows), so
// a count put under the wrong key shows up. Documents stay at 0 because none is attached.
TEST_F(SystemStatusTest, EachTableIsCountedUnderItsOwnKey) {
    const auto matter = create_matter("M", domain::Jurisdiction::GbEw);
    create_matter("N", domain::Jurisdiction::Ie);
    for (int i = 0; i < 3; ++i) {
        using Table = domain::tabular::TabularTable;
        change<Table>([&](cmd::Reply<Table> reply) -> cmd::CommandMessage {
            return cmd::message::CreateTable{matter, "grid " + std::to_string(i), std::move(reply)};
        });
    }
    for (int i = 0; i < 4; ++i) {
        change<infra::repository::Workflow>([&](cmd::Reply<infra::repository::Workflow> reply) -> cmd::CommandMessage {
            return cmd::message::CreateWorkflow{"flow " + std::to_string(i), "body", std::move(reply)};
        });
    }
    change<infra::repository::Draft>([&](cmd::Reply<infra::repository::Draft> reply) -> cmd::CommandMessage {
        return cmd::message::CreateDraft{matter, "draft", std::move(reply)};
    });

    auto parsed = jsonio::parse(storage(backend_.state()));
    ASSERT_TRUE(parsed);
    const std::vector<std::pair<std::string_view, std::uint64_t>> expected = {
        {"matters", 2}, {"documents", 0}, {"drafts", 1}, {"tables", 3}, {"workflows", 4}};
    for (const auto& [key, count] : expected) {
        const auto* value = jsonio::first_member(*parsed, key);
        ASSERT_NE(value, nullptr) << key;
        EXPECT_EQ(value->as_unsigned(), count) << key;
    }
    // Ten changes were made above: 2 + 3 + 4 + 1. Each must leave at least one event, and the
    // lower bound leaves room for a change that writes more than one.
    EXPECT_GE(jsonio::first_member(*parsed, "events")->as_unsigned(), 10U);
}

TEST_F(SystemStatusTest, EventsAreTheSumOfLastVersionPlusOne) {
    // Declared before the state, so the folder is removed only after the state has let go of the
    // log inside it.
    test_support::ScratchDir dir;
    AppState state = backend_.state();
    // Only the log is swapped. The tables are still read from the backend, which is why their
    // counts stay 0 while the events do not.
    state.event_log = open_log(dir.path());
    append_raw(*state.event_log, "a-0", 1);
    append_raw(*state.event_log, "b-4", 5);
    append_raw(*state.event_log, "c-9", 10);
    // The last versions are 0, 4 and 9, so the sum is 1 + 5 + 10 = 16. Adding the bare versions
    // would give 13, and counting streams would give 3.
    EXPECT_EQ(storage(state),
              R"({"readable":true,"matters":0,"documents":0,"drafts":0,"tables":0,"workflows":0,"events":16})");
}

// A stream at the last possible version already holds the most a count can show; adding a
// second stream must not wrap the total round to a small number.
TEST_F(SystemStatusTest, EventCountStopsAtTheCeilingInsteadOfWrapping) {
    test_support::ScratchDir dir;
    AppState state = backend_.state();
    state.event_log = open_log(dir.path());
    // The rows are written straight into the streams table, as no test could append that many
    // events. 4294967295 is the largest 32-bit unsigned number: one more wraps to 0, and the
    // second stream's 1 + 1 would then make the total 2.
    auto inserted = state.event_log->pool()->execute(
        "INSERT INTO quillmere_streams (id, last_version, last_updated_utc) "
        "VALUES ('full', 4294967295, '2026-01-01T00:00:00Z'), ('small', 1, '2026-01-01T00:00:00Z')",
        {});
    ASSERT_TRUE(inserted) << message(inserted.error());
    EXPECT_EQ(storage(state), R"({"readable":true,"matters":0,"documents":0,"drafts":0,"tables":0,"workflows":0,)"
                              R"("events":4294967295})");
}

// A matter is stored first, so the zeroes mean something: the counts are all given up together,
// not kept up to the table that failed. The events are 0 as well, though creating the matter went
// through the same backend, and the error is the database's own text.
TEST_F(SystemStatusTest, AMissingTableZeroesEveryCountAndSkipsTheLog) {
    create_matter("M", domain::Jurisdiction::GbEw);
    auto dropped = backend_.state().read_pool->execute("DROP TABLE drafts", {});
    ASSERT_TRUE(dropped) << message(dropped.error());
    EXPECT_EQ(storage(backend_.state()),
              R"({"readable":false,"matters":0,"documents":0,"drafts":0,"tables":0,"workflows":0,"events":0,)"
              R"("error":"no such table: drafts"})");
}

// The tables are fine, so the status stays readable, but the log's failure is shown.
TEST_F(SystemStatusTest, AFailedLogListingShowsItsMessageAndNoEvents) {
    test_support::ScratchDir dir;
    AppState state = backend_.state();
    state.event_log = open_log(dir.path());
    append_raw(*state.event_log, "a-1", 3);
    auto dropped = state.event_log->pool()->execute("DROP TABLE quillmere_streams", {});
    ASSERT_TRUE(dropped) << message(dropped.error());
    auto parsed = jsonio::parse(storage(state));
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(jsonio::first_member(*parsed, "readable")->as_bool());
    EXPECT_EQ(jsonio::first_member(*parsed, "events")->as_unsigned(), 0U);
    const auto* error = jsonio::first_member(*parsed, "error");
    ASSERT_NE(error, nullptr);
    // Only the table's name is looked for, which leaves the rest of the database's message free to
    // change.
    EXPECT_NE(error->text().find("quillmere_streams"), std::string::npos) << error->text();
}

// Every member has a default so a case names only what it changes.
struct AiCase {
    std::string_view name{};
    DeploymentSettings settings{};
    // Stops the actor after it has been given `settings`, so the case can show that those settings
    // are not used.
    bool actor_stopped = false;
    std::vector<std::pair<const char*, const char*>> env{};
    std::vector<std::string> stored{};  // accounts holding a key
    // Makes the key store answer with a failure instead of its entries.
    bool store_fails = false;
    // The expected "ai" object, as exact text.
    std::string_view ai{};
};

// The conversation role's entry picks the provider and model, with the environment filling in what
// is missing. A key counts when it is stored for that provider or set in the provider's own
// variable. Ready needs both a key and the desktop tier; a missing model does not prevent it, as
// the failing store with a key variable shows.
TEST_F(SystemStatusTest, ModelPartFollowsTierSelectionAndKey) {
    using domain::ModelRole;
    using domain::ModelTier;
    // Settings with a single role entry. An empty `model` makes an entry that names a provider
    // only: with "gemini" there and "openai" and "m2" in the environment, the status shows gemini
    // with m2, and the OpenAI key does not count for it.
    auto with_role = [](ModelTier tier, ModelRole role, std::string provider, std::string model) {
        DeploymentSettings s;
        s.model_tier = tier;
        s.role_selections.push_back({role, {std::move(provider), std::move(model)}});
        return s;
    };
    const std::vector<AiCase> cases = {
        {.name = "nothing selected", .ai = no_ai},
        {.name = "empty variables count as unset",
         .env = {{"QUILLMERE_PROVIDER", ""}, {"QUILLMERE_MODEL", ""}},
         .ai = no_ai},
        // A blank key variable once read as a key: "ready", and every call then refused.
        {.name = "environment selection, a blank key variable is no key",
         .env = {{"QUILLMERE_PROVIDER", "anthropic"}, {"QUILLMERE_MODEL", "m1"}, {"ANTHROPIC_API_KEY", " "}},
         .ai = R"({"tier":"desktopByok","provider":"anthropic","model":"m1")"
               R"(,"keyPresent":false,"ready":false,"simulated":false})"},
        {.name = "environment selection, a key variable",
         .env = {{"QUILLMERE_PROVIDER", "anthropic"}, {"QUILLMERE_MODEL", "m1"}, {"ANTHROPIC_API_KEY", "k"}},
         .ai = R"({"tier":"desktopByok","provider":"anthropic","model":"m1")"
               R"(,"keyPresent":true,"ready":true,"simulated":false})"},
        {.name = "stored key under the team tier is never ready",
         .settings = with_role(ModelTier::ServerManagedTeam, ModelRole::Conversation, "openai", "gpt-x"),
         .stored = {"openai"},
         .ai = R"({"tier":"serverManagedTeam","provider":"openai","model":"gpt-x")"
               R"(,"keyPresent":true,"ready":false,"simulated":false})"},
        {.name = "stored key under the single tier is never ready",
         .settings = with_role(ModelTier::ServerManagedSingle, ModelRole::Conversation, "gemini", "g"),
         .stored = {"gemini"},
         .ai = R"({"tier":"serverManagedSingle","provider":"gemini","model":"g")"
               R"(,"keyPresent":true,"ready":false,"simulated":false})"},
        {.name = "entry without model takes the model variable, not the provider variable",
         .settings = with_role(ModelTier::DesktopByok, ModelRole::Conversation, "gemini", ""),
         .env = {{"QUILLMERE_PROVIDER", "openai"}, {"QUILLMERE_MODEL", "m2"}, {"OPENAI_API_KEY", "k"}},
         .ai = R"({"tier":"desktopByok","provider":"gemini","model":"m2")"
               R"(,"keyPresent":false,"ready":false,"simulated":false})"},
        {.name = "another role's entry does not count",
         .settings = with_role(ModelTier::DesktopByok, ModelRole::Drafting, "openai", "m"),
         .stored = {"openai"},
         .ai = no_ai},
        {.name = "unknown provider has no key",
         .env = {{"QUILLMERE_PROVIDER", "acme"}},
         .stored = {"acme"},
         .ai = R"({"tier":"desktopByok","provider":"acme","keyPresent":false,"ready":false,"simulated":false})"},
        // The calls take the key variable when the store cannot be read, so the status does too.
        {.name = "a failing store does not hide the key variable",
         .env = {{"QUILLMERE_PROVIDER", "anthropic"}, {"ANTHROPIC_API_KEY", "k"}},
         .store_fails = true,
         .ai = R"({"tier":"desktopByok","provider":"anthropic")"
               R"(,"keyPresent":true,"ready":true,"simulated":false})"},
        {.name = "a failing store and no key variable",
         .env = {{"QUILLMERE_PROVIDER", "anthropic"}},
         .store_fails = true,
         .ai = R"({"tier":"desktopByok","provider":"anthropic")"
               R"(,"keyPresent":false,"ready":false,"simulated":false})"},
        {.name = "stopped settings actor falls back to the default tier and the environment",
         .settings = with_role(ModelTier::ServerManagedTeam, ModelRole::Conversation, "openai", "gpt-x"),
         .actor_stopped = true,
         .env = {{"QUILLMERE_PROVIDER", "fireworks"}},
         .stored = {"fireworks"},
         .ai = R"({"tier":"desktopByok","provider":"fireworks")"
               R"(,"keyPresent":true,"ready":true,"simulated":false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so variables do not carry over. Without that, the provider set
        // for the gemini entry would show in the next case, which expects nothing to be selected.
        ScopedEnv env;
        for (const auto& [name, value] : c.env) ScopedEnv::set(name, value);
        auto store = std::make_shared<FakeSecretStore>();
        // The status shows only whether a key is there, so any text that is not blank will do.
        for (const auto& account : c.stored) store->entries[account] = "secret";
        if (c.store_fails) store->failure = {infra::provider::KeyStoreError::Kind::Unavailable, "locked"};
        auto actor = std::make_shared<SettingsActor>(c.settings);
        // The actor was built with the team tier and openai, yet the status must show the desktop
        // tier and the provider from the environment.
        if (c.actor_stopped) actor->stop();
        // A new copy of the state for each case, with its own actor and key store; the backend is
        // shared by all cases.
        AppState state = backend_.state();
        state.settings_actor = actor;
        state.secret_store = store;
        // The whole answer is compared, so a case also fails if the model part disturbs the
        // storage part.
        EXPECT_EQ(status(state), status_json(empty_storage, c.ai, folder()));
    }
}

// Unlike the status, which falls back to defaults when the settings actor has stopped, the fetch
// passes the failure on.
TEST(FetchDeploymentSettings, GivesTheActorsSettingsOrTheFixedFailureText) {
    testing::TestBackend backend;
    DeploymentSettings settings;
    // The status cases show the desktop tier as the default, so a fetch that returned fresh
    // settings instead of the actor's would not compare equal.
    settings.model_tier = domain::ModelTier::ServerManagedSingle;
    settings.corpus_mode = domain::CorpusMode::BringYourOwn;
    AppState state = backend.state();
    state.settings_actor = std::make_shared<SettingsActor>(settings);
    auto fetched = fetch_deployment_settings(state);
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(*fetched, settings);

    // The state holds the same actor that answered above, so the second fetch differs only in the
    // actor being stopped.
    state.settings_actor->stop();
    fetched = fetch_deployment_settings(state);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), "actor is dead — cannot send message");
}

// Members are built in the order they are declared, and both the app and the log path are made
// from `dir_`, so it must stay first. The "logs" folder is only named here; each case decides
// whether it exists and what it is.
class RevealLogsTest : public ::testing::Test {
protected:
    test_support::ScratchDir dir_;
    testing::FakeApp app_{dir_.path()};
    std::filesystem::path logs_ = dir_.path() / "logs";
};

TEST_F(RevealLogsTest, OpensTheLogFolderAndAnswersNull) {
    std::filesystem::create_directory(logs_);
    auto answer = reveal_logs(app_);
    ASSERT_TRUE(answer) << answer.error();
    // JSON null is the answer of a command that has nothing to return.
    EXPECT_EQ(*answer, "null");
    // Compares the full list, so opening a second folder, or the same one twice, fails too.
    EXPECT_EQ(app_.opened(), std::vector<std::filesystem::path>{logs_});
}

TEST_F(RevealLogsTest, NoFolderYetIsReportedAndNotCreated) {
    auto answer = reveal_logs(app_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "no log files have been written yet");
    // Asking to see the logs must leave the disk as it was, not create an empty folder to show.
    EXPECT_FALSE(std::filesystem::exists(logs_));
    EXPECT_TRUE(app_.opened().empty());
}

TEST_F(RevealLogsTest, AFileNamedLogsIsNoFolder) {
    // The unnamed stream is closed at the end of the statement, so the file is on disk before the
    // call. A check that the path merely exists would pass here; it has to be a folder.
    std::ofstream(logs_) << "not a folder";
    auto answer = reveal_logs(app_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "no log files have been written yet");
    EXPECT_TRUE(app_.opened().empty());
}

TEST_F(RevealLogsTest, AnOpenerFailureIsPassedOnWithItsText) {
    std::filesystem::create_directory(logs_);
    // The folder exists, so the call gets as far as the opener, and the given text must come back
    // after the fixed lead.
    app_.fail_opens_with("No such file or directory");
    auto answer = reveal_logs(app_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "could not open the log folder: No such file or directory");
}

TEST(RevealLogs, AnUnresolvedDataDirectoryIsReported) {
    // An app without a data folder, which the fixture cannot give since its app always has one.
    // The failure comes before any log path can be formed, so nothing is opened.
    testing::FakeApp app{std::nullopt};
    auto answer = reveal_logs(app);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "could not resolve the app data directory: no home directory could be determined");
    EXPECT_TRUE(app.opened().empty());
}

}  // namespace
}  // namespace qlmr::commands
