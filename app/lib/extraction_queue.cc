#include "lib/extraction_queue.h"

#include <algorithm>
#include <utility>

#include "runtime/signal_stack.h"

namespace qlmr {

ExtractionQueue::ExtractionQueue(std::size_t workers, std::size_t small_workers) {
    workers = std::max<std::size_t>(workers, 1);
    threads_.reserve(workers + small_workers);
    for (std::size_t i = 0; i < workers + small_workers; ++i) {
        threads_.emplace_back([this, small_only = i >= workers] {
            runtime::ensure_signal_stack();
            work(small_only);
        });
    }
}

ExtractionQueue::~ExtractionQueue() {
    stop_.request_stop();
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void ExtractionQueue::submit(Job job, bool small) {
    {
        std::lock_guard lock(mutex_);
        queued_.push_back(Queued{std::move(job), small});
    }
    // Every waiting worker looks: a small-only one may not take what was queued.
    ready_.notify_all();
}

void ExtractionQueue::work(bool small_only) {
    const std::stop_token stop = stop_.get_token();
    std::unique_lock lock(mutex_);
    while (true) {
        auto next = queued_.end();
        ready_.wait(lock, [&] {
            next = small_only ? std::ranges::find_if(queued_, &Queued::small) : queued_.begin();
            return next != queued_.end() || closing_;
        });
        if (next == queued_.end()) return;  // closing, and nothing left for this worker
        Job job = std::move(next->job);
        queued_.erase(next);
        lock.unlock();
        try {
            job(stop);
        } catch (...) {
            // The job's own guard answers for it as it goes.
        }
        job = nullptr;  // what the job holds goes before the next one is taken
        lock.lock();
    }
}

}  // namespace qlmr
