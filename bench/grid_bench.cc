// One comparison table of 1,000 row documents × 20 columns read by the "get_grid" command body
// (the read model's rows decoded and written as the grid's JSON), beside the floor: raw
// sqlite3 running the same four statements on the same read model and copying out every
// column of every row. The read model is the one a launch rebuilds from an event log holding
// the table's creation, its columns and one finished step per cell.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_app.h"
#include "commands/tabular.h"
#include "domain/common/records.h"
#include "domain/tabular/table_events.h"
#include "lib/shell_config.h"
#include "lib/startup.h"
#include "raw_sqlite.h"
#include "ratio_reporter.h"
#include "runtime/executor.h"
#include "zoret-sql/event_store.h"
#include "bench_size.h"

namespace {

namespace tb = domain::tabular;
using bench_raw::Raw;

const int documents = qlmr::bench::bench_size(1000, 4);
const int columns = qlmr::bench::bench_size(20, 2);

std::filesystem::path bench_dir() {
    return std::filesystem::temp_directory_path() / fmt::format("qlmr-grid-bench-{}", getpid());
}

template <class T, class E>
T expect(std::expected<T, E> r) {
    if (!r) throw std::runtime_error("fixture step failed");
    return std::move(*r);
}

// Answers of the length a lawyer's table holds, every fourth with its citation.
std::vector<zoret::NewEvent<tb::TableEvent>> table_events(const ids::Uuid& matter_id) {
    std::vector<zoret::NewEvent<tb::TableEvent>> events;
    const auto add = [&](tb::TableEvent event) {
        events.push_back(tb::wrap_table_event(ids::Uuid::new_v4(), std::nullopt, std::nullopt, std::move(event)));
    };
    add(tb::Created{matter_id, "Lease portfolio review"});
    std::vector<ids::Uuid> column_ids;
    for (int c = 0; c < columns; ++c) {
        column_ids.push_back(ids::Uuid::new_v4());
        add(tb::ColumnAdded{domain::TabularColumn{column_ids.back(), fmt::format("Question {}", c + 1),
                                                  fmt::format("What does the lease say about point {}?", c + 1),
                                                  domain::ColumnFormat::Text}});
    }
    for (int d = 0; d < documents; ++d) {
        const ids::Uuid document = ids::Uuid::new_v4();
        for (int c = 0; c < columns; ++c) {
            std::optional<domain::CitationRef> citation;
            if (c % 4 == 0) {
                citation =
                    domain::CitationRef{1, "[1]", document, "The Tenant shall pay the rent quarterly in advance"};
            }
            add(tb::CellExtracted{
                document, column_ids[static_cast<std::size_t>(c)],
                fmt::format("Clause {}.{}: five years from the date of this lease, renewable once", d % 40 + 1, c + 1),
                std::move(citation)});
        }
    }
    return events;
}

struct Fixture {
    std::filesystem::path dir;
    std::unique_ptr<BenchApp> app;
    std::shared_ptr<const qlmr::AppState> state;
    std::optional<app_shell::NotificationReceiver> notifications;
    ids::Uuid table_id;
};

// Made once and never torn down: the actors it started end with the process.
Fixture& fixture() {
    static Fixture& f = *[] {
        auto* made = new Fixture;
        Fixture& out = *made;
        out.dir = bench_dir();
        std::filesystem::create_directories(out.dir);
        const auto files = qlmr::database_files(out.dir);
        const ids::Uuid matter_id = ids::Uuid::new_v4();
        out.table_id = ids::Uuid::new_v4();
        {
            // The read model is made from the log by the launch's rebuild.
            auto store = expect(zoret::sql::open_event_store("sqlite://" + files.event_log.path + "?mode=rwc"));
            const auto stored = expect(store->append_to_stream(
                tb::table_stream_id(out.table_id), zoret::ExpectedVersion::no_stream(), table_events(matter_id)));
            if (stored.size() != static_cast<std::size_t>(1 + columns + documents * columns))
                throw std::runtime_error("short append");
        }
        out.app = std::make_unique<BenchApp>(out.dir);
        auto started = qlmr::start_backend(files, *out.app);
        if (!started) throw std::runtime_error(started.error());
        out.state = started->state;
        out.notifications.emplace(std::move(started->notifications));
        return made;
    }();
    return f;
}

void store_grid(benchmark::State& state) {
    auto& f = fixture();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto answer = qlmr::commands::get_grid(*f.state, f.table_id);
        if (!answer) {
            state.SkipWithError(answer.error().c_str());
            break;
        }
        bytes = answer->size();
        benchmark::DoNotOptimize(answer);
    }
    state.counters["json_bytes"] = static_cast<double>(bytes);
}

// The four statements of the grid, each row's every column copied out.
void raw_grid(benchmark::State& state) {
    auto& f = fixture();
    Raw raw(qlmr::database_files(f.dir).read_model.path, "NORMAL");
    const std::string id = f.table_id.to_string();
    const std::vector<std::string> statements = {
        "SELECT * FROM tabular_tables WHERE id = ?",
        "SELECT * FROM tabular_columns WHERE table_id = ? ORDER BY position ASC",
        "SELECT * FROM tabular_cells WHERE table_id = ?",
        "SELECT row_document_id FROM tabular_rows WHERE table_id = ? ORDER BY first_seen ASC, row_document_id ASC",
    };
    std::size_t cells = 0;
    for (auto _ : state) {
        std::vector<std::vector<std::string>> rows;
        for (const auto& sql : statements) {
            auto* s = raw.prepare(sql);
            Raw::bind_text(s, 1, id);
            const int n = sqlite3_column_count(s);
            while (sqlite3_step(s) == SQLITE_ROW) {
                auto& row = rows.emplace_back();
                row.reserve(static_cast<std::size_t>(n));
                for (int i = 0; i < n; ++i) row.push_back(Raw::col(s, i));
            }
            sqlite3_reset(s);
        }
        cells = rows.size();
        benchmark::DoNotOptimize(rows);
    }
    if (cells != static_cast<std::size_t>(1 + columns + documents * columns + documents))
        state.SkipWithError("short raw read");
}

BENCHMARK(store_grid)
    ->Name("grid_1000x20/store")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(qlmr::bench::bench_size(2.0, 0.001));
BENCHMARK(raw_grid)
    ->Name("grid_1000x20/raw")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(qlmr::bench::bench_size(2.0, 0.001));

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter("goal: get_grid < 2x");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(bench_dir());
    return 0;
}
