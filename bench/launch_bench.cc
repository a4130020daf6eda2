// Launch to first answer: quillmere-headless started on an event log of 10,000, 100,000 and
// 1,000,000 events (the read-model benchmark's mix), timed from the process start to its
// answer to a first "list_matters", with the process's peak resident size. Beside it, in the
// same run, the floor: raw sqlite3 emptying the read model and replaying the same rows from
// the same log in one transaction.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "event_mix.h"
#include "ratio_reporter.h"
#include "raw_sqlite.h"
#include "zoret-sql/event_store.h"
#include "bench_size.h"

extern char** environ;

namespace {

using bench_raw::Raw;

std::filesystem::path bench_dir() {
    return std::filesystem::temp_directory_path() / fmt::format("qlmr-launch-bench-{}", getpid());
}

struct Launched {
    double seconds = 0;
    double peak_rss_mib = 0;
    std::string answer;
};

// The process's peak resident size so far. Not the child's usage from wait4: that counts the
// parent's own size at the time of the spawn.
double peak_rss_mib(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    }
    throw std::runtime_error("no peak resident size in /proc");
}

// Starts the program on the data directory, asks for the matter list and waits for its
// answer, reads its peak resident size, then ends its input, so it exits.
Launched launch(const std::filesystem::path& data_dir) {
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string dir = data_dir.string();
    char* argv[] = {const_cast<char*>(QLMR_HEADLESS_BINARY), const_cast<char*>("--data-dir"),
                    const_cast<char*>(dir.c_str()), nullptr};

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, QLMR_HEADLESS_BINARY, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    if (spawned != 0) throw std::runtime_error("could not start quillmere-headless");

    const std::string request = R"({"id":1,"command":"list_matters","args":{}})"
                                "\n";
    if (write(to_child[1], request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        throw std::runtime_error("could not write the request");
    std::unique_ptr<FILE, int (*)(FILE*)> out(fdopen(from_child[0], "r"), fclose);
    Launched result;
    char* line = nullptr;
    std::size_t capacity = 0;
    ssize_t length = 0;
    while ((length = getline(&line, &capacity, out.get())) > 0) {
        std::string_view text(line, static_cast<std::size_t>(length));
        if (text.starts_with(R"({"id":1,)")) {
            result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            result.answer = std::string(text);
            result.peak_rss_mib = peak_rss_mib(pid);
            break;
        }
    }
    close(to_child[1]);
    while (getline(&line, &capacity, out.get()) > 0) {
    }
    std::free(line);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) throw std::runtime_error("wait failed");
    if (result.answer.empty()) throw std::runtime_error("quillmere-headless gave no answer");
    return result;
}

std::size_t count_of(std::string_view text, std::string_view word) {
    std::size_t n = 0;
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) ++n;
    return n;
}

struct Log {
    std::filesystem::path data_dir;
    std::filesystem::path floor_model;
    bench_raw::ReadModelCopy copy;
};

// Built once per size: the log through the store, one launch to create the read model (so
// every timed launch clears and refills an existing one, as an everyday launch does), and the
// floor's twin of that read model, filled once for the same reason.
const Log& log_of(std::uint64_t events) {
    static std::map<std::uint64_t, Log> logs;
    if (auto it = logs.find(events); it != logs.end()) return it->second;
    Log log;
    log.data_dir = bench_dir() / fmt::format("{}", events);
    std::filesystem::create_directories(log.data_dir);
    const auto matters = static_cast<int>(events / bench_mix::events_per_matter);
    {
        // Only the rows matter here, so writing the log skips the syncs.
        zoret::sql::StoreOptions unsynced;
        unsynced.pool.sqlite_synchronous = sqldb::SqliteSynchronous::Off;
        auto store = bench_mix::expect(zoret::sql::open_event_store(
            "sqlite://" + (log.data_dir / "quillmere-events.sqlite3").string() + "?mode=rwc", unsynced));
        for (int n = 0; n < matters; ++n) bench_mix::append_matter(*store, n);
    }
    const auto first = launch(log.data_dir);
    if (count_of(first.answer, R"("matterNumber")") != static_cast<std::size_t>(matters))
        throw std::runtime_error("the first launch did not list every matter");

    log.copy = bench_raw::copy_read_model(log.data_dir / "quillmere.sqlite3");
    log.floor_model = bench_dir() / fmt::format("floor-{}.sqlite3", events);
    Raw twin(log.floor_model, "NORMAL");
    for (const auto& sql : log.copy.ddl) twin.exec(sql);
    Raw read(log.data_dir / "quillmere-events.sqlite3");
    (void)bench_raw::replay_in_one_transaction(read, twin, log.copy);
    return logs.emplace(events, std::move(log)).first->second;
}

void launch_to_first_answer(benchmark::State& state, std::uint64_t events) {
    const auto& log = log_of(events);
    double peak = 0;
    for (auto _ : state) {
        const auto launched = launch(log.data_dir);
        state.SetIterationTime(launched.seconds);
        peak = std::max(peak, launched.peak_rss_mib);
    }
    state.counters["peak_rss_MiB"] = peak;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events));
}

void floor_replay(benchmark::State& state, std::uint64_t events) {
    const auto& log = log_of(events);
    Raw read(log.data_dir / "quillmere-events.sqlite3");
    Raw model(log.floor_model, "NORMAL");
    for (auto _ : state) {
        if (bench_raw::replay_in_one_transaction(read, model, log.copy) != events)
            state.SkipWithError("short floor replay");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events));
}

void sizes(std::uint64_t events, const char* name, int iterations) {
    benchmark::RegisterBenchmark(fmt::format("launch_{}/store", name).c_str(), launch_to_first_answer, events)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations);
    benchmark::RegisterBenchmark(fmt::format("launch_{}/raw", name).c_str(), floor_replay, events)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations);
}

}  // namespace

int main(int argc, char** argv) {
    if (qlmr::bench::smoke_run()) {
        sizes(bench_mix::events_per_matter, "one_matter", 1);
    } else {
        sizes(10'000, "10k", 5);
        sizes(100'000, "100k", 3);
        sizes(1'000'000, "1M", 1);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter("goal: <= 2x the floor, and 100k under 1.5 s");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(bench_dir());
    return 0;
}
