// The event store beside raw sqlite3 doing the same work with the same durability.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "ratio_reporter.h"
#include "zoret-sql/event_store.h"
#include "bench_size.h"

namespace {

using namespace zoret;
using namespace zoret::sql;

// The payload both sides write. n is the event's running number, so events in a stream differ
// while their size stays nearly the same.
struct BenchEvent {
    std::string type;
    std::string title;
    std::int64_t n = 0;
};

// Keeps the data column's text as it is: reads through it time the store without the event's
// own JSON decoding.
struct RawText {
    std::string text;
};

}  // namespace

// The codecs stand between two unnamed namespaces because a specialization has to be declared in a
// namespace that encloses the primary template. They must also come before the first read or
// append that uses them.
template <>
struct zoret::JsonCodec<RawText> {
    static std::expected<std::string, std::string> write(const RawText& e) { return e.text; }
    // Copies the view into an owned string and cannot report a decoding error, whatever the column
    // holds.
    static std::expected<RawText, std::string> read(std::string_view text) { return RawText{std::string(text)}; }
};

template <>
struct zoret::JsonCodec<BenchEvent> {
    // ordered_json keeps the keys in the order written here, where plain json would sort them by
    // name.
    static std::expected<std::string, std::string> write(const BenchEvent& e) {
        return nlohmann::ordered_json{{"type", e.type}, {"title", e.title}, {"n", e.n}}.dump();
    }
    // A syntax error, a missing key and a value of the wrong type all throw inside the try, and
    // each comes back as the error text instead of leaving the codec as an exception.
    static std::expected<BenchEvent, std::string> read(std::string_view text) {
        try {
            const auto j = nlohmann::json::parse(text);
            return BenchEvent{j.at("type").get<std::string>(), j.at("title").get<std::string>(),
                              j.at("n").get<std::int64_t>()};
        } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));
        }
    }
};

namespace {

BenchEvent sample(std::int64_t n) { return {"matterOpened", "Acme v. Widget Holdings — share purchase", n}; }

// Names a database that does not exist yet, such as store-append-0.sqlite3, and leaves creating it
// to whoever opens it. Google Benchmark may call a benchmark function several times while it
// settles the iteration count, so the counter gives each call its own empty file. The directory
// carries the process id, and main deletes it under the same name.
std::filesystem::path fresh_file(const std::string& tag) {
    static int counter = 0;
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("qlmr-bench-{}", getpid());
    std::filesystem::create_directories(dir);
    auto path = dir / fmt::format("{}-{}.sqlite3", tag, counter++);
    std::filesystem::remove(path);
    return path;
}

// mode=rwc opens for reading and writing and creates a missing file, which a path from fresh_file
// needs.
std::shared_ptr<SqlEventStore> open_store(const std::filesystem::path& path) {
    auto store = open_event_store("sqlite://" + path.string() + "?mode=rwc");
    if (!store) throw std::runtime_error(message(store.error()));
    return *store;
}

NewEvent<BenchEvent> new_event(std::int64_t n) { return {ids::Uuid::new_v4(), "matter", sample(n), {}, {}, {}}; }

// ---- raw sqlite3 ----

class Raw {
public:
    explicit Raw(const std::filesystem::path& path) {
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_busy_timeout(db_, 5000);
        exec("PRAGMA journal_mode=WAL");
        // In WAL mode FULL syncs the log at each commit, so the cost of a durable commit is part
        // of the raw append time.
        exec("PRAGMA synchronous=FULL");
        // The read benchmarks open a file whose tables are already there, so these statements have
        // to bear being run again; exec throws if one fails.
        for (const auto& s : schema_statements(schema_script(), "quillmere")) exec(s);
        head_ = prepare("SELECT id, last_version, last_updated_utc FROM \"quillmere_streams\" WHERE id = ? LIMIT 1");
        // One statement serves both the first append, which inserts the head row, and later ones,
        // which move it on.
        upsert_ = prepare(
            "INSERT INTO \"quillmere_streams\" (id, last_version, last_updated_utc) VALUES (?, ?, ?) ON CONFLICT(id) "
            "DO UPDATE SET last_version = excluded.last_version, last_updated_utc = excluded.last_updated_utc");
        insert_ = prepare(
            "INSERT INTO \"quillmere_events\" (id, correlation_id, causation_id, stream_id, version, name, data, "
            "metadata, created_utc) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        read_ = prepare(
            "SELECT id, correlation_id, causation_id, stream_id, version, name, data, metadata, created_utc FROM "
            "\"quillmere_events\" WHERE stream_id = ? AND version >= ? AND version <= ? ORDER BY version ASC");
        list_ = prepare(
            "SELECT s.id, s.last_version, s.last_updated_utc FROM \"quillmere_streams\" s WHERE s.id LIKE ? ESCAPE "
            "'\\'");
    }
    // Statements go before the connection, since sqlite3_close refuses to close while any are
    // left. Finalizing a null statement does nothing.
    ~Raw() {
        for (auto* s : {head_, upsert_, insert_, read_, list_}) sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    // The same transaction the store runs: head read, head upsert, one insert per event.
    void append(const std::string& stream, const std::vector<std::string>& data) {
        // IMMEDIATE takes the write lock before the head is read, so no other writer can move the
        // version between the read and the upsert.
        exec("BEGIN IMMEDIATE");
        bind_text(head_, 1, stream);
        // Stays -1 for a new stream, so versions start at 0. A first batch of 100 gets versions 0
        // to 99 and a head of 99, and the next batch starts at 100.
        std::int64_t last = -1;
        if (sqlite3_step(head_) == SQLITE_ROW) last = sqlite3_column_int64(head_, 1);
        // A statement that has been stepped must be reset before it can be bound again on the next
        // append.
        sqlite3_reset(head_);
        // A constant, so the raw time holds no clock read and no date formatting.
        const std::string now = "2024-05-01T10:00:00.123456+00:00";
        bind_text(upsert_, 1, stream);
        sqlite3_bind_int64(upsert_, 2, last + static_cast<std::int64_t>(data.size()));
        bind_text(upsert_, 3, now);
        step_done(upsert_);
        for (std::size_t i = 0; i < data.size(); ++i) {
            const auto id = ids::Uuid::new_v4().to_string();
            bind_text(insert_, 1, id);
            sqlite3_bind_null(insert_, 2);
            sqlite3_bind_null(insert_, 3);
            bind_text(insert_, 4, stream);
            sqlite3_bind_int64(insert_, 5, last + 1 + static_cast<std::int64_t>(i));
            bind_text(insert_, 6, "matter");
            bind_text(insert_, 7, data[i]);
            sqlite3_bind_null(insert_, 8);
            bind_text(insert_, 9, now);
            step_done(insert_);
        }
        exec("COMMIT");
    }

    struct Row {
        std::string id, stream_id, name, data, created;
        std::int64_t version;
    };
    // Reads the whole stream: the bounds are inclusive and run from 0 to the largest 32-bit
    // unsigned number. The loop ends on any result but a row, so an error shows up as too few
    // rows, which the caller checks for.
    std::vector<Row> read(const std::string& stream) {
        std::vector<Row> rows;
        bind_text(read_, 1, stream);
        sqlite3_bind_int64(read_, 2, 0);
        sqlite3_bind_int64(read_, 3, 4294967295);
        while (sqlite3_step(read_) == SQLITE_ROW) {
            rows.push_back({col(read_, 0), col(read_, 3), col(read_, 5), col(read_, 6), col(read_, 8),
                            sqlite3_column_int64(read_, 4)});
        }
        sqlite3_reset(read_);
        return rows;
    }
    // Only the count is returned, yet id and time are copied out of each row so that the work
    // includes building a listing.
    std::size_t list(const std::string& pattern) {
        std::size_t n = 0;
        bind_text(list_, 1, pattern);
        std::vector<std::pair<std::string, std::string>> out;
        while (sqlite3_step(list_) == SQLITE_ROW) {
            out.emplace_back(col(list_, 0), col(list_, 2));
            ++n;
        }
        sqlite3_reset(list_);
        return n;
    }

private:
    // The text is fetched before its length, because sqlite3_column_bytes then gives the size of
    // that UTF-8 form. A NULL column becomes an empty string.
    static std::string col(sqlite3_stmt* s, int i) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
    }
    // SQLITE_TRANSIENT makes SQLite take its own copy. Without it the bound name would point into
    // a temporary string that is gone before the insert is stepped.
    static void bind_text(sqlite3_stmt* s, int i, const std::string& v) {
        sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    // For statements that return no rows. The reset readies the statement for its next use; the
    // old bindings stay until they are replaced.
    static void step_done(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error("raw step failed");
        sqlite3_reset(s);
    }
    void exec(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
        return s;
    }
    sqlite3* db_ = nullptr;
    sqlite3_stmt *head_ = nullptr, *upsert_ = nullptr, *insert_ = nullptr, *read_ = nullptr, *list_ = nullptr;
};

// Uses the store side's codec, so both sides write the same JSON for the same n.
std::string sample_json(std::int64_t n) { return *JsonCodec<BenchEvent>::write(sample(n)); }

// ---- appends ----

void store_append(benchmark::State& state) {
    const auto batch = static_cast<std::size_t>(state.range(0));
    auto store = open_store(fresh_file("store-append"));
    // Counts the events appended so far and doubles as the version expected of the stream: 0 means
    // it must not exist yet.
    std::uint32_t next = 0;
    for (auto _ : state) {
        // Building the events is inside the timed loop, as building the JSON is in raw_append.
        std::vector<NewEvent<BenchEvent>> events;
        for (std::size_t i = 0; i < batch; ++i) events.push_back(new_event(next + static_cast<std::int64_t>(i)));
        auto r = store->append_to_stream(
            "matter-bench", next == 0 ? ExpectedVersion::no_stream() : ExpectedVersion::exact(next), std::move(events));
        if (!r) state.SkipWithError(message(r.error()).c_str());
        next += static_cast<std::uint32_t>(batch);
    }
    // Counts events, not appends, so runs with batches of 1 and 100 both report events per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch));
}

void raw_append(benchmark::State& state) {
    const auto batch = static_cast<std::size_t>(state.range(0));
    Raw raw(fresh_file("raw-append"));
    std::int64_t n = 0;
    for (auto _ : state) {
        std::vector<std::string> data;
        for (std::size_t i = 0; i < batch; ++i) data.push_back(sample_json(n++));
        raw.append("matter-bench", data);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch));
}

// ---- reads ----

const std::filesystem::path& read_fixture() {
    // Built once, on the first call, and then shared by the read and list benchmarks. They call
    // this before their loops, so filling the file is never timed.
    static const auto path = [] {
        auto p = fresh_file("read-fixture");
        auto store = open_store(p);
        // Twenty appends of 500 events make the 10,000 that the read benchmarks insist on.
        for (std::uint32_t v = 0; v < 10'000; v += 500) {
            std::vector<NewEvent<BenchEvent>> events;
            for (int i = 0; i < 500; ++i) events.push_back(new_event(static_cast<std::int64_t>(v) + i));
            (void)store->append_to_stream("matter-big", ExpectedVersion::any(), std::move(events));
        }
        // 10,000 streams, half of them matching the prefix listed below.
        for (int s = 0; s < 10'000; s += 100) {
            // A hundred rows to a transaction, which saves a commit for each row. These streams
            // have a head row and no events, enough for listing.
            auto tx = store->pool()->begin(sqldb::TxMode::Immediate);
            for (int i = s; i < s + 100; ++i) {
                // Even numbers become matter streams, 5,000 of them. With matter-big that makes
                // the 5,001 the listing benchmarks expect.
                const auto id = fmt::format("{}-{}", i % 2 ? "chat" : "matter", ids::Uuid::new_v4().to_string());
                (void)tx->execute("INSERT INTO \"quillmere_streams\" VALUES (?, 3, '2024-05-01T10:00:00+00:00')",
                                  {sqldb::Arg{std::string_view(id)}});
            }
            (void)tx->commit();
        }
        return p;
    }();
    return path;
}

void store_read_stream(benchmark::State& state) {
    auto store = open_store(read_fixture());
    for (auto _ : state) {
        auto events = store->read_stream<BenchEvent>("matter-big", VersionRange::all());
        if (!events || events->size() != 10'000) state.SkipWithError("short read");
        benchmark::DoNotOptimize(events);
    }
}

void store_read_stream_undecoded(benchmark::State& state) {
    auto store = open_store(read_fixture());
    for (auto _ : state) {
        auto events = store->read_stream<RawText>("matter-big", VersionRange::all());
        if (!events || events->size() != 10'000) state.SkipWithError("short read");
        benchmark::DoNotOptimize(events);
    }
}

// Keeps the data column as text and never parses it, which is why this function is registered
// beside both the decoded and the undecoded store read.
void raw_read_stream(benchmark::State& state) {
    Raw raw(read_fixture());
    for (auto _ : state) {
        auto rows = raw.read("matter-big");
        if (rows.size() != 10'000) state.SkipWithError("short read");
        benchmark::DoNotOptimize(rows);
    }
}

void store_list_prefix(benchmark::State& state) {
    auto store = open_store(read_fixture());
    for (auto _ : state) {
        auto streams = store->read_streams({StreamsReadFilter::IdPrefix{"matter-"}});
        if (!streams || streams->size() != 5'001) state.SkipWithError("short listing");
        benchmark::DoNotOptimize(streams);
    }
}

void raw_list_prefix(benchmark::State& state) {
    Raw raw(read_fixture());
    for (auto _ : state) {
        const auto n = raw.list("matter-%");
        if (n != 5'001) state.SkipWithError("short listing");
        benchmark::DoNotOptimize(n);
    }
}

// Runs come in pairs that share the name before the slash and the same Arg, so a store run and its
// raw partner do equal work. Keep both halves in step when changing one.
BENCHMARK(store_append)->Name("append_single/store")->Arg(1)->MinTime(qlmr::bench::bench_size(3.0, 0.001));
BENCHMARK(raw_append)->Name("append_single/raw")->Arg(1)->MinTime(qlmr::bench::bench_size(3.0, 0.001));
BENCHMARK(store_append)->Name("append_batch100/store")->Arg(100)->MinTime(qlmr::bench::bench_size(3.0, 0.001));
BENCHMARK(raw_append)->Name("append_batch100/raw")->Arg(100)->MinTime(qlmr::bench::bench_size(3.0, 0.001));
BENCHMARK(store_read_stream)->Name("read_stream_10k/store")->Unit(benchmark::kMillisecond);
BENCHMARK(raw_read_stream)->Name("read_stream_10k/raw")->Unit(benchmark::kMillisecond);
BENCHMARK(store_read_stream_undecoded)->Name("read_stream_10k_data_undecoded/store")->Unit(benchmark::kMillisecond);
BENCHMARK(raw_read_stream)->Name("read_stream_10k_data_undecoded/raw")->Unit(benchmark::kMillisecond);
BENCHMARK(store_list_prefix)->Name("list_prefix_10k/store")->Unit(benchmark::kMillisecond);
BENCHMARK(raw_list_prefix)->Name("list_prefix_10k/raw")->Unit(benchmark::kMillisecond);

}  // namespace

// The directory can go only after all benchmarks have run, since the read fixture in it is shared
// between them. The exit code is 0 whatever the ratios turn out to be.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter("goal: appends <= 1.5x, reads <= 2x");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / fmt::format("qlmr-bench-{}", getpid()));
    return 0;
}
