// The non-blocking file output: records are queued by any thread without waiting (a full
// queue drops the record) and written, in order, by one writer thread through the masking
// writer. Errors drop the record silently; logging about logging would loop.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "logging/masking.h"

namespace qlmr::logging {

inline constexpr std::size_t log_queue_capacity = 128'000;

class BackgroundWriter {
public:
    explicit BackgroundWriter(std::unique_ptr<MaskingLogWriter> writer, std::size_t capacity = log_queue_capacity);
    // Writes what is queued, then stops the thread.
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // False when the queue was full and the record was dropped.
    bool push(std::string record);

    // Returns when every record pushed before the call has been written (or dropped on error).
    void flush();

    [[nodiscard]] std::uint64_t dropped() const;

private:
    void run();

    std::unique_ptr<MaskingLogWriter> writer_;
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable wake_writer_;
    std::condition_variable written_;
    std::deque<std::string> queue_;
    std::uint64_t pushed_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t dropped_ = 0;
    bool stopping_ = false;
    std::thread thread_;  // last: starts after everything it uses exists
};

}  // namespace qlmr::logging
