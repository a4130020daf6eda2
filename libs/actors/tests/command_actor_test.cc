/*
 * Drives a spawned command actor through its mailbox and checks the reply, the events left in the
 * log, and the read model rows or log lines. A test asks with a builder that puts a reply sender
 * into a message, waits for the answer, then reads the databases directly. TempDatabases must come
 * before Spawned, which is built on it. The later tests strain the order of changes: simultaneous
 * edits, a sender that stopped waiting, readers beside a burst of writes, and a read model locked
 * by another writer.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "actors/command/actor.h"
#include "infra/projection/rebuild.h"
#include "infra/repository/documents.h"
#include "infra/repository/matters.h"
#include "quorvalin/actor_ref.h"
#include "support/databases.h"
#include "support/spawned_actor.h"

namespace actors::command {
namespace {

using domain::Jurisdiction;
using testing::Spawned;
using testing::TempDatabases;

// The variant index is the tag senders and logs rely on.
static_assert(std::is_same_v<std::variant_alternative_t<0, CommandMessage>, message::CreateMatter>);
// An alternative inserted before one of these positions shifts it and stops the build. A new
// message can go after index 29 without touching these checks.
static_assert(std::is_same_v<std::variant_alternative_t<1, CommandMessage>, message::AppendChatTurn>);
static_assert(std::is_same_v<std::variant_alternative_t<6, CommandMessage>, message::SweepOrphans>);
static_assert(std::is_same_v<std::variant_alternative_t<11, CommandMessage>, message::ApplySettings>);
static_assert(std::is_same_v<std::variant_alternative_t<12, CommandMessage>, message::SetChatScope>);
static_assert(std::is_same_v<std::variant_alternative_t<13, CommandMessage>, message::CreateWorkflow>);
static_assert(std::is_same_v<std::variant_alternative_t<21, CommandMessage>, message::RecordCellProgress>);
static_assert(std::is_same_v<std::variant_alternative_t<26, CommandMessage>, message::EditSectionText>);
static_assert(std::is_same_v<std::variant_alternative_t<27, CommandMessage>, message::EditSection>);
static_assert(std::is_same_v<std::variant_alternative_t<29, CommandMessage>, message::RecordSectionProgress>);

// The client and the jurisdictions are fixed, so tests tell matters and edits apart by title
// alone.
domain::matters::NewMatter lease(std::string title) {
    return {std::move(title), "Harbour Holdings", Jurisdiction::GbEw, {Jurisdiction::GbEw}};
}

// Folds two layers of failure into one. When the ask itself gets no answer, its error text becomes
// a CommandError; otherwise the actor's own expected is moved out as it is. Callers therefore
// check a single result, whether the mailbox or the change failed.
template <class T, class Build>
std::expected<T, actors::CommandError> ask_actor(const quorvalin::ActorRef<CommandMessage>& actor, Build build) {
    auto answer = quorvalin::ask<std::expected<T, actors::CommandError>>(actor, build);
    if (!answer) return std::unexpected(std::string(quorvalin::message(answer.error())));
    return std::move(*answer);
}

std::expected<ids::Uuid, actors::CommandError> create(const quorvalin::ActorRef<CommandMessage>& actor,
                                                      std::string title) {
    // The title is moved out while the message is built, so this builder is good for one call.
    return ask_actor<ids::Uuid>(actor, [&](Reply<ids::Uuid> reply) -> CommandMessage {
        return message::CreateMatter{lease(std::move(title)), std::move(reply)};
    });
}

// The cases share one matter and one document and build on each other, so their order is part of
// the test. The matter's stream starts at one event from the creation and the document's at one
// from the attachment.
TEST(CommandActor, RoutesEachMessageToItsChangeAndRepliesItsOutcome) {
    TempDatabases db;
    Spawned spawned(db);
    const auto& actor = spawned.actor;
    auto matter = create(actor, "Lease");
    ASSERT_TRUE(matter) << matter.error();
    auto document = ask_actor<ids::Uuid>(actor, [&](Reply<ids::Uuid> reply) -> CommandMessage {
        return message::AttachDocument{*matter, "lease.pdf", "Lease", domain::DocumentKind::Pdf, 7, std::move(reply)};
    });
    ASSERT_TRUE(document) << document.error();

    struct Case {
        std::string what;
        std::function<CommandMessage(Reply<void>)> build;
        // Empty when the change must succeed; otherwise the exact text of the refusal.
        std::optional<std::string> error;
        std::string stream;
        // The total in the stream once the case has run, not the number the case adds.
        std::size_t events_after;
    };
    const std::string m = "matter-" + matter->to_string();
    const std::string d = "document-" + document->to_string();
    const ids::Uuid missing = ids::Uuid::new_v4();
    const std::vector<Case> cases{
        {"trust",
         [&](Reply<void> r) -> CommandMessage {
             return message::TrustMatterDirectory{*matter, "/srv", std::move(r)};
         },
         std::nullopt, m, 2},
        {"edit",
         [&](Reply<void> r) -> CommandMessage {
             return message::EditMatter{*matter, lease("Lease 2"), std::move(r)};
         },
         std::nullopt, m, 3},
        {"close",
         [&](Reply<void> r) -> CommandMessage {
             return message::CloseMatter{*matter, std::move(r)};
         },
         std::nullopt, m, 4},
        {"close again",
         [&](Reply<void> r) -> CommandMessage {
             // Closing a closed matter succeeds but appends nothing, so the count stays at 4 and
             // the reopening after it makes 5.
             return message::CloseMatter{*matter, std::move(r)};
         },
         std::nullopt, m, 4},
        {"reopen",
         [&](Reply<void> r) -> CommandMessage {
             return message::ReopenMatter{*matter, std::move(r)};
         },
         std::nullopt, m, 5},
        {"close missing",
         [&](Reply<void> r) -> CommandMessage {
             // The refusal comes before anything is stored, so the stream of the unknown id stays
             // at 0 events.
             return message::CloseMatter{missing, std::move(r)};
         },
         "cannot close a matter that does not exist", "matter-" + missing.to_string(), 0},
        {"extract",
         [&](Reply<void> r) -> CommandMessage {
             return message::RecordExtraction{
                 *document, domain::Extraction{1, {domain::ExtractionOutcome::NoTextLayer{}}, {}}, std::move(r)};
         },
         std::nullopt, d, 2},
        {"detach",
         [&](Reply<void> r) -> CommandMessage {
             return message::DetachDocument{*document, std::move(r)};
         },
         std::nullopt, d, 3},
        {"detach again",
         [&](Reply<void> r) -> CommandMessage {
             // Unlike a second close, a second detach is an error. It too leaves the stream as it
             // was, at 3.
             return message::DetachDocument{*document, std::move(r)};
         },
         "document is not attached", d, 3},
        {"scope",
         [&](Reply<void> r) -> CommandMessage {
             // The scope has a stream of its own, which starts at 1 here and leaves the matter's
             // count at 5. The document it names is already detached, and the scope is accepted
             // all the same.
             return message::SetChatScope{*matter, {*document}, std::move(r)};
         },
         std::nullopt, "scope-" + matter->to_string(), 1},
        {"turn",
         [&](Reply<void> r) -> CommandMessage {
             return message::AppendChatTurn{*matter,
                                            domain::chat::TurnAppended{ids::Uuid::new_v4(),
                                                                       domain::ChatRole::User,
                                                                       "Hi",
                                                                       domain::ChatStatus::Completed,
                                                                       std::nullopt,
                                                                       std::nullopt,
                                                                       std::nullopt,
                                                                       {}},
                                            std::move(r)};
         },
         std::nullopt, "chat-" + matter->to_string(), 1},
        {"settings without actor",
         [&](Reply<void> r) -> CommandMessage {
             // A null settings actor is answered with a refusal, and nothing reaches the settings
             // stream.
             return message::ApplySettings{nullptr, domain::settings::CorpusModeChanged{domain::CorpusMode::None},
                                           std::move(r)};
         },
         "the settings actor is missing from the change", "settings-deployment", 0},
        {"delete",
         [&](Reply<void> r) -> CommandMessage {
             // Deleting is one more event on the matter's stream, 5 + 1 = 6. The history stays in
             // the log while the row leaves the read model, as the check on the matters table
             // after the loop shows.
             return message::DeleteMatter{*matter, std::move(r)};
         },
         std::nullopt, m, 6},
    };
    for (const auto& c : cases) {
        // The ask blocks until the actor has replied, so the count below already includes this
        // change.
        auto got = ask_actor<void>(actor, c.build);
        if (c.error) {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error().message, *c.error) << c.what;
        } else {
            EXPECT_TRUE(got) << c.what << ": " << got.error();
        }
        EXPECT_EQ(db.events(c.stream).size(), c.events_after) << c.what;
    }
    EXPECT_TRUE(db.rows("SELECT * FROM matters").empty());
    // The three refused cases leave no log line either: a refusal is told to the sender through
    // the reply.
    EXPECT_TRUE(spawned.lines().empty());
}

TEST(CommandActor, SimultaneousEditsOfOneMatterAreSerialisedWithoutConflict) {
    TempDatabases db;
    Spawned spawned(db);
    auto matter = create(spawned.actor, "Lease");
    ASSERT_TRUE(matter);
    constexpr int editors = 8;
    // Sized before the threads start. Each thread writes its own slot, so the vector needs no lock
    // and must not grow while they run.
    std::vector<std::expected<void, actors::CommandError>> results(editors);
    {
        // The inner scope joins the threads at its end, so the results are complete before they
        // are read.
        std::vector<std::jthread> threads;
        for (int i = 0; i < editors; ++i) {
            threads.emplace_back([&, i] {
                results[static_cast<std::size_t>(i)] =
                    ask_actor<void>(spawned.actor, [&](Reply<void> reply) -> CommandMessage {
                        return message::EditMatter{*matter, lease(fmt::format("Title {}", i)), std::move(reply)};
                    });
            });
        }
    }
    for (const auto& result : results) EXPECT_TRUE(result) << result.error();
    auto events = db.events("matter-" + matter->to_string());
    // One creation and eight edits make nine events, with versions 0 to 8 in order and no gap.
    // Which title took which version depends on the threads, so it is not checked.
    ASSERT_EQ(events.size(), 1U + editors);
    for (std::size_t v = 0; v < events.size(); ++v) EXPECT_TRUE(events[v].starts_with(fmt::format("{}|", v)));
}

TEST(CommandActor, AReadModelFailureAfterTheAppendIsLoggedAndTheReplyIsSuccess) {
    TempDatabases db;
    Spawned spawned(db);
    auto matter = create(spawned.actor, "Lease");
    ASSERT_TRUE(matter);
    // The trigger makes the close fail at its row update, after its event is stored. It is created
    // after the matter, and it leaves inserts alone.
    db.exec("CREATE TRIGGER refuse BEFORE UPDATE ON matters BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto closed = ask_actor<void>(spawned.actor, [&](Reply<void> reply) -> CommandMessage {
        return message::CloseMatter{*matter, std::move(reply)};
    });
    ASSERT_TRUE(closed) << closed.error();
    // The creation and the close are both in the log, although the row could not follow the
    // second.
    EXPECT_EQ(db.events("matter-" + matter->to_string()).size(), 2U);
    // The whole list is compared, so a second log line for the same failure would also fail the
    // test.
    EXPECT_EQ(spawned.lines(),
              std::vector<std::string>{fmt::format(
                  "ERROR actors::command message=\"matter decision appended but the projection failed — the next "
                  "rebuild recovers the row\" matter_id={} error=\"refused\"",
                  matter->to_string())});
}

TEST(CommandActor, AChangeWhoseSenderStoppedWaitingIsStillCarriedOut) {
    TempDatabases db;
    Spawned spawned(db);
    {
        // The ask's own reply sender is dropped at once, and so is the receiver of the one the
        // message carries: nobody waits for this change.
        auto [reply, abandoned] = runtime::make_oneshot<std::expected<ids::Uuid, actors::CommandError>>();
        auto gave_up = quorvalin::ask<std::expected<ids::Uuid, actors::CommandError>>(
            spawned.actor, [&](Reply<ids::Uuid>) -> CommandMessage {
                // The message carries this sender in place of the one the ask passed in. The ask
                // can then end without an answer while the change itself is still on its way to
                // the actor.
                return message::CreateMatter{lease("Abandoned"), std::move(reply)};
            });
        EXPECT_FALSE(gave_up);
    }
    ASSERT_TRUE(create(spawned.actor, "Waited for"));  // handled after the abandoned one
    // The actor takes messages in order, so the answer to the second creation proves that the
    // first is finished and the rows can be read without waiting.
    auto titles = db.rows("SELECT title FROM matters ORDER BY title");
    EXPECT_EQ(titles, (std::vector<std::string>{"Abandoned", "Waited for"}));
}

TEST(CommandActor, ReadsBesideABurstOfChangesNeverFindTheDatabaseLocked) {
    TempDatabases db;
    Spawned spawned(db);
    // A second pool on the same database makes the readers compete through separate connections,
    // not just inside the pool the context holds.
    auto second_pool = sqldb::Pool::connect(db.read_model_address());
    ASSERT_TRUE(second_pool) << sqldb::message(second_pool.error());

    // Tells the readers when to stop, since their loop looks at nothing else.
    std::atomic<bool> writing{true};
    std::atomic<int> reads{0};
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    std::vector<std::jthread> readers;
    for (int r = 0; r < 4; ++r) {
        // Readers 0 and 2 use the context's pool, readers 1 and 3 the second one.
        sqldb::Pool& pool = r % 2 == 0 ? *db.context.read_pool : **second_pool;
        // Binds the capture to the pool object itself, because the loop's reference ends with each
        // pass while the thread runs on.
        readers.emplace_back([&, &pool = pool] {
            while (writing.load()) {
                auto matters = infra::repository::list_all_matters(pool);
                // Early passes may find no matter yet. That counts as a read but leaves no
                // documents to ask for.
                if (matters && !matters->empty()) {
                    auto documents = infra::repository::list_documents_for_matter(pool, matters->front().id);
                    if (!documents) {
                        // Four threads share the list of failures, so they append to it under the
                        // mutex.
                        const std::lock_guard lock(failures_mutex);
                        failures.push_back(infra::repository::message(documents.error()));
                    }
                }
                if (!matters) {
                    const std::lock_guard lock(failures_mutex);
                    failures.push_back(infra::repository::message(matters.error()));
                }
                ++reads;
            }
        });
    }
    // The readers are stopped before any assertion can leave the test.
    const std::string burst = [&]() -> std::string {
        for (int i = 0; i < 30; ++i) {
            auto matter = create(spawned.actor, fmt::format("Matter {}", i));
            // The ASSERT macros need a function that returns void, so the first failure comes back
            // as text and ends the burst, and control still reaches the lines that stop the
            // readers.
            if (!matter) return matter.error().message;
            auto document = ask_actor<ids::Uuid>(spawned.actor, [&](Reply<ids::Uuid> reply) -> CommandMessage {
                return message::AttachDocument{
                    *matter, fmt::format("doc-{}.pdf", i), "Doc", domain::DocumentKind::Pdf, 1, std::move(reply)};
            });
            if (!document) return document.error().message;
        }
        return {};
    }();
    // The flag has to fall before the threads are cleared. Clearing joins them, and a reader that
    // still saw the flag set would loop on and block the join. After the join the failures can be
    // read without the mutex.
    writing = false;
    readers.clear();
    EXPECT_EQ(burst, "");
    EXPECT_TRUE(failures.empty()) << failures.front();
    // Without at least one read, the empty list of failures would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_TRUE(spawned.lines().empty()) << spawned.lines().front();
    // The burst attaches one document to each of its 30 matters.
    EXPECT_EQ(db.rows("SELECT COUNT(*) FROM documents"), std::vector<std::string>{"30"});
}

// While another writer held the read model's lock, a creation was stored in the log but its
// row could not be written. Its number must not be handed out again: the row is written back
// before the next change (a creation refuses while it cannot be), or by the next launch.
TEST(CommandActor, AMatterWhoseRowCouldNotBeWrittenKeepsItsNumber) {
    // Compared word for word below, so a change to the actor's wording has to be made here too.
    const std::string refusal =
        "cannot number a new matter while the read model is missing a matter it could not store; try again";
    // Each way starts from fresh databases and ends with the same second creation, which must get
    // number 002 however the lost row came back.
    for (const std::string way : {"the next creation", "the next change of another kind", "the next launch"}) {
        SCOPED_TRACE(way);
        TempDatabases db;
        sqldb::PoolOptions impatient;
        // A short wait lets the blocked write give up after about 50 milliseconds, so the test
        // does not sit out a longer timeout.
        impatient.sqlite_busy_timeout = std::chrono::milliseconds(50);
        auto pool = sqldb::Pool::connect(db.read_model_address(), impatient);
        ASSERT_TRUE(pool) << sqldb::message(pool.error());
        // Set before the actor is spawned, so that the actor works through the impatient pool.
        db.context.read_pool = *pool;
        Spawned spawned(db);
        auto other = sqldb::Pool::connect(db.read_model_address());
        ASSERT_TRUE(other) << sqldb::message(other.error());
        // An immediate transaction takes SQLite's write lock at once, without writing anything.
        // Reads still get through, which the empty matters query below relies on.
        auto lock = (*other)->begin(sqldb::TxMode::Immediate);
        ASSERT_TRUE(lock) << sqldb::message(lock.error());

        // The lock covers the read model and not the event log, so the creation is stored and
        // answered with success. The failed row shows up as the single log line.
        auto first = create(spawned.actor, "One");
        ASSERT_TRUE(first) << first.error();
        EXPECT_EQ(spawned.lines().size(), 1U);
        EXPECT_TRUE(db.rows("SELECT * FROM matters").empty());
        // With no row for the first matter, MAT-2026-001 would look free. The creation is refused
        // before it appends, so the log stays at one event.
        auto refused = create(spawned.actor, "Two");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, refusal);
        EXPECT_EQ(db.event_count(), 1U);

        // Releases the lock, so the missing row can now be written.
        ASSERT_TRUE(lock->rollback());
        // The branches cover two ways to bring the row back. For "the next creation" neither runs,
        // and the second creation below has to restore the row itself before it picks a number.
        if (way == "the next change of another kind") {
            auto closed = spawned.ask<void>([&](Reply<void> reply) -> CommandMessage {
                return message::CloseMatter{*first, std::move(reply)};
            });
            ASSERT_TRUE(closed) << closed.error();
            // The row holds both the number from the creation and the closed status, so the lost
            // row was restored before the close was applied to it. The status is stored as JSON,
            // hence the quotes inside the value.
            EXPECT_EQ(db.rows("SELECT matter_number, status FROM matters"),
                      std::vector<std::string>{"MAT-2026-001|\"closed\""});
        } else if (way == "the next launch") {
            // Stands in for a launch by replaying the log into the read model directly, while the
            // actor from before keeps running.
            auto rebuilt = infra::projection::rebuild_read_model(*db.context.store, **pool);
            ASSERT_TRUE(rebuilt) << zoret::message(rebuilt.error());
            EXPECT_EQ(db.rows("SELECT matter_number FROM matters"), std::vector<std::string>{"MAT-2026-001"});
        }
        auto second = create(spawned.actor, "Two");
        ASSERT_TRUE(second) << second.error();
        // The first matter keeps 001 and the second takes 002, so no number is given twice and
        // none is skipped.
        EXPECT_EQ(db.rows("SELECT matter_number, title FROM matters ORDER BY matter_number"),
                  (std::vector<std::string>{"MAT-2026-001|One", "MAT-2026-002|Two"}));
    }
}

}  // namespace
}  // namespace actors::command
