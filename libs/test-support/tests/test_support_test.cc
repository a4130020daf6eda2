/*
 * Tests the scratch folder, the settable clock and the wait for a blocked thread, using real files
 * and real threads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "test_support/blocked.h"
#include "test_support/scratch_dir.h"
#include "test_support/settable_clock.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;

TEST(ScratchDir, IsRemovedWithWhatATestLockedInside) {
    // Declared outside the block so that the path can still be checked once the folder's
    // destructor has run.
    fs::path kept;
    {
        const ScratchDir dir("scratch-test");
        kept = dir.path();
        EXPECT_TRUE(fs::is_directory(kept));
        EXPECT_TRUE(kept.filename().string().starts_with("scratch-test-"));
        fs::create_directories(dir / "locked" / "inner");
        std::ofstream(dir / "locked" / "inner" / "file") << "x";
        // The inner folder is locked first: without search permission on "locked", an ordinary
        // user could no longer reach it.
        fs::permissions(dir / "locked" / "inner", fs::perms::none);
        fs::permissions(dir / "locked", fs::perms::owner_read);
        EXPECT_EQ(dir.sqlite_address("a.sqlite3"), "sqlite://" + (kept / "a.sqlite3").string() + "?mode=rwc");
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(SettableClock, ReadsWhatWasSetAndStepsWhenAsked) {
    const auto at = datetime::Instant::from_civil(2026, 3, 4, 5, 6, 7, 500'000'000);
    SettableClock still(at);
    EXPECT_EQ(still.now(), at);
    EXPECT_EQ(still.now(), at);
    still.set(datetime::Instant::from_civil(2027, 1, 1, 0, 0, 0));
    EXPECT_EQ(still.now(), datetime::Instant::from_civil(2027, 1, 1, 0, 0, 0));

    SettableClock stepping(at, std::chrono::milliseconds(1));
    // A reading returns the time from before its step, so the first gives .500 and the second
    // .501.
    EXPECT_EQ(stepping.now(), at);
    EXPECT_EQ(stepping.now(), datetime::Instant::from_civil(2026, 3, 4, 5, 6, 7, 501'000'000));
}

// A thread waiting on a future is seen asleep; one that spins never is, nor one that has not
// given its id.
TEST(WaitUntilBlocked, SeesAWaitingThreadAndNotARunningOne) {
    // Declared before the thread so that it outlives the join in the thread's destructor.
    std::promise<void> release;
    std::atomic<pid_t> waiting = 0;
    std::jthread waiter([&, gate = release.get_future()] {
        waiting = gettid();
        gate.wait();
    });
    // EXPECT and not ASSERT: leaving early would skip the release below, and the destructor would
    // join a thread that never ends.
    EXPECT_TRUE(wait_until_blocked(waiting));

    std::atomic<bool> stop = false;
    std::atomic<pid_t> spinning = 0;
    std::jthread spinner([&] {
        spinning = gettid();
        while (!stop) {
        }
    });
    // The spinner never sleeps, so this call runs until its guard is up; hence the short one.
    EXPECT_FALSE(wait_until_blocked(spinning, std::chrono::milliseconds(100)));
    stop = true;
    const std::atomic<pid_t> none = 0;
    EXPECT_FALSE(wait_until_blocked(none, std::chrono::milliseconds(10)));
    release.set_value();
}

}  // namespace
}  // namespace test_support
