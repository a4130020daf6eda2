/*
 * Checks the register of work in progress, from which the warnings shown before quitting or
 * closing a matter are worded. Beginning a run yields a ticket; answers reported through the
 * ticket lower the count of steps left, and destroying it ends the run. Stopping only cancels the
 * ticket's token, so a stopped run stays listed until its ticket goes. The tests therefore steer
 * runs by the scope of their tickets, and declare the register first so that it outlives them.
 */
#include "lib/live_runs.h"

#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qlmr {
namespace {

// A run's ticket held so that the test can end the run.
std::optional<LiveRuns::Ticket> held(std::expected<LiveRuns::Ticket, std::string_view> begun) {
    // std::expected has no reset(), so a test that ends a run midway keeps its ticket in an
    // optional. A refused begin gives an empty one, and the reason is dropped.
    if (!begun) return std::nullopt;
    // `*begun` is an lvalue here, so without the move this would ask for a copy of the ticket.
    return std::move(*begun);
}

TEST(LiveRuns, OneRunPerTableOrDraftAndTheQuestionNamesWhatIsLeft) {
    LiveRuns runs;
    EXPECT_EQ(runs.quit_question(), std::nullopt);
    const ids::Uuid table = ids::Uuid::new_v4(), draft = ids::Uuid::new_v4();
    {
        auto cells = runs.begin(LiveRuns::Kind::Table, table, 114);
        ASSERT_TRUE(cells);
        // The same id is refused while its run is live, and the attempt must not disturb the first
        // run: the question below still counts out of 114, not 3.
        EXPECT_FALSE(runs.begin(LiveRuns::Kind::Table, table, 3));
        // Answers add up over calls: 114 less 100 less 2 leaves 12.
        cells->answered(100);
        cells->answered(2);
        EXPECT_EQ(runs.quit_question(),
                  "A table run (12 of 114 cells left) is still going. Quit anyway? What is answered so far is kept.");
        {
            // This ticket lives to the end of its block, so the draft is gone from the question
            // asked in the next one.
            auto sections = runs.begin(LiveRuns::Kind::Draft, draft, 1);
            ASSERT_TRUE(sections);
            EXPECT_EQ(runs.quit_question(),
                      "A table run (12 of 114 cells left) and a draft run (1 of 1 section left) are still going. Quit "
                      "anyway? What is answered so far is kept.");
            // More answers than steps never count below none.
            sections->answered(5);
            // The newest run is last in the list. One step less five answers stays at 0 instead of
            // wrapping round to a huge number.
            EXPECT_EQ(runs.live().back().left, 0U);
        }
        {
            const ids::Uuid scan = ids::Uuid::new_v4();
            auto pages = runs.begin(LiveRuns::Kind::Scan, scan, 40);
            ASSERT_TRUE(pages);
            EXPECT_FALSE(runs.begin(LiveRuns::Kind::Scan, scan, 40));
            pages->answered(28);
            EXPECT_EQ(runs.quit_question(),
                      "A table run (12 of 114 cells left) and a reading of a scan (12 of 40 pages left) are still "
                      "going. Quit anyway? What is answered so far is kept.");
        }
        // Both inner tickets are gone, so the table run alone is left.
        EXPECT_EQ(runs.live().size(), 1U);
    }
    EXPECT_EQ(runs.quit_question(), std::nullopt);
    // Once the first ticket is destroyed, the same table can be run again.
    EXPECT_TRUE(runs.begin(LiveRuns::Kind::Table, table, 3));
}

// Chat answers have no steps: they are counted together, after the runs, and the question is
// read afresh, so it follows the runs as they answer and end.
TEST(LiveRuns, ChatAnswersAreCountedAfterTheRunsAndTheQuestionFollowsThem) {
    // `going` is the sentence up to its full stop; the ending that all cases share is added in the
    // comparison.
    struct Case {
        std::size_t tables;
        std::size_t answers;
        std::string_view going;
    };
    // Runs are named one by one even when they read alike, while chat answers fold into one
    // phrase: "a chat answer" for one, a number for more.
    for (const auto& [tables, answers, going] : std::initializer_list<Case>{
             {0, 1, "A chat answer is still going."},
             {0, 3, "3 chat answers are still going."},
             {1, 1, "A table run (4 of 4 cells left) and a chat answer are still going."},
             {2, 2,
              "A table run (4 of 4 cells left), a table run (4 of 4 cells left) and 2 chat answers are still "
              "going."},
         }) {
        LiveRuns runs;
        // The tickets must be kept, or each run would end with the statement that began it. The
        // runs must also stay live if the vector relocates its tickets as it grows.
        std::vector<LiveRuns::Ticket> tickets;
        for (std::size_t i = 0; i < tables; ++i)
            tickets.push_back(*runs.begin(LiveRuns::Kind::Table, ids::Uuid::new_v4(), 4));
        for (std::size_t i = 0; i < answers; ++i)
            tickets.push_back(*runs.begin(LiveRuns::Kind::Chat, ids::Uuid::new_v4(), 1));
        EXPECT_EQ(runs.quit_question(), std::string(going) + " Quit anyway? What is answered so far is kept.");
    }

    LiveRuns runs;
    auto cells = held(runs.begin(LiveRuns::Kind::Table, ids::Uuid::new_v4(), 480));
    // 480 less 192 leaves 288, and the 16 answered next bring it to 272.
    cells->answered(192);
    EXPECT_EQ(runs.quit_question(),
              "A table run (288 of 480 cells left) is still going. Quit anyway? What is answered so far is kept.");
    cells->answered(16);
    EXPECT_EQ(runs.quit_question(),
              "A table run (272 of 480 cells left) is still going. Quit anyway? What is answered so far is kept.");
    cells.reset();
    EXPECT_EQ(runs.quit_question(), std::nullopt);
}

// Deleting a draft or a matter stops the runs that write to it, and no other.
TEST(LiveRuns, StoppingADraftOrAMatterCancelsOnlyItsRuns) {
    LiveRuns runs;
    const ids::Uuid matter = ids::Uuid::new_v4(), other = ids::Uuid::new_v4();
    // The fourth argument ties a run to its matter, which is what stop_matter goes by.
    auto table = runs.begin(LiveRuns::Kind::Table, ids::Uuid::new_v4(), 4, matter);
    auto draft = held(runs.begin(LiveRuns::Kind::Draft, ids::Uuid::new_v4(), 2, matter));
    auto elsewhere = runs.begin(LiveRuns::Kind::Table, ids::Uuid::new_v4(), 4, other);
    ASSERT_TRUE(table && draft && elsewhere);
    // Runs are listed in the order they began, so index 1 is the draft, whose id was made inside
    // the call.
    const ids::Uuid draft_id = runs.live()[1].id;

    // The table shares the draft's matter, so its token staying uncancelled shows that stop goes
    // by the run's own id.
    runs.stop(draft_id);
    EXPECT_TRUE(draft->stop_token().is_cancelled());
    EXPECT_FALSE(table->stop_token().is_cancelled());
    runs.stop_matter(matter);
    EXPECT_TRUE(table->stop_token().is_cancelled());
    EXPECT_FALSE(elsewhere->stop_token().is_cancelled());
    // A stopped run is live until it has ended.
    EXPECT_TRUE(runs.is_live(draft_id));
    draft.reset();
    EXPECT_FALSE(runs.is_live(draft_id));
}

TEST(LiveRuns, TheLawyersStopIsToldApartFromADeletion) {
    LiveRuns runs;
    const ids::Uuid asked = ids::Uuid::new_v4(), deleted = ids::Uuid::new_v4();
    auto scan = held(runs.begin(LiveRuns::Kind::Scan, asked, 3));
    auto table = runs.begin(LiveRuns::Kind::Table, deleted, 4);
    ASSERT_TRUE(scan && table);

    // Both calls cancel the token; only ask_stop also sets the flag behind asked_to_stop(), and
    // that flag is how a run can tell the two apart.
    EXPECT_TRUE(runs.ask_stop(asked));
    runs.stop(deleted);
    EXPECT_TRUE(scan->stop_token().is_cancelled());
    EXPECT_TRUE(scan->asked_to_stop()->load());
    EXPECT_TRUE(table->stop_token().is_cancelled());
    EXPECT_FALSE(table->asked_to_stop()->load());
    scan.reset();
    // With its ticket gone the run is no longer live, so there is nothing to ask and the answer is
    // false.
    EXPECT_FALSE(runs.ask_stop(asked));
}

// Closing a matter stops its runs as the lawyer's Stop does and refuses any that would begin
// until it is reopened; the close question names only that matter's runs.
TEST(LiveRuns, ClosingAMatterStopsItsRunsAndRefusesNewOnesUntilReopened) {
    LiveRuns runs;
    const ids::Uuid matter = ids::Uuid::new_v4(), other = ids::Uuid::new_v4();
    EXPECT_EQ(runs.close_question(matter), std::nullopt);
    auto table = runs.begin(LiveRuns::Kind::Table, ids::Uuid::new_v4(), 8, matter);
    auto answer = runs.begin(LiveRuns::Kind::Chat, ids::Uuid::new_v4(), 1, matter);
    auto elsewhere = runs.begin(LiveRuns::Kind::Draft, ids::Uuid::new_v4(), 2, other);
    ASSERT_TRUE(table && answer && elsewhere);
    table->answered(3);
    // 8 cells less 3 answered leaves 5. Two runs give "stops them"; the single draft of the other
    // matter gives "stops it".
    EXPECT_EQ(runs.close_question(matter),
              "A table run (5 of 8 cells left) and a chat answer are still going. "
              "Closing the matter stops them; what is answered so far is kept.");
    EXPECT_EQ(runs.close_question(other),
              "A draft run (2 of 2 sections left) is still going. Closing the matter "
              "stops it; what is answered so far is kept.");

    runs.close_matter(matter);
    // The loop goes over pointers because an initializer list would have to copy the tickets.
    for (const auto* ticket : {&*table, &*answer}) {
        EXPECT_TRUE(ticket->stop_token().is_cancelled());
        EXPECT_TRUE(ticket->asked_to_stop()->load());
    }
    EXPECT_FALSE(elsewhere->stop_token().is_cancelled());
    for (const auto kind : {LiveRuns::Kind::Table, LiveRuns::Kind::Draft, LiveRuns::Kind::Scan, LiveRuns::Kind::Chat}) {
        // Each id is new, so the refusal can come only from the closed matter and not from a run
        // already live.
        const auto refused = runs.begin(kind, ids::Uuid::new_v4(), 1, matter);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), closed_matter_text);
    }
    EXPECT_TRUE(runs.begin(LiveRuns::Kind::Table, ids::Uuid::new_v4(), 1, other));
    // A run of no matter is the matter's no more than another's.
    EXPECT_TRUE(runs.begin(LiveRuns::Kind::Table, ids::Uuid::new_v4(), 1));

    runs.reopen_matter(matter);
    // The tickets cancelled by the close are still held here, yet the new run must start with a
    // token of its own that is not cancelled.
    const auto again = runs.begin(LiveRuns::Kind::Table, ids::Uuid::new_v4(), 1, matter);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->stop_token().is_cancelled());
}

}  // namespace
}  // namespace qlmr
