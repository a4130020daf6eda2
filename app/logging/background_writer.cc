/*
 * Passes log records from the threads that push them to one thread that writes them. push appends
 * to queue_ under mutex_, and run swaps the whole queue out and writes it with the lock released,
 * so pushing threads do not wait for file output. pushed_ and done_ count records in and out.
 */
#include "logging/background_writer.h"

#include <utility>

namespace qlmr::logging {

BackgroundWriter::BackgroundWriter(std::unique_ptr<MaskingLogWriter> writer, std::size_t capacity)
    : writer_(std::move(writer)), capacity_(capacity), thread_([this] { run(); }) {}

BackgroundWriter::~BackgroundWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_writer_.notify_one();
    thread_.join();
}

bool BackgroundWriter::push(std::string record) {
    {
        std::lock_guard lock(mutex_);
        // Records taken by the writer but not yet written still count against the bound.
        if (pushed_ - done_ >= capacity_) {
            ++dropped_;
            return false;
        }
        queue_.push_back(std::move(record));
        ++pushed_;
    }
    wake_writer_.notify_one();
    return true;
}

void BackgroundWriter::flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = pushed_;
    // Records pushed during the wait do not prolong it: with pushed_ at 7 on entry it returns once
    // done_ is 7 or more, even if pushed_ is 9 by then.
    written_.wait(lock, [&] { return done_ >= target; });
}

std::uint64_t BackgroundWriter::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void BackgroundWriter::run() {
    std::deque<std::string> batch;
    while (true) {
        {
            std::unique_lock lock(mutex_);
            wake_writer_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and nothing left
            batch.swap(queue_);
        }
        for (const auto& record : batch) {
            (void)writer_->mask_and_write_log(record);  // a failed record is dropped
        }
        {
            std::lock_guard lock(mutex_);
            // Failed records count as done too, otherwise flush would never return and they would
            // use up capacity for good.
            done_ += batch.size();
        }
        written_.notify_all();
        batch.clear();
    }
}

}  // namespace qlmr::logging
