// A document detached while a run or a chat answer that chose it is under way is never sent
// once the detach has answered: the requests held at the provider show which went before it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "answer_runs.h"
#include "commands/chat.h"
#include "commands/detached.h"
#include "commands/documents.h"
#include "support/anthropic_stream.h"

namespace qlmr::commands {
namespace {

using namespace std::chrono_literals;
using tavix::llm::testing::FakeProvider;
using tavix::llm::testing::ScriptedResponse;
using testing::anthropic_route;

constexpr std::string_view privileged_text = "Privileged: counsel's advice on the break clause.";

class DetachedDocuments : public testing::AnswerRuns {
protected:
    DetachedDocuments() { route_to(anthropic_route); }

    // Every reply is `text`, its body held until `released` is ready.
    void hold_replies(const std::string& text, const std::shared_future<void>& released) {
        ScriptedResponse held = FakeProvider::sse(testing::anthropic_stream({text}));
        held.before_piece = [released](std::size_t) { released.wait(); };
        fake_.script("POST", std::string(anthropic_route.path), {held});
    }

    // The model calls so far, and those whose body carries the privileged text.
    [[nodiscard]] std::size_t calls() const {
        std::size_t n = 0;
        for (const auto& request : fake_.requests()) n += request.method == "POST" ? 1U : 0U;
        return n;
    }
    // Until `n` calls have arrived (a minute at most: a guard for a run that never sends them).
    [[nodiscard]] bool wait_for_calls(std::size_t n) const {
        const auto deadline = std::chrono::steady_clock::now() + 1min;
        while (calls() < n) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            (void)fake_.wait_for_requests(fake_.requests().size() + 1, 10ms);
        }
        return true;
    }
    [[nodiscard]] std::size_t calls_carrying_privileged() const {
        std::size_t n = 0;
        for (const auto& request : fake_.requests()) {
            if (request.method == "POST" && request.body.find(privileged_text) != std::string::npos) ++n;
        }
        return n;
    }
};

// Six rows, four in flight when the last row's document is detached: that row ends failed
// without a call, the fifth goes as usual.
TEST_F(DetachedDocuments, ATableRowWhoseDocumentIsDetachedMidRunIsNeverSent) {
    std::vector<ids::Uuid> rows;
    for (int i = 1; i <= 5; ++i) {
        rows.push_back(text_document(fmt::format("Lease {}", i), {fmt::format("Lease {} runs ten years.", i)}));
    }
    const ids::Uuid advice = text_document("Advice", {std::string(privileged_text)});
    const auto [table, column] = new_table();

    std::future<Answer> running;
    std::promise<void> release;
    hold_replies(column.to_string() + "\tten years\n", release.get_future().share());
    running = std::async(std::launch::async, [&, table = table] { return run_table(table); });
    ASSERT_TRUE(wait_for_calls(4));
    ASSERT_EQ(calls_carrying_privileged(), 0U);  // the advice's row is not among those in flight
    ASSERT_EQ(detach_document(state(), advice), Answer("null"));
    release.set_value();
    ASSERT_EQ(running.get(), Answer("null"));

    EXPECT_EQ(calls(), 5U);
    EXPECT_EQ(calls_carrying_privileged(), 0U);
    EXPECT_EQ(cell(table, advice, column), "error " + std::string(document_detached_text));
    for (const ids::Uuid& row : rows) EXPECT_EQ(cell(table, row, column), "done ten years");
}

// Six sections, four in flight when one of the draft's documents is detached: the two sections
// not yet sent end failed without a call, and the four drafted before keep their text.
TEST_F(DetachedDocuments, ADraftSectionIsNeverSentWithADocumentDetachedMidRun) {
    (void)text_document("Lease", {"The term is ten years from 1 March 2024."});
    const ids::Uuid advice = text_document("Advice", {std::string(privileged_text)});
    const ids::Uuid draft = new_draft();
    std::vector<ids::Uuid> sections;
    for (int i = 1; i <= 6; ++i) sections.push_back(new_section(draft, fmt::format("Part {}", i)));

    std::future<Answer> running;
    std::promise<void> release;
    hold_replies("Drafted.", release.get_future().share());
    running = std::async(std::launch::async, [&] { return run_draft(draft); });
    ASSERT_TRUE(wait_for_calls(4));
    ASSERT_EQ(detach_document(state(), advice), Answer("null"));
    release.set_value();
    ASSERT_EQ(running.get(), Answer("null"));

    EXPECT_EQ(calls(), 4U);
    EXPECT_EQ(calls_carrying_privileged(), 4U);  // every one went before the detach
    std::size_t drafted = 0;
    std::size_t detached = 0;
    for (const ids::Uuid& s : sections) {
        const auto c = content(draft, s);
        ASSERT_TRUE(c);
        if (c->state == domain::RunState::Done && c->text == "Drafted.") ++drafted;
        if (c->state == domain::RunState::Error && c->error == document_detached_text) ++detached;
    }
    EXPECT_EQ(drafted, 4U);
    EXPECT_EQ(detached, 2U);
}

// The answer's task starts only after the detach has answered: with the default scope or a
// recorded one naming the document, the answer fails and nothing is sent.
TEST_F(DetachedDocuments, AChatAnswerIsNeverSentWithADocumentOfItsScopeDetached) {
    for (const bool recorded_scope : {false, true}) {
        SCOPED_TRACE(recorded_scope ? "a recorded scope" : "the default scope");
        const ids::Uuid advice = text_document(recorded_scope ? "Advice 2" : "Advice", {std::string(privileged_text)});
        if (recorded_scope) {
            ASSERT_EQ(set_chat_scope(state(), matter_, {advice}), Answer("null"));
        }
        fake_.script("POST", std::string(anthropic_route.path),
                     {FakeProvider::sse(testing::anthropic_stream({"Yes."}))});

        // The pool's one thread is busy until the detach has answered.
        runtime::BlockingPool one(1);
        std::promise<void> free;
        one.spawn([busy = free.get_future().share()] { busy.wait(); });
        const ids::Uuid message = created_id(send_chat("May the tenant break early?", one));
        ASSERT_EQ(detach_document(state(), advice), Answer("null"));
        free.set_value();

        const ChatEnd end = chat_end(message);
        ASSERT_TRUE(end.message);
        EXPECT_EQ(end.error, document_detached_text);
        EXPECT_EQ(end.message->status, domain::ChatStatus::Failed);
        EXPECT_EQ(calls(), 0U);
    }
}

}  // namespace
}  // namespace qlmr::commands
