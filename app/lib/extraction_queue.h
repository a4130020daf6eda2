// Where document text extractions wait and run: worker threads of their own, taking jobs in
// the order they were asked for. A waiting extraction is only a queued job, so it holds no
// command thread: the command that asked for it has returned, and its answer goes out when
// the job ends. Besides the workers that take any job, one takes only small files, so a
// short contract is read while long files keep the others busy. Created once at start-up
// and held by the application state.
//
// Thread-safe: any thread may submit. Destroying the queue asks every job to stop (a running
// extraction ends soon, a queued one at once), runs them to their ends and joins the workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace qlmr {

class ExtractionQueue {
public:
    // A job is told through the token when the queue is going away.
    using Job = std::move_only_function<void(std::stop_token)>;

    // `workers` take any job, `small_workers` only small ones; at least one of the first.
    ExtractionQueue(std::size_t workers, std::size_t small_workers);
    ~ExtractionQueue();
    ExtractionQueue(const ExtractionQueue&) = delete;
    ExtractionQueue& operator=(const ExtractionQueue&) = delete;

    void submit(Job job, bool small);

private:
    struct Queued {
        Job job;
        bool small;
    };

    void work(bool small_only);

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Queued> queued_;
    bool closing_ = false;
    std::stop_source stop_;
    std::vector<std::thread> threads_;
};

// Four long PDFs at once keep a desktop responsive; a fifth worker is kept for small files.
inline constexpr std::size_t extraction_workers = 4;
inline constexpr std::size_t small_extraction_workers = 1;

}  // namespace qlmr
