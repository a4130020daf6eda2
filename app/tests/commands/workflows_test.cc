/*
 * Runs the workflow commands, and the table commands they work with, against the AppState of a
 * test backend and checks the JSON or the error text that comes back. The fixture's helpers create
 * a workflow or table, take its id out of the answer and hand it to later commands, so a test sees
 * stored state only through further commands. Where a test needs a row that the rules would
 * refuse, it writes SQL through `read_pool` instead. Refusals are checked twice over: by their
 * exact text, and by reading back what they left in the record.
 */
#include "commands/workflows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/tabular.h"
#include "domain/common/value_sets.h"
#include "ids/uuid.h"
#include "jsonio/value.h"
#include "support/answers.h"
#include "support/backend.h"

namespace qlmr::commands {
namespace {

using testing::at;
using testing::parsed;

using domain::ColumnFormat;
using domain::TabularColumn;

// A text that does not parse fails the test without stopping it, and a default Uuid stands in so
// that the caller can go on.
[[nodiscard]] ids::Uuid uuid(const jsonio::Value& text) {
    auto id = ids::Uuid::parse_hyphenated(text.text());
    EXPECT_TRUE(id) << text.text();
    return id ? *id : ids::Uuid();
}

// Folds success and refusal into one string, so one table of cases can expect either "ok" or an
// exact error text. The text of a successful answer is dropped; tests that care about it compare
// the Answer itself.
[[nodiscard]] std::string outcome(const Answer& answer) { return answer ? std::string("ok") : answer.error(); }

// `times` counts pieces, not bytes: 200 times "契" is 200 characters but 600 bytes in UTF-8.
[[nodiscard]] std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The columns of a workflow or table object as [name, prompt, format] and their ids.
struct Columns {
    // Row i here belongs to `ids[i]`. The ids stand apart because a copy between a table and a
    // workflow keeps the content and changes the ids, so tests compare the one and contrast the
    // other.
    std::vector<std::vector<std::string>> content;
    std::vector<std::string> ids;
};

// Works on a workflow and on a table alike, since both carry a "columns" array whose entries have
// the same four keys.
[[nodiscard]] Columns columns_of(const jsonio::Value& object) {
    Columns out;
    for (const auto& c : at(object, "columns").items()) {
        out.content.push_back({at(c, "name").text(), at(c, "prompt").text(), at(c, "format").text()});
        out.ids.push_back(at(c, "id").text());
    }
    return out;
}

// Names count from 1 and formats alternate from Text: a count of 3 gives "Question 1" Text,
// "Question 2" Date, "Question 3" Text. Tests look for "Question 2" by name and work out formats
// from the index, so changing either pattern breaks them. The ids are new on every call.
[[nodiscard]] std::vector<TabularColumn> sample_columns(std::size_t count) {
    std::vector<TabularColumn> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back({ids::Uuid::new_v4(), fmt::format("Question {}", i + 1), fmt::format("Ask {}?", i + 1),
                       i % 2 == 0 ? ColumnFormat::Text : ColumnFormat::Date});
    }
    return out;
}

// GoogleTest builds this fixture anew for each test, so each starts with its own backend and
// matter. Tests rely on that when they expect an empty list or an exact number of rows.
class WorkflowCommands : public ::testing::Test {
protected:
    [[nodiscard]] const AppState& state() const { return backend_.state(); }

    // The body is fixed, and the test of changes that change nothing sends the same words again.
    // Columns go in by a second command, sent only when there are some, so a workflow made without
    // them has had no change since its creation.
    [[nodiscard]] ids::Uuid workflow(const std::string& name, std::vector<TabularColumn> columns = {}) {
        const ids::Uuid id = uuid(at(parsed(create_workflow(state(), name, "Review every lease.")), "id"));
        if (!columns.empty()) {
            EXPECT_EQ(set_workflow_columns(state(), id, std::move(columns)), "null");
        }
        return id;
    }

    [[nodiscard]] jsonio::Value get(const ids::Uuid& id) { return parsed(get_workflow(state(), id)); }

    // `add_column` is given no id, so the ids in `columns` are not those on the table; a test that
    // needs the real ones must read the table back.
    [[nodiscard]] ids::Uuid table_with(const std::vector<TabularColumn>& columns) {
        const ids::Uuid id = uuid(at(parsed(create_table(state(), matter_, "Leases")), "id"));
        for (const auto& c : columns) EXPECT_TRUE(add_column(state(), id, c.name, c.prompt, c.format));
        return id;
    }

    // Must stay above `matter_`: members are initialised in the order they are declared, and the
    // initialiser of `matter_` already uses this backend through `state()`.
    testing::TestBackend backend_;
    ids::Uuid matter_ = testing::created_matter(state());
};

// Compares the whole answer as text, which pins the order of the keys, the spaces kept around the
// name and body, and one time standing for both creation and update. The queries must then give
// the same text back.
TEST_F(WorkflowCommands, ACreatedWorkflowIsAuthoredWithoutColumnsAndReadsBackTheSame) {
    EXPECT_EQ(list_workflows(state()), "[]");
    const Answer created = create_workflow(state(), "  Lease review ", " Check each lease. ");
    const jsonio::Value object = parsed(created);
    std::vector<std::string> keys;
    for (const auto& m : object.members()) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "body", "columns", "origin", "createdAt", "updatedAt"}));
    const std::string at_time = at(object, "createdAt").text();
    EXPECT_EQ(*created, fmt::format(R"({{"id":"{}","name":"  Lease review ","body":" Check each lease. ","columns":[],)"
                                    R"("origin":{{"kind":"authored"}},"createdAt":"{}","updatedAt":"{}"}})",
                                    at(object, "id").text(), at_time, at_time));
    EXPECT_EQ(get_workflow(state(), uuid(at(object, "id"))), *created);
    EXPECT_EQ(list_workflows(state()), "[" + *created + "]");
    EXPECT_EQ(outcome(get_workflow(state(), ids::Uuid::new_v4())), "workflow not found");
}

TEST_F(WorkflowCommands, TheWorkflowRulesRefuseWithTheirOwnTexts) {
    const ids::Uuid live = workflow("Lease review");
    const ids::Uuid deleted = workflow("Old review");
    ASSERT_EQ(delete_workflow(state(), deleted), "null");
    const ids::Uuid never = ids::Uuid::new_v4();
    // The second column is the blank one here, so the refusal shows that checking goes on past a
    // valid first column.
    auto blank_name = sample_columns(2);
    blank_name[1].name = " ";
    auto blank_prompt = sample_columns(1);
    blank_prompt[0].prompt = "\t";
    auto long_name = sample_columns(1);
    long_name[0].name = repeat("n", 201);
    auto long_prompt = sample_columns(1);
    long_prompt[0].prompt = repeat("p", 20001);
    struct Case {
        std::string_view what;
        Answer answer;
        std::string expected;
    };
    // The commands run while this list is being built, from top to bottom, and the loop below only
    // compares their answers. The 200-character name is made of three-byte characters, so it
    // passes only if the limit counts characters and not its 600 bytes. A deleted workflow and one
    // that never existed differ for rename, edit and delete, but get the same text when columns
    // are set; deleting twice is "ok".
    const std::vector<Case> cases = {
        {"blank name", create_workflow(state(), "   ", "b"), "a workflow name must not be empty"},
        {"200-character name", create_workflow(state(), repeat("契", 200), "b"), "ok"},
        {"201-character name", create_workflow(state(), repeat("n", 201), "b"),
         "a workflow name must be at most 200 characters"},
        {"blank body", create_workflow(state(), "n", " \n"), "a workflow body must not be empty"},
        {"20000-character body", create_workflow(state(), "n", repeat("b", 20000)), "ok"},
        {"20001-character body", create_workflow(state(), "n", repeat("b", 20001)),
         "a workflow body must be at most 20000 characters"},
        {"rename nothing", rename_workflow(state(), never, "n"), "this workflow does not exist"},
        {"rename deleted", rename_workflow(state(), deleted, "n"), "this workflow has already been deleted"},
        {"rename blank", rename_workflow(state(), live, ""), "a workflow name must not be empty"},
        {"edit nothing", edit_workflow_body(state(), never, "b"), "this workflow does not exist"},
        {"edit deleted", edit_workflow_body(state(), deleted, "b"), "this workflow has already been deleted"},
        {"edit too long", edit_workflow_body(state(), live, repeat("b", 20001)),
         "a workflow body must be at most 20000 characters"},
        {"columns of nothing", set_workflow_columns(state(), never, {}), "this workflow does not exist"},
        {"columns of deleted", set_workflow_columns(state(), deleted, {}), "this workflow does not exist"},
        {"51 columns", set_workflow_columns(state(), live, sample_columns(51)),
         "a workflow may hold at most 50 columns"},
        {"blank column name", set_workflow_columns(state(), live, blank_name), "a column name must not be empty"},
        {"blank column prompt", set_workflow_columns(state(), live, blank_prompt), "a column prompt must not be empty"},
        {"long column name", set_workflow_columns(state(), live, long_name),
         "a column name must be at most 200 characters"},
        {"long column prompt", set_workflow_columns(state(), live, long_prompt),
         "a column prompt must be at most 20000 characters"},
        {"delete nothing", delete_workflow(state(), never), "this workflow does not exist"},
        {"delete again", delete_workflow(state(), deleted), "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.answer), c.expected) << c.what;
    // The refused changes left the live workflow as it was; the deleted one has no row.
    EXPECT_EQ(at(get(live), "name").text(), "Lease review");
    // One refused list had a valid first column, so an empty result shows that a list is refused
    // whole and not stored up to the bad column.
    EXPECT_TRUE(at(get(live), "columns").items().empty());
    EXPECT_EQ(outcome(get_workflow(state(), deleted)), "workflow not found");
}

TEST_F(WorkflowCommands, ChangesLandInTheRecordAndNoOpsKeepItsUpdateTime) {
    const ids::Uuid older = workflow("Lease review");
    const ids::Uuid newer = workflow("Guarantee review");
    // Serves as the creation time further down as well, which holds because this workflow was made
    // without columns and so has equal times.
    const std::string stamp = at(get(older), "updatedAt").text();

    // The same name and the same body that the helper gave, so both commands succeed with nothing
    // to change.
    EXPECT_EQ(rename_workflow(state(), older, "Lease review"), "null");
    EXPECT_EQ(edit_workflow_body(state(), older, "Review every lease."), "null");
    EXPECT_EQ(at(get(older), "updatedAt").text(), stamp);
    // The newer workflow still leads, so the two commands above did not reorder the list either.
    EXPECT_EQ(at(parsed(list_workflows(state())).items().at(0), "id").text(), newer.to_string());

    // A real change moves the workflow to the head of the list.
    EXPECT_EQ(rename_workflow(state(), older, " Lease review (2026) "), "null");
    EXPECT_EQ(edit_workflow_body(state(), older, "Every lease, every guarantee."), "null");
    const jsonio::Value changed = get(older);
    EXPECT_EQ(at(changed, "name").text(), " Lease review (2026) ");
    EXPECT_EQ(at(changed, "body").text(), "Every lease, every guarantee.");
    EXPECT_NE(at(changed, "updatedAt").text(), stamp);
    EXPECT_EQ(at(changed, "createdAt").text(), stamp);
    EXPECT_EQ(at(parsed(list_workflows(state())).items().at(0), "id").text(), older.to_string());
}

TEST_F(WorkflowCommands, ColumnsAreStoredWithTheIdsGiven) {
    const ids::Uuid id = workflow("Lease review");
    // Fifty is the most a workflow may hold; 51 is refused.
    const auto fifty = sample_columns(50);
    ASSERT_EQ(set_workflow_columns(state(), id, fifty), "null");
    // Sending the same list again must replace the first: if columns were appended, the count
    // below would be 100.
    ASSERT_EQ(set_workflow_columns(state(), id, fifty), "null");
    const Columns stored = columns_of(get(id));
    ASSERT_EQ(stored.ids.size(), 50U);
    for (std::size_t i = 0; i < fifty.size(); ++i) {
        EXPECT_EQ(stored.ids[i], fifty[i].id.to_string());
        EXPECT_EQ(stored.content[i],
                  (std::vector<std::string>{fifty[i].name, fifty[i].prompt, i % 2 == 0 ? "text" : "date"}));
    }
    EXPECT_EQ(at(at(get(id), "origin"), "kind").text(), "authored");
    // An empty list is a valid value and clears the columns.
    ASSERT_EQ(set_workflow_columns(state(), id, {}), "null");
    EXPECT_TRUE(at(get(id), "columns").items().empty());
}

TEST_F(WorkflowCommands, AnUnreadableRowFailsTheQueriesWithTheDecodersText) {
    const ids::Uuid id = workflow("Lease review");
    // Valid JSON of the wrong shape: the id is a number and the other keys are absent. The
    // statement needs no WHERE because this test has one workflow.
    ASSERT_TRUE(state().read_pool->execute("UPDATE workflows SET columns_json = '[{\"id\":1}]'", {}));
    const Answer one = get_workflow(state(), id);
    const Answer all = list_workflows(state());
    ASSERT_FALSE(one);
    ASSERT_FALSE(all);
    // One bad row fails the whole list instead of being skipped, and fails the single read with
    // the same text, which must differ from the one for a missing workflow.
    EXPECT_EQ(one.error(), all.error());
    EXPECT_NE(one.error(), "workflow not found");
}

TEST_F(WorkflowCommands, ATableStartedFromAWorkflowCopiesItsColumnsUnderNewIds) {
    const auto columns = sample_columns(3);
    const ids::Uuid id = workflow("Lease review", columns);

    const Answer first = start_table_from_workflow(state(), matter_, id);
    const Answer second = start_table_from_workflow(state(), matter_, id);
    ASSERT_TRUE(first && second);
    const jsonio::Value tables = parsed(list_tables(state(), matter_));
    ASSERT_EQ(tables.items().size(), 2U);
    std::set<std::string> seen_ids;
    for (const auto& table : tables.items()) {
        EXPECT_EQ(at(table, "name").text(), "Lease review");
        const Columns copied = columns_of(table);
        EXPECT_EQ(copied.content, columns_of(get(id)).content);
        seen_ids.insert(copied.ids.begin(), copied.ids.end());
    }
    for (const auto& c : columns) seen_ids.insert(c.id.to_string());
    EXPECT_EQ(seen_ids.size(), 9U);  // three columns on each of two tables and the workflow, all different
    // The answer is the id as a JSON string.
    EXPECT_EQ(*first, "\"" + at(tables.items()[1], "id").text() + "\"");
    // The list puts the later table first, so the second answer matches entry 0 and the first
    // answer entry 1.
    EXPECT_EQ(*second, "\"" + at(tables.items()[0], "id").text() + "\"");
}

// The empty list of tables at the end covers all three refusals: none may leave a table behind.
TEST_F(WorkflowCommands, StartingATableFailsBeforeCreatingForAMissingOrEmptyWorkflow) {
    const ids::Uuid empty = workflow("Empty");
    const ids::Uuid deleted = workflow("Gone", sample_columns(1));
    ASSERT_EQ(delete_workflow(state(), deleted), "null");
    EXPECT_EQ(outcome(start_table_from_workflow(state(), matter_, empty)),
              "this workflow has no columns to start a table from");
    EXPECT_EQ(outcome(start_table_from_workflow(state(), matter_, deleted)), "workflow not found");
    EXPECT_EQ(outcome(start_table_from_workflow(state(), matter_, ids::Uuid::new_v4())), "workflow not found");
    EXPECT_EQ(list_tables(state(), matter_), "[]");
}

TEST_F(WorkflowCommands, AColumnRefusedPartWayLeavesTheTableWithTheColumnsBeforeIt) {
    // Only a stored row that the rules never saw can carry a column the table rules refuse.
    const ids::Uuid id = workflow("Lease review", sample_columns(3));
    auto rows = state().read_pool->query("SELECT columns_json FROM workflows", {});
    ASSERT_TRUE(rows && rows->size() == 1);
    std::string json = *rows->front().text("columns_json");
    // "Question 2" is 10 bytes long, so exactly the name between the quotes becomes two spaces and
    // the JSON stays readable.
    json.replace(json.find("Question 2"), 10, "  ");
    ASSERT_TRUE(state().read_pool->execute("UPDATE workflows SET columns_json = ?", {std::string_view(json)}));

    EXPECT_EQ(outcome(start_table_from_workflow(state(), matter_, id)), "a column name must not be empty");
    const jsonio::Value tables = parsed(list_tables(state(), matter_));
    // The table and its first column stay although the command failed, and the valid third column
    // is missing too: copying stops at the first refusal.
    ASSERT_EQ(tables.items().size(), 1U);
    EXPECT_EQ(columns_of(tables.items()[0]).content,
              (std::vector<std::vector<std::string>>{{"Question 1", "Ask 1?", "text"}}));
}

TEST_F(WorkflowCommands, ATableSavedAsAWorkflowGivesItsColumnsNewIds) {
    const auto columns = sample_columns(2);
    const ids::Uuid table_id = table_with(columns);
    const Columns on_table = columns_of(at(parsed(get_grid(state(), table_id)), "table"));

    const Answer saved = save_table_as_workflow(state(), table_id, "Lease review", "Review every lease.");
    // Saving under the same name again must succeed, since names need not be unique, and must give
    // new column ids once more.
    const Answer again = save_table_as_workflow(state(), table_id, "Lease review", "Review every lease.");
    const jsonio::Value first = parsed(saved);
    const jsonio::Value second = parsed(again);
    EXPECT_EQ(columns_of(first).content, on_table.content);
    EXPECT_EQ(at(first, "name").text(), "Lease review");
    EXPECT_EQ(at(first, "body").text(), "Review every lease.");
    EXPECT_EQ(at(at(first, "origin"), "kind").text(), "authored");
    EXPECT_EQ(at(first, "createdAt").text(), at(first, "updatedAt").text());
    std::set<std::string> seen_ids(on_table.ids.begin(), on_table.ids.end());
    for (const auto* object : {&first, &second}) {
        const auto ids = columns_of(*object).ids;
        seen_ids.insert(ids.begin(), ids.end());
    }
    // Two ids on the table and two on each of the two workflows; a single id carried over would
    // make the set smaller.
    EXPECT_EQ(seen_ids.size(), 6U);

    // Read back: the same columns and origin (the update time is the column change's).
    const jsonio::Value stored = get(uuid(at(first, "id")));
    // The ids in the answer must be the stored ones, as a caller may go on to use them without
    // reading the workflow again.
    EXPECT_EQ(columns_of(stored).ids, columns_of(first).ids);
    EXPECT_EQ(columns_of(stored).content, on_table.content);
    EXPECT_EQ(at(at(stored, "origin"), "kind").text(), "authored");
    EXPECT_EQ(at(stored, "createdAt").text(), at(first, "createdAt").text());

    // A table without columns makes a workflow without columns.
    const jsonio::Value bare = parsed(save_table_as_workflow(state(), table_with({}), "Bare", "Nothing yet."));
    EXPECT_TRUE(at(bare, "columns").items().empty());
    EXPECT_EQ(parsed(list_workflows(state())).items().size(), 3U);
}

// A table of 51 columns used to leave an empty workflow behind: the columns were refused only
// by the second step, after the workflow had been created.
TEST_F(WorkflowCommands, SavingATableTheWorkflowRulesRefuseCreatesNothing) {
    // The table itself takes all 51 columns, so only the workflow's limit of 50 can refuse it.
    const ids::Uuid wide = table_with(sample_columns(51));
    const ids::Uuid blank = table_with(sample_columns(2));
    // The table id is needed in the WHERE, because the wide table has a "Question 2" as well.
    ASSERT_TRUE(state().read_pool->execute("UPDATE tabular_columns SET prompt = ' ' WHERE table_id = ? AND name = ?",
                                           {std::string_view(blank.to_string()), std::string_view("Question 2")}));
    const ids::Uuid fine = table_with(sample_columns(1));
    struct Case {
        std::string_view what;
        ids::Uuid table;
        std::string name;
        std::string body;
        std::string expected;
    };
    // These cases hold only inputs; the command runs in the loop. The wide table with an empty
    // name breaks two rules at once and must answer with the name's text, which pins the order of
    // the checks.
    const std::vector<Case> cases = {
        {"51 columns", wide, "Wide", "b", "a workflow may hold at most 50 columns"},
        {"a blank prompt", blank, "Blank", "b", "a column prompt must not be empty"},
        {"a blank name", fine, " ", "b", "a workflow name must not be empty"},
        {"a blank name before too many columns", wide, "", "b", "a workflow name must not be empty"},
        {"a body too long", fine, "n", repeat("b", 20001), "a workflow body must be at most 20000 characters"},
        {"no such table", ids::Uuid::new_v4(), "n", "b", "table not found"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(save_table_as_workflow(state(), c.table, c.name, c.body)), c.expected) << c.what;
    }
    EXPECT_EQ(list_workflows(state()), "[]");
}

TEST_F(WorkflowCommands, ChangesAfterTheActorIsGoneFailWithTheAskText) {
    // Both rows are made while the actor still runs and each has a column. With a missing or empty
    // workflow, starting a table would fail with a text of its own and never show the actor's.
    const ids::Uuid id = workflow("Lease review", sample_columns(1));
    const ids::Uuid table_id = table_with(sample_columns(1));
    state().command_actor.stop_token().cancel();
    // Cancelling only asks the actor to stop. Without this wait a command below could still reach
    // it and succeed.
    ASSERT_TRUE(state().command_actor.kill_token().wait_for(std::chrono::seconds(30)));
    for (const Answer& answer :
         {create_workflow(state(), "n", "b"), rename_workflow(state(), id, "m"), edit_workflow_body(state(), id, "c"),
          set_workflow_columns(state(), id, {}), delete_workflow(state(), id),
          start_table_from_workflow(state(), matter_, id), save_table_as_workflow(state(), table_id, "n", "b")}) {
        EXPECT_EQ(outcome(answer), "actor is dead — cannot send message");
    }
}

}  // namespace
}  // namespace qlmr::commands
