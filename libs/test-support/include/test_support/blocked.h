// Waiting for a thread to block, for tests that must know another thread is already waiting
// (on a lock, a queue, a busy database) before they go on, where the code under test shows
// no sign of it. The thread gives its id first:
//
//   std::atomic<pid_t> id = 0;
//   std::thread waiter([&] { id = gettid(); (void)pool->acquire(); });
//   ASSERT_TRUE(test_support::wait_until_blocked(id));
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace test_support {

// Whether the kernel has the thread of this process asleep ('S' in its stat line).
[[nodiscard]] inline bool thread_sleeping(pid_t id) {
    std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto name_end = line.rfind(')');  // the name may hold spaces and brackets
    return name_end != std::string::npos && line.size() > name_end + 2 && line[name_end + 2] == 'S';
}

// Waits until the thread has given its id and sleeps; false only past `guard`, a bound
// against a hang.
[[nodiscard]] inline bool wait_until_blocked(const std::atomic<pid_t>& id,
                                             std::chrono::milliseconds guard = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (id.load() == 0 || !thread_sleeping(id.load())) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace test_support
