// The read model's rebuild and one change through the command actor, each beside raw sqlite3
// doing the same reads and writes with the same durability (WAL, synchronous=FULL).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "event_mix.h"
#include "ratio_reporter.h"
#include "raw_sqlite.h"
#include "actors/command/actor.h"
#include "domain/chat/chat_events.h"
#include "domain/documents/document_events.h"
#include "domain/drafting/draft_events.h"
#include "domain/matters/matter_events.h"
#include "domain/tabular/table_events.h"
#include "infra/db/schema.h"
#include "infra/projection/rebuild.h"
#include "quorvalin/actor_ref.h"
#include "sqldb/pool.h"
#include "zoret-sql/event_store.h"
#include "bench_size.h"

namespace {

namespace m = domain::matters;
namespace c = domain::chat;
namespace d = domain::documents;
namespace tb = domain::tabular;
namespace dr = domain::drafting;
using actors::command::CommandMessage;
using actors::command::Reply;
using bench_mix::expect;
using bench_raw::Raw;
using bench_raw::ReadModelCopy;

// 200 matters of the benchmarks' mix, 500 events each.
const int matters = qlmr::bench::bench_size(200, 2);
// The cast comes before the multiplication so the product is worked out in 64 bits. At full size
// it is 200 * 500 = 100,000, and both rebuild benchmarks reject a run that applies any other
// number of events.
const std::uint64_t total_events = static_cast<std::uint64_t>(matters) * bench_mix::events_per_matter;

// The process id keeps two runs at the same time out of each other's files. The path comes out the
// same on each call within a run, so main can remove what fixture() created.
std::filesystem::path bench_dir() {
    return std::filesystem::temp_directory_path() / fmt::format("qlmr-read-model-bench-{}", getpid());
}

// mode=rwc lets SQLite create a file that does not exist yet, which the fixture relies on when it
// first opens the log and the read model.
std::string address(const std::filesystem::path& p) { return "sqlite://" + p.string() + "?mode=rwc"; }

// Holds paths and plain values, no open connections, so each benchmark opens its own. Both sides
// share the log; raw_read_model is written by raw_rebuild alone, while both edit benchmarks change
// read_model.
struct Fixture {
    std::filesystem::path events;
    std::filesystem::path read_model;
    std::filesystem::path raw_read_model;
    ReadModelCopy copy;
    std::vector<ids::Uuid> matter_ids;
};

// Built once per run: the log through the store, the read model rebuilt from it once, and an
// empty twin of the read model's tables for the raw side.
const Fixture& fixture() {
    // The static makes the first benchmark to run pay for the build. Each benchmark calls
    // fixture() before its timing loop, so that cost stays out of the figures. If the build
    // throws, nothing is kept and the next call would start it again.
    static const Fixture f = [] {
        Fixture out;
        const auto dir = bench_dir();
        std::filesystem::create_directories(dir);
        out.events = dir / "events.sqlite3";
        out.read_model = dir / "read-model.sqlite3";
        out.raw_read_model = dir / "raw-read-model.sqlite3";
        {
            // These handles live in a block of their own so that they go out of scope before the
            // raw connections below open the read model.
            auto store = expect(zoret::sql::open_event_store(address(out.events)));
            for (int n = 0; n < matters; ++n) bench_mix::append_matter(*store, n);
            // Only the rows matter here, so this first rebuild skips the syncs.
            sqldb::PoolOptions unsynced;
            unsynced.sqlite_synchronous = sqldb::SqliteSynchronous::Off;
            auto pool = sqldb::Pool::connect(address(out.read_model), unsynced);
            if (!pool) throw std::runtime_error(message(pool.error()));
            const auto applied = expect(infra::projection::rebuild_read_model(*store, **pool));
            if (applied != total_events) throw std::runtime_error(fmt::format("rebuild applied {}", applied));
        }
        // Copied after the rebuild, so the copy has the finished rows for raw_rebuild to write
        // back. The twin below receives just the table definitions and starts empty.
        out.copy = bench_raw::copy_read_model(out.read_model);
        Raw twin(out.raw_read_model);
        for (const auto& sql : out.copy.ddl) twin.exec(sql);
        Raw read(out.read_model);
        auto* listed = read.prepare("SELECT id FROM matters ORDER BY id");
        while (sqlite3_step(listed) == SQLITE_ROW) out.matter_ids.push_back(*ids::Uuid::parse(Raw::col(listed, 0)));
        sqlite3_reset(listed);
        return out;
    }();
    return f;
}

// ---- rebuild ----

void store_rebuild(benchmark::State& state) {
    const auto& f = fixture();
    auto store = expect(zoret::sql::open_event_store(address(f.events)));
    // Opened without the fixture's unsynced option, so the timed rebuild pays for its syncs as the
    // raw side does.
    auto pool = sqldb::Pool::connect(address(f.read_model));
    if (!pool) throw std::runtime_error(message(pool.error()));
    for (auto _ : state) {
        auto applied = infra::projection::rebuild_read_model(*store, **pool);
        // SkipWithError does not leave the function: it marks the run as failed and ends the loop,
        // so a rebuild that did less work is not reported as a fast one.
        if (!applied || *applied != total_events) state.SkipWithError("short rebuild");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(total_events));
}

// Clears the tables, lists each kind's streams, reads every stream's rows in version order and
// writes one autocommitted statement per event, as the rebuild does: the next row of the
// rebuilt read model while rows remain, otherwise an update of the last row written.
void raw_rebuild(benchmark::State& state) {
    const auto& f = fixture();
    Raw events(f.events);
    Raw model(f.raw_read_model);
    for (auto _ : state) {
        // The clearing is inside the timed loop because the store's rebuild has to replace
        // existing rows too. Each DELETE commits on its own.
        for (const auto& table : f.copy.tables) model.exec(fmt::format("DELETE FROM \"{}\"", table.name));
        const auto count = bench_raw::replay(events, model, f.copy);
        if (count != total_events) state.SkipWithError("short raw rebuild");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(total_events));
}

// ---- one change ----

domain::matters::MatterDetails details(std::int64_t n) {
    // The revision number makes each edit's title differ from the one before; client, law and
    // jurisdictions stay the same throughout.
    return {fmt::format("Harbour lease renewal (rev {})", n),
            "Harbour Holdings plc",
            domain::Jurisdiction::GbEw,
            {domain::Jurisdiction::GbEw, domain::Jurisdiction::Ie}};
}

// The nth change's matter: each side takes its own half of the matters in turn, so every
// stream stays a few events long, as an everyday matter's is.
std::size_t changed_matter(std::int64_t n, std::size_t side) {
    // With 200 matters, side 0 gets indexes 0, 2, ... 198 and side 1 gets 1, 3, ... 199; n = 100
    // wraps back to the start, so 500 edits touch each matter of a side five times. It needs at
    // least two matters, or the remainder would divide by zero.
    return static_cast<std::size_t>(n % (matters / 2)) * 2 + side;
}

void store_edit_matter(benchmark::State& state) {
    const auto& f = fixture();
    auto store = expect(zoret::sql::open_event_store(address(f.events)));
    auto pool = sqldb::Pool::connect(address(f.read_model));
    if (!pool) throw std::runtime_error(message(pool.error()));
    auto actor = actors::command::spawn_command_actor({store, *pool, &datetime::system_clock(), {}});
    std::int64_t n = 0;
    for (auto _ : state) {
        const auto& matter_id = f.matter_ids[changed_matter(n, 0)];
        // The answer has two layers: the outer one fails when the ask itself brings no reply, the
        // inner one when the command was refused. Both are checked before the edit counts.
        auto answer =
            quorvalin::ask<std::expected<void, actors::CommandError>>(actor, [&](Reply<void> reply) -> CommandMessage {
                // n moves on here, after the same value picked the matter above: with 200 matters,
                // edit 3 goes to index 6 with the title "rev 3".
                return actors::command::message::EditMatter{matter_id, details(n++), std::move(reply)};
            });
        if (!answer || !*answer) state.SkipWithError("edit failed");
    }
    // Tells the actor to stop, since its work ends with this benchmark while raw_edit_matter goes
    // on to use the same files.
    actor.stop_token().cancel();
}

// The stream read, the head read and upsert with the event insert in one transaction, then
// the read model's UPDATE, on the other half of the matters.
void raw_edit_matter(benchmark::State& state) {
    const auto& f = fixture();
    Raw events(f.events);
    // This is the rebuilt read model, not the raw twin, so the UPDATE finds its matter rows
    // whether or not raw_rebuild has run.
    Raw model(f.read_model);
    const auto sample =
        m::wrap_matter_event(ids::Uuid::new_v4(), {}, {},
                             m::DetailsEdited{details(0).title, details(0).client, domain::Jurisdiction::GbEw,
                                              details(0).jurisdictions, datetime::system_clock().now()});
    // Written to JSON once, before the loop, so each raw insert stores the same bytes and the raw
    // figure contains no encoding work.
    const std::string data = *zoret::JsonCodec<m::MatterEvent>::write(sample.data);
    auto* read = events.prepare(
        "SELECT id, correlation_id, causation_id, stream_id, version, name, data, metadata, created_utc FROM "
        "\"quillmere_events\" WHERE stream_id = ? AND version >= ? AND version <= ? ORDER BY version ASC");
    auto* head =
        events.prepare("SELECT id, last_version, last_updated_utc FROM \"quillmere_streams\" WHERE id = ? LIMIT 1");
    // A stream's first event would insert its head row; the fixture's streams already have one, so
    // here the conflict branch moves last_version on.
    auto* upsert = events.prepare(
        "INSERT INTO \"quillmere_streams\" (id, last_version, last_updated_utc) VALUES (?, ?, ?) ON CONFLICT(id) "
        "DO UPDATE SET last_version = excluded.last_version, last_updated_utc = excluded.last_updated_utc");
    auto* insert = events.prepare(
        "INSERT INTO \"quillmere_events\" (id, correlation_id, causation_id, stream_id, version, name, data, "
        "metadata, created_utc) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    auto* update = model.prepare(
        "UPDATE matters SET title = ?, client = ?, governing_law = ?, jurisdictions = ?, last_activity = ? WHERE id = "
        "?");
    // Every fixture matter has the same law and jurisdictions.
    std::string law, jurisdictions;
    auto* current = model.prepare("SELECT governing_law, jurisdictions FROM matters LIMIT 1");
    if (sqlite3_step(current) == SQLITE_ROW) {
        law = Raw::col(current, 0);
        jurisdictions = Raw::col(current, 1);
    }
    // The SELECT stopped on its row without running to the end. Without the reset it would hold
    // its read transaction open through the whole loop.
    sqlite3_reset(current);
    const std::string now = "2026-05-06T09:00:00.123456+00:00";
    std::int64_t n = 0;
    for (auto _ : state) {
        const auto& matter_id = f.matter_ids[changed_matter(n, 1)];
        const std::string id = matter_id.to_string();
        const std::string stream = m::matter_stream_id(matter_id);
        std::vector<std::string> rows;
        // Parameters are numbered from 1 but result columns from 0, so column 6 in the loop below
        // is data.
        Raw::bind_text(read, 1, stream);
        // The bounds 0 and 4294967295 take in the whole stream, whatever its length.
        sqlite3_bind_int64(read, 2, 0);
        sqlite3_bind_int64(read, 3, 4294967295);
        while (sqlite3_step(read) == SQLITE_ROW) rows.push_back(Raw::col(read, 6));
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // next iteration depends on this.
        sqlite3_reset(read);
        benchmark::DoNotOptimize(rows);

        // Takes the write lock before the head is read, so no other writer can add a version
        // between that read and the insert.
        events.exec("BEGIN IMMEDIATE");
        Raw::bind_text(head, 1, stream);
        // Stands for a stream with no head row, whose first event then gets version 0; a head at
        // 499 gives 500. The upsert and the insert must both use last + 1 to keep head and log in
        // step.
        std::int64_t last = -1;
        if (sqlite3_step(head) == SQLITE_ROW) last = sqlite3_column_int64(head, 1);
        sqlite3_reset(head);
        Raw::bind_text(upsert, 1, stream);
        sqlite3_bind_int64(upsert, 2, last + 1);
        Raw::bind_text(upsert, 3, now);
        events.step_done(upsert);
        Raw::bind_text(insert, 1, ids::Uuid::new_v4().to_string());
        sqlite3_bind_null(insert, 2);
        sqlite3_bind_null(insert, 3);
        Raw::bind_text(insert, 4, stream);
        sqlite3_bind_int64(insert, 5, last + 1);
        Raw::bind_text(insert, 6, std::string(m::matter_aggregate_type));
        Raw::bind_text(insert, 7, data);
        sqlite3_bind_null(insert, 8);
        Raw::bind_text(insert, 9, now);
        events.step_done(insert);
        events.exec("COMMIT");

        Raw::bind_text(update, 1, details(n++).title);
        Raw::bind_text(update, 2, "Harbour Holdings plc");
        Raw::bind_text(update, 3, law);
        Raw::bind_text(update, 4, jurisdictions);
        Raw::bind_text(update, 5, now);
        Raw::bind_text(update, 6, id);
        // Runs after the log's COMMIT, on another connection and file, so each change costs two
        // commits.
        model.step_done(update);
    }
}

// One rebuild each: it is seconds of work.
BENCHMARK(store_rebuild)->Name("rebuild_100k/store")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(raw_rebuild)->Name("rebuild_100k/raw")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(store_edit_matter)
    ->Name("edit_matter/store")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(qlmr::bench::bench_size(500, 1));
// The same fixed count as the store side, so both spread equally many edits over their halves of
// the matters.
BENCHMARK(raw_edit_matter)
    ->Name("edit_matter/raw")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(qlmr::bench::bench_size(500, 1));

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter("goal: rebuild <= 2x, a change <= 2x");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // By now the benchmarks have returned and their connections are closed. If a filter left no
    // benchmark to run, the directory was never made and remove_all simply finds nothing.
    std::filesystem::remove_all(bench_dir());
    return 0;
}
