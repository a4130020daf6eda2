/*
 * Drives the projection actor through its mailbox and checks what it answers and what it leaves in
 * the read model. The tests append events to a fresh store, spawn an actor over the store and the
 * read-model pool, and ask for rebuilds. A reply has two layers: the outer one tells whether the
 * actor answered, the inner one holds the number of events applied or the rebuild's error text.
 * Where no reply marks the moment a test needs, it polls the actor's handle.
 */
#include "actors/projection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "domain/chat/chat_events.h"
#include "domain/documents/document_events.h"
#include "domain/matters/matter_events.h"
#include "support/databases.h"

namespace actors::projection {
namespace {

using Rows = std::vector<std::string>;
using testing::TempDatabases;
namespace m = domain::matters;
namespace d = domain::documents;
namespace c = domain::chat;

datetime::Instant at(unsigned hour) { return datetime::Instant::from_civil(2024, 5, 1, hour, 0, 0); }

// uuid(1) is 00000000-0000-4000-8000-000000000001: the number is padded with zeros to the twelve
// digits of the last group, so the parse succeeds and the result can be dereferenced unchecked.
ids::Uuid uuid(unsigned n) { return *ids::Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)); }

// ask passes the sender of a one-shot channel to the lambda, which moves it into the message for
// the actor to answer through. The call blocks until the outcome is known, so a test that needs
// several asks at once runs them on other threads.
std::expected<RebuildReply, quorvalin::AskError> ask_rebuild(const quorvalin::ActorRef<ProjectionMessage>& actor) {
    return quorvalin::ask<RebuildReply>(
        actor, [](runtime::OneshotSender<RebuildReply> reply) { return ProjectionMessage{Rebuild{std::move(reply)}}; });
}

// Polls, because the actor's progress is seen only through its handle; the minute is a guard
// against a hang.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void matter_created_and_closed(const TempDatabases& db, const ids::Uuid& id) {
    using domain::Jurisdiction;
    db.append<m::MatterEvent>(
        m::matter_stream_id(id), "matter",
        {m::MatterCreated{id, "M-1", "Lease", "Acme", Jurisdiction::GbEw, {Jurisdiction::GbEw}, at(9)},
         m::Closed{at(10)}});
}

TEST(ProjectionActor, RepliesWithTheNumberOfEventsApplied) {
    TempDatabases db;
    const auto matter = uuid(1);
    const auto document = uuid(2);
    matter_created_and_closed(db, matter);
    domain::Extraction extraction;
    extraction.page_count = 2;
    extraction.outcome.value = domain::ExtractionOutcome::NoTextLayer{};
    extraction.extracted_at = at(10);
    db.append<d::DocumentEvent>(
        d::document_stream_id(document), "document",
        {d::Attached{document, matter, "Lease", domain::DocumentKind::Pdf, "Lease.pdf", 2048, at(9)},
         d::Extracted{document, extraction, at(10)}});
    db.append<c::ChatEvent>(c::chat_stream_id(matter), "chat",
                            {c::TurnAppended{uuid(3), domain::ChatRole::User, "Term?", domain::ChatStatus::Completed,
                                             std::nullopt, std::nullopt, std::nullopt, at(9)},
                             c::TurnAppended{uuid(4), domain::ChatRole::Assistant, "Five years",
                                             domain::ChatStatus::Completed, "openai", "m", std::nullopt, at(9)}});
    // A stale row that the rebuild must clear.
    ASSERT_TRUE(db.pool()->execute(
        "INSERT INTO documents VALUES ('stale', 'm', 't', '\"pdf\"', 'p', 1, 't', NULL, NULL, NULL)", {}));

    auto actor = spawn_projection_actor(db.store(), db.pool());
    auto reply = ask_rebuild(actor);
    ASSERT_TRUE(reply) << quorvalin::message(reply.error());
    ASSERT_TRUE(*reply) << reply->error();
    // Two events each from the matter, the document and the chat stream. The tables end up with
    // four rows, so the count is of events and not of rows.
    EXPECT_EQ(**reply, 6U);

    EXPECT_EQ(db.rows("SELECT id, status FROM matters"), Rows{matter.to_string() + "|\"closed\""});
    EXPECT_EQ(db.rows("SELECT id, extraction_json IS NOT NULL FROM documents"), Rows{document.to_string() + "|1"});
    // Both turns are stamped 9:00, so seq must follow the order in the log. The extra parentheses
    // keep the preprocessor from splitting the braced list at its comma.
    EXPECT_EQ(db.rows("SELECT content, seq FROM chat_messages ORDER BY seq"), (Rows{"Term?|0", "Five years|1"}));

    // A second rebuild of the same log replays it again from nothing.
    auto again = ask_rebuild(actor);
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(**again, 6U);
    EXPECT_EQ(db.rows("SELECT COUNT(*) FROM matters"), Rows{"1"});
}

TEST(ProjectionActor, PassesTheRebuildErrorTextBackUnchanged) {
    const auto matter = uuid(1);
    struct Case {
        std::string stream_id;
        std::string error;
    };
    // The id is read from the stream name, not from the event, whose own id is valid in both rows.
    // Cutting "matter-" off "matter-not-a-uuid" leaves "not-a-uuid", the 10 characters in the
    // message.
    for (const auto& [stream_id, error] : std::initializer_list<Case>{
             {"matter-not-a-uuid", "invalid length: expected 32 or 36 characters, found 10"},
             // The store's prefix match ignores letter case; the rebuild does not.
             {"MATTER-" + matter.to_string(), "not a matter stream id: MATTER-" + matter.to_string()},
         }) {
        SCOPED_TRACE(stream_id);
        TempDatabases db;
        using domain::Jurisdiction;
        db.append<m::MatterEvent>(
            stream_id, "matter",
            {m::MatterCreated{matter, "M-1", "Lease", "Acme", Jurisdiction::GbEw, {Jurisdiction::GbEw}, at(9)}});
        db.append<c::ChatEvent>(
            c::chat_stream_id(matter), "chat",
            {c::TurnAppended{uuid(3), domain::ChatRole::User, "Term?", domain::ChatStatus::Completed, std::nullopt,
                             std::nullopt, std::nullopt, at(9)}});

        auto actor = spawn_projection_actor(db.store(), db.pool());
        auto reply = ask_rebuild(actor);
        ASSERT_TRUE(reply) << quorvalin::message(reply.error());
        ASSERT_FALSE(*reply);
        EXPECT_EQ(reply->error(), error);
        // The rebuild stopped at the matters: the chat stream after them was never replayed.
        EXPECT_EQ(db.rows("SELECT COUNT(*) FROM chat_messages"), Rows{"0"});

        // The failure is the reply's, not the actor's: it still answers.
        auto next = ask_rebuild(actor);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->error(), error);
    }
}

TEST(ProjectionActor, RebuildsWithoutAReplyChannelAndDiscardsTheResult) {
    struct Case {
        bool failing;
    };
    for (auto [failing] : std::initializer_list<Case>{{false}, {true}}) {
        SCOPED_TRACE(failing);
        TempDatabases db;
        const auto matter = uuid(1);
        matter_created_and_closed(db, matter);
        // The bad stream is a chat one, replayed after the matters, so the row checks below hold
        // in both cases: what was written before the failure stays written.
        if (failing) {
            db.append<c::ChatEvent>("chat-not-a-uuid", "chat", {c::ThreadDeleted{at(9)}});
        }
        ASSERT_TRUE(db.pool()->execute(
            "INSERT INTO documents VALUES ('stale', 'm', 't', '\"pdf\"', 'p', 1, 't', NULL, NULL, NULL)", {}));

        auto actor = spawn_projection_actor(db.store(), db.pool());
        // `ask` is the only way into a mailbox; its own sender is dropped unanswered here,
        // so the message goes without a reply channel.
        auto sent = quorvalin::ask<int>(
            actor, [](runtime::OneshotSender<int>) { return ProjectionMessage{Rebuild{std::nullopt}}; });
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), quorvalin::AskError::ReplyDropped);
        // No reply marks the end here, so the handle is polled. Reading the tables while the
        // handler is still at work could catch them half rebuilt.
        ASSERT_TRUE(eventually([&] { return actor.activity().handled == 1 && !actor.activity().busy; }));

        // The rebuild ran: the stale row is gone and the matters were replayed.
        EXPECT_EQ(db.rows("SELECT id FROM documents"), Rows{});
        EXPECT_EQ(db.rows("SELECT status FROM matters"), Rows{"\"closed\""});
        // And the actor carries on.
        auto reply = ask_rebuild(actor);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->has_value(), !failing);
    }
}

TEST(ProjectionActor, AStoppedOrKilledActorAnswersWithTheAskFailures) {
    struct Case {
        bool kill;
        std::string_view queued;  // what the askers queued behind a running rebuild get
    };
    for (auto [kill, queued] : std::initializer_list<Case>{
             {true, "actor dropped reply sender without responding"},
             {false, "1"},
         }) {
        SCOPED_TRACE(kill ? "kill" : "stop");
        TempDatabases db;
        db.append<m::MatterEvent>(m::matter_stream_id(uuid(1)), "matter", {m::Closed{at(10)}});

        // Another connection holds the read model's write lock, so the first rebuild waits
        // inside its handler while the others queue.
        auto blocker = sqldb::Pool::connect(db.read_model_address());
        ASSERT_TRUE(blocker);
        // Beginning the transaction is what takes the lock; nothing is written in it, and the
        // rollback below only lets the rebuild go on.
        auto lock = (*blocker)->begin(sqldb::TxMode::Immediate);
        ASSERT_TRUE(lock) << message(lock.error());

        auto actor = spawn_projection_actor(db.store(), db.pool());
        auto describe = [](const std::expected<RebuildReply, quorvalin::AskError>& r) -> std::string {
            if (!r) return std::string(quorvalin::message(r.error()));
            return *r ? std::to_string(**r) : r->error();
        };
        auto running = std::async(std::launch::async, [&] { return describe(ask_rebuild(actor)); });
        // The first rebuild must be inside its handler before the others are sent; otherwise one
        // of them could be taken first and running would get the fate of a queued message.
        ASSERT_TRUE(eventually([&] { return actor.activity().busy.load(); }));
        std::vector<std::future<std::string>> waiting;
        for (int i = 0; i < 2; ++i) {
            waiting.push_back(std::async(std::launch::async, [&] { return describe(ask_rebuild(actor)); }));
        }
        // The message being handled is not counted, so two means that both later asks are in the
        // mailbox. Cancelling sooner could turn them away as sent to a dead actor.
        ASSERT_TRUE(eventually([&] { return actor.queued() == 2; }));

        (kill ? actor.kill_token() : actor.stop_token()).cancel();
        // Released only after the cancel: with the lock free earlier, the queued rebuilds could
        // finish first and a kill would find nothing to drop.
        ASSERT_TRUE(lock->rollback());

        // The handler in progress is never interrupted.
        EXPECT_EQ(running.get(), "1");
        // A kill drops the queued messages with their senders, so their asks fail; a stop lets
        // them run and each answers 1.
        for (auto& w : waiting) EXPECT_EQ(w.get(), queued);
        // The kill token ends up cancelled after a plain stop too. Waiting for it makes sure the
        // last ask meets a dead actor and not one still winding down.
        ASSERT_TRUE(eventually([&] { return actor.kill_token().is_cancelled(); }));
        EXPECT_EQ(describe(ask_rebuild(actor)), "actor is dead — cannot send message");
    }
}

}  // namespace
}  // namespace actors::projection
