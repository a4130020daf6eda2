/*
 * Checks how a matter's chat thread is read by list_chat_messages, over rows put straight into
 * chat_messages with SQL. The fixture's insert_turn fills in a row that reads back without error
 * unless told otherwise, so a test spells out just the columns it is about. One test covers which
 * rows come back and in what order, the other what a single bad row does to the result.
 */
#include "infra/repository/chat.h"

#include <gtest/gtest.h>

#include "../support/read_model.h"

namespace infra::repository {
namespace {

constexpr std::string_view matter = "10000000-0000-4000-8000-000000000001";
constexpr std::string_view other_matter = "10000000-0000-4000-8000-000000000002";
// Numbered in the order the thread should have, which is not the order they are inserted in.
constexpr std::string_view t1 = "c1000000-0000-4000-8000-000000000000";
constexpr std::string_view t2 = "c2000000-0000-4000-8000-000000000000";
constexpr std::string_view t3 = "c3000000-0000-4000-8000-000000000000";
constexpr std::string_view t4 = "c4000000-0000-4000-8000-000000000000";

// The parse result is dereferenced unchecked, so pass only well-formed ids.
ids::Uuid uuid(std::string_view text) { return *ids::Uuid::parse(text); }

class ChatQueries : public testing::ReadModelTest {
protected:
    // Role and citations are columns of JSON text, which is why the default role carries its own
    // quotes.
    void insert_turn(std::string_view id, std::string_view matter_id, std::int64_t seq,
                     std::string_view created_at = "2025-03-01T09:30:00+00:00", std::string_view citations = "[]",
                     std::string_view role = R"("user")") {
        // The values follow the column list, where seq comes last, not the order of the
        // parameters.
        exec(
            "INSERT INTO chat_messages (id, matter_id, role, content, status, provider, model, error, citations, "
            "created_at, seq) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {id, matter_id, role, "turn", R"("completed")", sqldb::Null{}, sqldb::Null{}, sqldb::Null{}, citations,
             created_at, seq});
    }
};

TEST_F(ChatQueries, ThreadComesInProjectionOrder) {
    // A matter without messages gives an empty list, not an error.
    auto empty = list_chat_messages(pool(), uuid(matter));
    ASSERT_TRUE(empty.has_value()) << message(empty.error());
    EXPECT_TRUE(empty->empty());

    // seq, not the creation instant, orders the thread.
    insert_turn(t3, matter, 2, "2025-03-01T09:00:00+00:00");
    // By time the order would be t3, t2, t1 and by insertion t3, t1, t2; only seq gives t1, t2,
    // t3.
    insert_turn(t1, matter, 0, "2025-03-01T11:00:00+00:00");
    insert_turn(t2, matter, 1, "2025-03-01T10:00:00+00:00", "[]", R"("assistant")");
    // Shares seq 0 with t1 but belongs to another matter, so it must not appear among the three.
    insert_turn(t4, other_matter, 0);
    auto thread = list_chat_messages(pool(), uuid(matter));
    ASSERT_TRUE(thread.has_value()) << message(thread.error());
    ASSERT_EQ(thread->size(), 3U);
    EXPECT_EQ((*thread)[0].id, uuid(t1));
    EXPECT_EQ((*thread)[1].id, uuid(t2));
    EXPECT_EQ((*thread)[1].role, domain::ChatRole::Assistant);
    EXPECT_EQ((*thread)[2].id, uuid(t3));
    EXPECT_EQ((*thread)[2].matter_id, uuid(matter));
    EXPECT_EQ((*thread)[2].created_at, datetime::Instant::from_civil(2025, 3, 1, 9, 0, 0));

    // A deleted thread has no rows left.
    exec("DELETE FROM chat_messages WHERE matter_id = ?", {matter});
    auto deleted = list_chat_messages(pool(), uuid(matter));
    ASSERT_TRUE(deleted.has_value()) << message(deleted.error());
    EXPECT_TRUE(deleted->empty());
}

TEST_F(ChatQueries, OneUnreadableRowFailsTheWholeThread) {
    struct Case {
        std::string_view created_at;
        std::string_view citations;
        std::string_view message;
    };
    for (auto [created_at, citations, expected] : std::vector<Case>{
             {"2025-03-01T09:30:00+00:00", R"([{"citation":{"number":1,"label":"A"}}])",
              "missing field `verification`"},
             {"2025-03-01T09:30:00+00:00", "[",
              "parse error at line 1, column 2: syntax error while parsing "
              "value - unexpected end of input; expected '[', '{', or a literal"},
             {"1 March 2025", "[]", "input contains invalid characters"},
         }) {
        // Each round inserts the same three ids again, so the rows of the round before have to go
        // first.
        exec("DELETE FROM chat_messages", {});
        insert_turn(t1, matter, 0);
        // The bad row sits between two good ones, so neither the turn before it nor the one after
        // may come back as a partial thread.
        insert_turn(t2, matter, 1, created_at, citations);
        insert_turn(t3, matter, 2);
        auto thread = list_chat_messages(pool(), uuid(matter));
        ASSERT_FALSE(thread.has_value());
        EXPECT_EQ(message(thread.error()), expected);
    }
}

}  // namespace
}  // namespace infra::repository
