/*
 * Checks the settings events from their JSON text through to a stored stream: how an event is
 * written and read, how events fold into a DeploymentSettings, what decide_settings returns for a
 * proposed change, and what ends up in a real SQLite store. The early tests work on values in
 * memory. The SettingsStore tests go through change, which loads the stream, decides and appends,
 * and through load, which folds the stream back into settings. RawData bypasses the event codec so
 * that a test can plant or inspect the exact stored text. Where cases share one store, their order
 * matters.
 */
#include "domain/settings/settings.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/settings/deployment.h"
#include "result/try.h"
#include "support/temp_store.h"
#include "zoret-sql/aggregate.h"

namespace {

// Stores `json` verbatim as an event's data, to plant rows no writer of ours produces.
struct RawData {
    // The whole JSON text of one event, carried unparsed, so it can hold forms that the
    // SettingsEvent reader refuses.
    std::string json;
};

}  // namespace

// Lets RawData serve as the event type in NewEvent and read_stream. The specialization stands
// outside domain::settings because C++ accepts one only in a namespace that encloses the
// template's own.
template <>
struct zoret::JsonCodec<RawData> {
    // Neither direction parses the text or returns an error, so a row that fails to load as a
    // SettingsEvent can still be written and read back here.
    static std::expected<std::string, std::string> write(const RawData& d) { return d.json; }
    static std::expected<RawData, std::string> read(std::string_view text) { return RawData{std::string(text)}; }
};

namespace domain::settings {
namespace {

// The three selections are chosen for their differences: claude and claude_other share a provider
// and differ in model, while gpt differs from both in provider and model. A comparison that looked
// at the provider alone would pass with claude and gpt but fail with claude and claude_other.
const ProviderSelection claude{"anthropic", "claude-sonnet"};
const ProviderSelection claude_other{"anthropic", "claude-haiku"};
const ProviderSelection gpt{"openai", "gpt-4o"};

// The view of settings that no event has touched. Three tests compare against it: a
// default-constructed value, an empty stream, and a stream whose events cancel out.
constexpr std::string_view default_json =
    R"({"modelTier":"desktopByok","providerSelection":null,"roleSelections":[],"corpusMode":"none"})";

// Applies the events from left to right, starting from default settings, and hands the state on by
// move at each step. An empty list therefore gives the default DeploymentSettings. No store or
// decision is involved, so repeated and pointless events can be folded too.
DeploymentSettings fold(std::initializer_list<SettingsEvent> events) {
    DeploymentSettings state;
    for (const auto& e : events) state = apply_settings_event(std::move(state), e);
    return state;
}

// Ties the writer and the reader to the same literal. A round trip alone would still pass if both
// sides changed a key in the same way, which would leave rows already stored unreadable.
TEST(SettingsJson, WritesEachEventAndReadsItBack) {
    struct Case {
        SettingsEvent event;
        std::string_view json;
    };
    // A cleared role is written with an explicit null selection rather than without the key. The
    // texts also fix the order of the members, with type first.
    for (const auto& c : std::initializer_list<Case>{
             {ModelTierChanged{ModelTier::ServerManagedTeam},
              R"({"type":"modelTierChanged","tier":"serverManagedTeam"})"},
             {ProviderSelectionChanged{claude},
              R"({"type":"providerSelectionChanged","selection":{"provider":"anthropic","model":"claude-sonnet"}})"},
             {RoleSelectionChanged{ModelRole::Drafting, std::nullopt},
              R"({"type":"roleSelectionChanged","role":"drafting","selection":null})"},
             {RoleSelectionChanged{ModelRole::Review, gpt},
              R"({"type":"roleSelectionChanged","role":"review","selection":{"provider":"openai","model":"gpt-4o"}})"},
             {CorpusModeChanged{CorpusMode::BringYourOwn}, R"({"type":"corpusModeChanged","mode":"bringYourOwn"})"},
         }) {
        EXPECT_EQ(jsonio::write_json(c.event), c.json);
        auto back = jsonio::read_json<SettingsEvent>(c.json);
        // ASSERT ends the test here, since the next line dereferences the result. The streamed
        // text is evaluated only when the check fails, so error() is not called on a successful
        // read.
        ASSERT_TRUE(back) << c.json << ": " << message(back.error());
        EXPECT_EQ(*back, c.event) << c.json;
    }
}

// Reading accepts more spellings than writing produces: byok is read as desktopByok, online as
// serverManagedSingle and hosted as serverManagedTeam. Members may come in another order, with the
// type tag last, and an unknown member such as apiKey is skipped, so it is absent when the event
// is written again.
TEST(SettingsJson, ReadsOlderAndLooserFormsAndWritesThemCanonically) {
    struct Case {
        std::string_view json;
        std::string_view canonical;
    };
    for (const auto& c : std::initializer_list<Case>{
             {R"({"type":"modelTierChanged","tier":"byok"})", R"({"type":"modelTierChanged","tier":"desktopByok"})"},
             {R"({"tier":"online","type":"modelTierChanged"})",
              R"({"type":"modelTierChanged","tier":"serverManagedSingle"})"},
             {R"({"type":"modelTierChanged","tier":"hosted"})",
              R"({"type":"modelTierChanged","tier":"serverManagedTeam"})"},
             // A missing selection is a clearing.
             {R"({"type":"roleSelectionChanged","role":"drafting"})",
              R"({"type":"roleSelectionChanged","role":"drafting","selection":null})"},
             {R"({"type":"providerSelectionChanged","selection":{"model":"m","apiKey":"sk-1","provider":"gemini"}})",
              R"({"type":"providerSelectionChanged","selection":{"provider":"gemini","model":"m"}})"},
         }) {
        auto event = jsonio::read_json<SettingsEvent>(c.json);
        ASSERT_TRUE(event) << c.json << ": " << message(event.error());
        // Compares text rather than events, because the point is which spelling comes out. For
        // example, tier hosted goes in and serverManagedTeam must come out.
        EXPECT_EQ(jsonio::write_json(*event), c.canonical);
    }
}

// Pins the exact error text for input that must not be read. Role and provider selections differ
// here: a role event without a selection is a clearing, but a provider event needs one, so both a
// null and a missing selection are errors for it.
TEST(SettingsJson, Refusals) {
    struct Case {
        std::string_view json;
        std::string_view message;
    };
    // Tags and enum values are matched with case, so Drafting and DesktopByok are unknown although
    // drafting and desktopByok are known. The tier message lists the older spellings too, since
    // they are still accepted. A repeated provider key is an error rather than the last one
    // winning.
    for (const auto& c : std::initializer_list<Case>{
             {R"({"type":"providerSelectionChanged","selection":null})",
              "invalid type: null, expected struct ProviderSelection"},
             {R"({"type":"providerSelectionChanged"})", "missing field `selection`"},
             {R"({"type":"providerSelectionChanged","selection":{"provider":"openai"}})", "missing field `model`"},
             {R"({"type":"roleSelectionChanged","role":"review","selection":{"model":"m"}})",
              "missing field `provider`"},
             {R"({"type":"providerSelectionChanged","selection":{"provider":1,"model":"m"}})",
              "invalid type: integer `1`, expected a string"},
             {R"({"type":"providerSelectionChanged",)"
              R"("selection":{"provider":"openai","model":"m","provider":"gemini"}})",
              "duplicate field `provider`"},
             {R"({"type":"roleSelectionChanged","selection":null})", "missing field `role`"},
             {R"({"type":"roleSelectionChanged","role":"Drafting","selection":null})",
              "unknown variant `Drafting`, expected one of `conversation`, `extraction`, `drafting`, `reading`, "
              "`analysis`, `review`"},
             {R"({"type":"modelTierChanged","tier":"DesktopByok"})",
              "unknown variant `DesktopByok`, expected one of `byok`, `desktopByok`, `online`, "
              "`serverManagedSingle`, `hosted`, `serverManagedTeam`"},
             {R"({"type":"corpusModeChanged"})", "missing field `mode`"},
             {R"({"type":"ModelTierChanged","tier":"byok"})",
              "unknown variant `ModelTierChanged`, expected one of `modelTierChanged`, `providerSelectionChanged`, "
              "`roleSelectionChanged`, `corpusModeChanged`"},
             {"null", "invalid type: null, expected internally tagged enum SettingsEvent"},
         }) {
        auto event = jsonio::read_json<SettingsEvent>(c.json);
        ASSERT_FALSE(event) << c.json;
        EXPECT_EQ(message(event.error()), c.message) << c.json;
    }
}

// The view uses the same camelCase spellings as the events. An unset provider appears as null and
// an empty role list as [], so both keys are present even in the default form.
TEST(SettingsJson, SettingsViewForm) {
    EXPECT_EQ(jsonio::write_json(DeploymentSettings{}), default_json);
    const DeploymentSettings full{ModelTier::ServerManagedSingle,
                                  gpt,
                                  {{ModelRole::Conversation, claude}, {ModelRole::Reading, gpt}},
                                  CorpusMode::QuillmereCorpus};
    // Role selections are written as an array of role and selection pairs, not as an object keyed
    // by role, which keeps the order of the vector: conversation first, then reading.
    EXPECT_EQ(jsonio::write_json(full),
              R"({"modelTier":"serverManagedSingle","providerSelection":{"provider":"openai","model":"gpt-4o"},)"
              R"("roleSelections":[)"
              R"({"role":"conversation","selection":{"provider":"anthropic","model":"claude-sonnet"}},)"
              R"({"role":"reading","selection":{"provider":"openai","model":"gpt-4o"}}],)"
              R"("corpusMode":"quillmereCorpus"})");
}

// Compares whole DeploymentSettings values, so a change that leaked into another part of the state
// would show up as well as a missing one.
TEST(SettingsFold, EachEventChangesOnlyItsOwnPart) {
    struct Case {
        std::string_view name;
        DeploymentSettings folded;
        DeploymentSettings expected;
    };
    // Role order is part of the result. Setting drafting, then conversation, then drafting again
    // gives conversation, drafting: the old entry goes and the new one is added at the end.
    // Clearing review from reading, review, extraction leaves reading, extraction, and clearing
    // conversation, which was never set, changes nothing.
    for (const auto& c : std::initializer_list<Case>{
             {"nothing yet", fold({}), {ModelTier::DesktopByok, std::nullopt, {}, CorpusMode::None}},
             {"tier and corpus",
              fold({ModelTierChanged{ModelTier::ServerManagedTeam}, CorpusModeChanged{CorpusMode::BringYourOwn}}),
              {ModelTier::ServerManagedTeam, std::nullopt, {}, CorpusMode::BringYourOwn}},
             {"default provider leaves the roles alone",
              fold({RoleSelectionChanged{ModelRole::Drafting, gpt}, ProviderSelectionChanged{claude},
                    ProviderSelectionChanged{claude_other}}),
              {ModelTier::DesktopByok, claude_other, {{ModelRole::Drafting, gpt}}, CorpusMode::None}},
             {"a role leaves the default provider alone",
              fold({ProviderSelectionChanged{claude}, RoleSelectionChanged{ModelRole::Analysis, gpt},
                    RoleSelectionChanged{ModelRole::Analysis, std::nullopt}}),
              {ModelTier::DesktopByok, claude, {}, CorpusMode::None}},
             {"re-setting a role moves it last",
              fold({RoleSelectionChanged{ModelRole::Drafting, claude},
                    RoleSelectionChanged{ModelRole::Conversation, gpt},
                    RoleSelectionChanged{ModelRole::Drafting, claude_other}}),
              {ModelTier::DesktopByok,
               std::nullopt,
               {{ModelRole::Conversation, gpt}, {ModelRole::Drafting, claude_other}},
               CorpusMode::None}},
             {"clearing keeps the others in order",
              fold({RoleSelectionChanged{ModelRole::Reading, claude}, RoleSelectionChanged{ModelRole::Review, gpt},
                    RoleSelectionChanged{ModelRole::Extraction, claude},
                    RoleSelectionChanged{ModelRole::Review, std::nullopt},
                    RoleSelectionChanged{ModelRole::Conversation, std::nullopt}}),
              {ModelTier::DesktopByok,
               std::nullopt,
               {{ModelRole::Reading, claude}, {ModelRole::Extraction, claude}},
               CorpusMode::None}},
         }) {
        EXPECT_EQ(c.folded, c.expected) << c.name;
    }
}

// An aggregate starts with no state at all, unlike the fold helper above, which starts from a
// default value. The first event must then be applied on top of the default settings, so one
// corpus event yields desktopByok, no provider and no roles beside the new mode.
TEST(SettingsFold, AggregateStartsFromTheDefault) {
    // Checked at compile time: execute_aggregate in the tests below takes SettingsAggregate as its
    // aggregate type, and a mismatch is reported here first.
    static_assert(zoret::Aggregate<SettingsAggregate>);
    const auto state = SettingsAggregate::apply(std::nullopt, CorpusModeChanged{CorpusMode::QuillmereCorpus});
    ASSERT_TRUE(state);
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping;
    // without them the commas inside would split the value into several macro arguments.
    EXPECT_EQ(*state, (DeploymentSettings{ModelTier::DesktopByok, std::nullopt, {}, CorpusMode::QuillmereCorpus}));
}

// A proposal equal to what is already in force is a success with no events, not an error. A
// proposal that differs comes back unchanged as the single event, never with further events beside
// it.
TEST(SettingsDecide, DecidesNothingOrTheProposalAlone) {
    const DeploymentSettings current{ModelTier::ServerManagedSingle,
                                     claude,
                                     {{ModelRole::Drafting, claude}, {ModelRole::Review, gpt}},
                                     CorpusMode::BringYourOwn};
    struct Case {
        std::string_view name;
        SettingsEvent proposed;
        bool changes;
    };
    // Equality takes provider and model together, so changing either one counts as a change. The
    // model text is not validated: gemini with an empty model is accepted. Conversation given
    // claude is a change although drafting already has claude, because a role is compared with its
    // own entry alone.
    for (const auto& c : std::initializer_list<Case>{
             {"same tier", ModelTierChanged{ModelTier::ServerManagedSingle}, false},
             {"other tier", ModelTierChanged{ModelTier::DesktopByok}, true},
             {"same corpus mode", CorpusModeChanged{CorpusMode::BringYourOwn}, false},
             {"other corpus mode", CorpusModeChanged{CorpusMode::None}, true},
             {"same provider and model", ProviderSelectionChanged{claude}, false},
             {"same provider, other model", ProviderSelectionChanged{claude_other}, true},
             {"other provider, same model", ProviderSelectionChanged{{"fireworks", "claude-sonnet"}}, true},
             {"model never checked", ProviderSelectionChanged{{"gemini", ""}}, true},
             {"same role selection", RoleSelectionChanged{ModelRole::Drafting, claude}, false},
             {"role given another model", RoleSelectionChanged{ModelRole::Drafting, claude_other}, true},
             {"another role's selection is not this one's", RoleSelectionChanged{ModelRole::Conversation, claude},
              true},
             {"clearing a selected role", RoleSelectionChanged{ModelRole::Review, std::nullopt}, true},
             {"clearing an unselected role", RoleSelectionChanged{ModelRole::Reading, std::nullopt}, false},
         }) {
        auto decided = decide_settings(current, c.proposed);
        ASSERT_TRUE(decided) << c.name << ": " << message(decided.error());
        // With changes false the expected list is empty, so a case that wrongly appended a
        // duplicate event would fail here.
        EXPECT_EQ(*decided, c.changes ? std::vector<SettingsEvent>{c.proposed} : std::vector<SettingsEvent>{})
            << c.name;
    }
}

// Takes the ids from known_provider_ids itself, so an id added to that list is covered without
// touching the test. With no provider selected yet, the first choice must count as a change.
TEST(SettingsDecide, FirstProviderSelectionFromAFreshInstallation) {
    for (std::string_view id : known_provider_ids) {
        const SettingsEvent proposed = ProviderSelectionChanged{{std::string(id), "m"}};
        // The result is compared directly with a vector, so a refusal fails the check as well as a
        // wrong list.
        EXPECT_EQ(decide_settings(DeploymentSettings{}, proposed), std::vector<SettingsEvent>{proposed}) << id;
    }
    // Clearing a role that has no entry in the default settings changes nothing, so there is
    // nothing to append.
    EXPECT_EQ(decide_settings(DeploymentSettings{}, RoleSelectionChanged{ModelRole::Drafting, std::nullopt}),
              std::vector<SettingsEvent>{});
}

// The provider id is checked before the proposal is compared with the current settings. Proposing
// azure for drafting repeats what the state below already holds; if equality were tested first,
// the result would be an empty list instead of a refusal.
TEST(SettingsDecide, RefusesAnUnknownProviderNamingItAsGiven) {
    // Already selected elsewhere, so only the provider check can refuse.
    const DeploymentSettings current{ModelTier::DesktopByok,
                                     ProviderSelection{"Anthropic", "m"},
                                     {{ModelRole::Drafting, {"azure", "m"}}},
                                     CorpusMode::None};
    struct Case {
        SettingsEvent proposed;
        std::string_view message;
    };
    // Ids must match exactly, with no trimming and no case folding, and the message quotes the id
    // as it was given. That is why the leading space in the openai case and the empty pair of
    // quotes for an empty id appear in the expected texts.
    for (const auto& c : std::initializer_list<Case>{
             {ProviderSelectionChanged{{"azure", "m"}},
              "unknown provider `azure` \u2014 expected one of: anthropic, gemini, openai, fireworks"},
             {ProviderSelectionChanged{{"Anthropic", "m"}},
              "unknown provider `Anthropic` \u2014 expected one of: anthropic, gemini, openai, fireworks"},
             {ProviderSelectionChanged{{" openai", "m"}},
              "unknown provider ` openai` \u2014 expected one of: anthropic, gemini, openai, fireworks"},
             {ProviderSelectionChanged{{"", "m"}},
              "unknown provider `` \u2014 expected one of: anthropic, gemini, openai, fireworks"},
             {RoleSelectionChanged{ModelRole::Drafting, ProviderSelection{"azure", "m"}},
              "unknown provider `azure` \u2014 expected one of: anthropic, gemini, openai, fireworks"},
             {RoleSelectionChanged{ModelRole::Reading, ProviderSelection{"GEMINI", "m"}},
              "unknown provider `GEMINI` \u2014 expected one of: anthropic, gemini, openai, fireworks"},
         }) {
        auto decided = decide_settings(current, c.proposed);
        ASSERT_FALSE(decided) << jsonio::write_json(c.proposed);
        EXPECT_EQ(message(decided.error()), c.message);
        EXPECT_EQ(debug_name(decided.error()), "UnknownProvider");
    }
    // A clearing names no provider, so nothing is checked.
    const SettingsEvent clearing = RoleSelectionChanged{ModelRole::Drafting, std::nullopt};
    // Drafting does hold a selection in this state, so the clearing is a real change and comes
    // back as one event, even though the entry it removes names an unknown provider.
    EXPECT_EQ(decide_settings(current, clearing), std::vector<SettingsEvent>{clearing});
}

// Two absent selections are equal, an absent and a present one are not in either order, and two
// present ones need the same provider and the same model, compared with case: Claude-sonnet is not
// claude-sonnet.
TEST(SettingsDecide, SelectionEquality) {
    struct Case {
        std::optional<ProviderSelection> a;
        std::optional<ProviderSelection> b;
        bool equal;
    };
    for (const auto& c : std::initializer_list<Case>{
             {std::nullopt, std::nullopt, true},
             {claude, claude, true},
             {claude, std::nullopt, false},
             {std::nullopt, claude, false},
             {claude, claude_other, false},
             {claude, ProviderSelection{"openai", "claude-sonnet"}, false},
             {claude, ProviderSelection{"anthropic", "Claude-sonnet"}, false},
         }) {
        EXPECT_EQ(selection_equals(c.a, c.b), c.equal);
    }
}

// The command actor's steps for one proposed change: load, decide, append.
std::expected<std::size_t, std::string> change(zoret::sql::SqlEventStore& store, const SettingsEvent& proposed) {
    // Each of the three steps can fail, and a failure leaves the function with the error's message
    // as its string. The unknown provider test below relies on getting that text unaltered.
    QLMR_TRY_MESSAGE(loaded, zoret::sql::execute_aggregate<SettingsAggregate>(store, settings_stream_id));
    // A stream without events has no state, so the decision is made against the default settings.
    // That is why proposing desktopByok on an empty store appends nothing.
    QLMR_TRY_MESSAGE(decided, decide_settings(loaded.state.value_or(DeploymentSettings{}), proposed));
    // Returns before the append, so a proposal that changes nothing leaves the stream and its
    // version as they were.
    if (decided.empty()) return 0;
    std::vector<zoret::NewEvent<SettingsEvent>> batch;
    for (const auto& e : decided) {
        batch.push_back(wrap_settings_event(ids::Uuid::new_v4(), std::nullopt, std::nullopt, e));
    }
    // Passes the version seen at load time, which ties the append to the very state the decision
    // was based on.
    QLMR_TRY_MESSAGE(appended,
                     store.append_to_stream(std::string(settings_stream_id), loaded.expected, std::move(batch)));
    return appended.size();
}

// Folds the stored stream into settings, with the default for an empty stream. It uses EXPECT and
// an early return because ASSERT needs a function that returns void; after a failed read the test
// is already marked as failed and goes on with default settings.
DeploymentSettings load(zoret::sql::SqlEventStore& store) {
    auto loaded = zoret::sql::execute_aggregate<SettingsAggregate>(store, settings_stream_id);
    EXPECT_TRUE(loaded) << message(loaded.error());
    if (!loaded) return {};
    return loaded->state.value_or(DeploymentSettings{});
}

// The aggregate reports an empty stream as no state together with no_stream; it does not invent a
// default. Supplying the default is left to the caller, as change and load do with value_or.
TEST(SettingsStore, EmptyStreamReadsAsTheDefault) {
    testing::TempStore store;
    auto loaded = zoret::sql::execute_aggregate<SettingsAggregate>(*store, settings_stream_id);
    ASSERT_TRUE(loaded) << message(loaded.error());
    EXPECT_FALSE(loaded->state);
    EXPECT_EQ(loaded->expected, zoret::ExpectedVersion::no_stream());
    EXPECT_EQ(jsonio::write_json(loaded->state.value_or(DeploymentSettings{})), default_json);
}

// The steps run against one store, so each depends on those before it. The counts 0, 1, 1, 1, 1,
// 0, 1, 0 add up to the five rows checked at the end.
TEST(SettingsStore, ChangesAppendOnlyWhatDiffers) {
    testing::TempStore store;
    struct Step {
        SettingsEvent proposed;
        std::size_t appended;
        std::vector<RoleSelection> roles_after;  // as folded from the stream after the step
    };
    // The order after drafting is set a second time: it leaves its first place and goes behind
    // conversation.
    const std::vector<RoleSelection> drafting_last = {{ModelRole::Conversation, gpt},
                                                      {ModelRole::Drafting, claude_other}};
    for (const auto& s : std::initializer_list<Step>{
             {ModelTierChanged{ModelTier::DesktopByok}, 0, {}},
             {ModelTierChanged{ModelTier::ServerManagedTeam}, 1, {}},
             {RoleSelectionChanged{ModelRole::Drafting, claude}, 1, {{ModelRole::Drafting, claude}}},
             {RoleSelectionChanged{ModelRole::Conversation, gpt},
              1,
              {{ModelRole::Drafting, claude}, {ModelRole::Conversation, gpt}}},
             {RoleSelectionChanged{ModelRole::Drafting, claude_other}, 1, drafting_last},
             // The same choice again appends nothing and so keeps the order.
             {RoleSelectionChanged{ModelRole::Drafting, claude_other}, 0, drafting_last},
             {RoleSelectionChanged{ModelRole::Conversation, std::nullopt}, 1, {{ModelRole::Drafting, claude_other}}},
             {RoleSelectionChanged{ModelRole::Conversation, std::nullopt}, 0, {{ModelRole::Drafting, claude_other}}},
         }) {
        auto appended = change(*store, s.proposed);
        ASSERT_TRUE(appended) << appended.error();
        EXPECT_EQ(*appended, s.appended) << jsonio::write_json(s.proposed);
        // Reads the stream anew after every step, so the role order is the one rebuilt from stored
        // events rather than one kept in memory.
        EXPECT_EQ(load(*store).role_selections, s.roles_after) << jsonio::write_json(s.proposed);
    }
    EXPECT_EQ(
        load(*store),
        (DeploymentSettings{
            ModelTier::ServerManagedTeam, std::nullopt, {{ModelRole::Drafting, claude_other}}, CorpusMode::None}));

    // Reads the same rows as RawData to see the stored JSON text itself, which a typed read would
    // hide behind the codec.
    auto rows = store->read_stream<RawData>(settings_stream_id, zoret::sql::VersionRange::all());
    ASSERT_TRUE(rows) << message(rows.error());
    ASSERT_EQ(rows->size(), 5U);
    for (std::size_t i = 0; i < rows->size(); ++i) {
        // Stream versions start at 0, so the five events have versions 0 to 4.
        EXPECT_EQ((*rows)[i].version, i);
        EXPECT_EQ((*rows)[i].name, "settings");
        EXPECT_EQ((*rows)[i].stream_id, "settings-deployment");
    }
    // The last row is the clearing of conversation; the repeated clearing after it stored nothing.
    // The null selection is written out in the store as well.
    EXPECT_EQ((*rows)[4].data.json, R"({"type":"roleSelectionChanged","role":"conversation","selection":null})");
}

// A first valid choice gives the stream one event, so the test can tell that the refusal left both
// the stream and the selected provider as they were.
TEST(SettingsStore, UnknownProviderAppendsNothing) {
    testing::TempStore store;
    ASSERT_EQ(change(*store, ProviderSelectionChanged{claude}), 1U);
    EXPECT_EQ(change(*store, ProviderSelectionChanged{{"Claude", "m"}}),
              std::unexpected(std::string(
                  "unknown provider `Claude` \u2014 expected one of: anthropic, gemini, openai, fireworks")));
    auto loaded = zoret::sql::execute_aggregate<SettingsAggregate>(*store, settings_stream_id);
    ASSERT_TRUE(loaded);
    // The expected version counts the events, while row versions start at 0: after one append it
    // is exact(1), although that row has version 0. It would be exact(2) had the refused change
    // been stored.
    EXPECT_EQ(loaded->expected, zoret::ExpectedVersion::exact(1));
    EXPECT_EQ(loaded->state->provider_selection, claude);
}

TEST(SettingsStore, StoredRowsFromOlderWritersAndUnreadableRows) {
    // Returns nothing so that ASSERT can be used inside it. A failed ASSERT leaves only this
    // lambda, not the test that called it.
    const auto plant = [](zoret::sql::SqlEventStore& s, std::initializer_list<std::string_view> rows) {
        std::vector<zoret::NewEvent<RawData>> batch;
        for (auto json : rows) {
            batch.push_back(zoret::NewEvent<RawData>{ids::Uuid::new_v4(), "settings", RawData{std::string(json)},
                                                     std::nullopt, std::nullopt, std::nullopt});
        }
        // Uses any() because the rows are planted without loading the stream first, so there is no
        // version to expect.
        auto appended = s.append_to_stream(std::string(settings_stream_id), zoret::ExpectedVersion::any(), batch);
        ASSERT_TRUE(appended) << message(appended.error());
    };
    {
        testing::TempStore store;
        plant(*store, {R"({"type":"modelTierChanged","tier":"serverManagedTeam"})",
                       R"({"type":"modelTierChanged","tier":"byok"})",
                       R"({"type":"roleSelectionChanged","role":"review",)"
                       R"("selection":{"provider":"openai","model":"o"}})",
                       R"({"type":"roleSelectionChanged","role":"review"})"});
        // The four rows cancel out. The tier goes to serverManagedTeam and back to desktopByok
        // through the older name byok, and the review role is set and then cleared by a row
        // without a selection, which leaves the default view.
        EXPECT_EQ(jsonio::write_json(load(*store)), default_json);
    }
    // Both rows are refused by the SettingsEvent reader. A readable row is planted ahead of them,
    // so the test also shows that one bad row fails the whole load instead of being skipped.
    for (std::string_view unreadable :
         {R"({"type":"providerSelectionChanged","selection":null})", R"({"type":"providerSelectionChanged"})"}) {
        testing::TempStore store;
        plant(*store, {R"({"type":"corpusModeChanged","mode":"none"})", unreadable});
        auto loaded = zoret::sql::execute_aggregate<SettingsAggregate>(*store, settings_stream_id);
        ASSERT_FALSE(loaded) << unreadable;
        // Looks for part of the message only, so the rest of the store's wording may change
        // without breaking the test.
        EXPECT_NE(message(loaded.error()).find("failed to deserialize JSON for field 'data'"), std::string::npos)
            << message(loaded.error());
        // A change is refused with the read error, and nothing is appended.
        EXPECT_FALSE(change(*store, ModelTierChanged{ModelTier::ServerManagedTeam}));
        // Reading as RawData works where the typed read failed, which makes it possible to count
        // the rows: the two planted ones and no more.
        auto rows = store->read_stream<RawData>(settings_stream_id, zoret::sql::VersionRange::all());
        ASSERT_TRUE(rows);
        EXPECT_EQ(rows->size(), 2U);
    }
}

}  // namespace
}  // namespace domain::settings
