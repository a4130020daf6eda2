// Fifty "list_matters" command bodies over a read model of 1,000 matters, run one after
// another and then all at once, each on its own thread. Lists that queued behind one another
// query by query would take as long at once as in turn on any number of cores; the report
// gives the time at once as a multiple of the time in turn (the median of five rounds).
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_app.h"
#include "commands/matters.h"
#include "lib/startup.h"
#include "bench_size.h"

namespace {

using Clock = std::chrono::steady_clock;

const int matters = qlmr::bench::bench_size(1000, 4);
const int lists = qlmr::bench::bench_size(50, 2);
const int rounds = qlmr::bench::bench_size(5, 1);

// Matters written straight into the read model, every third with a document.
void fill(const qlmr::AppState& state) {
    auto tx = state.read_pool->begin();
    if (!tx) throw std::runtime_error("no transaction");
    for (int n = 0; n < matters; ++n) {
        const std::string id = ids::Uuid::new_v4().to_string();
        const std::string number = fmt::format("MAT-2026-{:03}", n + 1);
        if (!tx->execute("INSERT INTO matters (id, matter_number, title, client, governing_law, jurisdictions, "
                         "status, opened_on, last_activity) VALUES (?, ?, 'Lease', 'Harbour', '\"IE\"', '[\"IE\"]', "
                         "'\"active\"', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
                         {std::string_view(id), std::string_view(number)})) {
            throw std::runtime_error("a matter was not written");
        }
        if (n % 3 == 0) {
            const std::string document = ids::Uuid::new_v4().to_string();
            if (!tx->execute("INSERT INTO documents (id, matter_id, title, kind, source_path, size_bytes, "
                             "attached_at) VALUES (?, ?, 'L', '\"pdf\"', 'L.pdf', 1, '2026-01-01T00:00:00+00:00')",
                             {std::string_view(document), std::string_view(id)})) {
                throw std::runtime_error("a document was not written");
            }
        }
    }
    if (!tx->commit()) throw std::runtime_error("the matters were not committed");
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    std::ranges::sort(v);
    return v[v.size() / 2];
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("qlmr-matter-list-bench-{}", getpid());
    std::filesystem::create_directories(dir);
    int status = 0;
    {
        // Never torn down: the actors it started end with the process.
        const auto* app = new BenchApp(dir);
        auto* started = new auto(qlmr::start_backend(qlmr::database_files(dir), *app));
        if (!*started) {
            fmt::print("the backend did not start: {}\n", started->error());
            return 1;
        }
        const qlmr::AppState& state = *(*started)->state;
        fill(state);

        const std::string last_number = fmt::format("MAT-2026-{:03}", matters);
        std::atomic<int> failures = 0;
        const auto one_list = [&] {
            auto answer = qlmr::commands::list_matters(state);
            if (!answer || answer->find(last_number) == std::string::npos) ++failures;
        };
        one_list();  // warm-up
        std::vector<double> in_turn, at_once;
        for (int round = 0; round < rounds; ++round) {
            auto start = Clock::now();
            for (int i = 0; i < lists; ++i) one_list();
            in_turn.push_back(seconds_since(start));

            start = Clock::now();
            {
                std::vector<std::jthread> threads;
                for (int i = 0; i < lists; ++i) threads.emplace_back(one_list);
            }
            at_once.push_back(seconds_since(start));
        }
        const double turn = median(in_turn), once = median(at_once);
        fmt::print("{} lists of {} matters (median of {} rounds)\n", lists, matters, rounds);
        fmt::print("  in turn {:.3f} s, at once {:.3f} s on {} cores\n", turn, once,
                   std::thread::hardware_concurrency());
        fmt::print("  at once as a multiple of in turn (goal: at most 2x): {:.2f}x\n", once / turn);
        if (failures > 0) {
            fmt::print("  {} lists did not read every matter\n", failures.load());
            status = 1;
        }
    }
    std::filesystem::remove_all(dir);
    return status;
}
