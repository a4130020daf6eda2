/*
 * Runs apply_settings and sweep_orphans against temporary databases and compares stored events,
 * read-model rows, the settings actor's state and logged lines with exact expected values. The
 * settings tests hand a proposed event to apply_settings, which appends it only if it changes the
 * folded settings and then tells the actor. The sweep tests first build orphans: helpers append a
 * creation event and project its row, then a matter's deletion goes into the log alone, so the
 * rows outlive their matter. Every test opens its own TempDatabases with a fixed clock, which is
 * why the expected texts can contain literal times.
 */
#include "actors/command/settings.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "domain/chat/chat_events.h"
#include "domain/documents/document_events.h"
#include "domain/drafting/draft_events.h"
#include "domain/matters/matter_events.h"
#include "domain/settings/settings.h"
#include "domain/tabular/table_events.h"
#include "infra/projection/projections.h"
#include "support/databases.h"

namespace actors::command {
namespace {

namespace s = domain::settings;
using testing::DatabaseOptions;
using testing::TempDatabases;

// The instant these tests' expected texts were written at.
const DatabaseOptions at_fixed_time{.now = datetime::Instant::from_civil(2026, 3, 4, 5, 6, 7)};

s::ProviderSelection pick(std::string provider, std::string model) { return {std::move(provider), std::move(model)}; }

// Works out the expected settings without going through apply_settings or the actor. With no
// events the result is the default settings, the same state the tests start their actor from.
s::DeploymentSettings fold(const std::vector<s::SettingsEvent>& events) {
    s::DeploymentSettings state;
    for (const auto& e : events) state = s::apply_settings_event(std::move(state), e);
    return state;
}

const std::string settings_stream{s::settings_stream_id};
// Ends just after the opening quote of the error value, so a test appends the error text and the
// closing quote itself.
const std::string actor_not_told =
    "ERROR actors::command message=\"settings domain actor did not accept Applied; event is durable, actor state "
    "will resync on next launch's rehydrate\" error=\"";

// Seeds each case by sending its earlier events through apply_settings, then proposes one more and
// checks the log, the actor and the log output together. A proposal that changes nothing still
// succeeds; it differs only in what is stored.
TEST(ApplySettings, AppendsOnlyWhatChangesTheFoldedSettingsAndTellsTheActor) {
    struct Case {
        const char* what;
        std::vector<s::SettingsEvent> before;
        s::SettingsEvent proposed;
        std::optional<std::string> appended;  // the stored JSON, none when nothing is appended
    };
    // The cases with no earlier events rest on the default settings: tier DesktopByok, corpus mode
    // None and no role selections. Changing one of those defaults turns an "already in force" case
    // into one that appends.
    const std::vector<Case> cases{
        {"tier already in force", {}, s::ModelTierChanged{domain::ModelTier::DesktopByok}, std::nullopt},
        {"new tier",
         {},
         s::ModelTierChanged{domain::ModelTier::ServerManagedTeam},
         R"({"type":"modelTierChanged","tier":"serverManagedTeam"})"},
        {"same provider selection",
         {s::ProviderSelectionChanged{pick("anthropic", "m1")}},
         s::ProviderSelectionChanged{pick("anthropic", "m1")},
         std::nullopt},
        {"other model of the same provider",
         {s::ProviderSelectionChanged{pick("anthropic", "m1")}},
         s::ProviderSelectionChanged{pick("anthropic", "m2")},
         R"({"type":"providerSelectionChanged","selection":{"provider":"anthropic","model":"m2"}})"},
        {"clearing a role that has no selection",
         {},
         s::RoleSelectionChanged{domain::ModelRole::Drafting, std::nullopt},
         std::nullopt},
        {"clearing a selected role",
         {s::RoleSelectionChanged{domain::ModelRole::Drafting, pick("openai", "g")}},
         s::RoleSelectionChanged{domain::ModelRole::Drafting, std::nullopt},
         R"({"type":"roleSelectionChanged","role":"drafting","selection":null})"},
        {"same role selection",
         {s::RoleSelectionChanged{domain::ModelRole::Review, pick("gemini", "x")}},
         s::RoleSelectionChanged{domain::ModelRole::Review, pick("gemini", "x")},
         std::nullopt},
        {"selection for another role",
         {s::RoleSelectionChanged{domain::ModelRole::Review, pick("gemini", "x")}},
         s::RoleSelectionChanged{domain::ModelRole::Reading, pick("gemini", "x")},
         R"({"type":"roleSelectionChanged","role":"reading","selection":{"provider":"gemini","model":"x"}})"},
        {"corpus mode already in force", {}, s::CorpusModeChanged{domain::CorpusMode::None}, std::nullopt},
        {"new corpus mode",
         {},
         s::CorpusModeChanged{domain::CorpusMode::BringYourOwn},
         R"({"type":"corpusModeChanged","mode":"bringYourOwn"})"},
    };
    for (const auto& [what, before, proposed, appended] : cases) {
        TempDatabases db(at_fixed_time);
        s::SettingsActor actor(s::DeploymentSettings{});
        for (const auto& e : before) ASSERT_TRUE(apply_settings(db.context, actor, e, db.log)) << what;
        const std::vector<std::string> events_before = db.events(settings_stream);
        // Each seeding event must itself change the settings, or it would not be stored and this
        // count would fall short. The expected version further down relies on it.
        ASSERT_EQ(events_before.size(), before.size()) << what;

        auto applied = apply_settings(db.context, actor, proposed, db.log);
        ASSERT_TRUE(applied) << what << ": " << applied.error();

        std::vector<std::string> expected = events_before;
        auto expected_state = fold(before);
        // Versions start at 0, so the number of events before is also the version of the next one.
        // For "other model of the same provider" one event lies before, and the new line starts
        // with "1|settings|".
        if (appended) {
            expected.push_back(fmt::format("{}|settings|{}", before.size(), *appended));
            expected_state = s::apply_settings_event(std::move(expected_state), proposed);
        }
        EXPECT_EQ(db.events(settings_stream), expected) << what;
        auto told = actor.get();
        ASSERT_TRUE(told) << what;
        // When nothing was appended this is the fold of the earlier events alone, so the check
        // also catches an actor that was told of a change the log does not hold.
        EXPECT_EQ(*told, expected_state) << what;
        EXPECT_TRUE(db.logged.empty()) << what;
    }
}

// Both kinds of event that carry a provider name are checked. The match is case-sensitive:
// "Anthropic" is refused although "anthropic" is on the list, and the message quotes the name as
// it was given.
TEST(ApplySettings, RefusesAnUnknownProviderWithoutAppending) {
    struct Case {
        s::SettingsEvent proposed;
        std::string error;
    };
    for (const auto& [proposed, error] : std::vector<Case>{
             {s::ProviderSelectionChanged{pick("Anthropic", "m")},
              "unknown provider `Anthropic` — expected one of: anthropic, gemini, openai, fireworks"},
             {s::RoleSelectionChanged{domain::ModelRole::Analysis, pick("mistral", "m")},
              "unknown provider `mistral` — expected one of: anthropic, gemini, openai, fireworks"},
         }) {
        TempDatabases db(at_fixed_time);
        s::SettingsActor actor(s::DeploymentSettings{});
        auto applied = apply_settings(db.context, actor, proposed, db.log);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().message, error);
        // The refusal must come before the append: the database holds no event in any stream, and
        // the actor still has the defaults it started with.
        EXPECT_EQ(db.event_count(), 0U);
        EXPECT_EQ(actor.get(), s::DeploymentSettings{});
    }
}

TEST(ApplySettings, AnActorThatCannotBeToldIsLoggedOnlyWhenSomethingWasAppended) {
    TempDatabases db(at_fixed_time);
    s::SettingsActor actor(s::DeploymentSettings{});
    // Stopping the actor first makes any attempt to tell it fail, so a logged line shows that
    // apply_settings tried.
    actor.stop();

    // None is the default corpus mode, so this proposal appends nothing and the stopped actor goes
    // unnoticed.
    ASSERT_TRUE(apply_settings(db.context, actor, s::CorpusModeChanged{domain::CorpusMode::None}, db.log));
    EXPECT_TRUE(db.logged.empty()) << "a change that appends nothing must not ask the actor";

    // The change counts as applied once its event is stored. Failing to tell the actor is logged
    // and does not turn the result into an error.
    auto applied = apply_settings(db.context, actor, s::CorpusModeChanged{domain::CorpusMode::QuillmereCorpus}, db.log);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(db.events(settings_stream),
              std::vector<std::string>{R"(0|settings|{"type":"corpusModeChanged","mode":"quillmereCorpus"})"});
    ASSERT_EQ(db.logged.size(), 1U);
    EXPECT_EQ(db.logged.front(), actor_not_told + "the settings actor is no longer taking messages\"");
}

TEST(ApplySettings, AStreamAtTheLastVersionCannotTakeAnotherEvent) {
    TempDatabases db(at_fixed_time);
    s::SettingsActor actor(s::DeploymentSettings{});
    // 4294967295 is the largest 32-bit unsigned value, so there is no next version to give. The
    // stream row and its event are inserted directly with that version, because reaching it
    // through appends would take over four billion events.
    db.exec_events(
        "INSERT INTO quillmere_streams (id, last_version, last_updated_utc) "
        "VALUES ('settings-deployment', 4294967295, '2026-01-01T00:00:00+00:00')");
    db.exec_events(
        "INSERT INTO quillmere_events (id, stream_id, version, name, data, created_utc) VALUES "
        "('6f1c1f55-0d7c-4c55-9a3e-0a2f3f0c9b01', 'settings-deployment', 4294967295, 'settings', "
        "'{\"type\":\"corpusModeChanged\",\"mode\":\"none\"}', '2026-01-01T00:00:00+00:00')");
    // The proposed tier must differ from the one in force. A proposal that changed nothing would
    // succeed without asking for a version, and the overflow would never be reached.
    auto applied =
        apply_settings(db.context, actor, s::ModelTierChanged{domain::ModelTier::ServerManagedSingle}, db.log);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, "Stream version overflow for stream settings-deployment");
    EXPECT_EQ(db.event_count(), 1U);
}

// Writes an event and its read-model rows the way the log and the projections would have
// before the delete cascade existed.
template <class Event, class Wrap>
void put(TempDatabases& db, const std::string& stream, Event event, Wrap wrap) {
    // The stream is read to find the version to append at. An empty stream uses no_stream;
    // otherwise exact takes the version the new event will get, not the last one stored, so a
    // stream whose last event is at 0 gives exact(1).
    auto loaded = db.context.store->read_stream<Event>(stream, zoret::sql::VersionRange::all());
    ASSERT_TRUE(loaded);
    const auto expected = loaded->empty() ? zoret::ExpectedVersion::no_stream()
                                          : zoret::ExpectedVersion::exact(loaded->back().version + 1);
    std::vector<zoret::NewEvent<Event>> batch;
    batch.push_back(wrap(ids::Uuid::new_v4(), std::nullopt, std::nullopt, std::move(event)));
    auto stored = db.context.store->append_to_stream(stream, expected, std::move(batch));
    // ASSERT in a helper returns from the helper only. The test is marked as failed, but its
    // remaining lines still run.
    ASSERT_TRUE(stored) << message(stored.error());
}

// The default member initializers draw new ids for each object, so two Orphans in one test
// describe unrelated matters. They also allow a const Orphans to be declared without an
// initializer.
struct Orphans {
    ids::Uuid matter = ids::Uuid::new_v4();
    ids::Uuid document = ids::Uuid::new_v4();
    ids::Uuid draft = ids::Uuid::new_v4();
    ids::Uuid table = ids::Uuid::new_v4();
};

// Differs from the fixed clock on purpose: a deletion time written by the sweep cannot be mistaken
// for one that was seeded.
const datetime::Instant long_ago = datetime::Instant::from_civil(2025, 1, 2, 3, 4, 5);

void add_document(TempDatabases& db, const ids::Uuid& matter, const ids::Uuid& document) {
    namespace d = domain::documents;
    // Declared as DocumentEvent and not as Attached, because put deduces its Event type from this
    // argument and reads the stream as that type. The other helpers do the same, by declaration or
    // by an explicit conversion.
    const d::DocumentEvent attached =
        d::Attached{document, matter, "Lease", domain::DocumentKind::Pdf, "lease.pdf", 10, long_ago};
    put(db, d::document_stream_id(document), attached, d::wrap_document_event);
    // Projects the very event that was just stored, so log and read model agree until the matter
    // is deleted.
    ASSERT_TRUE(infra::projection::apply_document_event(*db.context.read_pool, attached));
}

// Created names the matter but not the draft, so the projection is given the draft's id and the
// time separately. Tables work the same way, while a document's Attached event carries both
// itself.
void add_draft(TempDatabases& db, const ids::Uuid& matter, const ids::Uuid& draft) {
    namespace dr = domain::drafting;
    const dr::DraftEvent created = dr::Created{matter, "Memo"};
    put(db, dr::draft_stream_id(draft), created, dr::wrap_draft_event);
    ASSERT_TRUE(infra::projection::apply_draft_event(*db.context.read_pool, created, draft, long_ago));
}

void add_table(TempDatabases& db, const ids::Uuid& matter, const ids::Uuid& table) {
    namespace t = domain::tabular;
    const t::TableEvent created = t::Created{matter, "Grid"};
    put(db, t::table_stream_id(table), created, t::wrap_table_event);
    ASSERT_TRUE(infra::projection::apply_table_event(*db.context.read_pool, created, table, long_ago));
}

// The chat stream is keyed by the matter, not by the message. A matter therefore has one thread,
// and the sweep ends it with a single threadDeleted event on that stream.
void add_chat_turn(TempDatabases& db, const ids::Uuid& matter) {
    namespace c = domain::chat;
    const c::ChatEvent turn =
        c::TurnAppended{ids::Uuid::new_v4(), domain::ChatRole::User, "hello",      domain::ChatStatus::Completed,
                        std::nullopt,        std::nullopt,           std::nullopt, long_ago};
    put(db, c::chat_stream_id(matter), turn, c::wrap_chat_event);
    ASSERT_TRUE(infra::projection::apply_chat_event(*db.context.read_pool, turn, matter, 0));
}

// Appends the deletion and runs no projection, which is what leaves the matter's rows behind as
// orphans. The matter needs no creation event first: Deleted may be the first event in its stream.
void delete_matter_in_log(TempDatabases& db, const ids::Uuid& matter) {
    namespace m = domain::matters;
    put(db, m::matter_stream_id(matter), m::MatterEvent(m::Deleted{long_ago}), m::wrap_matter_event);
}

// Adds up the rows of the four tables the add_ helpers fill, so zero means that none of them kept
// a row.
std::size_t read_model_rows(TempDatabases& db) {
    std::size_t n = 0;
    for (const char* table : {"documents", "drafts", "tabular_tables", "chat_messages"}) {
        n += db.rows(fmt::format("SELECT * FROM {}", table)).size();
    }
    return n;
}

TEST(SweepOrphans, WithNoOrphanRowsRemovesNothing) {
    TempDatabases db(at_fixed_time);
    auto swept = sweep_orphans(db.context, db.log);
    ASSERT_TRUE(swept) << swept.error();
    EXPECT_EQ(*swept, 0U);
    EXPECT_EQ(db.event_count(), 0U);
}

TEST(SweepOrphans, RemovesEveryRowOfADeletedMatterWithOneDeletionTime) {
    TempDatabases db(at_fixed_time);
    const Orphans o;
    add_document(db, o.matter, o.document);
    add_draft(db, o.matter, o.draft);
    add_table(db, o.matter, o.table);
    add_chat_turn(db, o.matter);
    delete_matter_in_log(db, o.matter);
    // Counted after the matter's own deletion, so any later difference comes from the sweep alone.
    const std::size_t events_before = db.event_count();

    auto swept = sweep_orphans(db.context, db.log);
    ASSERT_TRUE(swept) << swept.error();
    // One removal each for the document, the draft, the table and the chat thread, and each of
    // them appends one event.
    EXPECT_EQ(*swept, 4U);
    EXPECT_EQ(db.event_count(), events_before + 4);

    // The databases' fixed clock as the events write it. All four events must carry this same
    // time.
    const std::string now = "2026-03-04T05:06:07Z";
    // Each stream held one event at version 0, so the sweep's event is at version 1. The doubled
    // braces are how fmt writes a literal brace.
    EXPECT_EQ(db.events(domain::documents::document_stream_id(o.document)).back(),
              fmt::format(R"(1|document|{{"type":"detached","document_id":"{}","detached_at":"{}"}})",
                          o.document.to_string(), now));
    EXPECT_EQ(db.events(domain::drafting::draft_stream_id(o.draft)).back(),
              fmt::format(R"(1|draft|{{"type":"deleted","deleted_at":"{}"}})", now));
    EXPECT_EQ(db.events(domain::tabular::table_stream_id(o.table)).back(),
              fmt::format(R"(1|table|{{"type":"deleted","deleted_at":"{}"}})", now));
    EXPECT_EQ(db.events(domain::chat::chat_stream_id(o.matter)).back(),
              fmt::format(R"(1|chat|{{"type":"threadDeleted","deleted_at":"{}"}})", now));
    EXPECT_EQ(read_model_rows(db), 0U);
    EXPECT_TRUE(db.logged.empty());

    // Once the rows are gone, a second sweep finds nothing to remove and appends nothing, so
    // repeating it does no harm.
    auto again = sweep_orphans(db.context, db.log);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, 0U);
    EXPECT_EQ(db.event_count(), events_before + 4);
}

// What makes a row an orphan is a deletion in its matter's stream, not a missing matter: the
// draft, table and chat rows stay although their matter has no events at all.
TEST(SweepOrphans, LeavesRowsOfMattersTheLogNeverDeleted) {
    TempDatabases db(at_fixed_time);
    const Orphans deleted;
    const Orphans never_deleted;
    const ids::Uuid second_document = ids::Uuid::new_v4();
    add_document(db, deleted.matter, deleted.document);
    add_document(db, deleted.matter, second_document);
    add_draft(db, never_deleted.matter, never_deleted.draft);  // its matter stream has no events at all
    add_table(db, never_deleted.matter, never_deleted.table);
    add_chat_turn(db, never_deleted.matter);
    delete_matter_in_log(db, deleted.matter);
    const std::size_t events_before = db.event_count();

    auto swept = sweep_orphans(db.context, db.log);
    ASSERT_TRUE(swept) << swept.error();
    // Both documents belong to the same deleted matter, so the count is per removed document and
    // not per matter.
    EXPECT_EQ(*swept, 2U);
    EXPECT_EQ(db.event_count(), events_before + 2);
    EXPECT_TRUE(db.rows("SELECT id FROM documents").empty());
    EXPECT_EQ(db.rows("SELECT id FROM drafts"), std::vector<std::string>{never_deleted.draft.to_string()});
    EXPECT_EQ(db.rows("SELECT id FROM tabular_tables"), std::vector<std::string>{never_deleted.table.to_string()});
    EXPECT_EQ(db.rows("SELECT matter_id FROM chat_messages"),
              std::vector<std::string>{never_deleted.matter.to_string()});
}

// A row whose removal the log already holds (its projection was lost) is not a repair the
// sweep made: nothing is appended for it and it is not counted.
TEST(SweepOrphans, CountsOnlyRemovalsThatAppendedAnEvent) {
    TempDatabases db(at_fixed_time);
    const Orphans o;
    add_draft(db, o.matter, o.draft);
    add_table(db, o.matter, o.table);
    // The deletions go into the log without being projected, so the draft and table rows are still
    // there when the sweep looks.
    put(db, domain::drafting::draft_stream_id(o.draft),
        domain::drafting::DraftEvent(domain::drafting::Deleted{long_ago}), domain::drafting::wrap_draft_event);
    put(db, domain::tabular::table_stream_id(o.table), domain::tabular::TableEvent(domain::tabular::Deleted{long_ago}),
        domain::tabular::wrap_table_event);
    delete_matter_in_log(db, o.matter);
    const std::size_t events_before = db.event_count();

    auto swept = sweep_orphans(db.context, db.log);
    ASSERT_TRUE(swept) << swept.error();
    EXPECT_EQ(*swept, 0U);
    EXPECT_EQ(db.event_count(), events_before);
}

// Relies on the sweep handling documents before drafts: the document is already detached when the
// draft stream fails to load. With the order reversed, the document row would still be there.
TEST(SweepOrphans, StopsAtTheFirstFailureAndKeepsWhatWasRemovedBefore) {
    TempDatabases db(at_fixed_time);
    const Orphans o;
    add_document(db, o.matter, o.document);
    add_draft(db, o.matter, o.draft);
    delete_matter_in_log(db, o.matter);
    // A draft stream that cannot be read: its only event is not valid JSON.
    db.exec_events(fmt::format("UPDATE quillmere_events SET data = 'not json' WHERE stream_id = '{}'",
                               domain::drafting::draft_stream_id(o.draft)));

    auto swept = sweep_orphans(db.context, db.log);
    ASSERT_FALSE(swept);
    EXPECT_FALSE(swept.error().message.empty());
    EXPECT_TRUE(db.rows("SELECT id FROM documents").empty()) << "the detach before the failure stays";
    // The row whose removal failed stays in the read model, where another sweep can find it again.
    EXPECT_EQ(db.rows("SELECT id FROM drafts"), std::vector<std::string>{o.draft.to_string()});
}

TEST(SweepOrphans, AnOrphanIdThatIsNotAUuidFailsTheSweep) {
    TempDatabases db(at_fixed_time);
    // Inserted straight into the read model, since the helpers take a Uuid and could not produce
    // this id. The matter id is well formed, so the draft id is what fails.
    db.exec(
        "INSERT INTO drafts (id, matter_id, title, created_at, updated_at) VALUES "
        "('not-a-uuid', '6f1c1f55-0d7c-4c55-9a3e-0a2f3f0c9b01', 't', '2026-01-01T00:00:00+00:00', "
        "'2026-01-01T00:00:00+00:00')");
    auto swept = sweep_orphans(db.context, db.log);
    ASSERT_FALSE(swept);
    EXPECT_FALSE(swept.error().message.empty());
    // No deletion of this matter is in the log, yet the row is not passed over as one that belongs
    // to a living matter: the sweep fails and appends nothing.
    EXPECT_EQ(db.event_count(), 0U);
}

}  // namespace
}  // namespace actors::command
