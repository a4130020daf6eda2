/*
 * Runs the matter commands against temporary databases and compares the events they append, the
 * projected row and the log. New numbers come from the rows of the read model, so several tests
 * shape those rows directly before asking for the next number. Deleting a matter cascades over its
 * documents, drafts, tables and chat thread, each with a stream of its own, and ends with the
 * matter. Here the events are compared with literal JSON, which pins field names and time format
 * too. The clock is moved between steps so that a stamp shows which step wrote it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actors/command/chat.h"
#include "actors/command/documents.h"
#include "actors/command/drafts.h"
#include "actors/command/matters.h"
#include "actors/command/tables.h"
#include "support/databases.h"

namespace actors::command {
namespace {

using domain::Jurisdiction;
using testing::TempDatabases;

// Two calls with the same title give equal details, which the test of an edit without changes
// relies on.
domain::matters::NewMatter lease(std::string title = "Lease of Unit 4") {
    return {std::move(title), "Harbour Holdings", Jurisdiction::GbEw, {Jurisdiction::GbEw, Jurisdiction::Ie}};
}

// Read-model rows holding only the given numbers.
void insert_numbered(const TempDatabases& db, const std::vector<std::string>& numbers) {
    // Clears the rows of the case before, so that one database can serve a whole table of cases.
    db.exec("DELETE FROM matters");
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        // The columns for governing law, jurisdictions and status hold JSON, hence the double
        // quotes inside the SQL strings. The loop index serves as the id, as only the number
        // matters to these tests.
        auto r = db.context.read_pool->execute(
            "INSERT INTO matters (id, matter_number, title, client, governing_law, jurisdictions, status, opened_on, "
            "last_activity) VALUES (?, ?, 'T', 'C', '\"GB-EW\"', '[\"GB-EW\"]', '\"active\"', "
            "'2025-01-01T00:00:00+00:00', '2025-01-01T00:00:00+00:00')",
            {fmt::format("{}", i), std::string_view(numbers[i])});
        ASSERT_TRUE(r) << message(r.error());
    }
}

std::string matter_row(const TempDatabases& db, const ids::Uuid& id) {
    auto rows = db.rows(fmt::format(
        "SELECT matter_number, title, client, governing_law, jurisdictions, status, opened_on, last_activity, "
        "trusted_root FROM matters WHERE id = '{}'",
        id.to_string()));
    // An empty string means that there is no row. Otherwise the columns are joined by bars in the
    // order of the SELECT, with NULL for a matter without a trusted root.
    return rows.empty() ? "" : rows.front();
}

TEST(NextMatterNumber, CountsOnlyThisYearsNumericSequences) {
    TempDatabases db;
    struct Case {
        std::vector<std::string> existing;
        int year;
        std::string next;
    };
    // The next number is the highest valid sequence of the year plus one, compared as numbers and
    // padded to at least three digits: 999 gives 1000. Leading zeros and a single plus sign are
    // accepted, so +099 counts as 99 and gives 100. Skipped are other years, another case or
    // prefix, blanks, minus signs, trailing characters, non-ASCII digits and values that do not
    // fit 32 bits. So 4294967296 is ignored and gives 001, while 4294967294 still gives
    // 4294967295.
    for (const auto& [existing, year, next] : std::initializer_list<Case>{
             {{}, 2025, "MAT-2025-001"},
             {{"MAT-2025-007", "MAT-2025-012"}, 2026, "MAT-2026-001"},
             {{"MAT-2025-009", "MAT-2025-010", "MAT-2025-x1"}, 2025, "MAT-2025-011"},
             {{"MAT-2025-999"}, 2025, "MAT-2025-1000"},
             {{"MAT-2025-041", "MAT-2025-+41", "MAT-2025-+099"}, 2025, "MAT-2025-100"},
             {{"MAT-2025-", "MAT-2025--5", "MAT-2025- 5", "MAT-2025-5 ", "MAT-2025-4294967296"}, 2025, "MAT-2025-001"},
             {{"MAT-20255-900", "mat-2025-900", "XMAT-2025-900"}, 2025, "MAT-2025-001"},
             {{"MAT-2025-4294967294"}, 2025, "MAT-2025-4294967295"},
             {{"MAT-2025-00000000000000000007", "MAT-2025-99999999999999999999", "MAT-2025-+"}, 2025, "MAT-2025-008"},
             {{"MAT-2025-12a", "MAT-2025-1.5", "MAT-2025-++3", "MAT-2025-٣"}, 2025, "MAT-2025-001"},
         }) {
        insert_numbered(db, existing);
        auto got = next_matter_number(*db.context.read_pool, year);
        ASSERT_TRUE(got) << next << ": " << got.error();
        EXPECT_EQ(*got, next);
    }
}

TEST(NextMatterNumber, RefusesToWrapPastTheLargestSequence) {
    TempDatabases db;
    // The smaller number must not offer a way out: the highest one decides, and 4294967295 has no
    // successor in 32 bits.
    insert_numbered(db, {"MAT-2025-4294967295", "MAT-2025-002"});
    auto got = next_matter_number(*db.context.read_pool, 2025);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "matter number sequence MAT-2025- has overflowed u32::MAX");
}

TEST(CreateMatter, AppendsTheCreationAndProjectsTheRow) {
    TempDatabases db;
    auto id = create_matter(db.context, lease(), db.log);
    ASSERT_TRUE(id) << id.error();
    // The id is a random UUID, whose version is 4.
    EXPECT_EQ(id->version(), 4);
    // Version 0 on the stream, with the number already in the event, so that replaying the log
    // gives the matter the same number. The doubled braces are fmt's escape for single ones.
    EXPECT_EQ(
        db.events("matter-" + id->to_string()),
        std::vector<std::string>{fmt::format(
            R"(0|matter|{{"type":"matterCreated","id":"{}","matter_number":"MAT-2026-001","title":"Lease of Unit 4","client":"Harbour Holdings","governing_law":"GB-EW","jurisdictions":["GB-EW","IE"],"opened_on":"2026-05-06T07:08:09Z"}})",
            id->to_string())});
    // The row writes the same instant with +00:00 where the event has Z. Opening time and last
    // activity are equal at creation, and the trusted root is NULL.
    EXPECT_EQ(
        matter_row(db, *id),
        R"(MAT-2026-001|Lease of Unit 4|Harbour Holdings|"GB-EW"|["GB-EW","IE"]|"active"|2026-05-06T07:08:09+00:00|2026-05-06T07:08:09+00:00|NULL)");
    EXPECT_TRUE(db.logged.empty());
}

TEST(CreateMatter, NumbersFollowTheReadModelAndTheClocksYear) {
    TempDatabases db;
    auto first = create_matter(db.context, lease("One"), db.log);
    auto second = create_matter(db.context, lease("Two"), db.log);
    ASSERT_TRUE(first && second);
    // The 13 characters take in the bar after the number, so a longer number such as 0020 could
    // not pass as 002.
    EXPECT_EQ(matter_row(db, *second).substr(0, 13), "MAT-2026-002|");

    // The holder of the year's highest number is deleted: its number is handed out again.
    ASSERT_TRUE(delete_matter(db.context, *second, db.log));
    // With the second matter's row gone, the highest number left is 001, so 002 is free once more.
    auto third = create_matter(db.context, lease("Three"), db.log);
    ASSERT_TRUE(third);
    EXPECT_EQ(matter_row(db, *third).substr(0, 13), "MAT-2026-002|");

    // A new year has no numbers yet, so the sequence starts again at 001.
    db.clock.set(datetime::Instant::from_civil(2027, 1, 1, 0, 0, 0));
    auto next_year = create_matter(db.context, lease("Four"), db.log);
    ASSERT_TRUE(next_year);
    EXPECT_EQ(matter_row(db, *next_year).substr(0, 13), "MAT-2027-001|");
}

TEST(CreateMatter, AJurisdictionRefusalWritesNothing) {
    TempDatabases db;
    struct Case {
        domain::matters::NewMatter matter;
        std::string error;
    };
    // The second case breaks both rules, since no governing law can be in an empty list. The
    // message about the empty list is the one expected, so that rule is reported first.
    for (const auto& [matter, error] : std::initializer_list<Case>{
             {{"T", "C", Jurisdiction::UsDe, {Jurisdiction::GbEw}},
              "governingLaw must be one of the matter's in-scope jurisdictions"},
             {{"T", "C", Jurisdiction::GbEw, {}}, "a matter must have at least one in-scope jurisdiction"},
         }) {
        auto id = create_matter(db.context, matter, db.log);
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error().message, error);
    }
    EXPECT_EQ(db.event_count(), 0U);
    EXPECT_TRUE(db.rows("SELECT * FROM matters").empty());
}

TEST(MatterChanges, EachAppendsItsStampedEventAndUpdatesTheRow) {
    TempDatabases db;
    auto id = create_matter(db.context, lease(), db.log);
    ASSERT_TRUE(id);
    // Moved past the creation in May so that the stamps of the four changes can be told from the
    // opening time.
    db.clock.set(datetime::Instant::from_civil(2026, 6, 1, 9, 0, 0));
    ASSERT_TRUE(trust_matter_directory(db.context, *id, "/home/ana/matters/lease", db.log));
    ASSERT_TRUE(
        edit_matter(db.context, *id, {"Lease of Unit 5", "Harbour Ltd", Jurisdiction::Ie, {Jurisdiction::Ie}}, db.log));
    ASSERT_TRUE(close_matter(db.context, *id, db.log));
    ASSERT_TRUE(reopen_matter(db.context, *id, db.log));

    auto events = db.events("matter-" + id->to_string());
    ASSERT_EQ(events.size(), 5U);
    EXPECT_EQ(
        events[1],
        R"(1|matter|{"type":"directoryTrusted","path":"/home/ana/matters/lease","trusted_at":"2026-06-01T09:00:00Z"})");
    EXPECT_EQ(
        events[2],
        R"(2|matter|{"type":"detailsEdited","title":"Lease of Unit 5","client":"Harbour Ltd","governing_law":"IE","jurisdictions":["IE"],"edited_at":"2026-06-01T09:00:00Z"})");
    EXPECT_EQ(events[3], R"(3|matter|{"type":"closed","closed_at":"2026-06-01T09:00:00Z"})");
    EXPECT_EQ(events[4], R"(4|matter|{"type":"reopened","reopened_at":"2026-06-01T09:00:00Z"})");
    // The opening time and the number stay as they were, while the last activity moves to June.
    // The status is active again because the reopening follows the closing.
    EXPECT_EQ(
        matter_row(db, *id),
        R"(MAT-2026-001|Lease of Unit 5|Harbour Ltd|"IE"|["IE"]|"active"|2026-05-06T07:08:09+00:00|2026-06-01T09:00:00+00:00|/home/ana/matters/lease)");
}

TEST(MatterChanges, ADecisionWithoutEventsSucceedsAndWritesNothing) {
    TempDatabases db;
    auto id = create_matter(db.context, lease(), db.log);
    ASSERT_TRUE(id);
    const std::string row = matter_row(db, *id);
    // With the clock moved on, a needless write would show as a new last activity in the row.
    db.clock.set(datetime::Instant::from_civil(2026, 7, 1, 0, 0, 0));
    // Asking for the state the matter is already in is a success and not a refusal, and no event
    // is stored.
    EXPECT_TRUE(reopen_matter(db.context, *id, db.log));         // already open
    EXPECT_TRUE(edit_matter(db.context, *id, lease(), db.log));  // same details
    EXPECT_EQ(db.events("matter-" + id->to_string()).size(), 1U);
    EXPECT_EQ(matter_row(db, *id), row);
}

TEST(MatterChanges, ChangesToAMissingMatterAreRefusedWithTheirOwnText) {
    TempDatabases db;
    const ids::Uuid missing = ids::Uuid::new_v4();
    struct Case {
        std::expected<void, actors::CommandError> got;
        std::string error;
    };
    // The four commands run while the list is built, and the loop then reads their results. Each
    // names its own action in the refusal; none falls back on a shared text.
    for (const auto& [got, error] : std::initializer_list<Case>{
             {trust_matter_directory(db.context, missing, "/tmp", db.log),
              std::string(domain::matters::message(domain::matters::MatterError::TrustDirectoryWithoutMatter))},
             {edit_matter(db.context, missing, lease(), db.log), "cannot edit a matter that does not exist"},
             {close_matter(db.context, missing, db.log), "cannot close a matter that does not exist"},
             {reopen_matter(db.context, missing, db.log), "cannot reopen a matter that does not exist"},
         }) {
        ASSERT_FALSE(got) << error;
        EXPECT_EQ(got.error().message, error);
    }
    EXPECT_EQ(db.event_count(), 0U);
}

TEST(MatterChanges, AnExhaustedStreamIsRefusedBeforeDeciding) {
    TempDatabases db;
    auto id = create_matter(db.context, lease(), db.log);
    ASSERT_TRUE(id);
    const std::string stream = "matter-" + id->to_string();
    // Puts the matter's only event at the largest 32-bit version, so there is no next version to
    // append at.
    db.exec_events(fmt::format("UPDATE quillmere_events SET version = 4294967295 WHERE stream_id = '{}'", stream));
    // The matter is open, so closing it would need an event; a change that needs none could not
    // show the refusal as clearly.
    auto closed = close_matter(db.context, *id, db.log);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message, "Stream version overflow for stream " + stream);
    // Still the one event of the creation: the refused change stored nothing.
    EXPECT_EQ(db.event_count(), 1U);
}

// Every write to the matters table is refused while the reads that the changes need still work.
void refuse_matter_writes(const TempDatabases& db) {
    // ABORT makes the statement fail with the text "refused", which is the error expected later in
    // the log line.
    for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
        db.exec(fmt::format("CREATE TRIGGER refuse_{0} BEFORE {0} ON matters BEGIN SELECT RAISE(ABORT, 'refused'); END",
                            op));
    }
}

TEST(MatterChanges, AFailedProjectionIsLoggedWithTheRoutinesTextAndTheChangeSucceeds) {
    const std::string shared = "matter decision appended but the projection failed — the next rebuild recovers the row";
    const std::string own =
        "post-append projection apply failed; event is durable, read model will recover on next rebuild";
    struct Case {
        std::string name;
        std::string message;
    };
    // Creating a matter and trusting a directory log one text, editing, closing and deleting the
    // other. This table records which command uses which.
    for (const auto& [name, message] : std::initializer_list<Case>{
             {"create", own}, {"trust", own}, {"edit", shared}, {"close", shared}, {"delete", shared}}) {
        TempDatabases db;
        std::optional<ids::Uuid> id;
        // The creation case starts without a matter, because its creation is itself the change
        // under test.
        if (name != "create") {
            id = create_matter(db.context, lease(), db.log).value();
        }
        // Installed after the setup: a creation before this point must still be projected, or it
        // would add a log line of its own and leave no row for the later commands.
        refuse_matter_writes(db);
        // A default std::expected<void, ...> holds success, so only the branch of the tested
        // command can turn it into an error.
        std::expected<void, actors::CommandError> done;
        if (name == "create") {
            auto created = create_matter(db.context, lease(), db.log);
            // The new id is needed afterwards for the stream's name and for the expected log line.
            if (created) {
                id = *created;
            } else {
                done = std::unexpected(created.error());
            }
        }
        if (name == "trust") done = trust_matter_directory(db.context, *id, "/srv/x", db.log);
        if (name == "edit") done = edit_matter(db.context, *id, lease("Other"), db.log);
        if (name == "close") done = close_matter(db.context, *id, db.log);
        if (name == "delete") done = delete_matter(db.context, *id, db.log);
        ASSERT_TRUE(done) << name << ": " << done.error();
        // The event is stored although the row could not be written: one event for a creation, and
        // the creation plus the change for the others.
        EXPECT_EQ(db.events("matter-" + id->to_string()).size(), name == "create" ? 1U : 2U) << name;
        // One line and no more, for the deletion too, whose cascade has no documents, drafts or
        // tables to go through here.
        ASSERT_EQ(db.logged.size(), 1U) << name;
        EXPECT_EQ(db.logged[0], fmt::format("ERROR actors::command message=\"{}\" matter_id={} error=\"refused\"",
                                            message, id->to_string()))
            << name;
    }
}

TEST(DeleteMatter, CascadesOverDocumentsDraftsTablesAndTheChatThreadBeforeTheMatter) {
    TempDatabases db;
    auto id = create_matter(db.context, lease(), db.log);
    ASSERT_TRUE(id);
    auto lease_pdf = attach_document(db.context, {*id, "lease.pdf", "Lease", domain::DocumentKind::Pdf, 10}, db.log);
    // The two documents are attached at different times, so the single deletion time expected
    // below cannot come from their attachment.
    db.clock.set(datetime::Instant::from_civil(2026, 5, 6, 8, 0, 0));
    auto side_letter =
        attach_document(db.context, {*id, "side.docx", "Side letter", domain::DocumentKind::Docx, 20}, db.log);
    auto draft = create_draft(db.context, *id, "Notice");
    auto table = create_table(db.context, *id, "Terms");
    ASSERT_TRUE(lease_pdf && side_letter && draft && table);
    auto other = create_matter(db.context, lease("Other"), db.log);
    ASSERT_TRUE(other);
    // Same file name and title as the first matter's document, so a cascade that went by anything
    // but the matter would take this one as well.
    auto other_doc = attach_document(db.context, {*other, "lease.pdf", "Lease", domain::DocumentKind::Pdf, 10}, db.log);
    ASSERT_TRUE(other_doc);

    // Every event of the cascade must carry this one time, for the children as well as for the
    // matter.
    db.clock.set(datetime::Instant::from_civil(2026, 9, 9, 9, 9, 9));
    auto done = delete_matter(db.context, *id, db.log);
    ASSERT_TRUE(done) << done.error();

    const std::string at = "2026-09-09T09:09:09Z";
    for (const auto& document : {*lease_pdf, *side_letter}) {
        auto events = db.events("document-" + document.to_string());
        // Each document has its attachment at version 0 and its detachment at version 1, and is
        // not detached twice.
        ASSERT_EQ(events.size(), 2U);
        EXPECT_EQ(events[1], fmt::format(R"(1|document|{{"type":"detached","document_id":"{}","detached_at":"{}"}})",
                                         document.to_string(), at));
    }
    EXPECT_EQ(db.events("draft-" + draft->id.to_string()).back(),
              fmt::format(R"(1|draft|{{"type":"deleted","deleted_at":"{}"}})", at));
    EXPECT_EQ(db.events("table-" + table->id.to_string()).back(),
              fmt::format(R"(1|table|{{"type":"deleted","deleted_at":"{}"}})", at));
    // Nothing was ever said in this thread, so its deletion is the first event on the chat stream,
    // at version 0.
    EXPECT_EQ(db.events("chat-" + id->to_string()),
              std::vector<std::string>{fmt::format(R"(0|chat|{{"type":"threadDeleted","deleted_at":"{}"}})", at)});
    EXPECT_EQ(db.events("matter-" + id->to_string()).back(),
              fmt::format(R"(1|matter|{{"type":"deleted","deleted_at":"{}"}})", at));

    // Only the other matter and its document are left in the read model.
    EXPECT_EQ(db.rows("SELECT id FROM matters"), std::vector<std::string>{other->to_string()});
    EXPECT_EQ(db.rows("SELECT id FROM documents"), std::vector<std::string>{other_doc->to_string()});
    EXPECT_TRUE(db.rows("SELECT id FROM drafts").empty());
    EXPECT_TRUE(db.rows("SELECT id FROM tabular_tables").empty());
    // The other matter's document keeps its single event, so the cascade left its stream alone as
    // well as its row.
    EXPECT_EQ(db.events("document-" + other_doc->to_string()).size(), 1U);
}

TEST(DeleteMatter, AFailingDetachStopsTheCascadeAndLeavesTheMatter) {
    TempDatabases db;
    auto id = create_matter(db.context, lease(), db.log);
    ASSERT_TRUE(id);
    auto doc = attach_document(db.context, {*id, "lease.pdf", "Lease", domain::DocumentKind::Pdf, 10}, db.log);
    auto draft = create_draft(db.context, *id, "Notice");
    ASSERT_TRUE(doc && draft);
    // The stream holds the detachment while the read model still lists the document.
    db.exec("CREATE TABLE kept AS SELECT * FROM documents");
    ASSERT_TRUE(detach_document_by_id(db.context, *doc, db.log));
    // Puts the row back, so the cascade finds the document in the read model and tries to detach
    // it, and the stream then refuses a second detachment.
    db.exec("INSERT INTO documents SELECT * FROM kept");

    auto done = delete_matter(db.context, *id, db.log);
    ASSERT_FALSE(done);
    // The refusal of the detachment is passed on unchanged as the answer to the whole deletion.
    EXPECT_EQ(done.error().message, "document is not attached");
    // Neither matter, draft nor chat thread has a new event, so documents come first in the
    // cascade and a failure there stops everything after them. The matter stays listed and its
    // deletion can be asked for again.
    EXPECT_EQ(db.events("matter-" + id->to_string()).size(), 1U);
    EXPECT_EQ(db.events("draft-" + draft->id.to_string()).size(), 1U);
    EXPECT_TRUE(db.events("chat-" + id->to_string()).empty());
    EXPECT_EQ(db.rows("SELECT id FROM matters"), std::vector<std::string>{id->to_string()});
}

// Each deletion of a missing matter once appended a chat ThreadDeleted event to the log.
TEST(DeleteMatter, AnUnknownOrDeletedMatterAppendsNothing) {
    TempDatabases db;
    auto id = create_matter(db.context, lease(), db.log);
    ASSERT_TRUE(id);
    ASSERT_TRUE(delete_matter(db.context, *id, db.log));
    const ids::Uuid never = ids::Uuid::new_v4();
    // One matter that was deleted and one that never existed: both count as done and are answered
    // with success.
    for (const ids::Uuid& target : {*id, never}) {
        auto done = delete_matter(db.context, target, db.log);
        EXPECT_TRUE(done) << done.error();
    }
    // The creation and the first deletion; the second deletion added nothing.
    EXPECT_EQ(db.events("matter-" + id->to_string()).size(), 2U);
    // The single event is the thread deletion from the first call, which the repeated call must
    // not append again.
    EXPECT_EQ(db.events("chat-" + id->to_string()).size(), 1U);
    EXPECT_TRUE(db.events("matter-" + never.to_string()).empty());
    EXPECT_TRUE(db.events("chat-" + never.to_string()).empty());
}

}  // namespace
}  // namespace actors::command
