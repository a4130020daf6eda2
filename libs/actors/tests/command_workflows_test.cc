/*
 * Runs the workflow commands directly against temporary databases and checks what they leave in
 * two places: the events of the workflow's stream and its row in the workflows table. Tests of
 * changes start from a created workflow and use its returned id to find both the stream and the
 * row, save the one for an unknown id. Refused or needless changes are detected by counting
 * events, so loops over cases build fresh databases on each pass. The last test drops the table to
 * show that the appended event, not the row, decides whether a change succeeded.
 */
#include "actors/command/workflows.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "datetime/instant.h"
#include "support/databases.h"

namespace actors::command {
namespace {

using testing::DatabaseOptions;
using testing::TempDatabases;

// The instant these tests' expected texts were written at.
const DatabaseOptions at_fixed_time{.now = datetime::Instant::from_civil(2026, 3, 4, 5, 6, 7)};

// Each call draws a new random id, so columns built in a loop differ in id as well as in name and
// prompt.
domain::TabularColumn column(int n) {
    return {ids::Uuid::new_v4(), fmt::format("Column {}", n), fmt::format("Prompt {}", n), domain::ColumnFormat::Text};
}

// Joins the selected fields with "|" in the order of the SELECT. A missing row gives an empty
// string, because calling front() on an empty result would be undefined.
std::string row_of(TempDatabases& db, const ids::Uuid& id) {
    auto rows = db.rows(fmt::format(
        "SELECT name, body, columns_json, origin_json, created_at, updated_at FROM workflows WHERE id = '{}'",
        id.to_string()));
    return rows.empty() ? "" : rows.front();
}

TEST(CreateWorkflow, RepliesWithTheAuthoredRecordAndStoresOneCreatedEvent) {
    TempDatabases db(at_fixed_time);
    auto created = create_workflow(db.context, "Lease review", "Check the rent clauses", db.log);
    // The streamed error() is evaluated only when the assertion fails, which is the only time the
    // result holds an error.
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->id.version(), 4);
    EXPECT_EQ(created->name, "Lease review");
    EXPECT_EQ(created->body, "Check the rent clauses");
    EXPECT_TRUE(created->columns.empty());
    EXPECT_EQ(created->origin, domain::PlaybookOrigin{});
    EXPECT_EQ(created->created_at, created->updated_at);

    const std::string stream = "workflow-" + created->id.to_string();
    // Each entry reads version|event name|stored JSON, and versions start at 0.
    EXPECT_EQ(db.events(stream),
              std::vector<std::string>{
                  R"(0|workflow|{"type":"created","name":"Lease review","body":"Check the rent clauses"})"});
    // The time in the reply must be the one stored with the event, not a second reading of a
    // clock, or a later rebuild from the log would date the row differently.
    auto stored_at =
        db.event_rows(fmt::format("SELECT created_utc FROM quillmere_events WHERE stream_id = '{}'", stream));
    ASSERT_EQ(stored_at.size(), 1U);
    auto parsed = datetime::parse_rfc3339(stored_at.front());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(created->created_at, *parsed);

    const std::string at = datetime::format_rfc3339(created->created_at, datetime::UtcSuffix::Offset);
    // Doubled braces are fmt's escape for literal ones, so the origin is compared as
    // {"kind":"authored"}. Both times are the same text because nothing has changed since
    // creation.
    EXPECT_EQ(row_of(db, created->id),
              fmt::format(R"(Lease review|Check the rent clauses|[]|{{"kind":"authored"}}|{}|{})", at, at));
    EXPECT_TRUE(db.logged.empty());
}

TEST(CreateWorkflow, RefusesBlankNamesAndBodiesWithoutAppending) {
    struct Case {
        std::string name;
        std::string body;
        std::string error;
    };
    // Whitespace alone counts as blank for names and bodies. The 201-character name is one past
    // the limit of 200, so it fails on length alone.
    for (const auto& [name, body, error] : std::vector<Case>{
             {"", "body", "a workflow name must not be empty"},
             {" \t\n", "body", "a workflow name must not be empty"},
             {"Name", "", "a workflow body must not be empty"},
             {"Name", "  ", "a workflow body must not be empty"},
             {std::string(201, 'n'), "body", "a workflow name must be at most 200 characters"},
         }) {
        // New databases for each case keep the zero counts below from depending on an earlier
        // case.
        TempDatabases db(at_fixed_time);
        auto created = create_workflow(db.context, name, body, db.log);
        ASSERT_FALSE(created) << name << "/" << body;
        EXPECT_EQ(created.error().message, error);
        EXPECT_EQ(db.event_count(), 0U);
        EXPECT_TRUE(db.rows("SELECT id FROM workflows").empty());
    }
}

TEST(WorkflowChanges, EachChangeAppendsItsEventAndUpdatesTheRow) {
    TempDatabases db(at_fixed_time);
    auto created = create_workflow(db.context, "Lease review", "Check rent", db.log);
    ASSERT_TRUE(created) << created.error();
    const ids::Uuid id = created->id;
    const std::string stream = "workflow-" + id.to_string();

    ASSERT_TRUE(rename_workflow(db.context, id, "Lease audit", db.log));
    ASSERT_TRUE(edit_workflow_body(db.context, id, "Check rent and break", db.log));
    // A fixed id, unlike the random ones from column(), lets the expected JSON be written out as
    // literal text.
    const domain::TabularColumn parties{*ids::Uuid::parse("11111111-2222-4333-8444-555555555555"), "Parties",
                                        "Who signs?", domain::ColumnFormat::Text};
    ASSERT_TRUE(set_workflow_columns(db.context, id, {parties}, db.log));

    const std::string columns_json =
        R"([{"id":"11111111-2222-4333-8444-555555555555","name":"Parties","prompt":"Who signs?","format":"text"}])";
    // Creation takes version 0 and the three changes take 1 to 3 in the order they were made. Each
    // change event carries only the field it changes.
    EXPECT_EQ(db.events(stream), (std::vector<std::string>{
                                     R"(0|workflow|{"type":"created","name":"Lease review","body":"Check rent"})",
                                     R"(1|workflow|{"type":"renamed","name":"Lease audit"})",
                                     R"(2|workflow|{"type":"bodyEdited","body":"Check rent and break"})",
                                     R"(3|workflow|{"type":"columnsSet","columns":)" + columns_json + "}",
                                 }));
    const std::string row = row_of(db, id);
    // Cuts the row just before origin_json. That is the first field to open with a brace, since
    // columns_json opens with a bracket, so the first "|{" marks the end of the columns.
    EXPECT_EQ(row.substr(0, row.find("|{")), "Lease audit|Check rent and break|" + columns_json);
    // The change times come from the appends, so updated_at moves on and created_at stays.
    auto times = db.rows(fmt::format("SELECT created_at, updated_at FROM workflows WHERE id = '{}'", id.to_string()));
    ASSERT_EQ(times.size(), 1U);
    // Version 3 is the columns change, the last append so far, so its stored time is what
    // updated_at must show.
    auto last_append = db.event_rows(
        fmt::format("SELECT created_utc FROM quillmere_events WHERE stream_id = '{}' AND version = 3", stream));
    ASSERT_EQ(last_append.size(), 1U);
    EXPECT_EQ(times.front(),
              datetime::format_rfc3339(created->created_at, datetime::UtcSuffix::Offset) + "|" +
                  datetime::format_rfc3339(*datetime::parse_rfc3339(last_append.front()), datetime::UtcSuffix::Offset));

    ASSERT_TRUE(delete_workflow(db.context, id, db.log));
    // Deleting removes the row but keeps the stream: the deletion is one more event, at version 4.
    EXPECT_EQ(db.events(stream).back(), R"(4|workflow|{"type":"deleted"})");
    EXPECT_TRUE(db.rows("SELECT id FROM workflows").empty());
    EXPECT_TRUE(db.logged.empty());
}

TEST(WorkflowChanges, AChangeToTheCurrentValueAppendsNothing) {
    using Change = std::function<std::expected<void, actors::CommandError>(TempDatabases&, const ids::Uuid&)>;
    struct Case {
        const char* what;
        Change change;
    };
    for (const auto& [what, change] : std::vector<Case>{
             {"same name",
              [](TempDatabases&db, const ids::Uuid&id) { return rename_workflow(db.context, id, "Name", db.log); }},
             {"same body",
              [](TempDatabases&db, const ids::Uuid&id) { return edit_workflow_body(db.context, id, "Body", db.log); }},
         }) {
        TempDatabases db(at_fixed_time);
        auto created = create_workflow(db.context, "Name", "Body", db.log);
        ASSERT_TRUE(created) << created.error();
        // The saved text includes updated_at, so comparing it later also proves that a needless
        // change does not touch the row's time.
        const std::string before = row_of(db, created->id);
        auto changed = change(db, created->id);
        EXPECT_TRUE(changed) << what << ": " << changed.error();
        // The single event is the creation.
        EXPECT_EQ(db.event_count(), 1U) << what;
        EXPECT_EQ(row_of(db, created->id), before) << what;
    }

    TempDatabases db(at_fixed_time);
    auto created = create_workflow(db.context, "Name", "Body", db.log);
    ASSERT_TRUE(created) << created.error();
    ASSERT_TRUE(delete_workflow(db.context, created->id, db.log));
    // Deleting twice succeeds both times, but the second call appends nothing: the two events are
    // the creation and the first deletion.
    auto again = delete_workflow(db.context, created->id, db.log);
    EXPECT_TRUE(again) << again.error();
    EXPECT_EQ(db.event_count(), 2U);
}

TEST(WorkflowChanges, AWorkflowWithoutAStreamIsNotFoundByEveryChange) {
    using Change = std::function<std::expected<void, actors::CommandError>(TempDatabases&, const ids::Uuid&)>;
    for (const Change& change : std::vector<Change>{
             [](TempDatabases&db, const ids::Uuid&id) { return rename_workflow(db.context, id, "Name", db.log); },
             [](TempDatabases&db, const ids::Uuid&id) { return edit_workflow_body(db.context, id, "Body", db.log); },
             [](TempDatabases&db, const ids::Uuid&id) {
                 return set_workflow_columns(db.context, id, {column(1)}, db.log);
             },
             [](TempDatabases&db, const ids::Uuid&id) { return delete_workflow(db.context, id, db.log); },
         }) {
        TempDatabases db(at_fixed_time);
        // A random id that was never created has no stream, so each command must refuse it instead
        // of starting a stream with a change.
        auto changed = change(db, ids::Uuid::new_v4());
        ASSERT_FALSE(changed);
        EXPECT_EQ(changed.error().message, "this workflow does not exist");
        EXPECT_EQ(db.event_count(), 0U);
    }
}

TEST(WorkflowChanges, AStreamThatCannotBeReadFailsTheChangeAndAppendsNothing) {
    TempDatabases db(at_fixed_time);
    auto created = create_workflow(db.context, "Name", "Body", db.log);
    ASSERT_TRUE(created) << created.error();
    // The data stays well-formed JSON but names an event type that cannot be decoded. The rename
    // has to read the stream before it can append, so it fails there.
    db.exec_events("UPDATE quillmere_events SET data = '{\"type\":\"unheard-of\"}'");
    auto renamed = rename_workflow(db.context, created->id, "Other", db.log);
    ASSERT_FALSE(renamed);
    // Only the presence of a message is checked, which leaves the decoder free to word it.
    EXPECT_FALSE(renamed.error().message.empty());
    EXPECT_EQ(db.event_count(), 1U);
    EXPECT_EQ(db.rows("SELECT name FROM workflows"), std::vector<std::string>{"Name"});
}

TEST(SetWorkflowColumns, AcceptsFiftyColumnsAndRefusesFiftyOne) {
    // The two counts sit on either side of the limit: 50 is the largest accepted and 51 the
    // smallest refused.
    for (const int count : {50, 51}) {
        TempDatabases db(at_fixed_time);
        auto created = create_workflow(db.context, "Name", "Body", db.log);
        ASSERT_TRUE(created) << created.error();
        std::vector<domain::TabularColumn> columns;
        for (int i = 0; i < count; ++i) columns.push_back(column(i));
        auto set = set_workflow_columns(db.context, created->id, columns, db.log);
        if (count == 50) {
            EXPECT_TRUE(set) << set.error();
            // Creation plus one columns event, however many columns that event holds.
            EXPECT_EQ(db.event_count(), 2U);
        } else {
            ASSERT_FALSE(set);
            EXPECT_EQ(set.error().message, "a workflow may hold at most 50 columns");
            EXPECT_EQ(db.event_count(), 1U);
            // A refused list is dropped whole: the row keeps the empty list from creation, not the
            // first 50 columns.
            EXPECT_EQ(db.rows("SELECT columns_json FROM workflows"), std::vector<std::string>{"[]"});
        }
    }
}

TEST(WorkflowChanges, AReadModelFailureIsLoggedAndTheChangeStillSucceeds) {
    TempDatabases db(at_fixed_time);
    // Writes to the row now fail while the event store still works, which separates the append
    // from the projection that follows it.
    db.exec("DROP TABLE workflows");
    auto created = create_workflow(db.context, "Name", "Body", db.log);
    ASSERT_TRUE(created) << created.error();
    auto renamed = rename_workflow(db.context, created->id, "Other", db.log);
    ASSERT_TRUE(renamed) << renamed.error();

    EXPECT_EQ(db.events("workflow-" + created->id.to_string()).size(), 2U);
    // One line for the creation and one for the rename; both events were stored all the same.
    ASSERT_EQ(db.logged.size(), 2U);
    for (const auto& line : db.logged) {
        // Only the start of the line is compared, because the text after error=" comes from the
        // database.
        EXPECT_TRUE(
            line.starts_with("ERROR actors::command message=\"post-append projection apply failed; event is "
                             "durable, read model will recover on next rebuild\" workflow_id=" +
                             created->id.to_string() + " error=\""))
            << line;
    }
}

}  // namespace
}  // namespace actors::command
