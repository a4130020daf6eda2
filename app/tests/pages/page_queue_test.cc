/*
 * Checks the order in which a page queue runs its jobs and what becomes of those it does not run.
 * A first job blocks the queue's single thread, so the jobs pushed after it pile up and the order
 * is settled before any of them starts. Each job writes its outcome to a shared journal and then
 * counts a latch down, which tells the test when the journal can be compared. The rule behind the
 * tests is that a pushed job is either run or dropped, once.
 */
#include "desktop/page_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qlmr::desktop {
namespace {

// What happened to each job, in the order it happened: "run <name>" or "drop <name>".
class Journal {
public:
    // Entries come from the queue's thread and, for jobs dropped during a push, possibly from the
    // test's own, hence the lock.
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

// The journal entry is written before the latch is counted down, so once the latch opens the
// entries are complete. Both are captured by reference and must outlive the queue. An empty wanted
// sets no condition.
PageJob job(Journal& journal, std::latch& done, std::string document, std::string name, bool picture,
            std::function<bool()> wanted = {}) {
    return PageJob{
        .document = std::move(document),
        .picture = picture,
        .wanted = std::move(wanted),
        .run =
            [&journal, &done, name] {
                journal.add("run " + name);
                done.count_down();
            },
        .drop =
            [&journal, &done, name] {
                journal.add("drop " + name);
                done.count_down();
            },
    };
}

// The queue's one thread held on a first job until the test lets it go.
struct HeldQueue {
    std::promise<void> release;
    std::latch started{1};
    PageQueue queue;

    explicit HeldQueue(std::size_t kept) : queue(1, kept) {
        queue.push(PageJob{
            .document = "held",
            .run =
                [this, gate = release.get_future().share()] {
                    started.count_down();
                    gate.wait();
                },
        });
        started.wait();
    }
};

TEST(PageQueue, DrawsTheNewestFirstAndDropsThePicturesTheViewHasMovedPast) {
    Journal journal;
    // Seven jobs are pushed, and a dropped job counts down as well: five pictures of a, its words
    // and b1.
    std::latch done(7);
    HeldQueue held(3);
    for (int n = 1; n <= 5; ++n) held.queue.push(job(journal, done, "a", "a" + std::to_string(n), true));
    held.queue.push(job(journal, done, "a", "a words", false));
    held.queue.push(job(journal, done, "b", "b1", true));
    // The two oldest of five waiting pictures of one document are answered at once, unrun.
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"drop a1", "drop a2"}));
    held.release.set_value();
    done.wait();
    // Of five pictures three are kept, so a1 and a2 go. The words are no picture and b1 belongs to
    // another document, so neither pushes anything out. The rest run newest first.
    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{"drop a1", "drop a2", "run b1", "run a words", "run a5", "run a4", "run a3"}));
}

TEST(PageQueue, DropsAJobNobodyWaitsForAndAnswersWhatWaitsWhenItGoes) {
    Journal journal;
    std::latch first(2);
    std::latch rest(2);
    auto wanted = std::make_shared<std::atomic<bool>>(true);
    {
        HeldQueue held(12);
        held.queue.push(job(journal, first, "a", "given up", true, [wanted] { return wanted->load(); }));
        held.queue.push(job(journal, first, "a", "still wanted", true, [] { return true; }));
        // Changed after the push and before the release, so wanted must be asked when the job's
        // turn comes, not when it is queued.
        wanted->store(false);
        held.release.set_value();
        first.wait();
        EXPECT_EQ(journal.entries(), (std::vector<std::string>{"run still wanted", "drop given up"}));

        std::latch drawing(1);
        std::promise<void> finish;
        held.queue.push(PageJob{.document = "slow", .run = [&drawing, gate = finish.get_future().share()] {
                                    drawing.count_down();
                                    gate.wait();
                                }});
        drawing.wait();
        held.queue.push(job(journal, rest, "b", "b1", true));
        held.queue.push(job(journal, rest, "b", "b2", false));
        finish.set_value();
        // The queue goes here, b1 and b2 perhaps still waiting: they are answered all the same.
    }
    rest.wait();
    const auto entries = journal.entries();
    ASSERT_EQ(entries.size(), 4U);
    for (const std::string name : {"b1", "b2"}) {
        // Whether b1 and b2 ran or were dropped depends on timing; the sum of one proves that each
        // was answered exactly once.
        EXPECT_EQ(std::ranges::count(entries, "run " + name) + std::ranges::count(entries, "drop " + name), 1) << name;
    }
}

TEST(PageQueue, GivesMemoryBackOnceNothingWaits) {
    std::atomic<int> given_back = 0;
    std::latch done(3);
    std::promise<void> release;
    std::latch started(1);
    {
        PageQueue queue(1, 12, [&] { ++given_back; });
        queue.push(PageJob{.document = "held", .run = [&, gate = release.get_future().share()] {
                               started.count_down();
                               gate.wait();
                               done.count_down();
                           }});
        started.wait();
        for (int n = 0; n < 2; ++n) queue.push(PageJob{.document = "a", .run = [&] { done.count_down(); }});
        release.set_value();
        // The last count falls inside the last job, before the queue can see that nothing is left.
        // The result is therefore read only after the queue's scope has ended.
        done.wait();
    }
    // After the held job two more waited; only the last one left nothing behind it.
    EXPECT_EQ(given_back.load(), 1);
}

}  // namespace
}  // namespace qlmr::desktop
