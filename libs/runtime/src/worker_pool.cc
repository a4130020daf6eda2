#include "worker_pool.h"

#include <algorithm>
#include <utility>

#include "runtime/signal_stack.h"

namespace runtime::detail {

WorkerPool::WorkerPool(std::size_t max_threads, std::size_t started)
    : max_threads_(std::max<std::size_t>(max_threads, 1)) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < std::min(started, max_threads_); ++i) start_thread_locked();
}

WorkerPool::~WorkerPool() {
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // No thread starts after this, so the vector is stable while they are joined.
        threads.swap(threads_);
    }
    ready_.notify_all();
    threads.clear();
}

void WorkerPool::spawn(Task task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        // Idle threads not yet woken will each take one queued task; start a thread only for
        // a task none of them will take. While stopping, the spawner is itself a task on a
        // running thread, which drains the queue.
        if (queue_.size() > idle_ && !stopping_ && threads_.size() < max_threads_) {
            start_thread_locked();
        }
    }
    ready_.notify_one();
}

void WorkerPool::start_thread_locked() {
    threads_.emplace_back([this] { work(); });
}

void WorkerPool::work() {
    ensure_signal_stack();
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        ready_.wait(lock, [&] { return !queue_.empty() || stopping_; });
        --idle_;
        if (queue_.empty()) return;  // stopping, and nothing left to run
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // the task's captures die outside the lock too
        lock.lock();
    }
}

}  // namespace runtime::detail
