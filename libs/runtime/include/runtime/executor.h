// The task executor: a fixed set of threads running short asynchronous tasks, and the
// blocking pool: threads started on demand, up to a limit, for long blocking work (text
// extraction, file input and output).
//
// A task is a plain function run to completion on one of the pool's threads; awaiting a reply
// inside a task is a blocking wait on a one-shot receiver. A task may therefore hold its
// thread for as long as that reply takes, so size the executor for the tasks that can wait
// at once, and never run what those tasks wait for (actor run loops, long jobs) on the same
// pool: actors run on threads of their own, long jobs on the blocking pool.
//
// Thread-safe: any thread, a task included, may spawn. Destroying a pool runs the tasks
// already queued, then joins its threads; a task that never ends makes that wait forever.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace runtime {

using Task = std::move_only_function<void()>;

namespace detail {
class WorkerPool;
}

class Executor {
public:
    explicit Executor(std::size_t threads);  // at least one thread
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Queues the task; it runs on the first free thread, in the order spawned.
    void spawn(Task task);

private:
    std::unique_ptr<detail::WorkerPool> pool_;
};

class BlockingPool {
public:
    explicit BlockingPool(std::size_t max_threads);  // at least one thread
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Runs the task on an idle thread, on a new one while fewer than `max_threads` run, or
    // else once a thread is free.
    void spawn(Task task);

private:
    std::unique_ptr<detail::WorkerPool> pool_;
};

}  // namespace runtime
