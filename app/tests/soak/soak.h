// The soak: the headless program driven through a long seeded mix of the lawyer's changes
// (matters, documents attached from a folder and read, tables and columns, workflows, drafts,
// draft runs and chat messages, some sent several at once, some made to a table while it runs)
// with table runs among them whose model calls meet random 429s, 500s and cut streams, while a
// second process reads the data folder's files. At the end every acknowledged change must be
// shown by the program, after a restart and after the read model was rebuilt from the log; no
// cell may be left anything but done or failed; and the program's resident size is sampled
// along the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qlmr::soak {

struct Options {
    std::size_t changes = 1000;
    std::size_t runs = 20;
    std::uint64_t seed = 1;
    // Chances per model call.
    double too_many_requests = 0.08;
    double server_error = 0.08;
    double cut = 0.08;
    // The share of the changes after which the resident size counts as warmed up: the
    // database caches fill as the files grow.
    double warm_up = 0.5;
};

struct Report {
    std::size_t changes_acknowledged = 0;
    std::size_t changes_refused = 0;  // a failure answered as a failure: not a lost change
    std::size_t runs = 0;             // run_table calls acknowledged
    std::size_t runs_refused = 0;
    std::size_t cells_done = 0;
    std::size_t cells_failed = 0;
    std::size_t cells_unfinished = 0;  // neither done nor failed at the end
    std::size_t draft_runs = 0;        // run_draft calls acknowledged
    std::size_t sections_done = 0;
    std::size_t sections_failed = 0;
    std::size_t sections_unfinished = 0;
    std::size_t turns_completed = 0;  // chat replies
    std::size_t turns_failed = 0;
    std::size_t turns_unfinished = 0;
    std::size_t model_calls = 0;
    std::size_t faults_429 = 0;
    std::size_t faults_500 = 0;
    std::size_t faults_cut = 0;
    std::size_t events_in_log = 0;
    // Kinds of change, each with how many were acknowledged.
    std::vector<std::pair<std::string, std::size_t>> kinds;
    std::vector<std::string> first_refusals;  // their texts, the first few
    // Differences between what the soak was told and what the program shows, one text each,
    // for the three readings: at the end, after a restart, after a rebuild.
    std::vector<std::string> lost;
    // The reader's figures.
    std::uint64_t reader_snapshots = 0;
    std::uint64_t reader_busy = 0;
    std::uint64_t reader_read_model_reads = 0;
    std::uint64_t reader_violations = 0;
    std::vector<std::string> reader_first_violations;
    // The program's resident size in KiB: after warm-up, the largest after it, at the end, and
    // the high-water mark the kernel kept.
    std::uint64_t rss_warm_kib = 0;
    std::uint64_t rss_max_after_warm_kib = 0;
    std::uint64_t rss_end_kib = 0;
    std::uint64_t rss_peak_kib = 0;
    std::vector<std::uint64_t> rss_samples_kib;
    // Other failures: the program's exits, a missing answer, a harness step that failed.
    std::vector<std::string> problems;
    double seconds = 0;
};

// Runs the soak in a scratch folder of its own; never throws for what the program does.
[[nodiscard]] Report run(const Options& options);

// The resident size after warm-up stayed within a margin of its size at warm-up's end (the
// sanitizer's own pools and the caches fill slowly, so a little growth is no leak).
[[nodiscard]] bool memory_is_flat(const Report& report);

// The report as the lines `make soak` prints.
[[nodiscard]] std::string format(const Report& report);

}  // namespace qlmr::soak
