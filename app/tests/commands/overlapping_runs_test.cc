// Commands that meet a run under way: runs of one draft sent together, and a matter deleted while
// its chat answer is written.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "answer_runs.h"
#include "commands/chat.h"
#include "commands/matters.h"
#include "lib/live_runs.h"
#include "support/anthropic_stream.h"

namespace qlmr::commands {
namespace {

using namespace std::chrono_literals;
using tavix::llm::testing::FakeProvider;
using tavix::llm::testing::ScriptedResponse;
using testing::anthropic_route;

class OverlappingRuns : public testing::AnswerRuns {
protected:
    OverlappingRuns() { route_to(anthropic_route); }

    void hold_replies(const std::string& text, const std::shared_future<void>& released) {
        ScriptedResponse held = FakeProvider::sse(testing::anthropic_stream({text}));
        held.before_piece = [released](std::size_t) { released.wait(); };
        fake_.script("POST", std::string(anthropic_route.path), {held});
    }
};

// Each run of a draft without sections would add the default section before finding another
// run live; the draft gets one section, whichever run drafts it.
TEST_F(OverlappingRuns, RunsOfADraftWithoutSectionsSentTogetherAddOneDefaultSection) {
    for (const std::size_t together : {2U, 3U, 5U}) {
        SCOPED_TRACE(together);
        const ids::Uuid draft = new_draft();
        std::vector<std::future<Answer>> runs(together);
        std::promise<void> release;
        hold_replies("Drafted.", release.get_future().share());
        std::promise<void> go;
        const std::shared_future<void> started = go.get_future().share();
        for (auto& run : runs) {
            run = std::async(std::launch::async, [&, started] {
                started.wait();
                return run_draft(draft);
            });
        }
        go.set_value();
        // The run that drafts is held at the provider until every other has answered.
        std::size_t answered = 0;
        const auto deadline = std::chrono::steady_clock::now() + 1min;  // a guard, not a measure
        while (answered < together - 1 && std::chrono::steady_clock::now() < deadline) {
            answered = 0;
            for (auto& run : runs) answered += run.wait_for(5ms) == std::future_status::ready ? 1U : 0U;
        }
        release.set_value();
        std::size_t drafted = 0;
        for (auto& run : runs) {
            const Answer answer = run.get();
            if (answer) {
                EXPECT_EQ(*answer, "null");
                ++drafted;
            } else {
                EXPECT_EQ(answer.error(), draft_already_running_message);
            }
        }
        EXPECT_EQ(drafted, 1U);
        const auto rows = contents(draft);
        ASSERT_EQ(rows.size(), 1U);
        EXPECT_EQ(rows.front().state, domain::RunState::Done);
        EXPECT_EQ(rows.front().text, "Drafted.");
        auto loaded = infra::repository::load_draft(*state().read_pool, draft);
        ASSERT_TRUE(loaded && *loaded);
        EXPECT_EQ((*loaded)->sections.size(), 1U);
    }
}

// The deletion stops the answer; what it would record goes nowhere, and the deleted matter's
// thread stays empty.
TEST_F(OverlappingRuns, AChatAnswerCutByDeletingItsMatterIsNotRecordedIntoIt) {
    std::promise<void> release;
    hold_replies("The term is ten years.", release.get_future().share());
    const ids::Uuid message = created_id(send_chat("How long is the term?", pool_));
    const auto deadline = std::chrono::steady_clock::now() + 1min;  // a guard, not a measure
    while (fake_.requests().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(delete_matter(state(), matter_), Answer("null"));
    release.set_value();

    const ChatEnd end = chat_end(message);
    ASSERT_TRUE(end.message);
    EXPECT_EQ(end.message->status, domain::ChatStatus::Failed);
    EXPECT_EQ(get_chat_thread(state(), matter_), Answer("[]"));
}

}  // namespace
}  // namespace qlmr::commands
