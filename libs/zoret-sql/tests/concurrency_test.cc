/*
 * Sets several writers on the same database, as threads and as forked processes, and checks that
 * streams stay numbered without gaps and that no reported event is lost. Writers collect the ids
 * of events whose append returned success; a store opened afterwards reads the streams back and
 * compares them with those ids. Children hand their ids to the parent as lines of text through a
 * pipe, since they share no memory with it. One test kills its writer in the middle of its work,
 * so there the log may hold more than was reported.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "test_event.h"

namespace zoret::sql {
namespace {

using testing::Db;
using testing::TestEvent;

class Concurrency : public testing::StoreTest {
protected:
    // Errors other than lost races are kept as text, so that a failing test can show them.
    struct Tally {
        std::vector<std::string> appended_ids;
        int appends = 0;
        int conflicts = 0;
        std::vector<std::string> other_errors;
    };

    // Reads the head, appends under Exact, and keeps score; used by threads and children.
    // `between` runs after each read, before the append.
    static Tally contend(
        const std::shared_ptr<SqlEventStore>& store, std::string_view stream, int rounds,
        const std::function<void()>& between = [] {}) {
        Tally tally;
        for (int i = 0; i < rounds; ++i) {
            auto seen = store->read_stream<TestEvent>(stream, VersionRange::all());
            // Runs even when the read failed: with a barrier behind it, a thread that skipped a
            // round would leave the others waiting for good.
            between();
            if (!seen) {
                tally.other_errors.push_back(message(seen.error()));
                continue;
            }
            // Versions are dense from 0, so the size is the next version: five events hold 0 to 4,
            // and the append expects 5.
            const auto next = static_cast<std::uint32_t>(seen->size());
            std::vector<NewEvent<TestEvent>> batch;
            // Batches alternate between one and two events, so versions do not simply follow the
            // round number.
            for (int k = 0; k < 1 + i % 2; ++k) {
                batch.push_back({ids::Uuid::new_v4(), "test", TestEvent{"c", i}, {}, {}, {}});
            }
            auto result = store->append_to_stream(
                stream, seen->empty() ? ExpectedVersion::no_stream() : ExpectedVersion::exact(next), batch);
            // Losing the race for a new stream yields a plain refusal without a conflict value, so
            // that case is recognised by its message and still counted as a conflict.
            if (result) {
                ++tally.appends;
                for (const auto& e : *result) tally.appended_ids.push_back(e.id.to_string());
            } else if (result.error().as_conflict() ||
                       message(result.error()) == "Expected no stream but stream exists") {
                ++tally.conflicts;
            } else {
                tally.other_errors.push_back(message(result.error()));
            }
        }
        return tally;
    }

    // Every stream is dense from 0 to its head, and holds exactly the given ids.
    void expect_consistent(std::string_view stream, const std::set<std::string>& ids) const {
        // A newly opened store reads what is in the database, independent of any state in the
        // writers' stores.
        auto fresh = open();
        ASSERT_TRUE(fresh);
        auto events = fresh->read_stream<TestEvent>(stream, VersionRange::all());
        ASSERT_TRUE(events) << message(events.error());
        for (std::size_t i = 0; i < events->size(); ++i) ASSERT_EQ((*events)[i].version, i);
        std::set<std::string> stored;
        for (const auto& e : *events) stored.insert(e.id.to_string());
        EXPECT_EQ(stored, ids);
        // The filter matches by prefix, so the single head expected below relies on no other
        // stream id starting with this one.
        auto heads = fresh->read_streams({StreamsReadFilter::IdPrefix{std::string(stream)}});
        ASSERT_TRUE(heads);
        if (events->empty()) {
            EXPECT_TRUE(heads->empty());
        } else {
            ASSERT_EQ(heads->size(), 1u);
            EXPECT_EQ(heads->front().last_version, events->size() - 1);
        }
    }
};

// Each round every writer reads the same head before any of them appends, so exactly one
// append per round may succeed and the others must be refused as conflicts.
TEST_P(Concurrency, WritersOnSeparateStoresNeverBreakAStream) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    // One slot per thread, sized before the threads start, so each writes its own without a lock.
    std::vector<Tally> tallies(kThreads);
    // The count must equal the number of threads, and each must arrive once per round, or the
    // barrier would never open.
    std::barrier all_read(kThreads);
    {
        // The jthreads join when this block ends, so the tallies are complete before they are
        // read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            auto store = open();
            threads.emplace_back([&tallies, &all_read, t, store] {
                tallies[static_cast<std::size_t>(t)] =
                    contend(store, "race", kRounds, [&] { all_read.arrive_and_wait(); });
            });
        }
    }
    std::set<std::string> ids;
    int appends = 0;
    int conflicts = 0;
    for (const auto& tally : tallies) {
        // gtest evaluates the streamed part only on failure, so front() is not called on an empty
        // list.
        EXPECT_TRUE(tally.other_errors.empty()) << tally.other_errors.front();
        ids.insert(tally.appended_ids.begin(), tally.appended_ids.end());
        appends += tally.appends;
        conflicts += tally.conflicts;
    }
    EXPECT_EQ(appends, kRounds);
    // Of the 160 attempts, 40 succeed and 40 * 3 = 120 are refused.
    EXPECT_EQ(conflicts, kRounds * (kThreads - 1));
    expect_consistent("race", ids);
}

// Forked children share nothing with the parent but the database.
TEST_P(Concurrency, TwoProcessesAppendingToOneStream) {
    constexpr int kChildren = 2;
    constexpr int kRounds = 60;
    std::vector<std::pair<pid_t, int>> children;
    for (int c = 0; c < kChildren; ++c) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, so it does not run the exit handlers and static
        // destructors inherited from the test process. Its code tells the parent what happened: 3
        // means that the store could not be opened.
        if (pid == 0) {
            close(fds[0]);
            auto store = SqlEventStore::connect(address_, store_name_);
            if (!store) _exit(3);
            const auto tally = contend(*store, "shared", kRounds);
            std::string out;
            for (const auto& id : tally.appended_ids) out += id + "\n";
            for (const auto& e : tally.other_errors) out += "ERROR " + e + "\n";
            (void)!write(fds[1], out.data(), out.size());
            _exit(0);
        }
        // The parent must drop its copy of the write end, or its read would never see the end of
        // the pipe. It also keeps the next child from inheriting it.
        close(fds[1]);
        children.emplace_back(pid, fds[0]);
    }
    std::set<std::string> ids;
    for (auto [pid, fd] : children) {
        std::string text;
        char buf[4096];
        // Reads to the end of the pipe before waiting, so a child blocked on a full pipe can
        // finish.
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        close(fd);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        for (std::size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
            const auto line = text.substr(pos, nl - pos);
            ASSERT_FALSE(line.starts_with("ERROR")) << line;
            ids.insert(line);
        }
    }
    // Without a barrier the number of conflicts varies from run to run, so only some success is
    // required here.
    EXPECT_GT(ids.size(), 0u);
    expect_consistent("shared", ids);
}

TEST_P(Concurrency, KilledWriterLeavesEveryStreamConsistent) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        auto store = SqlEventStore::connect(address_, store_name_);
        if (!store) _exit(3);
        // Runs until killed. Stream and batch size both follow i % 3, so crash-0 gains one event
        // at a time, crash-1 two and crash-2 three; a batch cut in half would show as a gap or a
        // wrong head.
        for (int i = 0;; ++i) {
            const auto stream = fmt::format("crash-{}", i % 3);
            std::vector<NewEvent<TestEvent>> batch;
            for (int k = 0; k < 1 + i % 3; ++k)
                batch.push_back({ids::Uuid::new_v4(), "test", TestEvent{"k", i}, {}, {}, {}});
            auto result = (*store)->append_to_stream(stream, ExpectedVersion::any(), batch);
            if (!result) _exit(4);
            std::string out;
            // Ids are reported only after the append has returned, so a reported event must be
            // found in the log later.
            for (const auto& e : *result) out += stream + " " + e.id.to_string() + "\n";
            if (write(fds[1], out.data(), out.size()) < 0) _exit(5);
        }
    }
    close(fds[1]);
    std::string text;
    // Let it write for a while, and on a loaded machine for as long as it takes to commit once.
    const auto start = std::chrono::steady_clock::now();
    // Stops after 700 ms if a full line has arrived, and after 30 seconds in any case.
    const auto enough = [&] {
        const auto now = std::chrono::steady_clock::now();
        return now - start > std::chrono::seconds(30) ||
               (now - start > std::chrono::milliseconds(700) && text.find('\n') != std::string::npos);
    };
    while (!enough()) {
        // The 20 ms timeout lets the loop check the clock even while the pipe is silent.
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            char buf[4096];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            // End of file means that the writer has already exited. Until it is waited for, kill
            // still succeeds, and the WIFSIGNALED check then shows its status.
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
    }
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own with " << status;
    // What it reported before dying is committed; drain the rest of the pipe too.
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);

    std::map<std::string, std::set<std::string>> reported;
    // Only lines that end in a newline count, so a report cut short by the kill is ignored.
    for (std::size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        const auto line = text.substr(pos, nl - pos);
        const auto space = line.find(' ');
        reported[line.substr(0, space)].insert(line.substr(space + 1));
    }
    ASSERT_FALSE(reported.empty()) << "the writer committed nothing before it was killed";
    auto fresh = open();
    ASSERT_TRUE(fresh);
    for (int s = 0; s < 3; ++s) {
        const auto stream = fmt::format("crash-{}", s);
        auto events = fresh->read_stream<TestEvent>(stream, VersionRange::all());
        ASSERT_TRUE(events) << message(events.error());
        std::set<std::string> stored;
        for (std::size_t i = 0; i < events->size(); ++i) {
            ASSERT_EQ((*events)[i].version, i) << stream;
            stored.insert((*events)[i].id.to_string());
        }
        // Checked in one direction only: the writer may have committed a batch and died before
        // reporting it.
        for (const auto& id : reported[stream]) EXPECT_TRUE(stored.contains(id)) << stream << " lost " << id;
        auto heads = fresh->read_streams({StreamsReadFilter::IdPrefix{stream}});
        ASSERT_TRUE(heads);
        if (!events->empty()) {
            ASSERT_EQ(heads->size(), 1u);
            EXPECT_EQ(heads->front().last_version, events->size() - 1) << stream;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, Concurrency, ::testing::Values(Db::Sqlite, Db::Postgres), testing::db_name);

}  // namespace
}  // namespace zoret::sql
