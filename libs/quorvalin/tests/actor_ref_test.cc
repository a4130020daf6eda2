/*
 * Checks the asker's side of an actor: the text of each failure, the bookkeeping done when a
 * message is taken, and what ask returns from a live and from an ended actor. The bookkeeping is
 * called directly with made-up times, so it needs no actor thread and no waiting; the ask test
 * runs a real actor.
 */
#include "quorvalin/actor_ref.h"

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "quorvalin/handle.h"
#include "runtime/oneshot.h"

namespace quorvalin {
namespace {

using namespace std::chrono_literals;

TEST(AskError, EachFailureHasItsFixedText) {
    struct Case {
        AskError error;
        std::string_view text;
    };
    for (auto [error, text] : std::initializer_list<Case>{
             {AskError::ActorDead, "actor is dead — cannot send message"},
             {AskError::ReplyDropped, "actor dropped reply sender without responding"},
         }) {
        EXPECT_EQ(message(error), text);
    }
}

TEST(ActorActivity, RecordingATakeCountsItAndStoresWholeMillisecondsButNeverZero) {
    struct Case {
        std::chrono::nanoseconds since_start;
        std::uint64_t last_activity_ms;
    };
    for (auto [since_start, expected_ms] : std::initializer_list<Case>{
             {0ns, 1},
             {999'999ns, 1},  // within the first millisecond
             {1ms, 1},
             {1'999'999ns, 1},
             {2ms, 2},
             {90'061'001ms, 90'061'001},
             {-5ms, 1},  // a clock that went backwards counts as no time
         }) {
        const auto start = std::chrono::steady_clock::now();
        ActorActivity activity(start);
        EXPECT_EQ(activity.last_activity_ms, 0U);
        // Milliseconds are cut, not rounded, so 1'999'999 ns gives 1; zero and negative spans are
        // raised to 1, as 0 means that nothing was taken yet.
        record_actor_activity(activity, start + since_start);
        EXPECT_EQ(activity.last_activity_ms, expected_ms) << since_start.count();
        EXPECT_EQ(activity.handled, 1U);
        EXPECT_TRUE(activity.busy);
        record_actor_activity(activity, start + since_start);
        EXPECT_EQ(activity.handled, 2U);
    }
}

// Answers with a result of its own, to show the two levels of failure an asker sees.
struct Echo {
    struct Message {
        std::string text;
        runtime::OneshotSender<std::expected<std::string, std::string>> reply;
    };
    void handle_message(Message message) {
        if (message.text.empty()) {
            message.reply.send(std::unexpected(std::string("text is required")));
        } else {
            message.reply.send(message.text);
        }
    }
};

TEST(Ask, ReturnsTheAnswerUnchangedWhetherItIsAValueOrAnError) {
    using Answer = std::expected<std::string, std::string>;
    const auto echo = spawn_actor(Echo{}, mailbox_capacity);
    const auto ask_echo = [&](std::string text) {
        // ask calls this builder before it returns, so capturing the text by reference holds.
        return ask<Answer>(echo, [&](runtime::OneshotSender<Answer> reply) {
            return Echo::Message{std::move(text), std::move(reply)};
        });
    };
    using Asked = std::expected<Answer, AskError>;
    // The outer expected tells whether a reply came at all and the inner one is the actor's own
    // answer, so an error of the actor arrives as a value of the outer.
    EXPECT_EQ(ask_echo("hello"), Asked(Answer("hello")));
    EXPECT_EQ(ask_echo(""), Asked(Answer(std::unexpected("text is required"))));

    echo.stop_token().cancel();
    // The loop closes the mailbox before it cancels the kill token, so once this wait succeeds the
    // late ask is certain to be refused.
    ASSERT_TRUE(echo.kill_token().wait_for(10s));
    EXPECT_EQ(ask_echo("late"), Asked(std::unexpected(AskError::ActorDead)));
}

}  // namespace
}  // namespace quorvalin
