/*
 * Judges and prints a finished Report without changing it. The memory verdict works on KiB figures
 * taken during the run, while the text shows the same figures in MiB. Neither function calls the
 * other, so a caller that wants the verdict in its output prints it separately.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "soak/soak.h"

namespace qlmr::soak {

// A warm size of 0 means there is no baseline, and the answer is then false.
bool memory_is_flat(const Report& r) {
    // The margin is 32 MiB or a fifth of the warm size, whichever is larger; they meet at 160 MiB.
    // Warm at 100 MiB allows up to 132 MiB, warm at 400 MiB up to 480 MiB.
    const std::uint64_t margin = std::max<std::uint64_t>(32 * 1024, r.rss_warm_kib / 5);
    return r.rss_warm_kib > 0 && r.rss_max_after_warm_kib <= r.rss_warm_kib + margin &&
           r.rss_end_kib <= r.rss_warm_kib + margin;
}

// Every line ends in a newline, the last one too, so the result is printed as it stands.
std::string format(const Report& r) {
    std::string out;
    const auto line = [&](std::string text) { out += text + "\n"; };
    line(fmt::format("changes: {} acknowledged, {} refused", r.changes_acknowledged, r.changes_refused));
    for (const auto& [kind, n] : r.kinds) line(fmt::format("  {} {}", kind, n));
    for (const auto& refusal : r.first_refusals) line("  refused: " + refusal);
    line(fmt::format("table runs: {} acknowledged, {} refused", r.runs, r.runs_refused));
    line(fmt::format("cells: {} done, {} failed, {} unfinished", r.cells_done, r.cells_failed, r.cells_unfinished));
    line(fmt::format("draft runs: {}; sections: {} done, {} failed, {} unfinished", r.draft_runs, r.sections_done,
                     r.sections_failed, r.sections_unfinished));
    line(fmt::format("chat replies: {} completed, {} failed, {} unfinished", r.turns_completed, r.turns_failed,
                     r.turns_unfinished));
    line(fmt::format("model calls: {}; faults injected: {} 429, {} 500, {} cut streams", r.model_calls, r.faults_429,
                     r.faults_500, r.faults_cut));
    line(fmt::format("reader: {} snapshots, {} busy, {} read-model reads, {} violations; {} events in the log",
                     r.reader_snapshots, r.reader_busy, r.reader_read_model_reads, r.reader_violations,
                     r.events_in_log));
    for (const auto& v : r.reader_first_violations) line("  " + v);
    line(
        fmt::format("resident size: {:.1f} MiB after warm-up, {:.1f} MiB most after it, {:.1f} MiB at the end, "
                    "{:.1f} MiB peak",
                    static_cast<double>(r.rss_warm_kib) / 1024, static_cast<double>(r.rss_max_after_warm_kib) / 1024,
                    static_cast<double>(r.rss_end_kib) / 1024, static_cast<double>(r.rss_peak_kib) / 1024));
    std::vector<std::string> every_hundred;
    // Takes every tenth sample, at indexes 9, 19, 29 and so on; 35 samples give three figures and
    // fewer than ten give none. The label below is right only while one sample is taken per ten
    // changes.
    for (std::size_t i = 9; i < r.rss_samples_kib.size(); i += 10) {
        every_hundred.push_back(fmt::format("{:.0f}", static_cast<double>(r.rss_samples_kib[i]) / 1024));
    }
    line(fmt::format("resident size every 100 changes (MiB): {}", fmt::join(every_hundred, " ")));
    line(fmt::format("lost or wrong: {}", r.lost.size()));
    for (const auto& l : r.lost) line("  " + l);
    line(fmt::format("problems: {}", r.problems.size()));
    for (const auto& p : r.problems) line("  " + p);
    line(fmt::format("wall time: {:.1f} s", r.seconds));
    return out;
}

}  // namespace qlmr::soak
