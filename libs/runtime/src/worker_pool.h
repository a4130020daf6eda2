// The thread pool behind Executor and BlockingPool. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/executor.h"

namespace runtime::detail {

class WorkerPool {
public:
    // Starts `started` threads now and more on demand, up to `max_threads` in all.
    WorkerPool(std::size_t max_threads, std::size_t started);
    ~WorkerPool();  // runs what is queued, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void spawn(Task task);

private:
    void start_thread_locked();
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> queue_;
    std::size_t max_threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::jthread> threads_;  // joined in the destructor, before the rest dies
};

}  // namespace runtime::detail
