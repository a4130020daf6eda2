/*
 * Runs page jobs on a fixed set of threads that take the newest waiting job first. push() adds at
 * the back and thins out older pictures of the same document, work() takes from the back, and the
 * destructor closes the queue and joins. The jobs' own callbacks are called with the mutex
 * released, so they may push again.
 */
#include "desktop/page_queue.h"

#include <algorithm>
#include <utility>

#include "runtime/signal_stack.h"

namespace qlmr::desktop {

// With none kept, push() would drop the very picture it had just added, and with no threads
// nothing would run, so both counts are raised to at least one.
PageQueue::PageQueue(std::size_t threads, std::size_t kept_per_document, std::function<void()> after_each)
    : kept_(std::max<std::size_t>(kept_per_document, 1)), after_each_(std::move(after_each)) {
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
        threads_.emplace_back([this] {
            runtime::ensure_signal_stack();
            work();
        });
    }
}

PageQueue::~PageQueue() {
    std::deque<PageJob> left;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        left = std::move(waiting_);
    }
    ready_.notify_all();
    for (auto& job : left) {
        if (job.drop) job.drop();
    }
    for (auto& thread : threads_) thread.join();
}

void PageQueue::push(PageJob job) {
    std::vector<PageJob> dropped;
    {
        std::lock_guard lock(mutex_);
        if (closing_) {
            dropped.push_back(std::move(job));
        } else {
            const bool picture = job.picture;
            const std::string document = job.document;
            waiting_.push_back(std::move(job));
            if (picture) {
                // From the newest back, past the kept pictures of this document, the rest go.
                std::size_t seen = 0;
                // With two kept, pushing p3 behind p1 and p2 counts p3 as 1 and p2 as 2, and drops
                // p1 as 3. Other documents' jobs and jobs that are not pictures are passed over
                // uncounted.
                for (auto it = waiting_.end(); it != waiting_.begin();) {
                    --it;
                    if (!it->picture || it->document != document || ++seen <= kept_) continue;
                    dropped.push_back(std::move(*it));
                    it = waiting_.erase(it);
                }
            }
        }
    }
    ready_.notify_one();
    // Answered outside the lock: an answer may post to the main loop or take locks of its own.
    for (auto& gone : dropped) {
        if (gone.drop) gone.drop();
    }
}

void PageQueue::work() {
    for (;;) {
        PageJob job;
        bool more = false;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
            if (closing_) return;
            job = std::move(waiting_.back());
            waiting_.pop_back();
        }
        if (job.wanted && !job.wanted()) {
            if (job.drop) job.drop();
            continue;
        }
        job.run();
        {
            std::lock_guard lock(mutex_);
            more = !waiting_.empty();
        }
        // Only waiting jobs count here: another thread may still be drawing when this is called.
        if (!more && after_each_) after_each_();
    }
}

}  // namespace qlmr::desktop
