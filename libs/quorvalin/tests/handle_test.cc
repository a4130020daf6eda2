/*
 * Drives the actor loop through its ways of ending and checks what each asker gets back. A test
 * asks from threads of its own, holds the actor inside a handler with a pair of gates, arranges
 * the mailbox meanwhile, then opens the gate and collects the futures. The log shared with the
 * actor's state records which jobs were handled and when the state was destroyed. Since the
 * actor's thread is detached, whatever it touches is held by shared pointers and may outlive the
 * test.
 */
#include "quorvalin/handle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "quorvalin/actor_ref.h"
#include "runtime/cancellation.h"
#include "runtime/oneshot.h"

namespace quorvalin {
namespace {

using namespace std::chrono_literals;

// Bounds for waits that succeed at once on a healthy run; a loaded machine still fits.
constexpr auto generous = 10s;
// For checks that something is still waiting: such a check can only pass wrongly, never fail.
constexpr auto settle = 100ms;

// A latch the test opens; opened on destruction too, so a failed test never leaves an actor
// (and the askers waiting on it) blocked.
class Gate {
public:
    Gate() = default;
    // A copy would share the state, and its destructor would open the latch for everyone.
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() { open(); }

    void open() const {
        // The flag changes under the mutex, so a waiter cannot miss the notice between testing the
        // flag and going to sleep.
        std::lock_guard lock(state_->mutex);
        state_->open = true;
        state_->changed.notify_all();
    }
    [[nodiscard]] bool wait_open() const { return wait_open(*state_); }

    // Kept apart from Gate so that a job can hold it after the Gate itself is gone.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
    };
    [[nodiscard]] std::shared_ptr<State> share() const { return state_; }

    static void open(State& state) {
        std::lock_guard lock(state.mutex);
        state.open = true;
        state.changed.notify_all();
    }
    static bool wait_open(State& state) {
        std::unique_lock lock(state.mutex);
        // The predicate returns at once if the latch was opened earlier; false means that the time
        // ran out.
        return state.changed.wait_for(lock, generous, [&] { return state.open; });
    }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct Job {
    int id = 0;
    runtime::OneshotSender<int> reply;
    std::shared_ptr<Gate::State> started;  // opened when the handler takes the job
    std::shared_ptr<Gate::State> hold;     // the handler waits for it before answering
    // When false the job is destroyed with its sender unused, which the asker sees as
    // ReplyDropped.
    bool answer = true;
    bool fault = false;
};

// What the actor did, shared with the test.
struct Log {
    std::mutex mutex;
    std::vector<int> handled;
    // Cancelled by the destructor of the state, which comes later than the end of the loop that
    // the kill token reports.
    runtime::CancellationToken state_gone;

    std::vector<int> snapshot() {
        std::lock_guard lock(mutex);
        return handled;
    }
};

// Answers each job with its position in the order handled.
struct Worker {
    using Message = Job;

    explicit Worker(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    // Must be declared, since the destructor suppresses the implicit move and a copy would be made
    // instead. Moving empties the source's log_, so the temporaries left by spawn_actor do not
    // report the state as gone.
    Worker(Worker&&) = default;
    ~Worker() {
        if (log_) log_->state_gone.cancel();
    }

    void handle_message(Job job) {
        // The job is already out of the mailbox here and marked as busy, so a test that has seen
        // this gate can count the queue from zero.
        if (job.started) Gate::open(*job.started);
        if (job.hold) (void)Gate::wait_open(*job.hold);
        int position = 0;
        {
            std::lock_guard lock(log_->mutex);
            // The size before the push is the position: the first job gets 0, the next 1.
            position = static_cast<int>(log_->handled.size());
            log_->handled.push_back(job.id);
        }
        // Thrown after the job was logged, so a faulting job still shows in the snapshot, and
        // before the reply, so its asker gets none.
        if (job.fault) throw std::runtime_error("handler fault");
        if (job.answer) job.reply.send(position);
    }

    std::shared_ptr<Log> log_;
};

struct JobOptions {
    std::shared_ptr<Gate::State> started{};
    std::shared_ptr<Gate::State> hold{};
    bool answer = true;
    bool fault = false;
};

std::expected<int, AskError> ask_job(const ActorRef<Job>& actor, int id, JobOptions options = {}) {
    return ask<int>(actor, [&](runtime::OneshotSender<int> reply) {
        return Job{id, std::move(reply), options.started, options.hold, options.answer, options.fault};
    });
}

// Asks on a thread of its own. The thread's copy of the handle is gone once the ask returns,
// so that the test controls when the last handle goes.
std::future<std::expected<int, AskError>> start_ask(ActorRef<Job> actor, int id, JobOptions options = {}) {
    return std::async(std::launch::async, [actor = std::move(actor), id, options]() mutable {
        // The closure may live as long as the future, so the handle is moved into a local, which
        // is destroyed before the future becomes ready.
        const auto own = std::move(actor);
        return ask_job(own, id, options);
    });
}

// Polls, because the queue length and the busy flag offer nothing to wait on. The condition is
// tested before the deadline, so one that already holds returns without sleeping.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + generous;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool is_waiting(const std::future<std::expected<int, AskError>>& pending) {
    // A true result costs the full settle time.
    return pending.wait_for(settle) == std::future_status::timeout;
}

const std::expected<int, AskError> actor_dead = std::unexpected(AskError::ActorDead);
const std::expected<int, AskError> reply_dropped = std::unexpected(AskError::ReplyDropped);

class ActorLoop : public ::testing::Test {
protected:
    std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

TEST_F(ActorLoop, ThirtyThreeAsksToABusyActorWaitForRoomAndAreAnsweredInOrder) {
    // A future from std::async waits for its task when destroyed, so a test that returns early
    // would be stuck here if the gates were still shut.
    std::vector<std::future<std::expected<int, AskError>>> pending;
    const Gate started_0, hold_0, started_1, hold_1;  // after `pending`: opened first on exit
    const auto actor = spawn_actor(Worker(log_), mailbox_capacity);

    pending.push_back(start_ask(actor, 0, {.started = started_0.share(), .hold = hold_0.share()}));
    // Job 0 must have left the mailbox first, or it would be counted among the queued ones below.
    ASSERT_TRUE(started_0.wait_open());
    // One at a time, so that the order they enter the mailbox is known.
    for (int id = 1; id <= 32; ++id) {
        // Job 1 has gates of its own so that the actor halts again after taking exactly one
        // message.
        pending.push_back(start_ask(
            actor, id, id == 1 ? JobOptions{.started = started_1.share(), .hold = hold_1.share()} : JobOptions{}));
        ASSERT_TRUE(eventually([&] { return actor.queued() == static_cast<std::size_t>(id); })) << id;
    }
    pending.push_back(start_ask(actor, 33));
    // One job in hand and 32 queued fill the actor, so this 34th ask is blocked in the send,
    // before it ever waits for a reply.
    EXPECT_TRUE(is_waiting(pending.back()));
    EXPECT_EQ(actor.queued(), 32U);

    // The actor takes job 1, which makes room for the 33rd.
    hold_0.open();
    ASSERT_TRUE(started_1.wait_open());
    // Taking job 1 leaves 31 queued, and the blocked ask brings it back to 32.
    ASSERT_TRUE(eventually([&] { return actor.queued() == 32U; }));
    EXPECT_EQ(pending[0].get(), 0);

    hold_1.open();
    // Jobs entered in the order of their ids, so each position equals the id. Job 0 is left out
    // because its future was already read, and get works once.
    for (int id = 1; id <= 33; ++id) EXPECT_EQ(pending[static_cast<std::size_t>(id)].get(), id);
    std::vector<int> all(34);
    for (int id = 0; id < 34; ++id) all[static_cast<std::size_t>(id)] = id;
    EXPECT_EQ(log_->snapshot(), all);
    EXPECT_EQ(actor.activity().handled, 34U);
}

TEST_F(ActorLoop, ManyAskersAreEachAnsweredInTheOrderTheyAsked) {
    constexpr int askers = 8;
    constexpr int per_asker = 300;
    const auto actor = spawn_actor(Worker(log_), mailbox_capacity);
    std::vector<std::future<bool>> done;
    for (int a = 0; a < askers; ++a) {
        // Each asker waits for one answer before asking again, so at most 8 messages are under
        // way. The order between askers is open; within one the positions must rise. Ids do not
        // overlap: asker 2 at step 5 uses 605.
        done.push_back(std::async(std::launch::async, [actor, a] {
            int last = -1;
            for (int i = 0; i < per_asker; ++i) {
                const auto position = ask_job(actor, a * per_asker + i);
                if (!position || *position <= last) return false;
                last = *position;
            }
            return true;
        }));
    }
    for (auto& d : done) EXPECT_TRUE(d.get());
    EXPECT_EQ(actor.activity().handled, static_cast<std::uint64_t>(askers * per_asker));
}

TEST_F(ActorLoop, KillLetsTheRunningHandlerAnswerThenDropsTheQueue) {
    // Kill is looked at before stop: with both cancelled the queue is dropped all the same.
    for (const bool stop_too : {false, true}) {
        // Each round needs a fresh log, as the snapshot below expects job 0 alone.
        log_ = std::make_shared<Log>();
        std::vector<std::future<std::expected<int, AskError>>> pending;
        const Gate started, hold;
        const auto actor = spawn_actor(Worker(log_), mailbox_capacity);
        pending.push_back(start_ask(actor, 0, {.started = started.share(), .hold = hold.share()}));
        ASSERT_TRUE(started.wait_open());
        pending.push_back(start_ask(actor, 1));
        pending.push_back(start_ask(actor, 2));
        ASSERT_TRUE(eventually([&] { return actor.queued() == 2U; }));

        if (stop_too) actor.stop_token().cancel();
        // Cancelled while job 0 is still held, so the loop meets it on its next pass, before it
        // could take job 1.
        actor.kill_token().cancel();
        EXPECT_TRUE(is_waiting(pending[0]));  // never interrupted
        hold.open();
        EXPECT_EQ(pending[0].get(), 0);
        // These asks had got past the send, so they report a dropped reply; the one made
        // afterwards finds the mailbox closed and reports a dead actor.
        EXPECT_EQ(pending[1].get(), reply_dropped) << stop_too;
        EXPECT_EQ(pending[2].get(), reply_dropped) << stop_too;
        EXPECT_EQ(ask_job(actor, 3), actor_dead);
        EXPECT_TRUE(log_->state_gone.wait_for(generous));
        EXPECT_EQ(log_->snapshot(), std::vector<int>{0});
    }
}

TEST_F(ActorLoop, StopHandlesWhatIsQueuedRefusesNewAsksAndEnds) {
    std::vector<std::future<std::expected<int, AskError>>> pending;
    const Gate started_0, hold_0, started_1, hold_1;
    const auto actor = spawn_actor(Worker(log_), mailbox_capacity);
    pending.push_back(start_ask(actor, 0, {.started = started_0.share(), .hold = hold_0.share()}));
    ASSERT_TRUE(started_0.wait_open());
    pending.push_back(start_ask(actor, 1, {.started = started_1.share(), .hold = hold_1.share()}));
    ASSERT_TRUE(eventually([&] { return actor.queued() == 1U; }));
    pending.push_back(start_ask(actor, 2));
    ASSERT_TRUE(eventually([&] { return actor.queued() == 2U; }));
    pending.push_back(start_ask(actor, 3));
    ASSERT_TRUE(eventually([&] { return actor.queued() == 3U; }));

    // The loop is inside job 0 and notices this only after hold_0 opens; it then closes the
    // mailbox and goes on to job 1.
    actor.stop_token().cancel();
    hold_0.open();
    ASSERT_TRUE(started_1.wait_open());
    // Stop was seen before job 1 was taken: the mailbox is closed while the queue drains.
    pending.push_back(start_ask(actor, 4));
    ASSERT_EQ(pending.back().wait_for(generous), std::future_status::ready);
    EXPECT_EQ(pending.back().get(), actor_dead);
    // Stopping alone leaves the kill token untouched until the queue is drained, and job 1 is
    // still held.
    EXPECT_FALSE(actor.kill_token().is_cancelled());
    hold_1.open();

    for (int id = 0; id <= 3; ++id) EXPECT_EQ(pending[static_cast<std::size_t>(id)].get(), id);
    EXPECT_TRUE(actor.kill_token().wait_for(generous));  // the actor marks its own end
    EXPECT_TRUE(log_->state_gone.wait_for(generous));
    EXPECT_EQ(log_->snapshot(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(ask_job(actor, 5), actor_dead);
}

TEST_F(ActorLoop, DroppingEveryHandleEndsTheActorAfterTheQueuedMessages) {
    std::vector<std::future<std::expected<int, AskError>>> pending;
    const Gate started, hold;
    std::optional<ActorRef<Job>> actor(spawn_actor(Worker(log_), mailbox_capacity));
    // Copied out because the handle is dropped below; a token holds no sender, so it does not keep
    // the mailbox open.
    const runtime::CancellationToken kill = actor->kill_token();
    pending.push_back(start_ask(*actor, 0, {.started = started.share(), .hold = hold.share()}));
    ASSERT_TRUE(started.wait_open());
    pending.push_back(start_ask(*actor, 1));
    ASSERT_TRUE(eventually([&] { return actor->queued() == 1U; }));
    pending.push_back(start_ask(*actor, 2));
    ASSERT_TRUE(eventually([&] { return actor->queued() == 2U; }));

    // Each asker's handle goes when its ask returns, so the mailbox loses its last sender only
    // after the three answers.
    actor.reset();  // the waiting askers still hold theirs
    hold.open();
    for (int id = 0; id <= 2; ++id) EXPECT_EQ(pending[static_cast<std::size_t>(id)].get(), id);
    EXPECT_TRUE(log_->state_gone.wait_for(generous));
    // Needs no wait: the loop cancels the token before it returns, and the state is destroyed
    // after that.
    EXPECT_TRUE(kill.is_cancelled());
    EXPECT_EQ(log_->snapshot(), (std::vector<int>{0, 1, 2}));

    // An actor nobody ever asked ends as soon as its handle goes.
    const auto idle_log = std::make_shared<Log>();
    { const auto idle = spawn_actor(Worker(idle_log), mailbox_capacity); }
    EXPECT_TRUE(idle_log->state_gone.wait_for(generous));
}

TEST_F(ActorLoop, AHandlerThatDoesNotAnswerFailsOnlyItsOwnAsk) {
    const auto actor = spawn_actor(Worker(log_), mailbox_capacity);
    EXPECT_EQ(ask_job(actor, 0, {.answer = false}), reply_dropped);
    EXPECT_EQ(message(reply_dropped.error()), "actor dropped reply sender without responding");
    // Position 1 shows that the unanswered job was logged and that the same actor is still
    // running.
    EXPECT_EQ(ask_job(actor, 1), 1);
}

TEST_F(ActorLoop, AHandlerFaultEndsTheActorAndDropsTheQueue) {
    std::vector<std::future<std::expected<int, AskError>>> pending;
    const Gate started, hold;
    const auto actor = spawn_actor(Worker(log_), mailbox_capacity);
    pending.push_back(start_ask(actor, 0, {.started = started.share(), .hold = hold.share(), .fault = true}));
    ASSERT_TRUE(started.wait_open());
    pending.push_back(start_ask(actor, 1));
    // Job 1 has to be queued before the fault; sent later it could be refused as dead instead of
    // dropped.
    ASSERT_TRUE(eventually([&] { return actor.queued() == 1U; }));
    hold.open();

    EXPECT_EQ(pending[0].get(), reply_dropped);
    EXPECT_EQ(pending[1].get(), reply_dropped);
    EXPECT_TRUE(actor.kill_token().wait_for(generous));
    EXPECT_TRUE(log_->state_gone.wait_for(generous));
    // The fault path closes the mailbox before it cancels the kill token waited for above, so this
    // ask cannot slip in.
    EXPECT_EQ(ask_job(actor, 2), actor_dead);
    EXPECT_EQ(log_->snapshot(), std::vector<int>{0});
}

TEST_F(ActorLoop, ActivityFollowsTheHandler) {
    const Gate started, hold;
    const auto actor = spawn_actor(Worker(log_), mailbox_capacity);
    const ActorActivity& activity = actor.activity();
    EXPECT_EQ(activity.handled, 0U);
    EXPECT_EQ(activity.last_activity_ms, 0U);
    EXPECT_FALSE(activity.busy);

    auto pending = start_ask(actor, 0, {.started = started.share(), .hold = hold.share()});
    ASSERT_TRUE(started.wait_open());
    // The activity is recorded before the handler is called, so once the gate is open these values
    // can be read without waiting.
    EXPECT_TRUE(activity.busy);
    EXPECT_EQ(activity.handled, 1U);
    EXPECT_GE(activity.last_activity_ms, 1U);
    hold.open();
    EXPECT_EQ(pending.get(), 0);
    // The reply is sent from inside the handler and busy is cleared after it returns, so the
    // answer may arrive first and the flag has to be polled.
    EXPECT_TRUE(eventually([&] { return !activity.busy; }));
    EXPECT_EQ(activity.handled, 1U);
}

}  // namespace
}  // namespace quorvalin
