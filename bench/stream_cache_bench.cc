// One cell step of a table run (a "cell started" recorded through the command body) on a
// table stream of 20,000 events: the stream read whole for every step, as without the command
// actor's stream cache, beside the step taken from the cache, which reads only the tail. Ends
// with the whole read's time as a multiple of the cached one's.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "actors/command/context.h"
#include "actors/command/tables.h"
#include "domain/tabular/table_events.h"
#include "infra/db/schema.h"
#include "sqldb/pool.h"
#include "zoret-sql/event_store.h"
#include "bench_size.h"

namespace {

namespace tb = domain::tabular;
using actors::command::CommandContext;

const std::size_t stream_events = qlmr::bench::bench_size<std::size_t>(20'000, 100);

std::filesystem::path bench_dir() {
    return std::filesystem::temp_directory_path() / fmt::format("qlmr-stream-cache-bench-{}", getpid());
}

std::string address(const std::filesystem::path& p) { return "sqlite://" + p.string() + "?mode=rwc"; }

struct Fixture {
    CommandContext context;
    ids::Uuid table_id;
    ids::Uuid column_id;
};

// One table with one column and its stream filled to `stream_events` with finished cells.
Fixture& fixture() {
    static Fixture& f = *[] {
        auto* made = new Fixture;
        const auto dir = bench_dir();
        std::filesystem::create_directories(dir);
        auto pool = sqldb::Pool::connect(address(dir / "read-model.sqlite3"));
        auto store = zoret::sql::open_event_store(address(dir / "events.sqlite3"));
        if (!pool || !store || !infra::db::ensure_read_model_schema(**pool)) throw std::runtime_error("no databases");
        made->context.read_pool = *pool;
        made->context.store = *store;
        auto table = actors::command::create_table(made->context, ids::Uuid::new_v4(), "Leases");
        if (!table) throw std::runtime_error(table.error().message);
        auto column = actors::command::add_column(made->context, table->id, "Term", "How long does the lease run?",
                                                  domain::ColumnFormat::Text);
        if (!column) throw std::runtime_error(column.error().message);
        made->table_id = table->id;
        made->column_id = column->id;
        std::vector<zoret::NewEvent<tb::TableEvent>> history;
        for (std::size_t i = 2; i < stream_events; ++i) {
            history.push_back(
                tb::wrap_table_event(ids::Uuid::new_v4(), std::nullopt, std::nullopt,
                                     tb::CellExtracted{ids::Uuid::new_v4(), column->id, "Five years", {}}));
        }
        auto stored = (*store)->append_to_stream(tb::table_stream_id(table->id), zoret::ExpectedVersion::any(),
                                                 std::move(history));
        if (!stored) throw std::runtime_error("the history was not stored");
        return made;
    }();
    return f;
}

void step(benchmark::State& state, bool cached) {
    auto& f = fixture();
    for (auto _ : state) {
        if (!cached) f.context.tables = {};  // the whole stream read again, as without a cache
        auto done = actors::command::record_cell_progress(f.context, f.table_id,
                                                          tb::CellStarted{ids::Uuid::new_v4(), f.column_id});
        if (!done) {
            state.SkipWithError(done.error().message.c_str());
            break;
        }
    }
}

void whole_stream_step(benchmark::State& state) { step(state, false); }
void cached_step(benchmark::State& state) {
    (void)actors::command::record_cell_progress(fixture().context, fixture().table_id,
                                                tb::CellStarted{ids::Uuid::new_v4(), fixture().column_id});
    step(state, true);
}

BENCHMARK(whole_stream_step)
    ->Name("cell_step_20k/whole_stream")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qlmr::bench::bench_size(10, 1));
BENCHMARK(cached_step)
    ->Name("cell_step_20k/cached")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qlmr::bench::bench_size(500, 1));

class CacheReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Named by their function alone: the fixed iteration count is part of the full name.
        for (const auto& run : runs) times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double whole = times_["cell_step_20k/whole_stream"], cached = times_["cell_step_20k/cached"];
        if (whole > 0 && cached > 0) {
            fmt::print("\na step read whole as a multiple of a cached step on a {}-event stream: {:.0f}x\n",
                       stream_events, whole / cached);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CacheReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(bench_dir());
    return 0;
}
