/*
 * Runs the table commands against a test backend and checks what they answer: JSON text on
 * success, an exact refusal text otherwise. Tables and columns are made through the commands
 * themselves, while cells get their states from progress events sent straight to the command
 * actor; get_grid then shows the outcome of both. gtest builds a new fixture, and with it a new
 * matter, for each test, so the tables listed under matter_ are those the test itself made. Exact
 * string comparisons also pin the order of JSON members, so reordering them in an answer fails
 * here.
 */
#include "commands/tabular.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "actors/command/messages.h"
#include "commands/matters.h"
#include "domain/matters/matter_details.h"
#include "domain/common/value_sets.h"
#include "domain/tabular/table_events.h"
#include "ids/uuid.h"
#include "jsonio/value.h"
#include "support/answers.h"
#include "support/backend.h"

namespace qlmr::commands {
namespace {

using testing::at;
using testing::error_of;
using testing::keys_of;
using testing::parsed;

namespace message = actors::command::message;
namespace tb = domain::tabular;
using actors::command::CommandMessage;
using actors::command::Reply;
using domain::ColumnFormat;

// An id that does not parse records a failure and yields a default Uuid, so the test goes on to
// its other checks instead of dereferencing an empty result.
[[nodiscard]] ids::Uuid id_of(const jsonio::Value& object) {
    auto id = ids::Uuid::parse_hyphenated(at(object, "id").text());
    EXPECT_TRUE(id);
    return id ? *id : ids::Uuid();
}

// Counts pieces, not bytes: 200 times a three-byte character is 600 bytes, which lets the length
// cases tell a limit on characters from one on bytes.
[[nodiscard]] std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

class TableCommands : public ::testing::Test {
protected:
    [[nodiscard]] const AppState& state() const { return backend_.state(); }

    [[nodiscard]] jsonio::Value table(const std::string& name) { return parsed(create_table(state(), matter_, name)); }

    // The prompt is made from the name, so "Rent" is asked as "What is the Rent?" and the prompt
    // can never be blank.
    [[nodiscard]] jsonio::Value column(const ids::Uuid& table_id, const std::string& name,
                                       ColumnFormat format = ColumnFormat::Text) {
        return parsed(add_column(state(), table_id, name, "What is the " + name + "?", format));
    }

    // Sends one progress event to the actor and takes its reply before returning, so a grid loaded
    // afterwards shows the step. The lambda moves the event out of this function's own copy, so it
    // must not be called a second time.
    void step(const ids::Uuid& table_id, tb::TableEvent event) {
        testing::ask_ok<void>(state(), [&](Reply<void> reply) -> CommandMessage {
            return message::RecordCellProgress{
                .table_id = table_id, .event = std::move(event), .reply = std::move(reply)};
        });
    }

    [[nodiscard]] jsonio::Value grid(const ids::Uuid& table_id) { return parsed(get_grid(state(), table_id)); }

    testing::TestBackend backend_;
    // Must stay below backend_: members are initialised in the order they are declared, and making
    // the matter already calls state(), which reads the backend.
    ids::Uuid matter_ = testing::created_matter(state());
};

// Leases is made first and Guarantees second, so the listing must return them in the opposite
// order, newest first.
TEST_F(TableCommands, ACreatedTableIsEmptyAndListedFirst) {
    const jsonio::Value older = table("Leases");
    const Answer created = create_table(state(), matter_, "Guarantees");
    const jsonio::Value newer = parsed(created);
    EXPECT_EQ(keys_of(newer),
              (std::vector<std::string>{"id", "matterId", "name", "columns", "createdAt", "updatedAt"}));
    EXPECT_EQ(at(newer, "matterId").text(), matter_.to_string());
    EXPECT_EQ(at(newer, "name").text(), "Guarantees");
    EXPECT_TRUE(at(newer, "columns").items().empty());
    // Nothing has touched the table since it was made, so both times must be the very same text.
    EXPECT_EQ(at(newer, "createdAt").text(), at(newer, "updatedAt").text());
    EXPECT_TRUE(at(newer, "createdAt").text().ends_with("Z"));

    // The grid of a new table: the same table object, no rows, no cells.
    EXPECT_EQ(get_grid(state(), id_of(newer)),
              fmt::format(R"({{"table":{},"rowDocumentIds":[],"cells":[]}})", *created));

    const jsonio::Value listed = parsed(list_tables(state(), matter_));
    ASSERT_EQ(listed.items().size(), 2U);
    EXPECT_EQ(at(listed.items()[0], "name").text(), "Guarantees");
    EXPECT_EQ(at(listed.items()[1], "name").text(), "Leases");
    EXPECT_EQ(id_of(listed.items()[1]), id_of(older));

    // An id that belongs to no matter gives an empty list, not an error.
    EXPECT_EQ(list_tables(state(), ids::Uuid::new_v4()), "[]");
}

TEST_F(TableCommands, TheTableRulesRefuseWithTheirOwnTexts) {
    const ids::Uuid table_id = id_of(table("Leases"));
    const ids::Uuid missing = ids::Uuid::new_v4();
    struct Case {
        std::string_view what;
        Answer answer;
        std::string expected;  // "ok" or the refusal
    };
    // Folds success and refusal into one string so that both kinds of case fit one list. The JSON
    // of a success is dropped, since it carries a new id that no case could write down beforehand.
    const auto outcome = [](const Answer& answer) { return answer ? std::string("ok") : answer.error(); };
    // The commands run while this vector is being built, in the order written, because braced
    // initialisers are evaluated from left to right. The loop below only compares answers, so a
    // case that changes the table affects the cases after it, whatever the loop does.
    const std::vector<Case> cases = {
        {"blank table name", create_table(state(), matter_, " \t "), "a table name must not be empty"},
        {"200 characters", create_table(state(), matter_, repeat("a", 200)), "ok"},
        {"200 characters of 3 bytes", create_table(state(), matter_, repeat("賃", 200)), "ok"},
        {"201 characters", create_table(state(), matter_, repeat("a", 201)),
         "a table name must be at most 200 characters"},
        {"column on no table", add_column(state(), missing, "Rent", "What is the rent?", ColumnFormat::Text),
         "this table does not exist"},
        {"blank column name", add_column(state(), table_id, "  ", "What is the rent?", ColumnFormat::Text),
         "a column name must not be empty"},
        {"201-character column name", add_column(state(), table_id, repeat("n", 201), "p", ColumnFormat::Text),
         "a column name must be at most 200 characters"},
        {"blank prompt", add_column(state(), table_id, "Rent", "\n", ColumnFormat::Text),
         "a column prompt must not be empty"},
        {"20000-character prompt", add_column(state(), table_id, "Rent", repeat("p", 20000), ColumnFormat::Date), "ok"},
        {"20001-character prompt", add_column(state(), table_id, "Rent", repeat("p", 20001), ColumnFormat::Text),
         "a column prompt must be at most 20000 characters"},
        {"remove from no table", remove_column(state(), missing, ids::Uuid::new_v4()), "this table does not exist"},
        {"remove an unknown column", remove_column(state(), table_id, ids::Uuid::new_v4()),
         "this column does not exist on the table"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.answer), c.expected) << c.what;
    // Only the one accepted column was added.
    EXPECT_EQ(at(at(grid(table_id), "table"), "columns").items().size(), 1U);
}

TEST_F(TableCommands, ColumnsComeBackAsSentAndKeepTheOrderOfAdding) {
    const ids::Uuid table_id = id_of(table("Leases"));
    // The spaces around the name are deliberate: a name of blanks alone is refused, but an
    // accepted one must come back as sent, not trimmed.
    const Answer first = add_column(state(), table_id, " Break clause ", "Is there a break?", ColumnFormat::YesNo);
    const jsonio::Value added = parsed(first);
    EXPECT_EQ(*first,
              fmt::format(R"({{"id":"{}","name":" Break clause ","prompt":"Is there a break?","format":"yesNo"}})",
                          at(added, "id").text()));
    const jsonio::Value second = column(table_id, "Rent", ColumnFormat::Currency);
    EXPECT_NE(at(added, "id").text(), at(second, "id").text());

    const auto names = [](const jsonio::Value& table_object) {
        std::vector<std::string> out;
        for (const auto& c : at(table_object, "columns").items()) out.push_back(at(c, "name").text());
        return out;
    };
    const std::vector<std::string> expected = {" Break clause ", "Rent"};
    // The order is checked through both queries, because the grid and the list each return the
    // table object with its columns.
    EXPECT_EQ(names(at(grid(table_id), "table")), expected);
    EXPECT_EQ(names(parsed(list_tables(state(), matter_)).items().at(0)), expected);
}

TEST_F(TableCommands, TheGridHoldsRowsInOrderOfFirstStepAndEveryCell) {
    const ids::Uuid table_id = id_of(table("Leases"));
    const ids::Uuid term = id_of(column(table_id, "Term"));
    const ids::Uuid rent = id_of(column(table_id, "Rent", ColumnFormat::Currency));
    const std::vector<ids::Uuid> documents = {ids::Uuid::new_v4(), ids::Uuid::new_v4(), ids::Uuid::new_v4()};
    // Starts six cells, two for each of three documents, so a document's row is placed by its
    // first CellStarted. The ids are random, so rows sorted by id would match this order only by
    // chance, one time in six.
    for (const auto& document : documents) {
        for (const auto& column_id : {term, rent}) step(table_id, tb::CellStarted{document, column_id});
    }
    // Three cells move on and three stay as started. The last one extracts an empty value, which
    // must read as done with "" and not as a cell without a value.
    step(table_id, tb::CellExtracted{documents[0], term, "Five years", std::nullopt});
    step(table_id, tb::CellFailed{documents[0], rent, "the model gave no answer for this column"});
    step(table_id, tb::CellExtracted{documents[1], rent, "", std::nullopt});

    const jsonio::Value loaded = grid(table_id);
    EXPECT_EQ(keys_of(loaded), (std::vector<std::string>{"table", "rowDocumentIds", "cells"}));
    std::vector<std::string> rows;
    for (const auto& row : at(loaded, "rowDocumentIds").items()) rows.push_back(row.text());
    EXPECT_EQ(rows,
              (std::vector<std::string>{documents[0].to_string(), documents[1].to_string(), documents[2].to_string()}));

    // Cells come in no meaningful order: each is looked for whole in the answer.
    const std::string answer = *get_grid(state(), table_id);
    // Six cells in all, together with the six different texts looked for below, means that the
    // grid holds these cells and no others.
    ASSERT_EQ(at(loaded, "cells").items().size(), 6U);
    // Builds the whole object from brace to brace, so a missing, additional or reordered member
    // makes the search fail.
    const auto cell = [&](std::size_t document, const ids::Uuid& column_id, std::string_view rest) {
        return fmt::format(R"({{"rowDocumentId":"{}","columnId":"{}",{}}})", documents[document].to_string(),
                           column_id.to_string(), rest);
    };
    for (const std::string& expected : {
             cell(0, term, R"("state":"done","value":"Five years")"),
             cell(0, rent, R"("state":"error","error":"the model gave no answer for this column")"),
             cell(1, term, R"("state":"generating")"),
             cell(1, rent, R"("state":"done","value":"")"),
             cell(2, term, R"("state":"generating")"),
             cell(2, rent, R"("state":"generating")"),
         }) {
        EXPECT_NE(answer.find(expected), std::string::npos) << expected << "\nin " << answer;
    }

    // Removing a column takes its cells and leaves the rows.
    ASSERT_EQ(remove_column(state(), table_id, rent), "null");
    const jsonio::Value after = grid(table_id);
    ASSERT_EQ(at(at(after, "table"), "columns").items().size(), 1U);
    EXPECT_EQ(id_of(at(at(after, "table"), "columns").items()[0]), term);
    EXPECT_EQ(at(after, "rowDocumentIds").items().size(), 3U);
    // Half of the six cells belonged to rent; one for each document remains under term.
    ASSERT_EQ(at(after, "cells").items().size(), 3U);
    for (const auto& c : at(after, "cells").items()) EXPECT_EQ(at(c, "columnId").text(), term.to_string());
    EXPECT_EQ(remove_column(state(), table_id, rent).error(), "this column does not exist on the table");
}

// The column id is real but belongs to the other table, so the refusal shows that a column is
// matched together with its table and not by its id alone.
TEST_F(TableCommands, AColumnOfAnotherTableCannotBeRemovedFromThisOne) {
    const ids::Uuid one = id_of(table("One"));
    const ids::Uuid other = id_of(table("Other"));
    const ids::Uuid foreign = id_of(column(other, "Rent"));
    EXPECT_EQ(error_of(remove_column(state(), one, foreign)), "this column does not exist on the table");
    EXPECT_EQ(at(at(grid(other), "table"), "columns").items().size(), 1U);
}

TEST_F(TableCommands, AMissingOrDeletedTableIsNotFoundAndAnUnreadableCellFailsTheWholeGrid) {
    EXPECT_EQ(error_of(get_grid(state(), ids::Uuid::new_v4())), "table not found");

    const ids::Uuid table_id = id_of(table("Leases"));
    const ids::Uuid term = id_of(column(table_id, "Term"));
    step(table_id, tb::CellStarted{ids::Uuid::new_v4(), term});
    // Puts a state the grid cannot read into the one cell started above, going past the commands
    // and events, neither of which would write it.
    ASSERT_TRUE(state().read_pool->execute("UPDATE tabular_cells SET state = 'stuck'", {}));
    const Answer unreadable = get_grid(state(), table_id);
    ASSERT_FALSE(unreadable) << *unreadable;
    // Unreadable data must not be reported as a missing table. The exact wording is left open;
    // there only has to be some.
    EXPECT_NE(unreadable.error(), "table not found");
    EXPECT_FALSE(unreadable.error().empty());

    // Deleting the matter deletes its tables.
    const ids::Uuid matter = *ids::Uuid::parse_hyphenated(
        parsed(create_matter(state(),
                             domain::matters::MatterDetails{
                                 "Lease", "Harbour Foods Ltd", domain::Jurisdiction::Ie, {domain::Jurisdiction::Ie}}))
            .text());
    // Made under a second matter, so that the deletion does not touch matter_, whose table still
    // holds the unreadable cell.
    const ids::Uuid doomed = id_of(parsed(create_table(state(), matter, "Doomed")));
    ASSERT_EQ(delete_matter(state(), matter), "null");
    // The same absence is worded differently by the two sides: "table not found" from the grid
    // query, "this table does not exist" from the command that changes it.
    EXPECT_EQ(error_of(get_grid(state(), doomed)), "table not found");
    EXPECT_EQ(error_of(add_column(state(), doomed, "Rent", "What is the rent?", ColumnFormat::Text)),
              "this table does not exist");
    EXPECT_EQ(list_tables(state(), matter), "[]");
}

TEST_F(TableCommands, ChangesAfterTheActorIsGoneFailWithTheAskText) {
    const ids::Uuid table_id = id_of(table("Leases"));
    // Asks the actor to stop, then waits up to 30 seconds for its kill token before sending
    // anything, since a change sent while the actor still ran could succeed.
    state().command_actor.stop_token().cancel();
    ASSERT_TRUE(state().command_actor.kill_token().wait_for(std::chrono::seconds(30)));
    // The removal names an unknown column, which a running actor would refuse with its own text.
    // Getting the ask error instead shows that the table rules were never reached.
    for (const Answer& answer : {create_table(state(), matter_, "Late"),
                                 add_column(state(), table_id, "Rent", "What is the rent?", ColumnFormat::Text),
                                 remove_column(state(), table_id, ids::Uuid::new_v4())}) {
        EXPECT_EQ(error_of(answer), "actor is dead — cannot send message");
    }
    // The queries still answer.
    EXPECT_EQ(parsed(list_tables(state(), matter_)).items().size(), 1U);
}

}  // namespace
}  // namespace qlmr::commands
